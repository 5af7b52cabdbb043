#include "auth/AuthManager.h"

#include "support/TestWebApi.h"
#include "support/Log.h"

#include <gtest/gtest.h>

namespace {

class AuthManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger.registerLoggingFunction([this](std::string line) { logged += line; });
        oauth.addUser("1", "ann");
        oauth.addUser("2", "bob");
        oauth.addUser("3", "cid");
        store.setStoreCallback([this](std::vector<std::string> tokens) { reports.push_back(std::move(tokens)); });
    }
    void TearDown() override {
        Logger.registerLoggingFunction(&Log::defaultLogFunction);
        for (const auto& credential : credentialsOf(oauth))
            EXPECT_EQ(logged.find(credential), std::string::npos) << credential << " was logged";
    }
    std::string grant(const std::string& user) { return oauth.issueRefreshToken(user, FakeOAuth::pluginScopes()); }
    std::string userOf(const std::string& accessToken) {
        const auto found = oauth.accessGrant(accessToken);
        return found ? found->userId : "";
    }

    FakeWebApi& web = testWebApi();
    FakeOAuth oauth{web};
    AuthManager store;
    std::vector<std::vector<std::string>> reports;
    std::string logged;
};

TEST_F(AuthManagerTest, EmptyStoreHasNoUser) {
    std::size_t index = 0;
    EXPECT_EQ(store.userTokenByIndex(index), "");
    EXPECT_EQ(index, AuthManager::kNoUser);
    EXPECT_TRUE(reports.empty());
}

TEST_F(AuthManagerTest, RebuildKeepsWorkingTokensInOrderAndPersistsTheRotatedOnes) {
    const std::string ann = grant("1");
    const std::string bob = grant("2");
    store.recreateAuthData({ann, "revoked-long-ago", bob});
    ASSERT_EQ(reports.size(), 1u);
    const auto& persisted = reports.back();
    ASSERT_EQ(persisted.size(), 2u);
    EXPECT_EQ(persisted, oauth.liveRefreshTokens());
    EXPECT_NE(persisted[0], ann);
    EXPECT_EQ(store.allTokens(), persisted);

    std::size_t index = 0;
    EXPECT_EQ(userOf(store.userTokenByIndex(index)), "1");
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(userOf(store.userTokenByIndex(index)), "2");
    EXPECT_EQ(index, AuthManager::kNoUser);
}

TEST_F(AuthManagerTest, SameUserTwiceKeepsTheFirst) {
    store.recreateAuthData({grant("1"), grant("1")});
    EXPECT_EQ(reports.back().size(), 1u);
}

TEST_F(AuthManagerTest, ExpiredUserWhoseRefreshFailsIsRemoved) {
    oauth.setExpiresIn(-10);
    store.recreateAuthData({grant("1"), grant("2")});
    const auto persisted = reports.back();
    ASSERT_EQ(persisted.size(), 2u);
    oauth.revokeRefreshToken(persisted[0]);

    std::size_t index = 0;
    EXPECT_EQ(store.userTokenByIndex(index), "");
    EXPECT_EQ(index, 0u) << "the index designates the user that followed";
    ASSERT_EQ(reports.back().size(), 1u);
    EXPECT_EQ(reports.back()[0], persisted[1]);

    // The next user's token has expired as well and is refreshed on the way out.
    EXPECT_EQ(userOf(store.userTokenByIndex(index)), "2");
    EXPECT_EQ(index, AuthManager::kNoUser);
    EXPECT_NE(store.allTokens()[0], persisted[1]);
}

TEST_F(AuthManagerTest, RefusedTokenKeepsTheUser) {
    store.recreateAuthData({grant("1")});
    oauth.expireAccessTokens();
    const auto reported = reports.size();
    EXPECT_EQ(store.userTokenByUserId("1"), "");
    std::size_t index = 0;
    EXPECT_EQ(store.userTokenByIndex(index), "");
    EXPECT_EQ(index, AuthManager::kNoUser);
    EXPECT_EQ(store.allTokens().size(), 1u);
    EXPECT_EQ(reports.size(), reported);
    EXPECT_EQ(store.userTokenByUserId("nobody"), "");
}

TEST_F(AuthManagerTest, AuthorisingAgainReplacesTheUser) {
    store.recreateAuthData({grant("1"), grant("2")});
    const std::string token = store.authenticate(oauth.issueCode("1", FakeOAuth::pluginScopes()));
    EXPECT_EQ(userOf(token), "1");
    ASSERT_EQ(reports.back().size(), 2u);
    EXPECT_EQ(store.userTokenByUserId("1"), token);
    // A failed exchange adds nobody but still reports the list.
    const auto before = reports.size();
    EXPECT_EQ(store.authenticate("bad-code"), "");
    EXPECT_EQ(reports.size(), before + 1);
    EXPECT_EQ(reports.back().size(), 2u);
}

} // namespace
