#pragma once

#include "rpc/RpcTransport.h"
#include "rpc/WSTask.h"

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The WebSocket connection to the Discord client's local RPC server. It tries the ports 6463 to
// 6472 on 127.0.0.1 (another range in tests) one attempt at a time, turns every socket happening
// into a WSTask for the worker, and sends the worker's frames. Its own thread runs the socket's
// event loop; it makes no protocol decisions (the worker may run an event's handlers on it).
// Everything but the handlers is called from the worker thread.
class WebsocketClient : public RpcTransport {
public:
    static constexpr int kFirstPort = 6463;
    static constexpr int kLastPort = 6472;

    explicit WebsocketClient(Sink sink, int firstPort = kFirstPort, int lastPort = kLastPort);
    ~WebsocketClient() override;
    WebsocketClient(const WebsocketClient&) = delete;
    WebsocketClient& operator=(const WebsocketClient&) = delete;

    bool hasNextPort() const override { return port <= lastPort; }
    void resetPort() override { port = firstPort; }
    int nextPort() const { return port; }
    bool connectNext() override;
    bool connect(const std::string& uri, const std::vector<std::pair<std::string, std::string>>& headers);
    // Queued to the socket thread, in order; lost silently when there is no open connection.
    void send(const std::string& text) override;
    // Closes an open connection with 1000 "Keyloom plugin disconnect"; otherwise nothing.
    void disconnect() override;
    // Closes the connection and ends the socket thread once the close is done (at most about a
    // second); resume() starts it again. Nothing of this object runs while it is paused, so a
    // process can end without the socket thread touching what is being torn down.
    void pause() override;
    void resume() override;

    static std::string uriForPort(int port);
    // The loopback origin Discord's RPC server checks against the application's list.
    static constexpr const char* kOrigin = "http://127.0.0.1";

    // A frame that failed to parse gets its lone UTF-16 surrogate escapes (\uD800 to \uDFFF
    // without a partner) replaced by the escape of the digit zero, so that one bad character
    // does not lose the whole frame. Valid pairs and escaped backslashes are left alone.
    static std::string repairSurrogates(const std::string& text);

private:
    // Closes the current connection on the client's thread; the promise is kept once done.
    std::shared_ptr<std::promise<void>> closeOnLoop();
    struct Endpoint;

    std::unique_ptr<Endpoint> endpoint;
    std::thread thread;
    std::future<void> loopEnded;
    Sink sink;
    const int firstPort;
    const int lastPort;
    int port;
};
