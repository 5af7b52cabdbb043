#pragma once

#include "rpc/ClientType.h"
#include "rpc/CommTask.h"
#include "rpc/RPC.h"
#include "rpc/RpcTransport.h"
#include "rpc/WSTask.h"
#include "rpc/WorkerClock.h"
#include "rpc/WorkerSetup.h"
#include "rpc/WorkerTiming.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

class TokenStore;

// The connection state machine behind Communication, run on a thread of its own: find Discord's
// port, open, wait for READY, authenticate, operate. It sends queued commands, matches answers to
// their handlers by nonce and dispatches events (those that find it idle on the socket's thread,
// see addMessage). The loop is in CommWorker.cpp, the authorisation flow in
// CommWorkerAuthorization.cpp.
//
// One mutex guards every member. The worker holds it only while it changes them: it releases it
// while waiting, while calling handlers, and around every call into the token store (which makes
// HTTPS requests), so another thread never waits on it for long. Readers of the connection state
// take no lock at all: the worker publishes state, scopes and client type in one atomic word
// wherever one of them changes.
class CommWorker {
public:
    using Callback = std::function<void(const nlohmann::json&)>;

    enum State : int {
        INIT = 0,
        NO_CONNECTION = 1,
        CONNECT = 2,
        OPENING_SOCKET = 3,
        HANDSHAKE = 4,
        AUTHORIZATION_NOT_GRANTED = 5,
        AUTHORIZATION = 6,
        OPERATIONAL = 7,
        QUIT = 8,
    };

    struct Status {
        int state = INIT;
        bool scopesGranted = true;
        ClientType clientType = ClientType::Unknown;
    };

    static constexpr std::size_t kNoUser = static_cast<std::size_t>(-1);

    explicit CommWorker(WorkerSetup setup = {});
    ~CommWorker();
    CommWorker(const CommWorker&) = delete;
    CommWorker& operator=(const CommWorker&) = delete;

    // Runs the loop when the worker is in INIT; returns after quit().
    void exec();
    void quit();
    // After quit(): waits until the loop has ended, unless the worker is busy outside its lock (a
    // handler or an HTTPS request under way), which it does not wait for. True when it ended.
    bool awaitEndUnlessBusy();

    void addTask(CommTask task);
    // A socket happening. An event frame that arrives while the worker is operational and has
    // nothing queued or under way goes to its handlers at once, on the caller's thread (the
    // socket's): waking the worker for it would cost two thread switches per event. Everything
    // else queues for the worker, so frames still reach their handlers one at a time and in order.
    void addMessage(WSTask message);

    // An id already present keeps its old handler.
    void registerEventHandler(RPC::Event event, int id, Callback handler);
    void unregisterEventHandler(RPC::Event event, int id);

    // The published connection state; never waits.
    Status status() const;
    // Starts Discord's authorisation dialog when the worker waits in AUTHORIZATION NOT GRANTED.
    void requestAccess();
    // The refresh tokens kept by the host. The worker restores the token store from them, unless
    // it already holds users, before it next looks at the store; the caller does not wait.
    void restoreTokens(std::vector<std::string> refreshTokens);

    // Blocking web API requests on the caller's thread, with the authenticated user's token.
    nlohmann::json apiRequest(const std::string& url);
    nlohmann::json apiRequest(const std::string& url, const nlohmann::json& body);

    static const char* stateName(int state);
    // The OAuth scopes asked for with AUTHORIZE and required of every AUTHENTICATE answer.
    static const std::vector<std::string>& desired_scopes();

private:
    using Lock = std::unique_lock<std::mutex>;

    void run();
    // The end of a run (or of one that never began): the socket paused, back to INIT, the waiter told.
    void leave(Lock& lock);
    // Changes the state unless a quit is pending, and publishes it.
    void setState(int next);
    void setScopesGranted(bool granted);
    void setClientType(ClientType type);
    void publish();
    void wake();

    void stepNoConnection(Lock& lock);
    void stepConnect(Lock& lock);
    void stepOpeningSocket(Lock& lock);
    void stepHandshake(Lock& lock);
    void stepNotGranted(Lock& lock);
    void stepAuthorization(Lock& lock);
    void stepOperational(Lock& lock);

