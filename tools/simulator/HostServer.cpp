/*
 * Serves files over HTTP and carries text messages over WebSockets on one loopback port, by means
 * of websocketpp. A WebSocket is checked before its handshake is accepted and then gets a number,
 * by which callers know it from then on. Two maps translate between numbers and websocketpp's
 * handles and have to change together. They have no lock, so sending and closing belong on the
 * thread that is in run(); work from other threads comes in through post(). stop() begins the
 * closing handshakes, and a timer then ends the loop.
 */
#include "HostServer.h"

#include "Manifest.h"
#include "support/NoDelay.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;
using WsServer = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;

namespace {

// Gives -1 for anything that is not a hexadecimal digit; percentDecode() tests for that sign
// before it uses the value.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of a path; a broken escape or an encoded NUL makes it unusable.
bool percentDecode(const std::string& in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.push_back(in[i]);
            continue;
        }
        // Both digits must be there: in "%4" the index is 0 and i + 2 equals the size of 2, so the
        // escape is broken.
        if (i + 2 >= in.size() || hexDigit(in[i + 1]) < 0 || hexDigit(in[i + 2]) < 0) return false;
        // For "%2F" this is 2 * 16 + 15 = 47, a slash. It is a real separator by the time
        // resolve() checks the path.
        const char c = static_cast<char>(hexDigit(in[i + 1]) * 16 + hexDigit(in[i + 2]));
        if (c == '\0') return false;
        out.push_back(c);
        // Skips the two digits. The output is not decoded again, so "%252e" becomes "%2e" and
        // stays that way.
        i += 2;
    }
    return true;
}

std::string readWhole(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that cannot be opened leaves the stream failed. An empty file does not: the failure
    // from inserting nothing lands on `text`, so the file is served with an empty body.
    ok = static_cast<bool>(in) || in.eof();
    return text.str();
}

} // namespace

struct HostServer::Impl {
    WsServer endpoint;
    Files files;
    Handlers handlers;
    int port = 0;
    // Incremented before use, so the first connection is 1 and 0 is free to mean "no connection",
    // as HostSimulator uses it. Numbers are not given out again.
    int nextId = 0;
    // The handles are weak pointers. Comparing them by owner keeps the order intact even after a
    // connection object is gone.
    std::map<Handle, int, std::owner_less<Handle>> ids;
    std::map<int, Handle> handles;
    bool stopping = false;

    // The whole text must match, port included: with port 8080, "localhost:8080" passes and
    // "localhost" does not.
    bool hostAllowed(const std::string& host) const {
        return host == "127.0.0.1:" + std::to_string(port) || host == "localhost:" + std::to_string(port);
    }
    bool originAllowed(const std::string& origin) const {
        return origin == "http://127.0.0.1:" + std::to_string(port) || origin == "http://localhost:" + std::to_string(port);
    }

