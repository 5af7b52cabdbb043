#pragma once

#include "rpc/WSTask.h"

#include <functional>
#include <string>

// The calls the worker makes on its socket to Discord. The WebSocket client is the real one; tests
// put a recording stand-in in its place and hand the worker socket happenings themselves.
// Everything but the sink is called on the worker thread; the sink may be called on any thread.
class RpcTransport {
public:
    // Where the transport reports Open, Close, Fail and incoming frames.
    using Sink = std::function<void(WSTask)>;

    virtual ~RpcTransport() = default;

    virtual bool hasNextPort() const = 0;
    virtual void resetPort() = 0;
    // Starts an attempt on the next port and moves past it. False when no attempt could be
    // started: the worker then hears nothing about that port.
    virtual bool connectNext() = 0;
    // One text frame; lost silently when there is no open connection.
    virtual void send(const std::string& text) = 0;
    // Closes an open connection; otherwise nothing.
    virtual void disconnect() = 0;
    // Closes the connection and ends whatever runs on the transport's behalf until resume().
    virtual void pause() = 0;
    virtual void resume() = 0;
};
