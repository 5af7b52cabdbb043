#pragma once

// Loopback tests of the real socket client run against a fake Discord on a port of the system's
// choosing, never on Discord's fixed ports, so they need no machine-wide lock: the worker's socket
// scans a range that starts at the fake's port.

#include "rpc/WebsocketClient.h"
#include "rpc/WorkerSetup.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <memory>
#include <random>

// The real WebSocket client, scanning `first` to `last`.
inline WorkerSetup::TransportFactory socketOnPorts(int first, int last) {
    return [first, last](RpcTransport::Sink sink) {
        return std::make_unique<WebsocketClient>(std::move(sink), first, last);
    };
}

// The first of `count` consecutive loopback ports that nothing listens on right now, below the
// range the system hands out for its own choices; 0 when none was found.
inline int freePortRange(int count) {
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> base(20000, 30000 - count);
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int first = base(pick);
        bool free = true;
        for (int port = first; free && port < first + count; ++port) {
            const int probe = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<unsigned short>(port));
            free = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            if (probe >= 0) close(probe);
        }
        if (free) return first;
    }
    return 0;
}
