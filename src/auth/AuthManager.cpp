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

void AuthManager::_storeWith(const std::vector<std::string>& pending) {
    if (!storeCallback) return;
    std::vector<std::string> tokens = _tokens();
    tokens.insert(tokens.end(), pending.begin(), pending.end());
    storeCallback(std::move(tokens));
}

AuthManager::Iterator AuthManager::find(const std::string& userId) {
    return std::find_if(users.begin(), users.end(), [&](const OAuth::User& user) { return user.id == userId; });
}

AuthManager::Check AuthManager::identify(Iterator it, bool refusedRemoves) {
    OAuth::Identity who = OAuth::identify(it->authData.accessToken);
    switch (who.outcome) {
    case OAuth::Outcome::Failed: return Check::Unavailable;
    case OAuth::Outcome::Refused:
        if (!refusedRemoves) return Check::Refused;
        users.erase(it);
        return Check::Removed;
    case OAuth::Outcome::Ok: break;
    }
    const auto earlier = find(who.id);
    if (earlier != users.end() && earlier != it) {
        // The same Discord user twice: the earlier entry wins.
        users.erase(it);
        return Check::Removed;
    }
    it->id = std::move(who.id);
    it->username = std::move(who.username);
    return Check::Usable;
}

namespace {

// The first occurrence of each non-empty token, in order, and no more than `limit` of them.
std::vector<std::string> distinctTokens(const std::vector<std::string>& tokens, std::size_t limit) {
    std::vector<std::string> kept;
    for (const auto& token : tokens) {
        if (kept.size() == limit) break;
        if (token.empty() || std::find(kept.begin(), kept.end(), token) != kept.end()) continue;
        kept.push_back(token);
    }
    return kept;
}

} // namespace

void AuthManager::recreateAuthData(const std::vector<std::string>& given) {
    std::lock_guard<std::mutex> guard(mutex);
    const std::vector<std::string> refreshTokens = distinctTokens(given, kMaxUsers);
    users.clear();
    for (std::size_t i = 0; i < refreshTokens.size(); ++i) {
        const std::string& token = refreshTokens[i];
        OAuth::Grant grant = OAuth::refreshGrant(token);
        if (grant.outcome == OAuth::Outcome::Refused) continue;
        if (grant.outcome == OAuth::Outcome::Failed) {
            // No verdict: keep the token as it was, to be refreshed when the user is next asked for.
            OAuth::User kept;
            kept.authData.refreshToken = token;
            users.push_back(std::move(kept));
            continue;
        }
        users.push_back({{}, {}, std::move(grant.auth)});
        // The old token is spent now: the new one is reported before anything else can fail, with
        // the tokens not yet looked at.
        const std::vector<std::string> pending(refreshTokens.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                               refreshTokens.end());
        _storeWith(pending);
        if (identify(users.end() - 1, true) == Check::Removed) _storeWith(pending);
    }
    _store();
}

void AuthManager::makeRoom() {
    // The user who is about to be added is kept; the last of the others makes room.
    if (users.size() >= kMaxUsers) users.erase(users.begin() + static_cast<std::ptrdiff_t>(kMaxUsers - 1), users.end());
}

std::string AuthManager::authenticate(const std::string& code) {
    std::lock_guard<std::mutex> guard(mutex);
    std::string result;
    OAuth::Grant grant = OAuth::exchangeCode(code);
    if (grant.outcome == OAuth::Outcome::Ok) {
        OAuth::Identity who = OAuth::identify(grant.auth.accessToken);
        if (who.outcome == OAuth::Outcome::Ok) {
            result = grant.auth.accessToken;
            OAuth::User user{who.id, std::move(who.username), std::move(grant.auth)};
            const auto existing = find(user.id);
            if (existing != users.end()) {
                *existing = std::move(user);
            } else {
                makeRoom();
                users.push_back(std::move(user));
            }
        } else if (who.outcome == OAuth::Outcome::Failed) {
            // The user just approved: keep the tokens and ask who they belong to later.
            result = grant.auth.accessToken;
            makeRoom();
            users.push_back({{}, {}, std::move(grant.auth)});
        }
    }
    _store();
    return result;
}

AuthManager::Check AuthManager::userToken(Iterator it) {
    OAuth::AuthData& auth = it->authData;
    if (auth.refreshToken.empty()) {
        users.erase(it);
        _store();
        return Check::Removed;
    }
    if (auth.accessToken.empty() || auth.expired()) {
        OAuth::Grant grant = OAuth::refreshGrant(auth.refreshToken);
        if (grant.outcome == OAuth::Outcome::Failed) return Check::Unavailable;
        if (grant.outcome == OAuth::Outcome::Refused) {
            users.erase(it);
            _store();
            return Check::Removed;
        }
        auth = std::move(grant.auth);
        _store();
        // A token just refreshed is usable; only a user whose identity is still unknown is asked.
        if (!it->id.empty()) return Check::Usable;
        const Check found = identify(it, true);
        if (found == Check::Removed) _store();
        return found;
    }
    // A refusal of an access token that was not just issued leaves the user: the refresh token
    // may still work.
    const Check found = identify(it, false);
    if (found == Check::Removed) _store();
    return found;
}

TokenStore::UserToken AuthManager::userTokenAt(std::size_t& index) {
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
    case Check::Unavailable:
        // Kept for later; the next user deserves a try now.
        ++index;
        if (index >= users.size()) index = kNoUser;
        return {{}, true};
    case Check::Usable:
        break;
    }
    std::string token = it->authData.accessToken;
    ++index;
    if (index >= users.size()) index = kNoUser;
    return {std::move(token), false};
}

std::string AuthManager::userTokenByUserId(const std::string& userId) {
    std::lock_guard<std::mutex> guard(mutex);
    if (userId.empty()) return {};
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
