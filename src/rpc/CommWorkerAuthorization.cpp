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

void CommWorker::processAuthorizationFrame(Lock& lock, const json& frame) {
    try {
        if (RPC::_event(frame) == RPC::ERROR) {
            error(lock, JsonRead::member(frame, "data"));
            return;
        }
        const std::string command = JsonRead::string(frame, "cmd");
        if (command == "AUTHORIZE") {
            exchangeCode(lock, frame);
            return;
        }
        if (command != "AUTHENTICATE") return;

        const json& data = JsonRead::member(frame, "data");
        const json& scopes = JsonRead::member(data, "scopes");
        setScopesGranted(scopes.is_array() && std::all_of(desired_scopes().begin(), desired_scopes().end(),
                                                          [&](const std::string& wanted) {
                                                              return std::find(scopes.begin(), scopes.end(),
                                                                               json(wanted)) != scopes.end();
                                                          }));
        if (!scopesGranted) {
            // The close brings the worker back to NO CONNECTION; the next READY then finds the
            // scopes missing and waits for the user to grant access again.
            socket->disconnect();
            return;
        }
        userId = JsonRead::string(JsonRead::member(data, "user"), "id");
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
    send(RPC::AUTHORIZE, {{"args", {{"client_id", Secrets::discordClientID()}, {"scopes", desired_scopes()}}}}, {},
         {});
}

void CommWorker::authenticate(const std::string& accessToken) {
    send(RPC::AUTHENTICATE, {{"args", {{"access_token", accessToken}}}}, {}, {});
}

void CommWorker::doAuthentication(Lock& lock) {
    while (state != QUIT) {
        if (tokenIndex == kNoUser) {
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
        std::string token;
        outside(lock, [&] { token = tokens.userTokenByIndex(index); });
        tokenIndex = index;
        if (state == QUIT) return;
        // A user whose token could not be refreshed was removed; the index now designates the
        // user that followed, who deserves a try too.
        if (token.empty() && tokenIndex != kNoUser) continue;
        if (token.empty() || !scopesGranted) {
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
