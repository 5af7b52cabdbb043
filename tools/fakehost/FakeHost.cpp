/*
 * Runs a WebSocket server on a loopback port in its own thread, and starts a child process told to
 * connect to it. The server's handlers record connection state and incoming commands under one
 * mutex and signal one condition variable, on which the wait methods block. The record only grows,
 * so an index returned by one wait can be used to start the next. Callers construct the host,
 * launch the child, wait for the connection and then send.
 */
#include "FakeHost.h"
#include "support/NoDelay.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

using json = nlohmann::json;
using WsServer = websocketpp::server<websocketpp::config::asio>;

// The mutex guards connection, open, received and tap, which the server thread shares with
// callers. The handle stays set after a close, so open is what tells whether a connection exists.
struct FakeHost::Server {
    WsServer endpoint;
    std::thread thread;
    mutable std::mutex mutex;
    std::condition_variable changed;
    websocketpp::connection_hdl connection;
    bool open = false;
    std::vector<Command> received;
    Tap tap;
};

FakeHost::FakeHost() : server(std::make_unique<Server>()), started(Clock::now()) {
    WsServer& ws = server->endpoint;
    ws.clear_access_channels(websocketpp::log::alevel::all);
    ws.clear_error_channels(websocketpp::log::elevel::all);
    ws.init_asio();
    ws.set_reuse_addr(true);
    sendFramesAtOnce(ws);
    ws.set_open_handler([this](websocketpp::connection_hdl hdl) {
        std::lock_guard<std::mutex> guard(server->mutex);
        server->connection = hdl;
        server->open = true;
        server->changed.notify_all();
    });
    ws.set_close_handler([this](websocketpp::connection_hdl) {
        std::lock_guard<std::mutex> guard(server->mutex);
        server->open = false;
        server->changed.notify_all();
    });
    ws.set_message_handler([this](websocketpp::connection_hdl, WsServer::message_ptr message) {
        Command command;
        command.text = message->get_payload();
        // With exceptions turned off, bad text yields a discarded value instead of throwing inside
        // the handler, and the command is still recorded.
        command.json = json::parse(command.text, nullptr, false);
        // Taken before the lock, so time spent waiting for the mutex does not count as arrival
        // time.
        command.at = Clock::now();
        std::lock_guard<std::mutex> guard(server->mutex);
        // A command the tap refuses also wakes no waiter, so waitFor cannot find it.
        if (server->tap && !server->tap(command)) return;
        server->received.push_back(std::move(command));
        server->changed.notify_all();
    });
    // Port 0 lets the system pick a free port, which is read back below. Listening starts here,
    // before launch can be called, so the child has a port to reach.
    ws.listen(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::error_code ec;
    listenPort = ws.get_local_endpoint(ec).port();
    if (ec) throw std::runtime_error("fake host: no listening port");
    ws.start_accept();
    // Started last, once all handlers are set, because they run on this thread.
    server->thread = std::thread([this] { server->endpoint.run(); });
}

FakeHost::~FakeHost() {
    // The child goes first, while the server is still running to handle its disconnection.
    process.reset();
    // The endpoint's listening state belongs to its own thread: shut down there.
    server->endpoint.get_io_service().post([this] {
        websocketpp::lib::error_code ec;
        server->endpoint.stop_listening(ec);
        // Stopping makes run() return, which lets the join below finish. The join must come before
        // the members are destroyed, since the thread uses them.
        server->endpoint.stop();
    });
    if (server->thread.joinable()) server->thread.join();
}

void FakeHost::launch(const Launch& options) {
    launched = options;
    std::vector<std::string> arguments;
    // A list that is set but empty also counts, and starts the child with no arguments.
    if (options.arguments) {
        arguments = *options.arguments;
    } else {
        arguments = {"-port", std::to_string(listenPort), "-pluginUUID", options.pluginUUID,
                     "-registerEvent", options.registerEvent, "-info", options.info};
    }
    // Launching again destroys the previous child before the new one is built.
    process.emplace(ChildProcess::Options{options.executable, arguments, options.pluginDirectory,
                                          options.environment, {}});
}

bool FakeHost::waitForConnection(std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> guard(server->mutex);
    // The predicate makes this return at once when the connection is already open; otherwise it is
    // false at the deadline.
    return server->changed.wait_for(guard, deadline, [this] { return server->open; });
}

bool FakeHost::connected() const {
    std::lock_guard<std::mutex> guard(server->mutex);
    return server->open;
}

void FakeHost::sendText(const std::string& text) {
    websocketpp::connection_hdl hdl;
    {
        std::lock_guard<std::mutex> guard(server->mutex);
        // The handle is copied so that the send happens without the mutex, which the handlers
        // need. The error code form keeps a send without a connection from throwing.
        hdl = server->connection;
    }
    websocketpp::lib::error_code ec;
    server->endpoint.send(hdl, text, websocketpp::frame::opcode::text, ec);
}

void FakeHost::sendBinary(const std::string& bytes) {
    websocketpp::connection_hdl hdl;
    {
        std::lock_guard<std::mutex> guard(server->mutex);
        hdl = server->connection;
    }
    websocketpp::lib::error_code ec;
    server->endpoint.send(hdl, bytes, websocketpp::frame::opcode::binary, ec);
}

void FakeHost::send(const json& event) { sendText(event.dump()); }

void FakeHost::setTap(Tap tap) {
    // The lock waits for a running tap, so the old one is no longer in use when this returns.
    std::lock_guard<std::mutex> guard(server->mutex);
    server->tap = std::move(tap);
}

void FakeHost::sendEvent(const std::string& event, const std::string& action, const std::string& context,
                         const json& payload, const std::string& device) {
    json message = {{"event", event}};
    if (!action.empty()) message["action"] = action;
    if (!context.empty()) message["context"] = context;
    if (!device.empty()) message["device"] = device;
    // Only a null payload is left out; an empty object is still sent.
    if (!payload.is_null()) message["payload"] = payload;
    send(message);
}

std::vector<FakeHost::Command> FakeHost::commands() const {
    std::lock_guard<std::mutex> guard(server->mutex);
    return server->received;
}

std::size_t FakeHost::commandCount() const {
    std::lock_guard<std::mutex> guard(server->mutex);
    return server->received.size();
}

// Extra members in the value are ignored at each object level: {"a":{"b":1}} matches
// {"a":{"b":1,"c":2},"d":3}. Arrays are compared whole, so [1] does not match [1,2], and an empty
// object matches any object.
bool FakeHost::Matches(const json& pattern, const json& value) {
    if (!pattern.is_object()) return pattern == value;
    if (!value.is_object()) return false;
    for (const auto& [key, expected] : pattern.items()) {
        const auto it = value.find(key);
        if (it == value.end() || !Matches(expected, *it)) return false;
    }
    return true;
}

std::string FakeHost::Describe(const std::vector<Command>& commands, Clock::time_point since) {
    std::ostringstream out;
    out << commands.size() << " command(s) arrived:";
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(commands[i].at - since).count();
        std::string text = commands[i].text;
        if (text.size() > 300) text = text.substr(0, 300) + "...";
        out << "\n  #" << i << " +" << ms << "ms " << text;
    }
    return out.str();
}

