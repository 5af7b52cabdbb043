#pragma once

#include "auth/OAuth.h"
#include "auth/TokenStore.h"

#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

// The Discord users that have authorised the plug-in, with their tokens. Hands out access tokens
// that were just refreshed or just confirmed by the web API, drops a user only when Discord refuses
// the user's refresh token (or, just after a refresh, the access token), and reports the refresh
// tokens to the store callback whenever the set may have changed. A fault of the network or of
// Discord's servers drops nobody: the user is kept, with the newest refresh token, and tried again
// the next time a token is asked for. A refresh spends the old refresh token at Discord, so the new
// one is reported at once, before any further request can fail.
// Every operation holds the store's lock for its whole duration, HTTPS requests and the callback
// included; the callback runs on the calling thread and must not call back into the store. The
// RPC worker is the only caller in the plug-in (on its own thread, its mutex released), so no
// thread that draws keys or handles the host's events ever waits for this lock.
class AuthManager : public TokenStore {
public:
    using StoreCallback = std::function<void(std::vector<std::string>)>;
    static constexpr std::size_t kNoUser = std::numeric_limits<std::size_t>::max();
    // The most users kept: the host's copy may hold any number, and each costs requests at start-up.
    static constexpr std::size_t kMaxUsers = 5;

    AuthManager() = default;
    AuthManager(const AuthManager&) = delete;
    AuthManager& operator=(const AuthManager&) = delete;

    static AuthManager* instance();

    // Installed once at start-up, before other threads use the store.
    void setStoreCallback(StoreCallback callback);

    // Replaces every user by those whose refresh tokens still work, in the list's order.
    void recreateAuthData(const std::vector<std::string>& refreshTokens) override;
    // Exchanges an authorisation code; the access token of the new or replaced user, or "".
    std::string authenticate(const std::string& code) override;
    // A usable access token of the user at `index` (in the store's order), or "". Advances
    // `index` past that user, to kNoUser after the last; a removed user leaves it designating
    // the user that followed.
    UserToken userTokenAt(std::size_t& index) override;
    std::string userTokenByUserId(const std::string& userId) override;
    void storeTokens();
    std::vector<std::string> allTokens() const override;

private:
    using Iterator = std::vector<OAuth::User>::iterator;
    // What validating a user's token found: usable (just refreshed or confirmed), the user
    // removed (no refresh token, the refresh refused, or a duplicate of an earlier user), the token
    // refused by the web API (the user stays), or no verdict because of a passing fault (the user
    // stays and is tried again later).
    enum class Check { Usable, Removed, Refused, Unavailable };

    std::vector<std::string> _tokens() const;
    void _store();
    // Reports the users' tokens followed by `pending`, tokens not yet looked at.
    void _storeWith(const std::vector<std::string>& pending);
    // Asks who the token of `it` belongs to and fills it in; a user already in the store under
    // that id wins and `it` is erased (Removed), as it is on a refusal when `refusedRemoves`. The
    // caller reports the change.
    Check identify(Iterator it, bool refusedRemoves);
    Check userToken(Iterator it);
    Iterator find(const std::string& userId);
    // Before a new user is added to a full store.
    void makeRoom();

    // In the order users were first added; a user who authorises again keeps his place. An empty
    // id is a user whose identity could not be asked yet (a passing fault).
    std::vector<OAuth::User> users;
    mutable std::mutex mutex;
    StoreCallback storeCallback;
};
