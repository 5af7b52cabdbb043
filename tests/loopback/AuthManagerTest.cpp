/*
 * Exercises the store of authorised users against a fake OAuth server, with no real network behind
 * it. The fixture's store trades refresh tokens at the fake, and its callback collects each
 * reported token list, so a test can compare what was persisted with what still works at the
 * server. Lookups take an in-out index that walks the users and ends at kNoUser. Log output is
 * gathered along the way and searched for credentials when a test ends.
 */
#include "auth/AuthManager.h"

#include "support/TestWebApi.h"
#include "support/Log.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class AuthManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink captures `this`, so TearDown has to put the default one back before the fixture
        // is destroyed.
        Logger.registerLoggingFunction([this](std::string line) { logged += line; });
        oauth.addUser("1", "ann");
        oauth.addUser("2", "bob");
        oauth.addUser("3", "cid");
        // Each call appends one complete list, so reports.back() is the state a host would have
        // saved last.
        store.setStoreCallback([this](std::vector<std::string> tokens) { reports.push_back(std::move(tokens)); });
    }
    void TearDown() override {
        Logger.registerLoggingFunction(&Log::defaultLogFunction);
        // Runs after every test of this fixture, so a credential in a log line fails whichever
        // test caused it.
        for (const auto& credential : credentialsOf(oauth))
            EXPECT_EQ(logged.find(credential), std::string::npos) << credential << " was logged";
    }
    std::string grant(const std::string& user) { return oauth.issueRefreshToken(user, FakeOAuth::pluginScopes()); }
    // Asks the fake who owns an access token. An unknown or empty token gives "", which matches no
    // user id.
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
    // The index is both input and output: it goes in as the position to try and comes back as the
    // next one, or as kNoUser at the end.
    EXPECT_EQ(store.userTokenByIndex(index), "");
    EXPECT_EQ(index, AuthManager::kNoUser);
    EXPECT_TRUE(reports.empty());
}

TEST_F(AuthManagerTest, RebuildKeepsWorkingTokensInOrderAndPersistsTheRotatedOnes) {
    const std::string ann = grant("1");
    const std::string bob = grant("2");
    // The middle token was not issued by the fake, so its refresh is refused and only the outer
    // two remain.
    store.recreateAuthData({ann, "revoked-long-ago", bob});
    // Fatal, because back() on an empty vector would be undefined.
    ASSERT_FALSE(reports.empty());
    const auto persisted = reports.back();
    ASSERT_EQ(persisted.size(), 2u);
    // Refreshing rotates the token, so the ones passed in are spent. Equality with the live list
    // shows that the replacements were reported, in order.
    EXPECT_EQ(persisted, oauth.liveRefreshTokens());
    EXPECT_NE(persisted[0], ann);
    EXPECT_EQ(store.allTokens(), persisted);

    // The cursor goes from 0 to 1 after the first user, and to kNoUser together with the second.
    std::size_t index = 0;
    EXPECT_EQ(userOf(store.userTokenByIndex(index)), "1");
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(userOf(store.userTokenByIndex(index)), "2");
    EXPECT_EQ(index, AuthManager::kNoUser);
}

TEST_F(AuthManagerTest, SameUserTwiceKeepsTheFirst) {
    // Both tokens belong to user 1, so one entry must be left after the rebuild.
    store.recreateAuthData({grant("1"), grant("1")});
    EXPECT_EQ(reports.back().size(), 1u);
}

// The host's copy may hold anything: the same token twice, empty ones, dozens. The store keeps the
// first occurrence of each, in order, up to a handful, and refreshes no more than those.
TEST_F(AuthManagerTest, StoredUsersAreDistinctAndFew) {
    // Together with the three users from SetUp this makes seven, two more than the store will
    // keep.
    for (const char* id : {"4", "5", "6", "7"}) oauth.addUser(id, std::string("user") + id);
    std::vector<std::string> given;
    for (const char* id : {"1", "2", "3", "4", "5", "6", "7"}) given.push_back(grant(id));
    const auto refreshes = [&] {
        // Kept in a local so that begin() and end() below refer to the same container.
        const auto requests = web.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const auto& request) { return request.path == "/api/oauth2/token"; });
    };
    // Only the difference counts, since issuing tokens or earlier work may already have left
    // requests in the log.
    const auto before = refreshes();
    // Without the empty entry and the repeats this reads 1 to 7. The first five are kept, so users
    // 6 and 7 cost no request.
    store.recreateAuthData({given[0], given[0], "", given[1], given[2], given[1], given[3], given[4], given[5], given[6]});
    EXPECT_EQ(refreshes() - before, 5) << "one refresh per kept user";
    ASSERT_EQ(reports.back().size(), AuthManager::kMaxUsers);
    std::size_t index = 0;
    // The call that returns the last user also sets the index to kNoUser, so the loop collects
    // that user and then stops.
    std::vector<std::string> order;
    while (index != AuthManager::kNoUser) order.push_back(userOf(store.userTokenByIndex(index)));
    EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "3", "4", "5"}));

    // A user who authorises while the store is full is kept; the last of the others makes room.
    const std::string token = store.authenticate(oauth.issueCode("6", FakeOAuth::pluginScopes()));
    EXPECT_EQ(userOf(token), "6");
    ASSERT_EQ(reports.back().size(), AuthManager::kMaxUsers);
    order.clear();
    index = 0;
    while (index != AuthManager::kNoUser) order.push_back(userOf(store.userTokenByIndex(index)));
    // User 5 held the last place and is gone. The newcomer takes that place and the first four do
    // not move.
    EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "3", "4", "6"}));
}

