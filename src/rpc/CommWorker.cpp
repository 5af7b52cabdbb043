#include "rpc/CommWorker.h"

#include "auth/AuthManager.h"
#include "auth/CredentialMask.h"
#include "auth/Http.h"
#include "auth/Secrets.h"
#include "rpc/DiscordAPI.h"
#include "support/Log.h"

#include <algorithm>
#include <exception>
#include <thread>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

json member(const json& frame, const char* name) {
    if (!frame.is_object()) return nullptr;
    const auto it = frame.find(name);
    return it == frame.end() ? json(nullptr) : *it;
}

} // namespace

CommWorker::CommWorker()
    : socket(std::make_unique<WebsocketClient>([this](WSTask message) { addMessage(message); })) {}

CommWorker::~CommWorker() { socket.reset(); }

const char* CommWorker::stateName(int value) {
    switch (value) {
    case INIT: return "INIT";
    case NO_CONNECTION: return "NO CONNECTION";
    case CONNECT: return "CONNECT";
    case OPENING_SOCKET: return "OPENING SOCKET";
    case HANDSHAKE: return "HANDSHAKE";
    case AUTHORIZATION_NOT_GRANTED: return "AUTHORIZATION NOT GRANTED";
    case AUTHORIZATION: return "AUTHORIZATION";
    case OPERATIONAL: return "OPERATIONAL";
    default: return "";
    }
}

const std::vector<std::string>& CommWorker::desired_scopes() {
    static const std::vector<std::string> scopes = {"identify", "rpc.voice.read", "rpc.voice.write",
                                                    "rpc", "rpc.notifications.read", "messages.read"};
    return scopes;
}

void CommWorker::exec() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (state != INIT) return;
    }
    socket->resume();
    run();
}

void CommWorker::quit() {
    std::lock_guard<std::mutex> guard(mutex);
    state = QUIT;
    condition.notify_all();
}

void CommWorker::addTask(const CommTask& task) {
    std::lock_guard<std::mutex> guard(mutex);
    tasks.push_back(task);
    condition.notify_all();
}

void CommWorker::addMessage(const WSTask& message) {
    std::lock_guard<std::mutex> guard(mutex);
    messages.push_back(message);
    condition.notify_all();
}

void CommWorker::registerEventHandler(RPC::Event event, int id, Callback handler) {
    std::lock_guard<std::mutex> guard(mutex);
    eventHandlers[event].emplace(id, std::move(handler));
}

void CommWorker::unregisterEventHandler(RPC::Event event, int id) {
    std::lock_guard<std::mutex> guard(mutex);
    const auto it = eventHandlers.find(event);
    if (it != eventHandlers.end()) it->second.erase(id);
}

CommWorker::Status CommWorker::status() const {
    std::lock_guard<std::mutex> guard(mutex);
    return {state, scopesGranted, clientType};
}

void CommWorker::setState(int next) {
    if (state != QUIT) state = next;
}

// ---------------------------------------------------------------------------------------------
// The loop

void CommWorker::run() {
    Lock lock(mutex);
    int previous = -1;
    while (state != QUIT) {
        if (state != OPERATIONAL || previous != OPERATIONAL) LoggerPublic.log(Log::Info, stateName(state));
        previous = state;
        switch (state) {
        case INIT: setState(NO_CONNECTION); break;
        case NO_CONNECTION: stepNoConnection(lock); break;
        case CONNECT: stepConnect(lock); break;
        case OPENING_SOCKET: stepOpeningSocket(lock); break;
        case HANDSHAKE: stepHandshake(lock); break;
        case AUTHORIZATION_NOT_GRANTED: stepNotGranted(lock); break;
        case AUTHORIZATION: stepAuthorization(lock); break;
        case OPERATIONAL: stepOperational(lock); break;
        default: setState(NO_CONNECTION); break;
        }
    }
    // Leaving for good: the socket thread ends too, after closing the connection. Its handlers
    // take this mutex, so it is released meanwhile.
    lock.unlock();
    socket->pause();
    lock.lock();
    state = INIT;
}

void CommWorker::stepNoConnection(Lock& lock) {
    clientType = ClientType::Unknown;
    dispatch(lock, RPC::DISCONNECTED, nullptr);
    socket->resetPort();
    setState(CONNECT);
}

void CommWorker::stepConnect(Lock& lock) {
    messages.clear();
    if (socket->hasNextPort()) {
        // A port whose attempt could not even start is passed over like a refused one.
        if (socket->connectNext()) setState(OPENING_SOCKET);
        return;
    }
    socket->resetPort();
    condition.wait_for(lock, 5s);
}

