/*
 * Runs one client socket on a thread of its own and turns its callbacks into tasks for the sink.
 * connectNext() derives an address from the port counter and connect() starts the attempt; the
 * outcome arrives later through the handlers. Both threads share the handle of the current attempt
 * under the endpoint's mutex, and handlers drop what belongs to another handle. Sends and closes
 * are posted to the loop, which runs from resume() to pause().
 */
#include "rpc/WebsocketClient.h"

#include "auth/CredentialMask.h"
#include "auth/Secrets.h"
#include "support/BoundedJson.h"
#include "support/Log.h"
#include "support/NoDelay.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <chrono>
#include <exception>
#include <future>

using json = nlohmann::json;
using WsClient = websocketpp::client<websocketpp::config::asio_client>;

struct WebsocketClient::Endpoint {
    WsClient client;
    std::mutex mutex;
    // The connection of the current attempt. Happenings of an earlier, abandoned connection
    // arrive late sometimes; they are not passed on, so they cannot be mistaken for this one's.
    websocketpp::connection_hdl connection;

    // Weak handles have no ==; two of which neither orders before the other share one owner. Two
    // empty handles would match as well, which the expired() test rules out.
    bool isCurrent(const websocketpp::connection_hdl& hdl) {
        std::lock_guard<std::mutex> guard(mutex);
        return !connection.owner_before(hdl) && !hdl.owner_before(connection) && !hdl.expired();
    }
};

namespace {

// Expects the second hex digit of an escape that begins with D: 8 to B gives D800 to DBFF, the
// first half of a pair; C to F gives the second half.
bool isHighSurrogate(char c) { return c == '8' || c == '9' || c == 'a' || c == 'b' || c == 'A' || c == 'B'; }

// The length test comes first, so an index past the end gives false; repairSurrogates() relies on
// that when it looks six characters ahead.
bool isSurrogateEscapeAt(const std::string& text, std::size_t i) {
    return i + 6 <= text.size() && text[i] == '\\' && (text[i + 1] == 'u' || text[i + 1] == 'U') &&
           (text[i + 2] == 'd' || text[i + 2] == 'D');
}

bool isLowSurrogateEscapeAt(const std::string& text, std::size_t i) {
    if (!isSurrogateEscapeAt(text, i)) return false;
    const char c = text[i + 3];
    return (c >= 'c' && c <= 'f') || (c >= 'C' && c <= 'F');
}

} // namespace

std::string WebsocketClient::repairSurrogates(const std::string& input) {
    std::string text = input;
    std::size_t i = 0;
    while (i + 6 <= text.size()) {
        if (text[i] != '\\') {
            ++i;
            continue;
        }
        if (text[i + 1] == '\\') {  // an escaped backslash starts no escape
            i += 2;
            continue;
        }
        if (!isSurrogateEscapeAt(text, i)) {
            ++i;
            continue;
        }
        const char c = text[i + 3];
        if (c >= '0' && c <= '7') {  // \uD000 to \uD7FF are ordinary characters
            i += 6;
            continue;
        }
        if (isHighSurrogate(c) && isLowSurrogateEscapeAt(text, i + 6)) {  // a valid pair
            i += 12;
            continue;
        }
        text.replace(i + 2, 4, "0030");
        i += 6;
    }
    return text;
}

std::string WebsocketClient::uriForPort(int port) {
    return "ws://127.0.0.1:" + std::to_string(port) + "/?v=1&client_id=" + Secrets::discordClientID() +
           "&encoding=json";
}

WebsocketClient::WebsocketClient(Sink taskSink, int first, int last)
    : endpoint(std::make_unique<Endpoint>()), sink(std::move(taskSink)), firstPort(first), lastPort(last), port(first) {
    WsClient& client = endpoint->client;
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    client.init_asio();
    sendFramesAtOnce(client);
    // In milliseconds, and below the 1500 that pause() waits, so a peer that never answers the
    // close reaches this limit before the loop is stopped by force.
    client.set_close_handshake_timeout(1000);

    client.set_open_handler([this](websocketpp::connection_hdl hdl) {
        if (!endpoint->isCurrent(hdl)) return;
        sink(WSTask{WSTask::Open, nullptr});
        Logger.log(Log::Info, "Websocket opened");
    });
    client.set_fail_handler([this](websocketpp::connection_hdl hdl) {
        websocketpp::lib::error_code ec;
        const auto connection = endpoint->client.get_con_from_hdl(hdl, ec);
        const std::string reason = "Failure with reason: " + (connection ? connection->get_ec().message() : "");
        if (!endpoint->isCurrent(hdl)) return;
        {
            // With the handle gone, a later send() or disconnect() finds no connection to act on.
            std::lock_guard<std::mutex> guard(endpoint->mutex);
            endpoint->connection.reset();
        }
        sink(WSTask{WSTask::Fail, nullptr});
        Logger.log(Log::Error, reason);
    });
    client.set_close_handler([this](websocketpp::connection_hdl hdl) {
        websocketpp::lib::error_code ec;
        const auto connection = endpoint->client.get_con_from_hdl(hdl, ec);
        const std::string reason = "Close with reason: " + (connection ? connection->get_remote_close_reason() : "");
        if (!endpoint->isCurrent(hdl)) return;
        sink(WSTask{WSTask::Close, nullptr});
        Logger.log(Log::Info, reason);
    });
    client.set_message_handler([this](websocketpp::connection_hdl hdl, WsClient::message_ptr message) {
        if (!endpoint->isCurrent(hdl)) return;
        const std::string& text = message->get_payload();
        if (Logger.enabled()) Logger.log(Log::Info, "Message: " + CredentialMask::apply(text));
        json frame;
        BoundedJson::Result parsed = BoundedJson::parse(text, frame);
        // The repair is tried only after a plain parse failed, so well-formed text is not altered.
        // A frame nested too deep is dropped without a second try.
        if (parsed == BoundedJson::Result::Malformed) parsed = BoundedJson::parse(repairSurrogates(text), frame);
        if (parsed != BoundedJson::Result::Parsed) return;
        if (frame.is_object() && frame.contains("nonce") && frame["nonce"].is_string())
            Logger.log(Log::Info, "Nonce: " + frame["nonce"].get<std::string>());
        sink(WSTask{WSTask::Message, std::move(frame)});
    });

    resume();
}