    // Waits until a message is queued, the time is up or a quit is pending; false without a message.
    bool waitForMessage(Lock& lock, std::chrono::milliseconds limit, WSTask& message);
    // Waits without holding the mutex; a quit ends the pause early.
    void pause(Lock& lock, std::chrono::milliseconds duration);
    void waitUntil(Lock& lock, WorkerClock::Clock::time_point deadline, const std::function<bool()>& ready);
    // Runs `work` with the mutex released, marked as busy outside the lock.
    void outside(Lock& lock, const std::function<void()>& work);
    void restoreIfAsked(Lock& lock);
    void dispatch(Lock& lock, RPC::Event event, const nlohmann::json& payload);
    // The event of a frame the caller's thread may hand its handlers itself (see addMessage), or
    // NONE; mutex held.
    RPC::Event eventToDispatchHere(const nlohmann::json& frame) const;
    void call(Lock& lock, const Callback& callback, const nlohmann::json& data);

    // Closes the connection and waits (a little) until the socket reports it closed, so that its
    // close cannot be taken for the outcome of the next attempt.
    void closeAndWait(Lock& lock);
    // The wait before the next try, growing with each failure.
    std::chrono::milliseconds nextBackoff();
    // Every stored user failed for a passing fault: the next pass over them comes after a back-off.
    void retrySignInLater();
    // Runs the error handler of every pending request (all of them, or those past their time) with
    // an error carrying `message`, and forgets them.
    void failPending(Lock& lock, bool onlyExpired, const std::string& message);

    void processFrame(Lock& lock, const nlohmann::json& frame);
    void processAuthorizationFrame(Lock& lock, const nlohmann::json& frame);
    void exchangeCode(Lock& lock, const nlohmann::json& frame);

    // Sends one frame now and returns its nonce; mutex held.
    std::string send(RPC::Command command, const nlohmann::json& body, const Callback& onSuccess,
                     const Callback& onError);
    void authorize();
    void doAuthentication(Lock& lock);
    void authenticate(const std::string& accessToken);
    void error(Lock& lock, const nlohmann::json& data);

    static std::string _nextNonce();

    // Per event, the handlers in the order registered. Replaced whole when one is added or removed,
    // so that a dispatch takes them with one reference count instead of a copy per frame.
    using Handlers = std::vector<std::pair<int, Callback>>;
    std::unordered_map<int, std::shared_ptr<const Handlers>> eventHandlers;
    struct Pending {
        Callback onSuccess;
        Callback onError;
        WorkerClock::Clock::time_point due;
    };
    std::unordered_map<std::string, Pending> pendingRequests;
    std::string userId;
    std::size_t tokenIndex = 0;
    std::size_t authRound = 0;
    std::deque<CommTask> tasks;
    std::deque<WSTask> messages;
    mutable std::mutex mutex;
    std::condition_variable condition;
    int state = INIT;
    ClientType clientType = ClientType::Unknown;
    bool scopesGranted = true;

    const WorkerTiming timing;
    WorkerClock& clock;
    TokenStore& tokens;
    // The nonce of the AUTHORIZE sent for the user; only its answer carries a code worth exchanging.
    // Empty when the worker waits for no such answer.
    std::string authorizeNonce;
    // When READY is due on this connection.
    WorkerClock::Clock::time_point readyDue{};
    // When the answer to the AUTHENTICATE sent is due; unset while none is awaited.
    std::optional<WorkerClock::Clock::time_point> answerDue;
    // When the next pass over the stored users starts, after every one failed for a passing fault.
    std::optional<WorkerClock::Clock::time_point> retryAt;
    // A stored user could not be served for a passing fault in this pass.
    bool userUnavailable = false;
    // The current back-off; zero after a connection became operational.
    std::chrono::milliseconds backoff{0};
    // The last connection failed before it became operational: the next scan waits for a back-off.
    bool backoffBeforeScan = false;
    // DISCONNECTED has been raised and nothing else since: a failed attempt does not raise it again.
    bool disconnectRaised = false;
    // Counts every wake-up; the pause after a scan ends at the next one.
    std::uint64_t wakeups = 0;
    std::optional<std::vector<std::string>> pendingRestore;
    // Handlers or token-store calls under way with the mutex released.
    bool busyOutside = false;
    // Event handlers under way on the socket's thread (see addMessage); the worker runs nothing
    // outside its lock meanwhile.
    bool dispatchingHere = false;
    // The worker waits for those handlers to end; only then does their end wake it.
    bool awaitingDispatch = false;
    bool ended = false;
    // State, scopes and client type for readers that must not wait (see status()).
    std::atomic<std::uint32_t> published;
    // Last: destroyed first, so that its thread is gone before the members it reports into.
    std::unique_ptr<RpcTransport> socket;
};
