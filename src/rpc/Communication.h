#pragma once

#include "rpc/ClientType.h"
#include "rpc/CommWorker.h"
#include "rpc/RPC.h"
#include "rpc/WorkerSetup.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// How the rest of the plug-in talks to the Discord client: commands queued with their success and
// error handlers, event handlers, whether the connection is usable, and web API requests. Every
// operation may be called from any thread, and none of them waits for the network: commands wait
// in the queue until the connection is operational and then go out in the order queued; the
// connection queries read what the worker published.
class Communication {
public:
    using Callback = std::function<void(const nlohmann::json&)>;

    explicit Communication(WorkerSetup setup = {});
    ~Communication();
    Communication(const Communication&) = delete;
    Communication& operator=(const Communication&) = delete;

    // Starts the worker thread once; start again after stop() is allowed.
    void start();
    // Closes the socket and joins the worker; queued commands stay queued.
    void stop();
    // For the end of the process: like stop(), but a worker busy outside its lock (an HTTPS
    // request under way, a handler) is not waited for; it is left to end with the process. True
    // when the worker ended; after false, this object must outlive the process's other threads.
    bool stopForExit();

    void send(RPC::Command command, const nlohmann::json& body, Callback onSuccess = {}, Callback onError = {});
    // READY, ERROR and NONE are refused with (NONE, -1).
    std::pair<RPC::Event, int> registerEventHandler(RPC::Event event, Callback handler);
    void unregisterEventHandler(const std::pair<RPC::Event, int>& handler);

    bool isAccessGranted() const;
    bool isOperational() const;
    ClientType getClientType() const;
    void requestAccess();
    // The refresh tokens the host kept; the worker restores the token store from them.
    void restoreTokens(std::vector<std::string> refreshTokens);

    nlohmann::json apiRequest(const std::string& url);
    nlohmann::json apiRequest(const std::string& url, const nlohmann::json& body);

private:
    static std::atomic<int> sEventHandlerId;

    std::thread thread;
    CommWorker worker;
    bool started = false;
    std::mutex startLock;
};
