/*
 * Drives a Discord connection from port scan through sign-in to normal operation, one small step
 * per pass of a loop. Other threads put tasks and socket messages into queues under one mutex and
 * wake the loop, which takes them out and acts on them. Commands go out with a fresh nonce, and
 * the answer with that nonce finds the stored handlers, unless their time runs out first. Handlers
 * and token-store calls run with the mutex released, so a step must expect members to have changed
 * after such a call. Once a quit is set it holds until the loop has left.
 */
#include "rpc/CommWorker.h"

#include "auth/AuthManager.h"
#include "auth/CredentialMask.h"
#include "auth/Http.h"
#include "auth/TokenStore.h"
#include "rpc/DiscordAPI.h"
#include "rpc/WebsocketClient.h"
#include "support/JsonRead.h"
#include "support/Log.h"

#include <algorithm>
#include <exception>

using json = nlohmann::json;

namespace {

// State, scopes and client type packed into one word, so that a reader sees them together.
constexpr std::uint32_t pack(int state, bool scopes, ClientType type) {
    // Bits 0 to 3 hold the state, bit 4 the scopes and bits 5 and 6 the client type; status()
    // takes them apart again. OPERATIONAL (7) with scopes granted on PTB (1) gives 7 + 16 + 32 =
    // 55. A state above 15 or a type above 3 would not fit.
    return static_cast<std::uint32_t>(state) | (scopes ? 0x10u : 0u) | (static_cast<std::uint32_t>(type) << 5);
}

std::unique_ptr<RpcTransport> discordSocket(RpcTransport::Sink sink) {
    return std::make_unique<WebsocketClient>(std::move(sink));
}

} // namespace

CommWorker::CommWorker(WorkerSetup setup)
    : timing(setup.timing), clock(setup.clock ? *setup.clock : WorkerClock::steady()),
      tokens(setup.tokens ? *setup.tokens : *AuthManager::instance()),
      published(pack(INIT, true, ClientType::Unknown)) {
    const WorkerSetup::TransportFactory make =
        setup.transport ? setup.transport : WorkerSetup::TransportFactory(discordSocket);
    // The transport is made last because its sink reports into this object: the mutex and the
    // queues must exist before the first message arrives.
    socket = make([this](WSTask message) { addMessage(std::move(message)); });
}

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
        Lock lock(mutex);
        if (state == QUIT) {
            // Told to quit before this thread got going (the host left right after the start):
            // it ends as a loop would, or the quit's waiter would wait for it for ever.
            leave(lock);
            return;
        }
        if (state != INIT) return;
        // Cleared under the same lock as the state check, so that a waiter cannot take the end of
        // an earlier run for this one. A quit that arrives after this block makes run() skip its
        // loop and go straight to leave().
        ended = false;
    }
    socket->resume();
    run();
}

void CommWorker::quit() {
    std::lock_guard<std::mutex> guard(mutex);
    // Written directly, not through setState(), which ignores changes once the state is QUIT. That
    // keeps a step still under way from overwriting the quit with its own next state.
    state = QUIT;
    publish();
    wake();
}

bool CommWorker::awaitEndUnlessBusy() {
    Lock lock(mutex);
    // outside() notifies when it sets busyOutside, so this wait also ends when the worker turns
    // busy after the wait began. The result is then false and the loop is still to end.
    waitUntil(lock, WorkerClock::never(), [this] { return ended || busyOutside; });
    return ended;
}

void CommWorker::addTask(CommTask task) {
    std::lock_guard<std::mutex> guard(mutex);
    tasks.push_back(std::move(task));
    wake();
}

void CommWorker::addMessage(WSTask message) {
    Lock lock(mutex);
    const RPC::Event event = message.type == WSTask::Message ? eventToDispatchHere(message.data) : RPC::NONE;
    if (event == RPC::NONE) {
        messages.push_back(std::move(message));
        wake();
        return;
    }
    const auto it = eventHandlers.find(event);
    if (it == eventHandlers.end() || it->second->empty()) return;
    // Holding the list keeps it alive while the mutex is released, even if a registration replaces
    // it meanwhile. A handler unregistered during the dispatch can therefore still be called from
    // the old list.
    const std::shared_ptr<const Handlers> handlers = it->second;
    // While this is set, further messages queue and outside() waits, so no second handler starts
    // beside these.
    dispatchingHere = true;
    lock.unlock();
    const json& data = JsonRead::member(message.data, "data");
    for (const auto& entry : *handlers) {
        try {
            entry.second(data);
        } catch (const std::exception& e) {
            Logger.log(Log::Error, std::string("Event handler failed: ") + e.what());
        }
    }
    lock.lock();
    dispatchingHere = false;
    if (awaitingDispatch) condition.notify_all();
}

