/*
 * Exercises the OAuth client from single token bodies up to whole exchanges against a fake web
 * API. The plain tests pass bodies, times and status codes straight to static functions. The
 * fixture tests get a code or refresh token from the fake, give it to OAuth::authenticate or
 * OAuth::refresh, and use the resulting access token with OAuth::me. The log callback is shared by
 * all of them, so a test that replaces it has to put the default back before the string it appends
 * to is destroyed.
 */
#include "auth/OAuth.h"

#include "support/TestWebApi.h"
#include "auth/Http.h"
#include "support/Log.h"

#include <gtest/gtest.h>

#include <ctime>

using json = nlohmann::json;

namespace {

// Collects the log for the length of a test and searches it for credentials afterwards, so a test
// whose body never mentions logging still fails when a token reaches the log.
class OAuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        web.clearRequests();
        Logger.registerLoggingFunction([this](std::string line) { logged += line; });
        oauth.addUser("42", "alice");
    }
    void TearDown() override {
        // The callback set in SetUp appends to a member of this object, and gtest destroys the
        // object after TearDown. Left registered, it would write through a dangling pointer.
        Logger.registerLoggingFunction(&Log::defaultLogFunction);
        for (const auto& credential : credentialsOf(oauth))
            EXPECT_EQ(logged.find(credential), std::string::npos) << credential << " was logged:\n" << logged;
    }
    // Declared before oauth because members are initialised in declaration order and oauth is
    // constructed from this reference.
    FakeWebApi& web = testWebApi();
    FakeOAuth oauth{web};
    std::string logged;
};

TEST(OAuthParse, AuthDataTable) {
    const std::int64_t now = 1767225600;
    struct Case {
        std::string body;
        bool ok;
    };
    // The refused rows each break one condition: a missing refresh token, a lifetime sent as a
    // string or a fraction, an access token that is a number, an error object, or a body that is
    // not JSON.
    const std::vector<Case> cases = {
        {R"({"access_token":"a","refresh_token":"r","expires_in":604800,"token_type":"Bearer"})", true},
        {R"({"access_token":"a","expires_in":604800})", false},
        {R"({"access_token":"a","refresh_token":"r","expires_in":"604800"})", false},
        {R"({"access_token":"a","refresh_token":"r","expires_in":1.5})", false},
        {R"({"access_token":1,"refresh_token":"r","expires_in":1})", false},
        {R"({"error":"invalid_grant"})", false},
        {"", false},
        {"<html>", false},
    };
    std::string logged;
    Logger.registerLoggingFunction([&](std::string line) { logged += line; });
    // The checks in this loop are EXPECT and not ASSERT: a fatal failure would return from the
    // test early and leave the logger holding a reference to the local string.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        logged.clear();
        const auto data = OAuth::parseAuthData(c.body, now);
        if (c.ok) {
            EXPECT_EQ(data.accessToken, "a");
            EXPECT_EQ(data.refreshToken, "r");
            // The lifetime is relative in the body and absolute in the result: 1767225600 + 604800
            // = 1767830400.
            EXPECT_EQ(data.expiresAt, now + 604800);
            EXPECT_EQ(logged, "");
        } else {
            EXPECT_EQ(data.accessToken, "");
            EXPECT_EQ(data.refreshToken, "");
            EXPECT_EQ(data.expiresAt, 0);
            // Compares the whole log, so a second line or a quoted piece of the body would fail
            // here too.
            EXPECT_EQ(logged, "Discord: Error - Parsing token from http response failed\n");
        }
    }
    Logger.registerLoggingFunction(&Log::defaultLogFunction);
}

// The boundary second still counts as valid: with expiresAt 1000, time 1000 is not expired and
// 1001 is. The calls without an argument are tested a minute to either side of the clock, far
// enough that a tick between the lines does not matter.
TEST(OAuthParse, ExpiresAfterTheCurrentSecond) {
    OAuth::AuthData data;
    data.expiresAt = 1000;
    EXPECT_FALSE(data.expired(999));
    EXPECT_FALSE(data.expired(1000));
    EXPECT_TRUE(data.expired(1001));
    data.expiresAt = static_cast<std::int64_t>(std::time(nullptr)) + 60;
    EXPECT_FALSE(data.expired());
    data.expiresAt -= 120;
    EXPECT_TRUE(data.expired());
}

TEST_F(OAuthTest, CodeExchangeThenMe) {
    const std::string code = oauth.issueCode("42", FakeOAuth::pluginScopes());
    const auto before = static_cast<std::int64_t>(std::time(nullptr));
    const auto data = OAuth::authenticate(code);
    ASSERT_FALSE(data.accessToken.empty());
    // The clock can tick during the exchange, so the expiry is held between the times read before
    // and after it, each plus 604800 seconds.
    EXPECT_GE(data.expiresAt, before + 604800);
    EXPECT_LE(data.expiresAt, static_cast<std::int64_t>(std::time(nullptr)) + 604800);
    EXPECT_EQ(OAuth::me(data.accessToken), std::make_pair(std::string("42"), std::string("alice")));

    // Copied before the code is tried a second time below; taken later, the list would hold that
    // exchange as well and not two requests.
    const auto requests = web.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/oauth2/token");
    EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer " + data.accessToken);
    // A code is good for one exchange only.
    EXPECT_TRUE(OAuth::authenticate(code).accessToken.empty());
}

