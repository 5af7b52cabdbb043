#pragma once

#include <asio/io_service.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The simulated host's one loopback port: plain HTTP for the key-pad page, its scripts and the
// plug-in folder's files, and WebSockets for the plug-in, the settings pages and the key-pad
// page. Everything runs on one thread (run()); callbacks are made there and the other calls must
// be made there too, except post().
//
// Browsers are held to this port's own origin: an HTTP request must name 127.0.0.1 or localhost
// with this port as its host (so another site's name resolved to the loopback address gets
// nothing), and a WebSocket opened from a page must come from http://127.0.0.1:<port> or
// http://localhost:<port>. A WebSocket without an "Origin" header comes from a program, not a
// page: only the plug-in may use such a connection, which the host checks at registration.
class HostServer {
public:
    // What kind of WebSocket opened: the key-pad page (path "/page") or a peer that must register
    // (the plug-in or a settings page, path "/").
    enum class Kind { Page, Peer };

    struct Handlers {
        std::function<void(int connection, Kind kind, bool fromBrowser)> opened;
        std::function<void(int connection, const std::string& text)> message;
        std::function<void(int connection)> closed;
    };

    // Where GET requests are answered from: "/" and "/sim/..." from `webFolder`, "/plugin/..."
    // from `pluginFolder`.
    struct Files {
        std::string webFolder;
        std::string pluginFolder;
    };

    // Binds 127.0.0.1:`port` (0: any free port; when `fallback`, the next nine ports and then any
    // free one are tried if `port` is taken). Throws std::runtime_error when nothing can be bound.
    HostServer(int port, bool fallback, Files files, Handlers handlers);
    ~HostServer();
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    int port() const { return listenPort; }
    asio::io_service& io();

    // Runs the loop on the calling thread until stop().
    void run();
    // Thread-safe.
    void post(std::function<void()> task);
    // Server thread: stops accepting, closes every connection and ends run().
    void stop();

    void send(int connection, const std::string& text);
    void close(int connection, const std::string& reason = "");

    // The file an URL path names inside `root` ("" when none or unsafe): percent-decoded, no
    // "..", no hidden names, a regular file whose real path stays inside the real root.
    static std::string resolve(const std::string& root, const std::string& urlPath);
    static std::string contentType(const std::string& path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    int listenPort = 0;
};