    // Fills in the response, which websocketpp sends after the handler has returned. The host is
    // checked before method and path, so a request under a foreign name does not learn which files
    // exist.
    void answerHttp(Handle hdl) {
        const auto con = endpoint.get_con_from_hdl(hdl);
        con->replace_header("Cache-Control", "no-store");
        con->replace_header("X-Content-Type-Options", "nosniff");
        const auto fail = [&](websocketpp::http::status_code::value status, const std::string& text) {
            con->set_status(status);
            con->replace_header("Content-Type", "text/plain; charset=utf-8");
            con->set_body(text + "\n");
        };
        if (!hostAllowed(con->get_request_header("Host")))
            return fail(websocketpp::http::status_code::forbidden, "wrong host");
        const std::string method = con->get_request().get_method();
        if (method != "GET" && method != "HEAD") return fail(websocketpp::http::status_code::method_not_allowed, "GET only");
        std::string resource = con->get_resource();
        // Without a query find_first_of() gives npos and substr() keeps everything;
        // "/sim/page.js?v=2" becomes "/sim/page.js".
        resource = resource.substr(0, resource.find_first_of("?#"));
        std::string file;
        // The numbers 5 and 8 below are the lengths of "/sim/" and "/plugin/". Any other path
        // leaves `file` empty and ends as "not found", just as a path does that resolve() refuses.
        if (resource == "/" || resource == "/index.html") file = resolve(files.webFolder, "index.html");
        else if (resource.rfind("/sim/", 0) == 0) file = resolve(files.webFolder, resource.substr(5));
        else if (resource.rfind("/plugin/", 0) == 0) file = resolve(files.pluginFolder, resource.substr(8));
        if (file.empty()) return fail(websocketpp::http::status_code::not_found, "not found");
        bool ok = false;
        std::string body = readWhole(file, ok);
        // resolve() found the file a moment ago, but it may be unreadable or gone by now.
        if (!ok) return fail(websocketpp::http::status_code::not_found, "not found");
        con->set_status(websocketpp::http::status_code::ok);
        con->replace_header("Content-Type", contentType(file));
        // The page and its scripts load nothing from elsewhere.
        if (resource == "/" || resource == "/index.html")
            con->replace_header("Content-Security-Policy",
                                "default-src 'self'; img-src 'self' data: http://127.0.0.1:*; "
                                "connect-src 'self' ws://127.0.0.1:* ws://localhost:*; "
                                "style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
        con->set_body(method == "HEAD" ? std::string() : std::move(body));
    }
};

// Sets the handlers, finds a port and starts accepting, in that order. No handler is called before
// run() drives the loop.
HostServer::HostServer(int port, bool fallback, Files files, Handlers handlers) : impl(std::make_unique<Impl>()) {
    impl->files = std::move(files);
    impl->handlers = std::move(handlers);
    WsServer& ws = impl->endpoint;
    ws.clear_access_channels(websocketpp::log::alevel::all);
    ws.clear_error_channels(websocketpp::log::elevel::all);
    ws.init_asio();
    // Lets the port be bound again soon after an earlier run, while that run's connections are
    // still in TIME_WAIT.
    ws.set_reuse_addr(true);
    sendFramesAtOnce(ws);
    // The handlers keep a pointer to the Impl, which stays at one address and lives as long as the
    // endpoint inside it that calls them.
    Impl* self = impl.get();
    ws.set_http_handler([self](Handle hdl) { self->answerHttp(hdl); });
    // Runs before the handshake is answered, and false refuses it. A connection without an
    // "Origin" header can only get "/", where it still has to register.
    ws.set_validate_handler([self](Handle hdl) {
        const auto con = self->endpoint.get_con_from_hdl(hdl);
        if (self->stopping || !self->hostAllowed(con->get_request_header("Host"))) return false;
        const std::string origin = con->get_request_header("Origin");
        if (!origin.empty() && !self->originAllowed(origin)) return false;
        const std::string resource = con->get_resource();
        // The page's own channel is for the page alone.
        if (resource == "/page") return !origin.empty();
        return resource == "/";
    });
    ws.set_open_handler([self](Handle hdl) {
        const auto con = self->endpoint.get_con_from_hdl(hdl);
        const int id = ++self->nextId;
        self->ids[hdl] = id;
        self->handles[id] = hdl;
        const bool browser = !con->get_request_header("Origin").empty();
        if (self->handlers.opened)
            self->handlers.opened(id, con->get_resource() == "/page" ? Kind::Page : Kind::Peer, browser);
    });
    // Serves both closing and failing; a handshake that never completed has no number and is not
    // reported. The entries go before the callback runs, so a send() or close() for this number
    // from inside it does nothing.
    const auto ended = [self](Handle hdl) {
        const auto found = self->ids.find(hdl);
        if (found == self->ids.end()) return;
        const int id = found->second;
        self->ids.erase(found);
        self->handles.erase(id);
        if (self->handlers.closed) self->handlers.closed(id);
    };
    ws.set_close_handler(ended);
    ws.set_fail_handler(ended);
    ws.set_message_handler([self](Handle hdl, WsServer::message_ptr message) {
        if (message->get_opcode() != websocketpp::frame::opcode::text) return;
        const auto found = self->ids.find(hdl);
        if (found == self->ids.end() || !self->handlers.message) return;
        self->handlers.message(found->second, message->get_payload());
    });

    // With fallback and port 9000 the list is 9000, 9001 to 9009, then 0, which lets the system
    // choose. A request for port 0 needs no fallback.
    std::vector<int> candidates{port};
    if (fallback && port > 0)
        for (int next = port + 1; next < port + 10 && next < 65536; ++next) candidates.push_back(next);
    if (fallback && port > 0) candidates.push_back(0);
    for (const int candidate : candidates) {
        websocketpp::lib::error_code ec;
        ws.listen(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(candidate)), ec);
        if (ec) continue;
        asio::error_code local;
        // The port is asked for because candidate 0 does not say which one the system chose.
        listenPort = ws.get_local_endpoint(local).port();
        if (!local) break;
        listenPort = 0;
    }
    if (!listenPort)
        throw std::runtime_error("no loopback port to listen on" +
                                 (port ? " (" + std::to_string(port) + " is taken)" : std::string()));
    // The host and origin checks compare with this port, so it is set before the first connection
    // is accepted.
    impl->port = listenPort;
    ws.start_accept();
}

