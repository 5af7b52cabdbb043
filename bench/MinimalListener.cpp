// The floor for the plug-in's CPU time in a storm: the least any program pays to receive Discord's
// events one WebSocket frame at a time. It connects to the Discord client's RPC socket as the
// plug-in does, signs in with an access token, subscribes to the events it is given and parses every
// frame with the JSON library; nothing else. Ends when the socket closes.
//
//   keyloom_minimal_listener -port <port> -client <client id> -token <access token> -subscriptions <json>
//
// The subscriptions are a JSON array of {"evt": ..., "args": {...}}, e.g. those the plug-in holds.
#include <nlohmann/json.hpp>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <cstdio>
#include <string>

using Client = websocketpp::client<websocketpp::config::asio_client>;
using json = nlohmann::json;

int main(int argc, char* argv[]) {
    std::string port, clientId, token, subscriptionsText;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "-port") port = argv[i + 1];
        if (option == "-client") clientId = argv[i + 1];
        if (option == "-token") token = argv[i + 1];
        if (option == "-subscriptions") subscriptionsText = argv[i + 1];
    }
    const json subscriptions = json::parse(subscriptionsText, nullptr, false);
    if (port.empty() || clientId.empty() || token.empty() || !subscriptions.is_array()) {
        std::fprintf(stderr, "usage: %s -port <port> -client <id> -token <access token> -subscriptions <json array>\n",
                     argv[0]);
        return 2;
    }

    Client client;
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    client.init_asio();
    int nonce = 0;
    std::size_t events = 0;
    const auto send = [&](websocketpp::connection_hdl hdl, const std::string& command, const json& args,
                          const char* event = nullptr) {
        json frame = {{"cmd", command}, {"args", args}, {"nonce", std::to_string(++nonce)}};
        if (event) frame["evt"] = event;
        websocketpp::lib::error_code ec;
        client.send(hdl, frame.dump(), websocketpp::frame::opcode::text, ec);
    };
    client.set_message_handler([&](websocketpp::connection_hdl hdl, Client::message_ptr message) {
        const json frame = json::parse(message->get_payload(), nullptr, false);
        if (!frame.is_object()) return;
        const std::string command = frame.value("cmd", "");
        const std::string event = frame["evt"].is_string() ? frame["evt"].get<std::string>() : "";
        if (command == "DISPATCH" && event == "READY") {
            send(hdl, "AUTHENTICATE", {{"access_token", token}});
        } else if (command == "AUTHENTICATE") {
            if (event == "ERROR") {
                std::fprintf(stderr, "AUTHENTICATE failed: %s\n", frame["data"].dump().c_str());
                client.stop();
                return;
            }
            for (const json& subscription : subscriptions)
                send(hdl, "SUBSCRIBE", subscription.value("args", json::object()),
                     subscription.value("evt", "").c_str());
        } else if (command == "DISPATCH") {
            ++events;
        }
    });
    websocketpp::lib::error_code ec;
    auto connection =
        client.get_connection("ws://127.0.0.1:" + port + "/?v=1&client_id=" + clientId + "&encoding=json", ec);
    if (ec) {
        std::fprintf(stderr, "%s\n", ec.message().c_str());
        return 1;
    }
    connection->append_header("Origin", "http://127.0.0.1");
    client.connect(connection);
    client.run();
    std::printf("%zu events\n", events);
    return 0;
}
