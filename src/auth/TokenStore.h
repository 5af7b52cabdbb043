#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The store of the Discord users that authorised the plug-in, as the RPC worker uses it: access
// tokens for authentication, authorisation codes exchanged for new users, and the refresh tokens
// kept by the host, restored at start-up. Every operation may make HTTPS requests and block for
// them; callers never hold a lock that another thread waits for while calling.
class TokenStore {
public:
    virtual ~TokenStore() = default;

    // The refresh tokens of the stored users, in the store's order.
    virtual std::vector<std::string> allTokens() const = 0;
    // Replaces every user by those whose refresh tokens still work and reports the new list.
    virtual void recreateAuthData(const std::vector<std::string>& refreshTokens) = 0;
    // Exchanges an authorisation code; the access token of the new or replaced user, or "".
    virtual std::string authenticate(const std::string& code) = 0;
    // What asking for a stored user's token gave: a usable access token, or "" with the reason.
    struct UserToken {
        std::string token;
        // No verdict on the user because of a passing fault (the network, Discord's servers): the
        // user is kept and worth asking for again later.
        bool unavailable = false;
    };
    // A usable access token of the user at `index`, or "". Advances `index` past that user, to
    // the all-bits-set value after the last; a removed user leaves it designating the next one.
    virtual UserToken userTokenAt(std::size_t& index) = 0;
    std::string userTokenByIndex(std::size_t& index) { return userTokenAt(index).token; }
    // A usable access token of that user, or "".
    virtual std::string userTokenByUserId(const std::string& userId) = 0;
};