RPC::Event CommWorker::eventToDispatchHere(const json& frame) const {
    // Only while nothing is queued or under way: the frame is then the next in line, and no other
    // handler runs at the same time.
    if (state != OPERATIONAL || !messages.empty() || busyOutside || dispatchingHere) return RPC::NONE;
    if (!frame.is_object() || RPC::_command(frame) != RPC::DISPATCH) return RPC::NONE;
    // A frame that answers a request of ours goes the worker's way, with its handlers.
    const json& nonce = JsonRead::member(frame, "nonce");
    // An answer handled here would leave its request pending until it timed out, although Discord
    // had replied.
    if (nonce.is_string() && pendingRequests.count(nonce.get<std::string>()) != 0) return RPC::NONE;
    const RPC::Event event = RPC::_event(frame);
    return event == RPC::ERROR || event == RPC::READY ? RPC::NONE : event;
}

void CommWorker::restoreTokens(std::vector<std::string> refreshTokens) {
    std::lock_guard<std::mutex> guard(mutex);
    // A second call before the worker has picked up the first replaces its tokens; the two lists
    // are not joined.
    pendingRestore = std::move(refreshTokens);
    wake();
}

void CommWorker::registerEventHandler(RPC::Event event, int id, Callback handler) {
    std::lock_guard<std::mutex> guard(mutex);
    std::shared_ptr<const Handlers>& current = eventHandlers[event];
    // The published list is never changed in place: a copy is extended and then swapped in,
    // because a dispatch may be walking the old one without the mutex.
    auto next = current ? std::make_shared<Handlers>(*current) : std::make_shared<Handlers>();
    for (const auto& entry : *next)
        if (entry.first == id) return;
    next->emplace_back(id, std::move(handler));
    current = std::move(next);
}

void CommWorker::unregisterEventHandler(RPC::Event event, int id) {
    std::lock_guard<std::mutex> guard(mutex);
    const auto it = eventHandlers.find(event);
    if (it == eventHandlers.end()) return;
    auto next = std::make_shared<Handlers>(*it->second);
    next->erase(std::remove_if(next->begin(), next->end(), [id](const auto& entry) { return entry.first == id; }),
                next->end());
    // The event keeps its entry even when the last handler is gone, which is why the dispatching
    // code tests for an empty list as well as for a missing one.
    it->second = std::move(next);
}

CommWorker::Status CommWorker::status() const {
    const std::uint32_t word = published.load(std::memory_order_acquire);
    return {static_cast<int>(word & 0x0Fu), (word & 0x10u) != 0, static_cast<ClientType>((word >> 5) & 0x03u)};
}

void CommWorker::setState(int next) {
    if (state == QUIT) return;
    state = next;
    publish();
}

void CommWorker::setScopesGranted(bool granted) {
    scopesGranted = granted;
    publish();
}

void CommWorker::setClientType(ClientType type) {
    clientType = type;
    publish();
}

void CommWorker::publish() { published.store(pack(state, scopesGranted, clientType), std::memory_order_release); }

void CommWorker::wake() {
    // The count lets a waiter tell a real wake-up from a bare notification: outside() notifies
    // too, but leaves the count alone.
    ++wakeups;
    condition.notify_all();
}

// ---------------------------------------------------------------------------------------------
// The loop

