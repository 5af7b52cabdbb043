// The authorisation flow of the worker: choosing a stored user's token, AUTHORIZE and
// AUTHENTICATE, the scope check, the code exchange and the reactions to RPC errors. Everything
// here runs on the worker thread with the mutex held, except requestAccess (the caller's thread)
// and the token store's calls, which run with the mutex released.
#include "rpc/CommWorker.h"

#include "auth/CredentialMask.h"
#include "auth/Secrets.h"
#include "auth/TokenStore.h"
#include "support/JsonRead.h"
#include "support/Log.h"

#include <algorithm>
#include <exception>

using json = nlohmann::json;

namespace {

// An AUTHENTICATE answer as Discord gives it: an object with the list of scopes (strings) and the
// user, who has an id.
bool wellFormedAuthentication(const json& data) {
    if (!data.is_object()) return false;
    const json& scopes = JsonRead::member(data, "scopes");
    if (!scopes.is_array() || !std::all_of(scopes.begin(), scopes.end(), [](const json& s) { return s.is_string(); }))
        return false;
    const json& user = JsonRead::member(data, "user");
    return user.is_object() && JsonRead::member(user, "id").is_string();
}

} // namespace

void CommWorker::processAuthorizationFrame(Lock& lock, const json& frame) {
    try {
        const std::string nonce = JsonRead::string(frame, "nonce");
        if (RPC::_event(frame) == RPC::ERROR) {
            answerDue.reset();
            if (!authorizeNonce.empty() && nonce == authorizeNonce) authorizeNonce.clear();
            error(lock, JsonRead::member(frame, "data"));
            return;
        }
        const std::string command = JsonRead::string(frame, "cmd");
        if (command == "AUTHORIZE") {
            // Only the answer to the AUTHORIZE sent for the user carries a code of the user's;
            // anyone else's code would sign the plug-in in as someone else.
            if (authorizeNonce.empty() || nonce != authorizeNonce) {
                Logger.log(Log::Warn, "Ignored an AUTHORIZE answer nobody asked for");
                return;
            }
            authorizeNonce.clear();
            exchangeCode(lock, frame);
            return;
        }
        if (command != "AUTHENTICATE") return;
        answerDue.reset();

        const json& data = JsonRead::member(frame, "data");
        if (!wellFormedAuthentication(data)) {
            // Not a verdict on the user's grant: the attempt failed and is made again later.
            Logger.log(Log::Warn, "Unreadable answer to AUTHENTICATE: connecting again");
            closeAndWait(lock);
            backoffBeforeScan = true;
            setState(NO_CONNECTION);
            return;
        }
        const json& scopes = JsonRead::member(data, "scopes");
        setScopesGranted(std::all_of(desired_scopes().begin(), desired_scopes().end(), [&](const std::string& wanted) {
            return std::find(scopes.begin(), scopes.end(), json(wanted)) != scopes.end();
        }));
        if (!scopesGranted) {
            // The close brings the worker back to NO CONNECTION; the next READY then finds the
            // scopes missing and waits for the user to grant access again.
            socket->disconnect();
            return;
        }
        userId = JsonRead::string(JsonRead::member(data, "user"), "id");
        disconnectRaised = false;
        backoff = std::chrono::milliseconds(0);
        dispatch(lock, RPC::AUTHENTICATED, json{{"scopes", scopes}, {"user", userId}});
        setState(OPERATIONAL);
    } catch (const std::exception& e) {
        Logger.log(Log::Error, std::string("Dropped a frame: ") + e.what());
    }
}

void CommWorker::exchangeCode(Lock& lock, const json& frame) {
    // A missing or non-string code throws, and the frame is dropped.
    const std::string code = frame.at("data").at("code").get<std::string>();
    std::string token;
    outside(lock, [&] { token = tokens.authenticate(code); });
    if (state == QUIT) return;
    authenticate(token);
}

void CommWorker::authorize() {
    authorizeNonce = send(
        RPC::AUTHORIZE, {{"args", {{"client_id", Secrets::discordClientID()}, {"scopes", desired_scopes()}}}}, {}, {});
}

void CommWorker::authenticate(const std::string& accessToken) {
    send(RPC::AUTHENTICATE, {{"args", {{"access_token", accessToken}}}}, {}, {});
    answerDue = clock.now() + timing.answerWait;
}

void CommWorker::retrySignInLater() {
    userUnavailable = false;
    const std::chrono::milliseconds wait = nextBackoff();
    Logger.log(Log::Info,
               "No stored user could be signed in for now: trying again in " + std::to_string(wait.count()) + " ms");
    retryAt = clock.now() + wait;
    setState(HANDSHAKE);
}

void CommWorker::doAuthentication(Lock& lock) {
    // Scopes refused by the user are asked for again by the user only.
    if (!scopesGranted) {
        setState(AUTHORIZATION_NOT_GRANTED);
        return;
    }
    while (state != QUIT) {
        if (tokenIndex == kNoUser) {
            // A user kept for a passing fault is not given up on: the whole list is tried again.
            if (userUnavailable) {
                retrySignInLater();
                return;
            }
            if (authRound >= 1) {
                setState(AUTHORIZATION_NOT_GRANTED);
                return;
            }
            ++authRound;
            tokenIndex = 0;
            pause(lock, timing.authRoundPause * static_cast<long>(authRound * authRound));
            if (state == QUIT) return;
        }
        // The store validates or refreshes the token over HTTPS: never with the mutex held.
        std::size_t index = tokenIndex;
        TokenStore::UserToken got;
        outside(lock, [&] { got = tokens.userTokenAt(index); });
        tokenIndex = index;
        if (state == QUIT) return;
        const std::string& token = got.token;
        if (got.unavailable) userUnavailable = true;
        // A user whose token could not be had was removed or kept for later; the index now
        // designates the user that followed, who deserves a try too.
        if (token.empty() && tokenIndex != kNoUser) continue;
        if (token.empty()) {
            if (userUnavailable) {
                retrySignInLater();
                return;
            }
            setState(AUTHORIZATION_NOT_GRANTED);
            return;
        }
        authenticate(token);
        setState(AUTHORIZATION);
        return;
    }
}

void CommWorker::requestAccess() {
    std::lock_guard<std::mutex> guard(mutex);
    // Only a connection that waits for the user has a socket to ask on; elsewhere the request
    // would leave the worker waiting for an answer that cannot come.
    if (state != AUTHORIZATION_NOT_GRANTED) return;
    state = AUTHORIZATION;
    publish();
    wake();
    // The user takes the time the user takes: no deadline for this answer.
    answerDue.reset();
    authorize();
}

void CommWorker::error(Lock& lock, const json& data) {
    const json& message = JsonRead::member(data, "message");
    if (!message.is_string()) return;
    if (Logger.enabled()) Logger.log(Log::Warn, CredentialMask::apply(message.get<std::string>()));
    const json& code = JsonRead::member(data, "code");
    if (!code.is_number_integer()) return;
    // An answer to one command, while operational, concerns that command only.
    if (state == OPERATIONAL) return;
    switch (RPC::toError(code.get<int>())) {
    case RPC::INVALID_PERMISSIONS:
    case RPC::OAUTH2_ERROR: setState(AUTHORIZATION_NOT_GRANTED); return;
    case RPC::INVALID_TOKEN:
        setState(HANDSHAKE);
        doAuthentication(lock);
        return;
    case RPC::UNKNOWN_ERROR:
        if (state == AUTHORIZATION) setState(AUTHORIZATION_NOT_GRANTED);
        return;
    default: return;
    }
}
