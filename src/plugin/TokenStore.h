#pragma once

#include <string>
#include <vector>

// What the plug-in object needs of the store of authorised users: their refresh tokens, and a
// rebuild from tokens kept in the host's global settings.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    virtual std::vector<std::string> allTokens() const = 0;
    // Refreshes each token and reports the new list through the store's save callback, on the
    // calling thread.
    virtual void recreateAuthData(const std::vector<std::string>& refreshTokens) = 0;
};
