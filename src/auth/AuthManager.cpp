#include "auth/AuthManager.h"

#include <algorithm>

AuthManager* AuthManager::instance() {
    // Never destroyed: a worker left to finish a request at exit may still return into it.
    static AuthManager* manager = new AuthManager;
    return manager;
}

void AuthManager::setStoreCallback(StoreCallback callback) { storeCallback = std::move(callback); }

std::vector<std::string> AuthManager::_tokens() const {
    std::vector<std::string> tokens;
    tokens.reserve(users.size());
    for (const auto& user : users) tokens.push_back(user.authData.refreshToken);
    return tokens;
}

void AuthManager::_store() {
    if (storeCallback) storeCallback(_tokens());
}

AuthManager::Iterator AuthManager::find(const std::string& userId) {
    return std::find_if(users.begin(), users.end(), [&](const OAuth::User& user) { return user.id == userId; });
}

void AuthManager::recreateAuthData(const std::vector<std::string>& refreshTokens) {
    std::lock_guard<std::mutex> guard(mutex);
    users.clear();
    for (const auto& token : refreshTokens) {
        OAuth::AuthData auth = OAuth::refresh(token);
        if (auth.accessToken.empty() || auth.refreshToken.empty()) continue;
        auto [id, name] = OAuth::me(auth.accessToken);
        if (id.empty() || name.empty()) continue;
        if (find(id) != users.end()) continue;  // the earlier entry for this user wins
        users.push_back({std::move(id), std::move(name), std::move(auth)});
    }
    _store();
}

std::string AuthManager::authenticate(const std::string& code) {
    std::lock_guard<std::mutex> guard(mutex);
    std::string result;
    OAuth::AuthData auth = OAuth::authenticate(code);
    if (!auth.accessToken.empty() && !auth.refreshToken.empty()) {
        auto [id, name] = OAuth::me(auth.accessToken);
        if (!id.empty() && !name.empty()) {
            result = auth.accessToken;
            OAuth::User user{id, std::move(name), std::move(auth)};
            const auto existing = find(id);
            if (existing != users.end())
                *existing = std::move(user);
            else
                users.push_back(std::move(user));
        }
    }
    _store();
    return result;
}

AuthManager::Check AuthManager::userToken(Iterator it) {
    OAuth::AuthData& auth = it->authData;
    if (auth.accessToken.empty() || auth.refreshToken.empty()) {
        users.erase(it);
        _store();
        return Check::Removed;
    }
    if (auth.expired()) {
        OAuth::AuthData fresh = OAuth::refresh(auth.refreshToken);
        const bool refreshed = !fresh.accessToken.empty() && !fresh.refreshToken.empty();
        if (refreshed)
            auth = std::move(fresh);
        else
            users.erase(it);
        _store();
        return refreshed ? Check::Usable : Check::Removed;
    }
    const auto [id, name] = OAuth::me(auth.accessToken);
    return id.empty() || name.empty() ? Check::Refused : Check::Usable;
}

std::string AuthManager::userTokenByIndex(std::size_t& index) {
    std::lock_guard<std::mutex> guard(mutex);
    if (index >= users.size()) {
        index = kNoUser;
        return {};
    }
    const auto it = users.begin() + static_cast<std::ptrdiff_t>(index);
    switch (userToken(it)) {
    case Check::Refused:
        index = kNoUser;
        return {};
    case Check::Removed:
        // The index now designates the user that followed, if any.
        if (index >= users.size()) index = kNoUser;
        return {};
    case Check::Usable:
        break;
    }
    std::string token = it->authData.accessToken;
    ++index;
    if (index >= users.size()) index = kNoUser;
    return token;
}

std::string AuthManager::userTokenByUserId(const std::string& userId) {
    std::lock_guard<std::mutex> guard(mutex);
    const auto it = find(userId);
    if (it == users.end() || userToken(it) != Check::Usable) return {};
    return it->authData.accessToken;
}

void AuthManager::storeTokens() {
    std::lock_guard<std::mutex> guard(mutex);
    _store();
}

std::vector<std::string> AuthManager::allTokens() const {
    std::lock_guard<std::mutex> guard(mutex);
    return _tokens();
}
