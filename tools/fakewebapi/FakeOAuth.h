#pragma once

#include "FakeWebApi.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Discord's OAuth2 side on a FakeWebApi: POST /api/oauth2/token (authorisation code and refresh
// grants, form-encoded only, single-use rotating refresh tokens, Discord's error bodies),
// GET /api/oauth2/@me and GET /api/users/@me (with or without "premium_type"). Codes come from
// issueCode, which the fake Discord client calls when the user approves AUTHORIZE.
class FakeOAuth {
public:
    struct Options {
        std::string clientId = "1234567890";
        std::string clientSecret = "fake-client-secret-5b1c";
        std::vector<std::string> redirectUris = {"http://127.0.0.1"};
        std::int64_t expiresIn = 604800;
        std::string applicationName = "Keyloom Test App";
        // Tokens and codes holding "&", "=", "+" and "/", as a test of form encoding.
        bool awkwardTokens = false;
    };

    struct Grant {
        std::string userId;
        std::vector<std::string> scopes;
        std::int64_t expiresAt = 0;  // seconds since the epoch
    };

    // Everything the plug-in was ever handed or asked with; logs must contain none of it.
    struct Issued {
        std::vector<std::string> codes;
        std::vector<std::string> accessTokens;
        std::vector<std::string> refreshTokens;
    };

    explicit FakeOAuth(FakeWebApi& web);
    FakeOAuth(FakeWebApi& web, Options options);

    const Options& options() const { return config; }
    FakeWebApi& web() { return http; }

    // A Discord user; without a premium type /users/@me leaves "premium_type" out.
    void addUser(const std::string& id, const std::string& username, std::optional<int> premiumType = std::nullopt);
    // What AUTHORIZE hands out when the user approves: a one-time code for these scopes.
    std::string issueCode(const std::string& userId, const std::vector<std::string>& scopes);
    // A refresh token as an earlier authorisation left it (for stored settings).
    std::string issueRefreshToken(const std::string& userId, const std::vector<std::string>& scopes);
    // Who an access token belongs to, while it is valid.
    std::optional<Grant> accessGrant(const std::string& accessToken) const;
    // The body /oauth2/@me answers for a grant ("user" only with the "identify" scope).
    nlohmann::json meBody(const Grant& grant) const;
    // Invalidates every access token (as if they had expired), refresh tokens stay usable.
    void expireAccessTokens();
    // The user withdrew the authorisation behind this refresh token.
    void revokeRefreshToken(const std::string& refreshToken);
    // The lifetime the token endpoint reports from now on; the fake itself keeps honouring tokens
    // for Options::expiresIn. Negative makes a client treat new tokens as expired at once.
    void setExpiresIn(std::int64_t seconds);
    // The refresh tokens that are still usable, in the order issued.
    std::vector<std::string> liveRefreshTokens() const;
    Issued issued() const;
    // Redraws issued tokens: the next ones are plain or awkward.
    void setAwkwardTokens(bool awkward);

    // The usable refresh tokens with their grants, [{"refresh_token", "user", "scopes"}], and
    // their restoration: what Discord's servers remember when a long-running fake is restarted.
    nlohmann::json exportRefreshGrants() const;
    void importRefreshGrants(const nlohmann::json& saved);

    // A server in trouble: the next `count` requests to the token endpoint, or to /oauth2/@me, get
    // `answer` instead of being handled (nothing is issued or spent).
    enum class Endpoint { Token, Me };
    void answerNext(Endpoint endpoint, FakeWebApi::Response answer, int count = 1);

    // The scopes the plug-in asks for.
    static std::vector<std::string> pluginScopes();

private:
    struct User {
        std::string username;
        std::optional<int> premiumType;
    };

    FakeWebApi::Response token(const FakeWebApi::Request& request);
    FakeWebApi::Response oauthMe(const FakeWebApi::Request& request);
    FakeWebApi::Response usersMe(const FakeWebApi::Request& request);
    // Requires the mutex.
    nlohmann::json issueTokens(const Grant& grant);
    std::string newSecret(const char* prefix);
    std::optional<Grant> bearerGrant(const FakeWebApi::Request& request) const;
    nlohmann::json userJson(const std::string& id) const;

    FakeWebApi& http;
    Options config;
    mutable std::mutex mutex;
    std::map<std::string, User> users;
    std::map<std::string, Grant> codes;
    std::map<std::string, Grant> accessTokens;
    std::map<std::string, Grant> refreshTokens;
    std::vector<std::string> refreshOrder;
    Issued everything;
    std::int64_t reportedExpiresIn = 0;
    std::map<Endpoint, std::vector<FakeWebApi::Response>> troubles;
    // Requires the mutex: the next queued answer for the endpoint, if any.
    std::optional<FakeWebApi::Response> trouble(Endpoint endpoint);
    unsigned long serial = 0;
};