// The handlers and the queued work use `this`, so the loop must have ended before the members are
// destroyed.
WebsocketClient::~WebsocketClient() { pause(); }

void WebsocketClient::resume() {
    if (thread.joinable()) return;
    // After running out of work or being stopped, the loop would return from run() at once without
    // a restart. Perpetual mode then keeps it alive while there is no connection.
    endpoint->client.get_io_service().restart();
    endpoint->client.start_perpetual();
    std::promise<void> ended;
    loopEnded = ended.get_future();
    thread = std::thread([this, ended = std::move(ended)]() mutable {
        endpoint->client.run();
        ended.set_value();
    });
}

// Must not be called on the loop's own thread, which would then have to join itself.
void WebsocketClient::pause() {
    if (!thread.joinable()) return;
    // The close frame is sent and the closing handshake gets its (short) time-out; then the loop
    // runs out of work. A connection still being made would keep it for its own time-out, so the
    // wait is bounded.
    closeOnLoop();
    endpoint->client.stop_perpetual();
    if (loopEnded.wait_for(std::chrono::milliseconds(1500)) != std::future_status::ready) endpoint->client.stop();
    thread.join();
    std::lock_guard<std::mutex> guard(endpoint->mutex);
    endpoint->connection.reset();
}

// True means that an attempt was started, not that it succeeded. The port moves on either way:
// 6463 to 6472 gives ten attempts, then `port` is 6473 and the answer is false until resetPort().
bool WebsocketClient::connectNext() {
    if (!hasNextPort()) return false;
    const bool started = connect(uriForPort(port), {{"Origin", kOrigin}});
    ++port;
    return started;
}

bool WebsocketClient::connect(const std::string& uri,
                              const std::vector<std::pair<std::string, std::string>>& headers) {
    try {
        websocketpp::lib::error_code ec;
        const auto connection = endpoint->client.get_connection(uri, ec);
        if (ec) return false;
        for (const auto& [name, value] : headers) connection->append_header(name, value);
        {
            std::lock_guard<std::mutex> guard(endpoint->mutex);
            // Stored before the attempt starts, because the loop thread may report its outcome at
            // once and isCurrent() would drop an unknown handle. From here on, callbacks of an
            // earlier connection are stale.
            endpoint->connection = connection->get_handle();
        }
        Logger.log(Log::Info, "Websocket connect: " + uri);
        endpoint->client.connect(connection);
        return true;
    } catch (const std::exception& e) {
        Logger.log(Log::Error, std::string("Websocket threw an exception: ") + e.what());
        return false;
    }
}

void WebsocketClient::send(const std::string& text) {
    websocketpp::connection_hdl connection;
    {
        // The handle is fixed at the time of the call, so a frame queued before a reconnect cannot
        // end up on the new connection.
        std::lock_guard<std::mutex> guard(endpoint->mutex);
        connection = endpoint->connection;
    }
    // Like the close, the write happens on the client's thread: websocketpp changes a connection's
    // state there without the lock its send() reads it under. Frames keep their order.
    asio::post(endpoint->client.get_io_service(), [this, connection, text] {
        websocketpp::lib::error_code ignored;
        endpoint->client.send(connection, text, websocketpp::frame::opcode::text, ignored);
    });
}

void WebsocketClient::disconnect() { closeOnLoop(); }

// Returns before the close has happened. The queued work shares the promise, so callers may drop
// it, as disconnect() and pause() do; it is kept even when there was nothing to close.
std::shared_ptr<std::promise<void>> WebsocketClient::closeOnLoop() {
    websocketpp::connection_hdl connection;
    {
        std::lock_guard<std::mutex> guard(endpoint->mutex);
        connection = endpoint->connection;
    }
    // A connection's state belongs to the client's own thread: read and close it there.
    auto done = std::make_shared<std::promise<void>>();
    asio::post(endpoint->client.get_io_service(), [this, connection, done] {
        websocketpp::lib::error_code ec;
        const auto live = endpoint->client.get_con_from_hdl(connection, ec);
        // A connection that is already closing refuses; that is no failure for the caller.
        if (!ec && live && live->get_state() == websocketpp::session::state::open)
            endpoint->client.close(connection, websocketpp::close::status::normal, "Keyloom plugin disconnect", ec);
        done->set_value();
    });
    return done;
}
