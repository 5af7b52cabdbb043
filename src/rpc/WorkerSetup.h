#pragma once

#include "rpc/RpcTransport.h"
#include "rpc/WorkerTiming.h"

#include <functional>
#include <memory>

class TokenStore;
class WorkerClock;

// What the communication worker is built on. Empty members take the real ones: the WebSocket
// client on Discord's ports, the timing the plug-in runs with, the steady clock and the process's
// token store. Tests put a recording socket, a hand-driven clock or an in-memory store in their
// place; the loopback tests a WebSocket client on other ports.
struct WorkerSetup {
    using TransportFactory = std::function<std::unique_ptr<RpcTransport>(RpcTransport::Sink)>;

    TransportFactory transport;
    WorkerTiming timing;
    WorkerClock* clock = nullptr;
    TokenStore* tokens = nullptr;
};
