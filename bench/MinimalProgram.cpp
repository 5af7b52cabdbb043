// The floor for the plug-in's memory: a program that links the same libraries, initialises each
// of them and holds a WebSocket connection to the host, doing nothing else. Started by the storm
// tool the way the host starts the plug-in ("-port" among its options); ends when the host closes
// the connection.
#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <webp/decode.h>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>
#include <zlib.h>

#include <cstdio>
#include <string>

using Client = websocketpp::client<websocketpp::config::asio_client>;

int main(int argc, char* argv[]) {
    std::string port;
    std::string uuid;
    std::string event = "registerPlugin";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "-port") port = argv[i + 1];
        if (option == "-pluginUUID") uuid = argv[i + 1];
        if (option == "-registerEvent") event = argv[i + 1];
    }
    if (port.empty()) {
        std::fprintf(stderr, "usage: %s -port <port> [-pluginUUID <id>] [-registerEvent <name>]\n", argv[0]);
        return 2;
    }

    curl_global_init(CURL_GLOBAL_ALL);
    if (CURL* curl = curl_easy_init()) curl_easy_cleanup(curl);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_destroy_read_struct(&png, &info, nullptr);
    z_stream zs{};
    if (inflateInit(&zs) == Z_OK) inflateEnd(&zs);
    const int webp = WebPGetDecoderVersion();

    Client client;
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    client.init_asio();
    client.set_open_handler([&](websocketpp::connection_hdl hdl) {
        websocketpp::lib::error_code ec;
        client.send(hdl, nlohmann::json{{"event", event}, {"uuid", uuid}}.dump(), websocketpp::frame::opcode::text, ec);
    });
    websocketpp::lib::error_code ec;
    auto connection = client.get_connection("ws://127.0.0.1:" + port, ec);
    if (ec) {
        std::fprintf(stderr, "%s\n", ec.message().c_str());
        return 1;
    }
    client.connect(connection);
    client.run();
    curl_global_cleanup();
    return webp > 0 ? 0 : 1;
}