TEST_F(AuthManagerTest, ExpiredUserWhoseRefreshFailsIsRemoved) {
    // A negative lifetime makes each access token expired on arrival, so a later lookup has to
    // refresh first.
    oauth.setExpiresIn(-10);
    store.recreateAuthData({grant("1"), grant("2")});
    const auto persisted = reports.back();
    ASSERT_EQ(persisted.size(), 2u);
    // Revoked only after the rebuild, so the refusal is met during the lookup below.
    oauth.revokeRefreshToken(persisted[0]);

    std::size_t index = 0;
    const TokenStore::UserToken got = store.userTokenAt(index);
    EXPECT_EQ(got.token, "");
    EXPECT_FALSE(got.unavailable) << "a refusal is a verdict";
    // Removing the first entry moves the second from position 1 to 0, so an advanced index would
    // skip that user.
    EXPECT_EQ(index, 0u) << "the index designates the user that followed";
    ASSERT_EQ(reports.back().size(), 1u);
    EXPECT_EQ(reports.back()[0], persisted[1]);

    // The next user's token has expired as well and is refreshed on the way out.
    EXPECT_EQ(userOf(store.userTokenByIndex(index)), "2");
    EXPECT_EQ(index, AuthManager::kNoUser);
    // The refresh rotated this user's token too, so the stored one differs from the one reported
    // earlier.
    EXPECT_NE(store.allTokens()[0], persisted[1]);
}

TEST_F(AuthManagerTest, RefusedTokenKeepsTheUser) {
    store.recreateAuthData({grant("1")});
    // The access token stops working at the fake, while the refresh token is left alone.
    oauth.expireAccessTokens();
    const auto reported = reports.size();
    EXPECT_EQ(store.userTokenByUserId("1"), "");
    std::size_t index = 0;
    EXPECT_EQ(store.userTokenByIndex(index), "");
    // The user stays in the list, so the index moves past him. After a removal it would have
    // stayed where it was.
    EXPECT_EQ(index, AuthManager::kNoUser);
    EXPECT_EQ(store.allTokens().size(), 1u);
    // The list did not change, so the callback is not called.
    EXPECT_EQ(reports.size(), reported);
    EXPECT_EQ(store.userTokenByUserId("nobody"), "");
}

TEST_F(AuthManagerTest, AuthorisingAgainReplacesTheUser) {
    store.recreateAuthData({grant("1"), grant("2")});
    const std::string token = store.authenticate(oauth.issueCode("1", FakeOAuth::pluginScopes()));
    EXPECT_EQ(userOf(token), "1");
    // Still two entries: the new authorisation took the place of user 1's old one.
    ASSERT_EQ(reports.back().size(), 2u);
    EXPECT_EQ(store.userTokenByUserId("1"), token);
    // A failed exchange adds nobody but still reports the list.
    const auto before = reports.size();
    EXPECT_EQ(store.authenticate("bad-code"), "");
    EXPECT_EQ(reports.size(), before + 1);
    EXPECT_EQ(reports.back().size(), 2u);
}