void CommWorker::run() {
    Lock lock(mutex);
    // A state is logged when it changes. A scan that finds nothing goes back and forth between
    // CONNECT and OPENING SOCKET on every port; it is logged once, until something else happens.
    int shown = -1;
    // For the states CONNECT, OPENING SOCKET, CONNECT, OPENING SOCKET, HANDSHAKE the log shows the
    // first two and the last: reaching OPENING SOCKET sets scanShown, and leaving the scan clears
    // it.
    bool scanShown = false;
    while (state != QUIT) {
        // Done before each step so that a step which reads the token store finds the restored
        // users. It may release the mutex, hence the second look at QUIT.
        restoreIfAsked(lock);
        if (state == QUIT) break;
        const bool scanning = state == CONNECT || state == OPENING_SOCKET;
        if (state != shown && !(scanning && scanShown)) {
            LoggerPublic.log(Log::Info, stateName(state));
            shown = state;
            if (state == OPENING_SOCKET)
                scanShown = true;
            else if (!scanning)
                scanShown = false;
        }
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
    leave(lock);
}

void CommWorker::leave(Lock& lock) {
    // Leaving for good: the socket thread ends too, after closing the connection. Its handlers
    // take this mutex, so it is released meanwhile.
    lock.unlock();
    socket->pause();
    lock.lock();
    // setState() would refuse to leave QUIT, so the state is set directly. Back in INIT, the
    // worker can be started again with exec().
    state = INIT;
    publish();
    ended = true;
    condition.notify_all();
}

void CommWorker::stepNoConnection(Lock& lock) {
    setClientType(ClientType::Unknown);
    answerDue.reset();
    retryAt.reset();
    authorizeNonce.clear();
    // Nothing sent on the lost connection will be answered.
    failPending(lock, false, "Discord closed the connection before answering");
    // Raised once per loss: the attempts that fail after it change nothing the keys show.
    if (!disconnectRaised) {
        // Set before the handlers run and cleared in stepNotGranted() once the keys are told
        // something else, so that the next loss is raised again.
        disconnectRaised = true;
        dispatch(lock, RPC::DISCONNECTED, nullptr);
    }
    socket->resetPort();
    if (backoffBeforeScan) {
        // The last connection was refused or failed on the way: a peer that keeps refusing is not
        // asked again at once.
        backoffBeforeScan = false;
        const std::chrono::milliseconds wait = nextBackoff();
        Logger.log(Log::Info, "Connecting again in " + std::to_string(wait.count()) + " ms");
        pause(lock, wait);
    }
    // If a quit cut the pause short, this changes nothing and the loop ends.
    setState(CONNECT);
}

std::chrono::milliseconds CommWorker::nextBackoff() {
    // Doubles from backoffFirst and stops at backoffMax: with 1000 ms and 5000 ms the waits would
    // be 1000, 2000, 4000, 5000 and then 5000 each time.
    backoff = backoff.count() == 0 ? timing.backoffFirst : std::min(backoff * 2, timing.backoffMax);
    return backoff;
}

void CommWorker::closeAndWait(Lock& lock) {
    socket->disconnect();
    const auto until = clock.now() + timing.closeWait;
    while (state != QUIT) {
        const auto now = clock.now();
        if (now >= until) return;
        WSTask message;
        // Messages other than Close and Fail are dropped here. The time left is worked out anew on
        // each turn, so a stream of them cannot stretch the wait past closeWait. Rounding up turns
        // a remaining 0.4 ms into 1 ms, where rounding down would give a wait of zero and a busy
        // loop.
        if (!waitForMessage(lock, std::chrono::ceil<std::chrono::milliseconds>(until - now), message)) continue;
        if (message.type == WSTask::Close || message.type == WSTask::Fail) return;
    }
}

void CommWorker::stepConnect(Lock& lock) {
    // What is still queued belongs to an earlier attempt; a late Close among it would be read as
    // the outcome of the next one.
    messages.clear();
    if (socket->hasNextPort()) {
        // A port whose attempt could not even start is passed over like a refused one.
        if (socket->connectNext()) setState(OPENING_SOCKET);
        return;
    }
    socket->resetPort();
    // Every port has been tried. The state stays CONNECT, so the scan starts over from the first
    // port after scanPause, or sooner when a task, a message, a restore or a quit raises the
    // count.
    const std::uint64_t seen = wakeups;
    waitUntil(lock, clock.now() + timing.scanPause, [&] { return wakeups != seen; });
}

void CommWorker::stepOpeningSocket(Lock& lock) {
    WSTask message;
    // Running out of openWait does not give up the attempt: the state is unchanged, so the loop
    // comes back and waits on until the socket reports an outcome.
    if (!waitForMessage(lock, timing.openWait, message)) return;
    switch (message.type) {
    case WSTask::Close:
    case WSTask::Fail: setState(CONNECT); return;
    case WSTask::Open:
        // A new connection starts its sign-in from the first stored user, with no deadline or
        // nonce left over from the one before.
        tokenIndex = 0;
        authRound = 0;
        userUnavailable = false;
        retryAt.reset();
        answerDue.reset();
        authorizeNonce.clear();
        // The deadline for READY is set after this pause, so settling does not use up readyWait. A
        // READY that arrives meanwhile stays in the queue, as the pause only ends early for a
        // quit.
        pause(lock, timing.settleAfterOpen);
        readyDue = clock.now() + timing.readyWait;
        setState(HANDSHAKE);
        return;
    case WSTask::Message: return;
    }
}

void CommWorker::stepHandshake(Lock& lock) {
    // Either READY is awaited, or it came and the next pass over the stored users waits its turn.
    const auto due = retryAt ? *retryAt : readyDue;
    const auto now = clock.now();
    if (now >= due) {
        if (retryAt) {
            retryAt.reset();
            tokenIndex = 0;
            authRound = 0;
            doAuthentication(lock);
            return;
        }
        // Something listens on this port but does not speak first as Discord does: the scan goes on.
        Logger.log(Log::Warn, "No READY in time: closing and trying the next port");
        // Going to CONNECT instead of NO CONNECTION keeps the place in the port list and skips the
        // back-off; the wait keeps this connection's Close from counting against the next port.
        closeAndWait(lock);
        setState(CONNECT);
        return;
    }
    // READY is looked for every replyWait; a retry has nothing to look for before its time.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now);
    WSTask message;
    // With 300 ms left and a replyWait of 1000 ms the wait is 300 ms, so the deadline is not
    // overshot.
    if (!waitForMessage(lock, retryAt ? left : std::min(timing.replyWait, left), message)) return;
    switch (message.type) {
    case WSTask::Close:
    case WSTask::Fail:
        backoffBeforeScan = true;
        setState(NO_CONNECTION);
        return;
    case WSTask::Open: return;
    case WSTask::Message:
        if (retryAt) return;  // nothing is expected before AUTHENTICATE
        // A first frame other than READY ends this connection, and the scan begins again from the
        // first port after a back-off.
        if (RPC::_event(message.data) != RPC::READY) {
            socket->disconnect();
            backoffBeforeScan = true;
            setState(NO_CONNECTION);
            return;
        }
        doAuthentication(lock);
        setClientType(DiscordAPI::ReadyMessageToClientType(message.data));
        return;
    }
}

void CommWorker::stepNotGranted(Lock& lock) {
    disconnectRaised = false;
    dispatch(lock, RPC::UNAUTHORIZED, nullptr);
    // There is no deadline, as the user may take any time to act. A changed state covers both a
    // quit and a granted request for access; a pending restore returns to run(), which carries it
    // out before the next step.
    waitUntil(lock, WorkerClock::never(), [this] {
        return state != AUTHORIZATION_NOT_GRANTED || !messages.empty() || pendingRestore.has_value();
    });
    if (state != AUTHORIZATION_NOT_GRANTED || messages.empty()) return;
    const WSTask message = std::move(messages.front());
    messages.pop_front();
    if (message.type == WSTask::Close || message.type == WSTask::Fail) setState(NO_CONNECTION);
}

void CommWorker::stepAuthorization(Lock& lock) {
    // Without answerDue this is only the length of one wait: when it runs out the loop returns
    // here and nothing fails. With 250 ms left until answerDue, the wait shrinks to 250 ms if
    // replyWait is longer.
    std::chrono::milliseconds limit = timing.replyWait;
    if (answerDue) {
        const auto now = clock.now();
        if (now >= *answerDue) {
            Logger.log(Log::Warn, "No answer to AUTHENTICATE in time: connecting again");
            answerDue.reset();
            closeAndWait(lock);
            backoffBeforeScan = true;
            setState(NO_CONNECTION);
            return;
        }
        limit = std::min(limit, std::chrono::ceil<std::chrono::milliseconds>(*answerDue - now));
    }
    WSTask message;
    if (!waitForMessage(lock, limit, message)) return;
    switch (message.type) {
    case WSTask::Close:
    case WSTask::Fail:
        backoffBeforeScan = true;
        setState(NO_CONNECTION);
        return;
    case WSTask::Open: return;
    case WSTask::Message: processAuthorizationFrame(lock, message.data); return;
    }
}

void CommWorker::stepOperational(Lock& lock) {
    const auto now = clock.now();
    auto nextDue = WorkerClock::never();
    bool expired = false;
    for (const auto& entry : pendingRequests) {
        // Expiry is checked before the queue, so a request that is due fails even if its answer is
        // already waiting; that answer then finds no handlers. With nothing pending, nextDue stays
        // at never.
        if (entry.second.due <= now) expired = true;
        nextDue = std::min(nextDue, entry.second.due);
    }
    if (expired) {
        failPending(lock, true, "Discord did not answer in time");
        return;
    }
    // One message or one task is handled per pass, messages first, so queued answers and a lost
    // connection are dealt with before another command is sent.
    if (!messages.empty()) {
        const WSTask message = std::move(messages.front());
        messages.pop_front();
        if (message.type == WSTask::Close || message.type == WSTask::Fail)
            setState(NO_CONNECTION);
        else if (message.type == WSTask::Message)
            processFrame(lock, message.data);
        return;
    }
    if (!tasks.empty()) {
        const CommTask task = std::move(tasks.front());
        tasks.pop_front();
        if (task.type == CommTask::Send) send(task.command, task.body, task.onSuccess, task.onError);
        return;
    }
    // Until something comes or the oldest request runs out of time.
    waitUntil(lock, nextDue, [this] {
        return state == QUIT || !messages.empty() || !tasks.empty() || pendingRestore.has_value();
    });
}

void CommWorker::failPending(Lock& lock, bool onlyExpired, const std::string& message) {
    const auto now = clock.now();
    // Handlers are collected and their entries erased before the first call, because call()
    // releases the mutex and the map may change under an iterator. It also ensures that no request
    // is answered twice.
    std::vector<Callback> failed;
    for (auto it = pendingRequests.begin(); it != pendingRequests.end();) {
        // A request due exactly now counts as expired, matching the test in stepOperational(). If
        // the two differed at that moment, the loop would find an expired request and remove
        // nothing.
        if (onlyExpired && it->second.due > now) {
            ++it;
            continue;
        }
        if (it->second.onError) failed.push_back(std::move(it->second.onError));
        it = pendingRequests.erase(it);
    }
    if (failed.empty()) return;
    Logger.log(Log::Warn, message + " (" + std::to_string(failed.size()) + " requests)");
    // Shaped like the data of Discord's ERROR frames.
    const json error = {{"code", static_cast<int>(RPC::UNKNOWN_ERROR)}, {"message", message}};
    for (const auto& onError : failed) call(lock, onError, error);
}

bool CommWorker::waitForMessage(Lock& lock, std::chrono::milliseconds limit, WSTask& message) {
    waitUntil(lock, clock.now() + limit, [this] { return state == QUIT || !messages.empty(); });
    // A quit wins over a queued message, so callers treat false as nothing to do and let the loop
    // decide.
    if (state == QUIT || messages.empty()) return false;
    message = std::move(messages.front());
    messages.pop_front();
    return true;
}

void CommWorker::pause(Lock& lock, std::chrono::milliseconds duration) {
    waitUntil(lock, clock.now() + duration, [this] { return state == QUIT; });
}

void CommWorker::waitUntil(Lock& lock, WorkerClock::Clock::time_point deadline, const std::function<bool()>& ready) {
    clock.waitUntil(lock, condition, deadline, ready);
}

void CommWorker::outside(Lock& lock, const std::function<void()>& work) {
    // Handlers run one at a time: the socket's thread may be running some.
    if (dispatchingHere) {
        awaitingDispatch = true;
        waitUntil(lock, WorkerClock::never(), [this] { return !dispatchingHere; });
        awaitingDispatch = false;
    }
    // From here until the flag is cleared, addMessage() queues event frames instead of dispatching
    // them, which keeps them in order. The notification is for awaitEndUnlessBusy().
    busyOutside = true;
    condition.notify_all();
    lock.unlock();
    try {
        work();
    } catch (const std::exception& e) {
        Logger.log(Log::Error, std::string("Worker task failed: ") + e.what());
    }
    // Taken again on the exception path too, since callers go on using the members as if they had
    // never let go. Whatever they read before the call, state and iterators included, may be out
    // of date now.
    lock.lock();
    busyOutside = false;
}

void CommWorker::restoreIfAsked(Lock& lock) {
    if (!pendingRestore) return;
    std::vector<std::string> refreshTokens = std::move(*pendingRestore);
    // Cleared before the mutex is released, so that tokens handed over during the restore count as
    // a new request and are not lost.
    pendingRestore.reset();
    // Users already in the store win over those kept by the host.
    outside(lock, [&] {
        if (tokens.allTokens().empty()) tokens.recreateAuthData(refreshTokens);
    });
}

void CommWorker::dispatch(Lock& lock, RPC::Event event, const json& payload) {
    const auto it = eventHandlers.find(event);
    if (it == eventHandlers.end() || it->second->empty()) return;
    const std::shared_ptr<const Handlers> handlers = it->second;
    outside(lock, [&] {
        for (const auto& entry : *handlers) {
            try {
                entry.second(payload);
            } catch (const std::exception& e) {
                Logger.log(Log::Error, std::string("Event handler failed: ") + e.what());
            }
        }
    });
}

void CommWorker::call(Lock& lock, const Callback& callback, const json& data) {
    if (!callback) return;
    outside(lock, [&] {
        try {
            callback(data);
        } catch (const std::exception& e) {
            Logger.log(Log::Error, std::string("Request callback failed: ") + e.what());
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Frames while operational

void CommWorker::processFrame(Lock& lock, const json& frame) {
    try {
        const RPC::Event event = RPC::_event(frame);
        const std::string nonce = JsonRead::string(frame, "nonce");
        const RPC::Command command = RPC::_command(frame);
        const json& data = JsonRead::member(frame, "data");

        std::pair<Callback, Callback> handlers;
        const auto pending = pendingRequests.find(nonce);
        if (pending != pendingRequests.end()) {
            // The request is forgotten before its handler runs, so a timeout cannot fail it
            // afterwards, and the handlers are moved out because erasing destroys the entry.
            handlers = {std::move(pending->second.onSuccess), std::move(pending->second.onError)};
            pendingRequests.erase(pending);
        }

        if (event == RPC::ERROR) {
            call(lock, handlers.second, data);
            // A sound that cannot be played concerns its key only, never the session.
            if (JsonRead::string(frame, "cmd") != "PLAY_SOUNDBOARD_SOUND") error(lock, data);
            return;
        }
        if (command == RPC::AUTHORIZE)
            // Signed in already: no code is awaited, whoever sends one.
            Logger.log(Log::Warn, "Ignored an AUTHORIZE answer nobody asked for");
        else if (command == RPC::DISPATCH)
            dispatch(lock, event, data);
        // Reached by events as well as answers: a frame that matched no request has an empty
        // handler here, and call() skips it.
        call(lock, handlers.first, data);
    } catch (const std::exception& e) {
        Logger.log(Log::Error, std::string("Dropped a frame: ") + e.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Sending

std::string CommWorker::_nextNonce() {
    static std::mutex nonceMutex;
    // Shared by all workers in the process and counted up under its own mutex, so nonces run "0",
    // "1", "2" and do not repeat from one connection to the next.
    static unsigned long long sNonce = 0;
    std::lock_guard<std::mutex> guard(nonceMutex);
    return std::to_string(sNonce++);
}

std::string CommWorker::send(RPC::Command command, const json& body, const Callback& onSuccess,
                             const Callback& onError) {
    const std::string nonce = _nextNonce();
    // A null body becomes an empty object. The command and nonce are written over the copy, so
    // entries of the same names in the body do not survive.
    json frame = body.is_object() ? body : json::object();
    frame["cmd"] = RPC::toString(command);
    frame["nonce"] = nonce;
    const std::string text = frame.dump();
    // Recorded before the frame goes out, so the answer finds its entry. A command without
    // handlers is not tracked and cannot time out.
    if (onSuccess || onError) pendingRequests[nonce] = {onSuccess, onError, clock.now() + timing.requestTimeout};
    if (Logger.enabled()) Logger.log(Log::Info, "Request: " + CredentialMask::apply(text));
    socket->send(text);
    return nonce;
}

// ---------------------------------------------------------------------------------------------
// Web API

json CommWorker::apiRequest(const std::string& url) {
    Logger.log(Log::Info, "Get guild widget");
    std::string user;
    {
        // Only the copy of the user id is made under the mutex; holding it through the HTTPS
        // request would stall the worker and the callers that queue work.
        std::lock_guard<std::mutex> guard(mutex);
        user = userId;
    }
    const std::string token = tokens.userTokenByUserId(user);
    const std::string body = Http::get(url, token);
    if (Logger.enabled()) Logger.log(Log::Info, CredentialMask::apply(body));
    json parsed = json::parse(body, nullptr, false);
    // Parsing reports failure by a discarded value instead of an exception, and the text is then
    // returned as a JSON string: a body of plain oops yields "oops". Callers must check the type
    // before reading members.
    return parsed.is_discarded() ? json(body) : parsed;
}

json CommWorker::apiRequest(const std::string& url, const json& requestBody) {
    Logger.log(Log::Info, "Get guild widget");
    const std::string body = Http::post(url, requestBody);
    if (Logger.enabled()) Logger.log(Log::Info, CredentialMask::apply(body));
    json parsed = json::parse(body, nullptr, false);
    // The same fallback applies here, so an error page arrives as a string, not as an object.
    return parsed.is_discarded() ? json(body) : parsed;
}
