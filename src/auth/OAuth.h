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

// Authorisation-code grant.
AuthData authenticate(const std::string& code);
// Refresh-token grant; Discord answers with a new refresh token and the old one stops working.
AuthData refresh(const std::string& refreshToken);
// (user id, user name) of the token's owner; both empty when the token is refused.
std::pair<std::string, std::string> me(const std::string& accessToken);

// A token endpoint answer; empty unless it has string tokens and an integer "expires_in".
AuthData parseAuthData(const std::string& responseBody);
AuthData parseAuthData(const std::string& responseBody, std::int64_t nowSeconds);

// The redirect URI registered for the application: the loopback origin.
inline constexpr const char* kRedirectUri = "http://127.0.0.1";

} // namespace OAuth
