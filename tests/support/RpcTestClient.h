/*
 * Opens a WebSocket to a local port and runs its network loop on a thread of its own, so that a
 * test can talk to the server with blocking calls. Handlers on that thread store frames and the
 * end of the connection under one mutex through note, which wakes the waiting test. request tags a
 * command with a nonce, and waitFor finds the stored frame that carries it. Stored frames are not
 * removed, so positions stay valid and show the order of arrival.
 */
#pragma once

#include "FakeDiscord.h"

#include <nlohmann/json.hpp>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A bare RPC client for tests of the fake Discord client: it speaks the wire protocol directly
// (no part of the plug-in), records every frame it receives, and waits on them with deadlines.
class RpcTestClient {
public:
    using json = nlohmann::json;
    using Client = websocketpp::client<websocketpp::config::asio_client>;

    // The handlers are set before the thread starts, so no event goes unrecorded. The constructor
    // does not wait for the connection; waitReady does.
    RpcTestClient(int port, const std::string& clientId, const std::string& origin = "http://127.0.0.1") {
        client.clear_access_channels(websocketpp::log::alevel::all);
        client.clear_error_channels(websocketpp::log::elevel::all);
        client.init_asio();
        client.set_fail_handler([this](websocketpp::connection_hdl) { note([this] { ended = true; }); });
        client.set_close_handler([this](websocketpp::connection_hdl hdl) {
            const auto connection = client.get_con_from_hdl(hdl);
            // The code is read on the network thread, with the connection at hand, and set
            // together with ended in one locked change, so a test that sees ended also sees the
            // code.
            const int code = connection->get_remote_close_code();
            note([this, code] {
                ended = true;
                closeCode = code;
            });
        });
        client.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr message) {
            json frame = json::parse(message->get_payload(), nullptr, false);
            note([this, &frame] { received.push_back(std::move(frame)); });
        });
        websocketpp::lib::error_code ec;
        const auto connection = client.get_connection(
            "ws://127.0.0.1:" + std::to_string(port) + "/?v=1&client_id=" + clientId + "&encoding=json", ec);
        if (!ec) {
            connection->append_header("Origin", origin);
            handle = connection->get_handle();
            client.connect(connection);
        }
        thread = std::thread([this] { client.run(); });
    }

    ~RpcTestClient() {
        websocketpp::lib::error_code ec;
        // The overload with ec keeps close from throwing in a destructor when the connection has
        // ended or was never made. stop makes run return; the join must follow it and come before
        // the members used by the handlers are destroyed.
        client.close(handle, websocketpp::close::status::normal, "", ec);
        client.stop_perpetual();
        client.stop();
        thread.join();
    }

    // Waits for READY (true) or for the socket to end first (false).
    bool waitReady(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        return waitFor({{"evt", "READY"}}, deadline).has_value();
    }

    bool waitClosed(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, deadline, [this] { return ended; });
    }
    int remoteCloseCode() {
        std::lock_guard<std::mutex> guard(mutex);
        return closeCode;
    }

    void sendText(const std::string& text) {
        websocketpp::lib::error_code ec;
        client.send(handle, text, websocketpp::frame::opcode::text, ec);
    }

    // Sends a command with a fresh nonce and returns its answer, or null at the deadline.
    // `answerIndex` receives the position of the answer among the frames received.
    json request(const std::string& cmd, const json& args = nullptr, const std::string& evt = "",
                 std::size_t* answerIndex = nullptr, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        // The first request gets t1 and the second t2, so a late answer to one cannot be taken for
        // the other's.
        const std::string nonce = "t" + std::to_string(++nonces);
        json frame = {{"cmd", cmd}, {"nonce", nonce}};
        if (!args.is_null()) frame["args"] = args;
        if (!evt.empty()) frame["evt"] = evt;
        sendText(frame.dump());
        std::size_t index = 0;
        // The search can start at 0 because the nonce is new. At the deadline index is still 0, so
        // only the null answer tells a timeout from an answer in first place.
        const auto answer = waitFor({{"nonce", nonce}}, deadline, 0, &index);
        if (answerIndex) *answerIndex = index;
        return answer ? *answer : json(nullptr);
    }

    // The first frame at or after `from` holding every member of `pattern`.
    std::optional<json> waitFor(const json& pattern, std::chrono::milliseconds deadline, std::size_t from = 0,
                                std::size_t* index = nullptr) {
        std::unique_lock<std::mutex> lock(mutex);
        std::optional<json> found;
        // The predicate runs before the first sleep, so a frame that came earlier is found without
        // waiting. Each wake scans again from the start position, and the match is copied under
        // the lock because received may move its frames as it grows.
        changed.wait_for(lock, deadline, [&] {
            for (std::size_t i = from; i < received.size(); ++i) {
                if (FakeDiscord::Matches(pattern, received[i])) {
                    found = received[i];
                    if (index) *index = i;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Events received between two positions (`to` excluded), optionally of one kind.
    std::vector<json> events(std::size_t from, std::size_t to, const std::string& evt = "") {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<json> out;
        for (std::size_t i = from; i < to && i < received.size(); ++i)
            if (received[i]["cmd"] == "DISPATCH" && (evt.empty() || received[i]["evt"] == evt))
                out.push_back(received[i]);
        return out;
    }

    std::size_t count() {
        std::lock_guard<std::mutex> guard(mutex);
        return received.size();
    }

    std::vector<json> frames() {
        std::lock_guard<std::mutex> guard(mutex);
        return received;
    }

private:
    template <typename F> void note(F change) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            change();
        }
        changed.notify_all();
    }

    Client client;
    websocketpp::connection_hdl handle;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<json> received;
    bool ended = false;
    int closeCode = 0;
    // Changed by request without the mutex, so requests must come from one thread.
    int nonces = 0;
};