FakeHost::Wait FakeHost::waitFor(const Matcher& match, std::chrono::milliseconds deadline, std::size_t from) {
    Wait result;
    // One fixed end time, so commands that do not match cannot prolong the wait.
    const auto until = Clock::now() + deadline;
    std::unique_lock<std::mutex> guard(server->mutex);
    std::size_t next = from;
    for (;;) {
        for (; next < server->received.size(); ++next) {
            // The matcher runs under the mutex, so it must not call back into this host. As next
            // is kept across wakes, a command is tested once per wait.
            if (match(server->received[next])) {
                result.ok = true;
                result.index = next;
                result.command = server->received[next];
                return result;
            }
        }
        // A timeout alone does not end the wait: if a command arrived just as time ran out, next
        // is still below the size and the loop tests it first.
        if (server->changed.wait_until(guard, until) == std::cv_status::timeout && next == server->received.size())
            break;
    }
    // The report lists everything received, including commands before from.
    result.report = Describe(server->received, started);
    return result;
}

FakeHost::Wait FakeHost::waitFor(const json& pattern, std::chrono::milliseconds deadline, std::size_t from) {
    // Commands that were not JSON are passed over, so even an empty pattern does not match them.
    Wait result = waitFor([&pattern](const Command& c) { return !c.json.is_discarded() && Matches(pattern, c.json); },
                          deadline, from);
    if (!result.ok) result.report = "no command matching " + pattern.dump() + "\n" + result.report;
    return result;
}

void FakeHost::closeConnection() {
    websocketpp::connection_hdl hdl;
    bool open = false;
    {
        std::lock_guard<std::mutex> guard(server->mutex);
        hdl = server->connection;
        open = server->open;
    }
    // Returning here only means the close was queued; connected() turns false when the close
    // handler runs.
    if (!open) return;
    // Connection state changes belong to the endpoint's own thread.
    server->endpoint.get_io_service().post([this, hdl] {
        websocketpp::lib::error_code ec;
        server->endpoint.close(hdl, websocketpp::close::status::normal, "", ec);
    });
}