// Defined here because Impl is incomplete in the header, and unique_ptr needs the full type to
// delete it.
HostServer::~HostServer() = default;

asio::io_service& HostServer::io() { return impl->endpoint.get_io_service(); }

void HostServer::run() { impl->endpoint.run(); }

// A task posted before run() waits in the loop's queue until run() starts; HostSimulator::run()
// relies on this.
void HostServer::post(std::function<void()> task) { impl->endpoint.get_io_service().post(std::move(task)); }

void HostServer::stop() {
    impl->stopping = true;
    websocketpp::lib::error_code ec;
    impl->endpoint.stop_listening(ec);
    for (const auto& [id, hdl] : impl->handles) {
        websocketpp::lib::error_code ignored;
        impl->endpoint.close(hdl, websocketpp::close::status::going_away, "host closing", ignored);
    }
    // The closing handshakes get a moment; whatever is left is cut when the loop stops.
    auto timer = std::make_shared<asio::steady_timer>(io(), std::chrono::milliseconds(300));
    // The handler holds the timer itself. With only the local pointer it would be destroyed on
    // return and the wait cancelled.
    timer->async_wait([this, timer](const asio::error_code&) { impl->endpoint.stop(); });
}

// A number that is no longer known is ignored, so callers may send to a connection that has ended
// meanwhile.
void HostServer::send(int connection, const std::string& text) {
    const auto found = impl->handles.find(connection);
    if (found == impl->handles.end()) return;
    websocketpp::lib::error_code ec;
    impl->endpoint.send(found->second, text, websocketpp::frame::opcode::text, ec);
}

// Starts the closing handshake only. The number stays known until the close handler runs, so
// `closed` is reported for connections closed from this side too.
void HostServer::close(int connection, const std::string& reason) {
    const auto found = impl->handles.find(connection);
    if (found == impl->handles.end()) return;
    websocketpp::lib::error_code ec;
    impl->endpoint.close(found->second, websocketpp::close::status::normal, reason, ec);
}

// Checks the decoded text first and the real file afterwards. Decoding comes before the checks so
// that "%2e%2e/x" is judged as "../x".
std::string HostServer::resolve(const std::string& root, const std::string& urlPath) {
    if (root.empty()) return "";
    std::string path;
    if (!percentDecode(urlPath, path) || !Manifest::safeRelativePath(path)) return "";
    // Refuses hidden names at the start and after a slash, such as ".git/config" and "a/.env".
    // front() needs a path that is not empty.
    if (path.front() == '.' || path.find("/.") != std::string::npos) return "";
    std::error_code ec;
    const fs::path realRoot = fs::canonical(root, ec);
    if (ec) return "";
    const fs::path real = fs::canonical(realRoot / path, ec);
    if (ec || !fs::is_regular_file(real, ec)) return "";
    // A link inside the folder must not lead out of it.
    const auto rootText = realRoot.string() + "/";
    // The slash at the end of rootText matters: with the root /srv/web, a file in /srv/web2 would
    // pass without it.
    if (real.string().compare(0, rootText.size(), rootText) != 0) return "";
    return real.string();
}

// Extensions are compared exactly, so ".PNG" gets the general type. Responses forbid type
// sniffing, so a new kind of script or style sheet has to be listed here before browsers will use
// it.
std::string HostServer::contentType(const std::string& path) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".webp", "image/webp"},
        {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".txt", "text/plain; charset=utf-8"}};
    const auto found = types.find(fs::path(path).extension().string());
    return found == types.end() ? "application/octet-stream" : found->second;
}