void CommWorker::stepOpeningSocket(Lock& lock) {
    WSTask message;
    if (!waitForMessage(lock, 5s, message)) return;
    switch (message.type) {
    case WSTask::Close:
    case WSTask::Fail: setState(CONNECT); return;
    case WSTask::Open:
        tokenIndex = 0;
        authRound = 0;
        pause(lock, 100ms);
        setState(HANDSHAKE);
        return;
    case WSTask::Message: return;
    }
}

void CommWorker::stepHandshake(Lock& lock) {
    WSTask message;
    if (!waitForMessage(lock, 1s, message)) return;
    switch (message.type) {
    case WSTask::Close:
    case WSTask::Fail: setState(NO_CONNECTION); return;
    case WSTask::Open: return;
    case WSTask::Message:
        if (RPC::_event(message.data) != RPC::READY) {
            socket->disconnect();
            setState(NO_CONNECTION);
            return;
        }
        doAuthentication(lock);
        clientType = DiscordAPI::ReadyMessageToClientType(message.data);
        return;
    }
}

void CommWorker::stepNotGranted(Lock& lock) {
    dispatch(lock, RPC::UNAUTHORIZED, nullptr);
    condition.wait(lock, [this] { return state != AUTHORIZATION_NOT_GRANTED || !messages.empty(); });
    if (state != AUTHORIZATION_NOT_GRANTED || messages.empty()) return;
    const WSTask message = messages.front();
    messages.pop_front();
    if (message.type == WSTask::Close || message.type == WSTask::Fail) setState(NO_CONNECTION);
}

void CommWorker::stepAuthorization(Lock& lock) {
    WSTask message;
    if (!waitForMessage(lock, 1s, message)) return;
    switch (message.type) {
    case WSTask::Close:
    case WSTask::Fail: setState(NO_CONNECTION); return;
    case WSTask::Open: return;
    case WSTask::Message: processAuthorizationFrame(lock, message.data); return;
    }
}

void CommWorker::stepOperational(Lock& lock) {
    if (!messages.empty()) {
        const WSTask message = messages.front();
        messages.pop_front();
        if (message.type == WSTask::Close || message.type == WSTask::Fail)
            setState(NO_CONNECTION);
        else if (message.type == WSTask::Message)
            processFrame(lock, message.data);
        return;
    }
    if (!tasks.empty()) {
        const CommTask task = tasks.front();
        tasks.pop_front();
        if (task.type == CommTask::Send) send(task.command, task.body, task.onSuccess, task.onError);
        return;
    }
    condition.wait(lock, [this] { return state == QUIT || !messages.empty() || !tasks.empty(); });
}

bool CommWorker::waitForMessage(Lock& lock, std::chrono::milliseconds limit, WSTask& message) {
    condition.wait_for(lock, limit, [this] { return state == QUIT || !messages.empty(); });
    if (state == QUIT || messages.empty()) return false;
    message = messages.front();
    messages.pop_front();
    return true;
}

void CommWorker::pause(Lock& lock, std::chrono::milliseconds duration) {
    condition.wait_for(lock, duration, [this] { return state == QUIT; });
}

void CommWorker::dispatch(Lock& lock, RPC::Event event, const json& payload) {
    const auto it = eventHandlers.find(event);
    if (it == eventHandlers.end() || it->second.empty()) return;
    const auto handlers = it->second;
    lock.unlock();
    for (const auto& entry : handlers) {
        try {
            entry.second(payload);
        } catch (const std::exception& e) {
            Logger.log(Log::Error, std::string("Event handler failed: ") + e.what());
        }
    }
    lock.lock();
}

void CommWorker::call(Lock& lock, const Callback& callback, const json& data) {
    if (!callback) return;
    lock.unlock();
    try {
        callback(data);
    } catch (const std::exception& e) {
        Logger.log(Log::Error, std::string("Request callback failed: ") + e.what());
    }
    lock.lock();
}

// ---------------------------------------------------------------------------------------------
// Frames

void CommWorker::processFrame(Lock& lock, const json& frame) {
    try {
        const RPC::Event event = RPC::_event(frame);
        const json nonceValue = member(frame, "nonce");
        const std::string nonce = nonceValue.is_string() ? nonceValue.get<std::string>() : std::string();
        const RPC::Command command = RPC::_command(frame);
        const json data = member(frame, "data");

        std::pair<Callback, Callback> handlers;
        const auto pending = pendingRequests.find(nonce);
        if (pending != pendingRequests.end()) {
            handlers = std::move(pending->second);
            pendingRequests.erase(pending);
        }

        if (event == RPC::ERROR) {
            call(lock, handlers.second, data);
            // A sound that cannot be played concerns its key only, never the session.
            const json cmd = member(frame, "cmd");
            if (!(cmd.is_string() && cmd.get<std::string>() == "PLAY_SOUNDBOARD_SOUND")) error(lock, data);
            return;
        }
        if (command == RPC::AUTHORIZE)
            exchangeCode(frame);
        else if (command == RPC::DISPATCH)
            dispatch(lock, event, data);
        call(lock, handlers.first, data);
    } catch (const std::exception& e) {
        Logger.log(Log::Error, std::string("Dropped a frame: ") + e.what());
    }
}