// Faults of the network or of Discord's servers while the stored users are restored: no report may
// drop a token Discord did not refuse, and a rotated token is reported before anything else is asked.
TEST_F(AuthManagerTest, PassingFaultsAtStartUpKeepEveryToken) {
    using E = FakeOAuth::Endpoint;
    const FakeWebApi::Response html{500, "<html><body>Internal Server Error</body></html>", "text/html"};
    const struct {
        const char* what;
        E endpoint;
        FakeWebApi::Response answer;
    } table[] = {
        {"token endpoint 500 with an error page", E::Token, html},
        {"token endpoint 429", E::Token, {429, R"({"message":"You are being rate limited.","retry_after":1})"}},
        {"token endpoint 200 that is not JSON", E::Token, {200, "<html>captive portal</html>", "text/html"}},
        {"token endpoint 401: the application's credentials", E::Token, {401, R"({"error":"invalid_client"})"}},
        {"owner check 503 after a refresh that rotated the token", E::Me, {503, R"({"message":"upstream"})"}},
    };
    // Each fault is given once and meets the first request to its endpoint. The requests after it
    // get normal answers.
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        // A new store for each row, so no tokens or reports carry over from the previous fault.
        AuthManager fresh;
        std::vector<std::vector<std::string>> seen;
        fresh.setStoreCallback([&](std::vector<std::string> tokens) { seen.push_back(std::move(tokens)); });
        const std::string ann = grant("1");
        const std::string bob = grant("2");
        oauth.answerNext(row.endpoint, row.answer);
        fresh.recreateAuthData({ann, bob});

        ASSERT_FALSE(seen.empty());
        // Checks the intermediate reports as well, since a host may be closed right after saving
        // one of them.
        for (const auto& report : seen) EXPECT_EQ(report.size(), 2u) << "a report dropped a token";
        // Every stored token still works at Discord: none is a spent one.
        const auto live = oauth.liveRefreshTokens();
        // Earlier rows can leave live tokens of their own, so this tests for membership and not
        // for equal lists.
        for (const auto& token : seen.back())
            EXPECT_NE(std::find(live.begin(), live.end(), token), live.end()) << "a spent token was kept";

        // Once the fault has passed, both users sign in.
        std::size_t index = 0;
        EXPECT_EQ(userOf(fresh.userTokenByIndex(index)), "1");
        EXPECT_EQ(userOf(fresh.userTokenByIndex(index)), "2");
        EXPECT_EQ(index, AuthManager::kNoUser);
        // Checked again because signing in may have added reports since the first loop.
        for (const auto& report : seen) EXPECT_EQ(report.size(), 2u) << "a report dropped a token";
    }
}

TEST_F(AuthManagerTest, AFaultWhileSigningInSkipsTheUserForNowAndKeepsHim) {
    oauth.setExpiresIn(-10);
    store.recreateAuthData({grant("1"), grant("2")});
    const auto persisted = reports.back();
    ASSERT_EQ(persisted.size(), 2u);
    const auto reported = reports.size();

    oauth.answerNext(FakeOAuth::Endpoint::Token, {502, "<html>Bad Gateway</html>", "text/html"});
    std::size_t index = 0;
    const TokenStore::UserToken got = store.userTokenAt(index);
    EXPECT_EQ(got.token, "") << "no token while the refresh fails";
    EXPECT_TRUE(got.unavailable) << "a passing fault, to be tried again";
    // The first user is still stored at position 0, so the index has to move on or the caller
    // would meet the same fault again.
    EXPECT_EQ(index, 1u) << "the next user is tried";
    EXPECT_EQ(store.allTokens(), persisted);
    EXPECT_EQ(reports.size(), reported) << "nothing changed, nothing reported";
    // The fault was good for one request, so the second user's refresh succeeds.
    EXPECT_EQ(userOf(store.userTokenByIndex(index)), "2");

    // The next round refreshes the first user as if nothing had happened.
    index = 0;
    EXPECT_EQ(userOf(store.userTokenByIndex(index)), "1");
    EXPECT_EQ(reports.back().size(), 2u);
}

TEST_F(AuthManagerTest, AnApprovalSurvivesAFailingOwnerCheck) {
    // The code exchange succeeds and only the question of who owns the token fails.
    oauth.answerNext(FakeOAuth::Endpoint::Me, {503, R"({"message":"upstream"})"});
    const std::string token = store.authenticate(oauth.issueCode("1", FakeOAuth::pluginScopes()));
    EXPECT_EQ(userOf(token), "1") << "the new user's token is handed out";
    ASSERT_EQ(reports.back().size(), 1u) << "and kept";
    EXPECT_EQ(reports.back(), oauth.liveRefreshTokens());
    // Asked for later, the user is known by his id.
    std::size_t index = 0;
    EXPECT_EQ(userOf(store.userTokenByIndex(index)), "1");
    // The failed check left the owner unknown at first, so finding him by id shows that it was
    // learned later.
    EXPECT_EQ(userOf(store.userTokenByUserId("1")), "1");
}

} // namespace
