#pragma once

#include <cstdint>
#include <string>
#include <utility>

// Discord's OAuth2 endpoints: the code exchange, the refresh, and which user a token belongs to.
// Every function blocks on one HTTPS request and never throws; failures give empty results.
namespace OAuth {

struct AuthData {
    std::string accessToken;
    std::string refreshToken;
    std::int64_t expiresAt = 0;  // seconds since the Unix epoch

    // True when expiresAt is earlier than the current second.
    bool expired() const;
    bool expired(std::int64_t nowSeconds) const { return expiresAt < nowSeconds; }
};

struct User {
    std::string id;
    std::string username;
    AuthData authData;
};

// How a request to the web API ended. Only Refused is Discord's final word on a token: a fault of
// the network, of Discord's servers or of the answer (unreachable, 5xx, 429, a body that is not the
// expected JSON) is Failed, and says nothing about whether the token still works.
enum class Outcome { Ok, Refused, Failed };

struct Grant {
    Outcome outcome = Outcome::Failed;
    AuthData auth;  // filled when Ok
};

struct Identity {
    Outcome outcome = Outcome::Failed;
    std::string id;        // filled when Ok
    std::string username;  // filled when Ok
};

// Authorisation-code grant.
Grant exchangeCode(const std::string& code);
// Refresh-token grant; Discord answers with a new refresh token and the old one stops working.
Grant refreshGrant(const std::string& refreshToken);
// The token's owner.
Identity identify(const std::string& accessToken);

// The same, with every failure reduced to an empty result.
AuthData authenticate(const std::string& code);
AuthData refresh(const std::string& refreshToken);
// (user id, user name) of the token's owner; both empty when the token is refused.
std::pair<std::string, std::string> me(const std::string& accessToken);

// What an answer of the token endpoint means for the grant it was asked with: Refused only for
// 400 "invalid_grant" (the code or refresh token is spent, revoked or unknown). A 401 there is
// "invalid_client", the application's own credentials, and not a verdict on the user's token.
Outcome tokenOutcome(long status, const std::string& body);
// What an answer of the token owner's endpoint means: Refused only for 401.
Outcome identityOutcome(long status, const std::string& body);

// A token endpoint answer; empty unless it has string tokens and an integer "expires_in".
AuthData parseAuthData(const std::string& responseBody);
AuthData parseAuthData(const std::string& responseBody, std::int64_t nowSeconds);

// The redirect URI registered for the application: the loopback origin.
inline constexpr const char* kRedirectUri = "http://127.0.0.1";

} // namespace OAuth
