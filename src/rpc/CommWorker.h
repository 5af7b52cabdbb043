#pragma once

#include "rpc/ClientType.h"
#include "rpc/CommTask.h"
#include "rpc/RPC.h"
#include "rpc/WSTask.h"
#include "rpc/WebsocketClient.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The connection state machine behind Communication, run on a thread of its own: find Discord's
// port, open, wait for READY, authenticate, operate. It sends queued commands, matches answers to
// their handlers by nonce and dispatches events. One mutex guards every member; the worker holds
// it except while waiting and while calling handlers, which may therefore use Communication.
class CommWorker {
public:
    using Callback = std::function<void(nlohmann::json)>;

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

    CommWorker();
    ~CommWorker();
    CommWorker(const CommWorker&) = delete;
    CommWorker& operator=(const CommWorker&) = delete;

    // Runs the loop when the worker is in INIT; returns after quit().
    void exec();
    void quit();

    void addTask(const CommTask& task);
    void addMessage(const WSTask& message);

    // An id already present keeps its old handler.
    void registerEventHandler(RPC::Event event, int id, Callback handler);
    void unregisterEventHandler(RPC::Event event, int id);

    Status status() const;
    // Starts Discord's authorisation dialog when the worker waits in AUTHORIZATION NOT GRANTED.
    void requestAccess();

    // Blocking web API requests on the caller's thread, with the authenticated user's token.
    nlohmann::json apiRequest(const std::string& url);
    nlohmann::json apiRequest(const std::string& url, const nlohmann::json& body);

    static const char* stateName(int state);
    // The OAuth scopes asked for with AUTHORIZE and required of every AUTHENTICATE answer.
    static const std::vector<std::string>& desired_scopes();

private:
    using Lock = std::unique_lock<std::mutex>;

    void run();
    // Changes the state unless a quit is pending.
    void setState(int next);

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
    void dispatch(Lock& lock, RPC::Event event, const nlohmann::json& payload);
    void call(Lock& lock, const Callback& callback, const nlohmann::json& data);

    void processFrame(Lock& lock, const nlohmann::json& frame);
    void processAuthorizationFrame(Lock& lock, const nlohmann::json& frame);
    void exchangeCode(const nlohmann::json& frame);

    // Sends one frame now; mutex held.
    void send(RPC::Command command, const nlohmann::json& body, const Callback& onSuccess, const Callback& onError);
    void authorize();
    void doAuthentication(Lock& lock);
    void authenticate(const std::string& accessToken);
    void error(Lock& lock, const nlohmann::json& data);

    static std::string _nextNonce();

    std::unordered_map<int, std::unordered_map<int, Callback>> eventHandlers;
    std::unordered_map<std::string, std::pair<Callback, Callback>> pendingRequests;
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
    // Last: destroyed first, so that its thread is gone before the members it reports into.
    std::unique_ptr<WebsocketClient> socket;
};