TEST_F(OAuthTest, FormValuesAreEncodedSoTheyCannotAddFields) {
    // Has to be set before the code is issued. The assertion on '&' proves that the code really
    // needs encoding; without it the test could pass on harmless values.
    oauth.setAwkwardTokens(true);
    const std::string code = oauth.issueCode("42", FakeOAuth::pluginScopes());
    ASSERT_NE(code.find('&'), std::string::npos);
    const auto first = OAuth::authenticate(code);
    ASSERT_FALSE(first.refreshToken.empty()) << web.requests().back().body;
    const auto second = OAuth::refresh(first.refreshToken);
    ASSERT_FALSE(second.refreshToken.empty());
    EXPECT_NE(second.refreshToken, first.refreshToken);
    EXPECT_EQ(OAuth::me(second.accessToken).first, "42");
    for (const auto& request : web.requests()) {
        if (request.method != "POST") continue;
        // An encoded value carries %26 and %3D where the token has & and =, so this text can
        // appear in a raw body only if a value went in unencoded.
        EXPECT_EQ(request.body.find("&grant_type=x"), std::string::npos) << request.body;
    }
}

TEST_F(OAuthTest, RefreshTokensAreSingleUse) {
    const std::string stored = oauth.issueRefreshToken("42", FakeOAuth::pluginScopes());
    const auto fresh = OAuth::refresh(stored);
    ASSERT_FALSE(fresh.accessToken.empty());
    EXPECT_NE(fresh.refreshToken, stored);
    // The first refresh has spent the stored token and replaced it, so the same call now yields
    // empty fields and a log line in place of an exception.
    const auto again = OAuth::refresh(stored);
    EXPECT_TRUE(again.accessToken.empty());
    EXPECT_NE(logged.find("Parsing token from http response failed"), std::string::npos);
}

TEST_F(OAuthTest, RejectedTokenGivesNoUser) {
    EXPECT_EQ(OAuth::me("not-a-token"), std::make_pair(std::string(), std::string()));
    EXPECT_NE(logged.find("Discord: Error - Parsing user data from http response failed\n"), std::string::npos);
    // A token without "identify" has no user either.
    const auto data = OAuth::refresh(oauth.issueRefreshToken("42", {"rpc"}));
    EXPECT_EQ(OAuth::me(data.accessToken).first, "");
}

TEST_F(OAuthTest, TokenEndpointRefusesJsonAndWrongClients) {
    const std::string url = web.apiBase() + "/oauth2/token";
    const std::string refresh = oauth.issueRefreshToken("42", FakeOAuth::pluginScopes());
    // The same grant is sent twice with one thing wrong each time: first as a JSON body, then as a
    // proper form with a wrong secret. The two error names show which check refused it.
    EXPECT_EQ(json::parse(Http::post(url, json{{"grant_type", "refresh_token"}, {"refresh_token", refresh}}))["error"],
              "invalid_request");
    EXPECT_EQ(Http::post(url, Http::formEncode({{"grant_type", "refresh_token"},
                                                {"refresh_token", refresh},
                                                {"client_id", oauth.options().clientId},
                                                {"client_secret", "wrong"}})),
              R"({"error":"invalid_client"})");
    // Neither refusal may spend the token: it is still the one live refresh token.
    EXPECT_EQ(oauth.liveRefreshTokens(), std::vector<std::string>{refresh});
}

// Only Discord's final word on a token is a refusal; everything else is a fault that passes.
TEST(OAuthOutcome, OnlyARefusalIsFinal) {
    using O = OAuth::Outcome;
    const std::string tokens = R"({"access_token":"a","refresh_token":"r","expires_in":604800})";
    // Each row goes through both classifiers, because the same answer means different things to
    // them. A 400 with invalid_grant is final for a token request but not for an identity request,
    // and a 401 is the reverse.
    const struct {
        const char* what;
        long status;
        std::string body;
        O token;
        O identity;
    } table[] = {
        {"no answer at all", 0, "", O::Failed, O::Failed},
        {"an error page", 500, "<html><body>Internal Server Error</body></html>", O::Failed, O::Failed},
        {"a gateway in trouble", 503, R"({"message":"upstream"})", O::Failed, O::Failed},
        {"too many requests", 429, R"({"message":"You are being rate limited.","retry_after":2.5})", O::Failed,
         O::Failed},
        {"200 that is not JSON", 200, "<html>captive portal</html>", O::Failed, O::Failed},
        {"spent or revoked grant", 400, R"({"error":"invalid_grant"})", O::Refused, O::Failed},
        {"another 400", 400, R"({"error":"invalid_request"})", O::Failed, O::Failed},
        {"the application's own credentials", 401, R"({"error":"invalid_client"})", O::Failed, O::Refused},
    };
    for (const auto& row : table) {
        EXPECT_EQ(OAuth::tokenOutcome(row.status, row.body), row.token) << row.what;
        EXPECT_EQ(OAuth::identityOutcome(row.status, row.body), row.identity) << row.what;
    }
    EXPECT_EQ(OAuth::tokenOutcome(200, tokens), O::Ok);
    EXPECT_EQ(OAuth::identityOutcome(200, R"({"user":{"id":"1","username":"ann"}})"), O::Ok);
    EXPECT_EQ(OAuth::identityOutcome(200, R"({"application":{}})"), O::Failed) << "no user in the answer";
}

// A space becomes %20 and a literal plus becomes %2B, so the two stay distinct. The separators
// between pairs stay bare, while & and = inside a value turn into %26 and %3D.
TEST(HttpForm, EncodesEveryReservedCharacter) {
    EXPECT_EQ(Http::formEncode({{"a", "x&y=z"}, {"b c", "1+2/3%"}, {"d", "-._~"}}),
              "a=x%26y%3Dz&b%20c=1%2B2%2F3%25&d=-._~");
}

} // namespace