void CommWorker::processAuthorizationFrame(Lock& lock, const json& frame) {
    try {
        if (RPC::_event(frame) == RPC::ERROR) {
            error(lock, member(frame, "data"));
            return;
        }
        const json cmd = member(frame, "cmd");
        const std::string command = cmd.is_string() ? cmd.get<std::string>() : std::string();
        if (command == "AUTHORIZE") {
            exchangeCode(frame);
            return;
        }
        if (command != "AUTHENTICATE") return;

        const json data = member(frame, "data");
        const json user = member(data, "user");
        const json id = member(user, "id");
        const json scopes = member(data, "scopes");
        scopesGranted = scopes.is_array() && std::all_of(desired_scopes().begin(), desired_scopes().end(),
                                                         [&](const std::string& wanted) {
                                                             return std::find(scopes.begin(), scopes.end(),
                                                                              json(wanted)) != scopes.end();
                                                         });
        if (!scopesGranted) {
            // The close brings the worker back to NO CONNECTION; the next READY then finds the
            // scopes missing and waits for the user to grant access again.
            socket->disconnect();
            return;
        }
        userId = id.is_string() ? id.get<std::string>() : std::string();
        dispatch(lock, RPC::AUTHENTICATED, json{{"scopes", scopes}, {"user", userId}});
        setState(OPERATIONAL);
    } catch (const std::exception& e) {
        Logger.log(Log::Error, std::string("Dropped a frame: ") + e.what());
    }
}

void CommWorker::exchangeCode(const json& frame) {
    // A missing or non-string code throws, and the frame is dropped.
    const std::string code = frame.at("data").at("code").get<std::string>();
    authenticate(AuthManager::instance()->authenticate(code));
}

// ---------------------------------------------------------------------------------------------
// Sending and authorisation

std::string CommWorker::_nextNonce() {
    static std::mutex nonceMutex;
    static unsigned long long sNonce = 0;
    std::lock_guard<std::mutex> guard(nonceMutex);
    return std::to_string(sNonce++);
}

void CommWorker::send(RPC::Command command, const json& body, const Callback& onSuccess, const Callback& onError) {
    const std::string nonce = _nextNonce();
    json frame = body.is_object() ? body : json::object();
    frame["cmd"] = RPC::toString(command);
    frame["nonce"] = nonce;
    const std::string text = frame.dump();
    if (onSuccess || onError) pendingRequests[nonce] = {onSuccess, onError};
    if (Logger.enabled()) Logger.log(Log::Info, "Request: " + CredentialMask::apply(text));
    socket->send(text);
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
            pause(lock, std::chrono::milliseconds(1000 * authRound * authRound));
            if (state == QUIT) return;
        }
        const std::string token = AuthManager::instance()->userTokenByIndex(tokenIndex);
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
    condition.notify_all();
    authorize();
}

void CommWorker::error(Lock& lock, const json& data) {
    const json message = member(data, "message");
    if (!message.is_string()) return;
    if (Logger.enabled()) Logger.log(Log::Warn, CredentialMask::apply(message.get<std::string>()));
    const json code = member(data, "code");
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

// ---------------------------------------------------------------------------------------------
// Web API

json CommWorker::apiRequest(const std::string& url) {
    Logger.log(Log::Info, "Get guild widget");
    std::string user;
    {
        std::lock_guard<std::mutex> guard(mutex);
        user = userId;
    }
    const std::string token = AuthManager::instance()->userTokenByUserId(user);
    const std::string body = Http::get(url, token);
    if (Logger.enabled()) Logger.log(Log::Info, CredentialMask::apply(body));
    json parsed = json::parse(body, nullptr, false);
    return parsed.is_discarded() ? json(body) : parsed;
}

json CommWorker::apiRequest(const std::string& url, const json& requestBody) {
    Logger.log(Log::Info, "Get guild widget");
    const std::string body = Http::post(url, requestBody);
    if (Logger.enabled()) Logger.log(Log::Info, CredentialMask::apply(body));
    json parsed = json::parse(body, nullptr, false);
    return parsed.is_discarded() ? json(body) : parsed;
}
