/*
 * Runs a WebSocket server on the loopback address that answers commands as a Discord client would,
 * with failures, silences and delays a test can ask for. One server thread owns the sockets and
 * the two connection maps; other threads reach them by posting tasks through run and can wait for
 * those with await. Data shared between threads sits in State under its mutex, whose condition
 * variable wakes waiting tests. A connection passes the open handler and admit before READY is
 * sent, and its messages then go through handleMessage. Socket writes, hooks and command handlers
 * run without the State lock held.
 */
#include "FakeDiscord.h"
#include "support/NoDelay.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

using json = nlohmann::json;
using WsServer = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;

namespace {

// A name missing here is answered with "Invalid command". A name listed here but without a
// registered handler gets as far as "Unknown Error", apart from the four commands handleMessage
// answers itself.
const std::set<std::string>& knownCommands() {
    static const std::set<std::string> commands = {
        "DISPATCH", "AUTHORIZE", "AUTHENTICATE", "GET_GUILD", "GET_GUILDS", "GET_CHANNEL", "GET_CHANNELS",
        "SUBSCRIBE", "UNSUBSCRIBE", "SET_USER_VOICE_SETTINGS", "SELECT_VOICE_CHANNEL",
        "GET_SELECTED_VOICE_CHANNEL", "SELECT_TEXT_CHANNEL", "GET_VOICE_SETTINGS", "SET_VOICE_SETTINGS",
        "SET_CERTIFIED_DEVICES", "SET_ACTIVITY", "SEND_ACTIVITY_JOIN_INVITE", "CLOSE_ACTIVITY_REQUEST",
        "GET_SOUNDBOARD_SOUNDS", "PLAY_SOUNDBOARD_SOUND", "TOGGLE_VIDEO", "TOGGLE_SCREENSHARE", "PUSH_TO_TALK"};
    return commands;
}

// READY and ERROR are listed, yet handleMessage refuses subscriptions to them.
const std::set<std::string>& knownEvents() {
    static const std::set<std::string> events = {
        "READY", "ERROR", "GUILD_STATUS", "GUILD_CREATE", "CHANNEL_CREATE", "VOICE_CHANNEL_SELECT",
        "VOICE_STATE_CREATE", "VOICE_STATE_UPDATE", "VOICE_STATE_DELETE", "VOICE_SETTINGS_UPDATE",
        "VOICE_CONNECTION_STATUS", "SPEAKING_START", "SPEAKING_STOP", "MESSAGE_CREATE", "MESSAGE_UPDATE",
        "MESSAGE_DELETE", "NOTIFICATION_CREATE", "ACTIVITY_JOIN", "ACTIVITY_SPECTATE", "ACTIVITY_JOIN_REQUEST",
        "VIDEO_STATE_UPDATE", "SCREENSHARE_STATE_UPDATE", "CURRENT_USER_UPDATE"};
    return events;
}

// AUTHORIZE refuses a request if even one of its scopes is missing here. "rpc.authenticated" is
// absent because a client cannot ask for it: AUTHENTICATE adds it to the session.
const std::set<std::string>& knownScopes() {
    static const std::set<std::string> scopes = {"identify", "email", "guilds", "rpc", "rpc.voice.read",
                                                 "rpc.voice.write", "rpc.notifications.read", "rpc.activities.write",
                                                 "rpc.video.read", "rpc.video.write", "rpc.screenshare.read",
                                                 "rpc.screenshare.write", "messages.read", "dm_channels.read"};
    return scopes;
}

// Scopes a command needs: any one of them, or all of them.
struct ScopeRule {
    // With all set, each listed scope is needed; otherwise one is enough. PUSH_TO_TALK needs both
    // "rpc" and "rpc.voice.write", while SET_VOICE_SETTINGS is content with either.
    std::vector<std::string> scopes;
    bool all = false;
};

ScopeRule scopeRule(const std::string& command) {
    if (command == "GET_CHANNEL") return {{"rpc", "guilds"}, false};
    if (command == "GET_SELECTED_VOICE_CHANNEL" || command == "GET_VOICE_SETTINGS")
        return {{"rpc", "rpc.voice.read"}, false};
    if (command == "SET_VOICE_SETTINGS" || command == "SET_USER_VOICE_SETTINGS")
        return {{"rpc", "rpc.voice.write"}, false};
    if (command == "PUSH_TO_TALK" || command == "PLAY_SOUNDBOARD_SOUND") return {{"rpc", "rpc.voice.write"}, true};
    if (command == "GET_SOUNDBOARD_SOUNDS") return {{"rpc", "rpc.local"}, false};
    // Used when a test has registered its own handler for these commands; without one, the rule of
    // the event decides instead.
    if (command == "SUBSCRIBE" || command == "UNSUBSCRIBE") return {{"rpc.authenticated"}, false};
    return {{"rpc"}, false};
}

// The scope an event needs before a socket may subscribe to it.
ScopeRule eventScopeRule(const std::string& event) {
    // rfind with position 0 tests for a prefix, so this covers the CREATE, UPDATE and DELETE
    // events of voice states alike.
    if (event.rfind("VOICE_STATE_", 0) == 0 || event == "VOICE_SETTINGS_UPDATE" || event == "VOICE_CONNECTION_STATUS")
        return {{"rpc", "rpc.voice.read"}, false};
    if (event == "SPEAKING_START" || event == "SPEAKING_STOP") return {{"rpc", "rpc.voice.read", "rpc.local"}, false};
    if (event == "NOTIFICATION_CREATE") return {{"rpc", "rpc.notifications.read"}, true};
    if (event == "GUILD_STATUS" || event == "GUILD_CREATE" || event == "CHANNEL_CREATE" ||
        event == "VOICE_CHANNEL_SELECT" || event.rfind("MESSAGE_", 0) == 0)
        return {{"rpc"}, false};
    // Remaining events, such as ACTIVITY_JOIN, ask for no more than a completed AUTHENTICATE.
    return {{"rpc.authenticated"}, false};
}

// A session without scopes fails each of the rules above, since none of them has an empty list.
bool allowed(const ScopeRule& rule, const std::set<std::string>& granted) {
    const auto has = [&](const std::string& scope) { return granted.count(scope) > 0; };
    return rule.all ? std::all_of(rule.scopes.begin(), rule.scopes.end(), has)
                    : std::any_of(rule.scopes.begin(), rule.scopes.end(), has);
}

// Splits the part after '?' at '&' and '='. "/?v=1&client_id=42" gives v as "1" and client_id as
// "42". Nothing is percent-decoded, a name without '=' gets an empty value, and of repeated names
// the last one wins.
std::map<std::string, std::string> parseQuery(const std::string& resource) {
    std::map<std::string, std::string> query;
    const auto q = resource.find('?');
    if (q == std::string::npos) return query;
    std::istringstream in(resource.substr(q + 1));
    std::string pair;
    while (std::getline(in, pair, '&')) {
        const auto eq = pair.find('=');
        query[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    }
    return query;
}

// All four keys are present in each frame, with null where there is nothing to say.
json envelope(const json& cmd, const json& data, const json& evt, const json& nonce) {
    return {{"cmd", cmd}, {"data", data}, {"evt", evt}, {"nonce", nonce}};
}

} // namespace

// Closed connections are not erased from these maps, so code that walks them must cope with
// handles whose connection is gone. The handles are weak pointers, which have no order of their
// own; owner_less supplies one and keeps working after the connection has expired.
struct FakeDiscord::Server {
    WsServer endpoint;
    std::thread thread;
    std::map<Handle, int, std::owner_less<Handle>> connections;  // server thread only
    std::map<int, Handle> handles;                               // server thread only
};

FakeDiscord::FakeDiscord(FakeOAuth& fakeOAuth, Options options)
    : oauth(fakeOAuth), config(std::move(options)), state(std::make_shared<State>()) {
    // An empty client id takes over the one of the OAuth fake, so that both accept the same
    // application.
    if (config.clientId.empty()) config.clientId = oauth.options().clientId;
    state->loggedInUser = config.loggedInUser;
}

// The server thread uses this object, so it has to be joined before the members go away.
FakeDiscord::~FakeDiscord() { stop(); }

bool FakeDiscord::running() const { return server != nullptr; }
int FakeDiscord::port() const { return listenPort; }

// Runs on the server thread. A frame that could not be sent is not recorded, so a test never sees
// a frame the socket refused. The hook is called before the lock is taken and gets the same time
// stamp as the record.
void FakeDiscord::write(Server& raw, std::weak_ptr<void> hdl, int session, const json& frame) {
    const std::string text = frame.dump();
    websocketpp::lib::error_code ec;
    raw.endpoint.send(hdl, text, websocketpp::frame::opcode::text, ec);
    if (ec) return;
    const auto at = Clock::now();
    if (config.onSent) config.onSent(session, text, frame, at);
    if (!config.recordSent) return;
    std::lock_guard<std::mutex> guard(state->mutex);
    state->sent.push_back({session, text, frame, at});
    state->changed.notify_all();
}

// Session ids start at 1 and are never reused, so session 3 is at index 2. Both the close handler
// and stop may report the same session; the open flag lets the first call through alone, so the
// hook runs once per session. The hook is copied and called after unlocking, because it may call
// methods that take the same mutex.
void FakeDiscord::markEnded(int session) {
    std::function<void(int)> ended;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        auto& record = state->sessions[static_cast<std::size_t>(session - 1)];
        if (!record.open) return;
        record.open = false;
        state->authorizing.erase(session);
        ended = state->hooks.ended;
        state->changed.notify_all();
    }
    if (ended) ended(session);
}

// A negative port takes any free one, zero tries the range from kFirstPort to kLastPort, and a
// positive number tries that port alone. Returns the bound port, or 0 with no server running. A
// server that is already running is stopped first, even if the new one then fails to bind.
int FakeDiscord::start(int wantedPort) {
    stop();
    auto created = std::make_shared<Server>();
    WsServer& ws = created->endpoint;
    ws.clear_access_channels(websocketpp::log::alevel::all);
    ws.clear_error_channels(websocketpp::log::elevel::all);
    ws.init_asio();
    // Lets a restarted server bind a port whose old connections still linger in the system.
    ws.set_reuse_addr(true);
    sendFramesAtOnce(ws);
    // Has to come before connections are accepted, or an early client would meet a server without
    // handlers.
    installHandlers(*created);

    int bound = 0;
    if (wantedPort < 0) {
        // Any free port the system picks: for tests of the fake itself, which need no fixed port.
        websocketpp::lib::error_code ec;
        ws.listen(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
        asio::error_code local;
        if (!ec) bound = ws.get_local_endpoint(local).port();
    }
    // One loop serves both cases: a fixed port is a range of one. It ends at the first port that
    // can be bound.
    const int first = wantedPort > 0 ? wantedPort : kFirstPort;
    const int last = wantedPort > 0 ? wantedPort : kLastPort;
    for (int candidate = first; wantedPort >= 0 && candidate <= last && !bound; ++candidate) {
        websocketpp::lib::error_code ec;
        ws.listen(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(candidate)),
                  ec);
        if (!ec) bound = candidate;
    }
    if (!bound) return 0;
    ws.start_accept();
    // The thread gets a plain pointer; stop holds the Server until the thread has been joined.
    Server* raw = created.get();
    {
        // Published before the thread runs, so that work queued by the first handlers finds it.
        std::lock_guard<std::mutex> guard(serverGuard);
        server = created;
    }
    listenPort = bound;
    created->thread = std::thread([this, raw] {
        // Set by the thread itself before the loop starts, so onServerThread is already right
        // inside the first handler.
        ioThread = std::this_thread::get_id();
        raw->endpoint.run();
    });
    return bound;
}

// The handlers run on the server thread and capture a plain pointer. They are stored inside the
// endpoint, so a shared pointer to the Server would keep it alive for ever.
void FakeDiscord::installHandlers(Server& created) {
    Server* raw = &created;
    WsServer& ws = created.endpoint;

    // Plain HTTP on the same port answers like Discord's: 404 with a JSON body.
    ws.set_http_handler([raw](Handle hdl) {
        const auto connection = raw->endpoint.get_con_from_hdl(hdl);
        connection->set_status(websocketpp::http::status_code::not_found);
        connection->replace_header("Content-Type", "application/json");
        connection->set_body(R"({"code":0,"message":"Not Found"})");
    });

    ws.set_open_handler([this, raw](Handle hdl) {
        const auto connection = raw->endpoint.get_con_from_hdl(hdl);
        Session session;
        session.resource = connection->get_resource();
        session.origin = connection->get_request_header("Origin");
        session.open = true;
        session.openedAt = Clock::now();
        int id = 0;
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            // The id is derived from the list's size under the same lock as the push, which keeps
            // id and index in step. Sessions stay in the list after they end, also across a
            // restart, so numbering goes on.
            session.id = id = static_cast<int>(state->sessions.size()) + 1;
            state->sessions.push_back(session);
            state->changed.notify_all();
        }
        // Entered before any of the checks below, so the close handler can find the session even
        // when it is refused at once.
        raw->connections[hdl] = id;
        raw->handles[id] = hdl;

        auto query = parseQuery(session.resource);
        const std::string version = query.count("v") ? query["v"] : "0";
        char* end = nullptr;
        // The whole text must be a number to count. A missing v is treated as "0" and closed with
        // 4004, "2" likewise, while "abc" stops strtod at its first letter and passes.
        const double number = std::strtod(version.c_str(), &end);
        // Like Number(v): text that is no number slips through as NaN.
        const bool numeric = !version.empty() && end && *end == '\0';
        const auto closeWith = [this, raw, hdl, id](int code, const std::string& reason) {
            {
                // The code and reason are stored before the close begins, so a test that sees the
                // session end also finds why.
                std::lock_guard<std::mutex> guard(state->mutex);
                state->sessions[static_cast<std::size_t>(id - 1)].closeCode = code;
                state->sessions[static_cast<std::size_t>(id - 1)].closeReason = reason;
                state->changed.notify_all();
            }
            websocketpp::lib::error_code ignored;
            raw->endpoint.close(hdl, static_cast<websocketpp::close::status::value>(code), reason, ignored);
        };
        // The checks run in a fixed order and the first failure closes: version, then encoding,
        // then client id. The checks of the id's value and of the origin wait until admit has let
        // the connection through the throttle.
        if (numeric && number != 1) return closeWith(4004, "Invalid Version: " + version);
        const std::string encoding = query.count("encoding") ? query["encoding"] : "json";
        if (encoding != "json" && encoding != "etf") return closeWith(4005, "Invalid Encoding: " + encoding);
        const std::string clientId = query.count("client_id") ? query["client_id"] : "";
        if (clientId.empty()) return closeWith(4000, "No Client ID Specified");
        admit(*raw, hdl, id, clientId);
    });

    ws.set_close_handler([this, raw](Handle hdl) {
        const auto it = raw->connections.find(hdl);
        // Handles that never reached the open handler, such as plain HTTP requests, are not in the
        // map.
        if (it == raw->connections.end()) return;
        markEnded(it->second);
    });

    ws.set_message_handler([this, raw](Handle hdl, WsServer::message_ptr message) {
        handleMessage(*raw, hdl, message->get_payload(), message->get_opcode() == websocketpp::frame::opcode::text);
    });
}

// Decides whether a connection may go on now or must queue. The open handler calls it first, and
// the timer below calls it again for a queued connection, which then goes through the same checks
// from the start.
void FakeDiscord::admit(Server& raw, std::weak_ptr<void> hdl, int session, const std::string& clientId) {
    bool networkDown = false;
    Clock::duration wait{0};
    {
        // A connection its client gave up while it was held takes no place in the throttle.
        websocketpp::lib::error_code gone;
        const auto connection = raw.endpoint.get_con_from_hdl(hdl, gone);
        if (!connection || connection->get_state() != websocketpp::session::state::open) return;
    }
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        networkDown = state->networkDown;
        // A count of zero switches the throttle off. With a count of 2 and a window of 1000 ms,
        // admissions at 0 and 300 make a connection arriving at 400 wait 0 + 1000 - 400 = 600 ms.
        // At 1000 the first entry is a full window old and is dropped, which frees a place.
        if (state->throttleCount > 0) {
            const auto now = Clock::now();
            const auto window = state->throttleWindow;
            auto& admitted = state->admitted;
            admitted.erase(std::remove_if(admitted.begin(), admitted.end(),
                                          [&](Clock::time_point at) { return now - at >= window; }),
                           admitted.end());
            if (static_cast<int>(admitted.size()) >= state->throttleCount)
                wait = *std::min_element(admitted.begin(), admitted.end()) + window - now;
            else
                admitted.push_back(now);
        }
    }
    // Entries as old as the window were just removed, so a full list always gives a wait above
    // zero, and zero means the connection was admitted.
    if (wait > Clock::duration::zero()) {
        // Discord queues the connection instead of refusing it; the checks go on when it is let in.
        auto timer = std::make_shared<asio::steady_timer>(raw.endpoint.get_io_service(), wait);
        Server* queuedOn = &raw;
        // The handler holds the timer itself; without that the timer would be destroyed on return
        // and its wait cancelled.
        timer->async_wait([this, queuedOn, hdl, session, clientId, timer](const asio::error_code& ec) {
            if (!ec) admit(*queuedOn, hdl, session, clientId);
        });
        return;
    }
    websocketpp::lib::error_code gone;
    const auto connection = raw.endpoint.get_con_from_hdl(hdl, gone);
    if (!connection) return;
    const auto closeWith = [&](int code, const std::string& reason) {
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            state->sessions[static_cast<std::size_t>(session - 1)].closeCode = code;
            state->sessions[static_cast<std::size_t>(session - 1)].closeReason = reason;
            state->changed.notify_all();
        }
        websocketpp::lib::error_code ignored;
        raw.endpoint.close(hdl, static_cast<websocketpp::close::status::value>(code), reason, ignored);
    };
    // Discord looks the application up on its web API; without a network every id is invalid.
    if (networkDown || clientId != config.clientId) return closeWith(4000, "Invalid Client ID");
    // The origin has to equal one of the configured ones exactly; there is no matching by pattern
    // or by host.
    const std::string origin = connection->get_request_header("Origin");
    if (std::find(config.rpcOrigins.begin(), config.rpcOrigins.end(), origin) == config.rpcOrigins.end())
        return closeWith(4001, "Invalid Origin");

    // A listener that is not Discord: it takes the socket and never says a word.
    if (!config.sendsReady) return;
    write(raw, hdl, session,
          envelope("DISPATCH",
                   {{"v", 1},
                    {"config",
                     {{"cdn_host", "cdn.discordapp.com"},
                      {"api_endpoint", config.apiEndpoint},
                      {"environment", "production"}}}},
                   "READY", nullptr));
}

// Takes one client message from recording to answer, on the server thread. Unreadable data closes
// the socket. After that come the nonce, the command name, and then the command's own path:
// AUTHORIZE and AUTHENTICATE have theirs, subscriptions are kept here unless a handler replaces
// that, and the rest go to registered handlers. The order of the checks decides which error a
// client sees when several apply.
void FakeDiscord::handleMessage(Server& raw, std::weak_ptr<void> hdl, const std::string& payload, bool text) {
    const auto it = raw.connections.find(hdl);
    if (it == raw.connections.end()) return;
    const int id = it->second;
    // With exceptions off, a text that is not JSON gives a discarded value instead of a throw.
    Frame frame{id, payload, json::parse(payload, nullptr, false), Clock::now()};
    // Recorded before any check, so tests can also wait for malformed or refused frames.
    if (config.recordReceived) {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->frames.push_back(frame);
        state->changed.notify_all();
    }
    if (frame.json.is_discarded() || !text) {
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            state->sessions[static_cast<std::size_t>(id - 1)].closeCode = 1003;
            state->sessions[static_cast<std::size_t>(id - 1)].closeReason = "Payload not json";
        }
        websocketpp::lib::error_code ignored;
        raw.endpoint.close(hdl, static_cast<websocketpp::close::status::value>(1003), "Payload not json", ignored);
        return;
    }
    const json& in = frame.json;
    // Missing fields, and messages that are not objects, become null here. The checks below can
    // then test types without indexing a key that is absent, which a const json does not allow.
    const json cmd = in.is_object() && in.contains("cmd") ? in["cmd"] : json(nullptr);
    const json nonce = in.is_object() && in.contains("nonce") ? in["nonce"] : json(nullptr);
    const json args = in.is_object() && in.contains("args") ? in["args"] : json(nullptr);
    const auto send = [&](const Reply& answer) {
        // The choices are made in this order: a silent reply is dropped, one for a held command is
        // parked, and a delayed one waits on a timer.
        if (answer.silent) return;
        const json out = answer.errorCode != 0
                             ? envelope(cmd, {{"code", answer.errorCode}, {"message", answer.errorMessage}}, "ERROR", nonce)
                             : envelope(cmd, answer.data, nullptr, nonce);
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            // Errors are parked as well as results. The frame is complete by now, so a later
            // release sends the data as it was when the command was handled.
            const auto holding = cmd.is_string() ? state->held.find(cmd.get<std::string>()) : state->held.end();
            if (holding != state->held.end()) return holding->second.push_back({hdl, id, out});
        }
        if (answer.delay <= std::chrono::milliseconds::zero()) return write(raw, hdl, id, out);
        auto timer = std::make_shared<asio::steady_timer>(raw.endpoint.get_io_service(), answer.delay);
        Server* answeredOn = &raw;
        // The timer fires on the server thread, as write needs, and is kept alive by its own
        // handler.
        timer->async_wait([this, answeredOn, hdl, id, out, timer](const asio::error_code& ec) {
            if (!ec) write(*answeredOn, hdl, id, out);
        });
    };
    const auto fail = [&](int code, const std::string& message) { send(Reply::error(code, message)); };
    if (!nonce.is_string() || nonce.get<std::string>().empty()) {
        // Written directly and not through send, so holding a command does not hold this error.
        // The nonce in the answer is null because there is none to echo.
        write(raw, hdl, id, envelope(cmd, {{"code", 4000}, {"message", "Payload requires a nonce"}}, "ERROR", nullptr));
        return;
    }
    const std::string command = cmd.is_string() ? cmd.get<std::string>() : "";
    // DISPATCH is a known name, but only the server may use it.
    if (!knownCommands().count(command) || command == "DISPATCH") return fail(4002, "Invalid command: " + command);

    // A failure or silence a test asked for, taken when the request gets that far.
    const auto injected = [&]() -> std::optional<Reply> {
        std::lock_guard<std::mutex> guard(state->mutex);
        const auto found = state->injections.find(command);
        if (found == state->injections.end()) return std::nullopt;
        Injection& injection = found->second;
        // A code of zero stands for silence, which is what ignoreCommand stores.
        const Reply answer =
            injection.code ? Reply::error(injection.code, injection.message) : Reply::none();
        // Counts down to removal: with 2 remaining, the second use erases the entry. Zero or less
        // is never counted, so such an injection stays until it is replaced or cleared.
        if (injection.remaining > 0 && --injection.remaining == 0) state->injections.erase(found);
        return answer;
    };

    if (command == "AUTHORIZE") {
        // Injections apply here before the arguments are looked at, unlike the scope-checked
        // commands further down.
        if (auto answer = injected()) return send(*answer);
        std::string userId;
        AuthorizeMode mode;
        std::optional<std::vector<std::string>> granted;
        bool authenticated = false;
        bool already = false;
        {
            // The settings are copied under the lock and judged after it is released, because fail
            // and send take the same mutex, which cannot be locked twice by one thread.
            std::lock_guard<std::mutex> guard(state->mutex);
            userId = state->loggedInUser;
            mode = state->authorizeMode;
            granted = state->grantedScopes;
            authenticated = state->sessions[static_cast<std::size_t>(id - 1)].authenticated;
            already = state->authorizing.count(id) > 0;
        }
        if (!args.is_object() || !args.contains("client_id") || !args["client_id"].is_string())
            return fail(4007, "No client id provided");
        if (args["client_id"] != config.clientId) return fail(4007, "Application does not match the connection's");
        if (args.contains("redirect_uri"))
            return fail(5000, "Redirect URI cannot be used in the RPC OAuth2 Authorization flow");
        if (authenticated) return fail(4002, "Already authenticated");
        if (already) return fail(4002, "Already authing");
        if (userId.empty()) return fail(5000, "Client is not logged in");
        // An array in "scopes" is preferred; otherwise the string in "scope" is split at white
        // space, so "rpc identify" gives two entries. Array members that are not strings are
        // skipped.
        std::vector<std::string> scopes;
        if (args.contains("scopes") && args["scopes"].is_array()) {
            for (const auto& scope : args["scopes"])
                if (scope.is_string()) scopes.push_back(scope.get<std::string>());
        } else if (args.contains("scope") && args["scope"].is_string()) {
            std::istringstream words(args["scope"].get<std::string>());
            for (std::string word; words >> word;) scopes.push_back(word);
        }
        // An empty list is refused too; all_of alone would accept it.
        const bool scopesValid = !scopes.empty() && std::all_of(scopes.begin(), scopes.end(), [](const auto& s) {
            return knownScopes().count(s) > 0;
        });
        if (!scopesValid)
            return fail(5000, "OAuth2 Error: invalid_scope: The requested scope is invalid, unknown, or malformed.");
        switch (mode) {
        case AuthorizeMode::Ignore: {
            // The request stays unanswered and the session is remembered, so a second AUTHORIZE on
            // it fails with "Already authing". The mark goes when the session ends or the server
            // stops.
            std::lock_guard<std::mutex> guard(state->mutex);
            state->authorizing.insert(id);
            return;
        }
        case AuthorizeMode::Cancel:
            return fail(5000,
                        "OAuth2 Error: access_denied: The resource owner or authorization server denied the request");
        case AuthorizeMode::Approve:
            // Scopes set by the test replace the requested ones, so a code can carry fewer or
            // other scopes than the client asked for.
            return send(Reply::ok({{"code", oauth.issueCode(userId, granted ? *granted : scopes)}}));
        }
        return;
    }

    if (command == "AUTHENTICATE") {
        if (auto answer = injected()) return send(*answer);
        std::string userId;
        bool authenticated = false;
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            userId = state->loggedInUser;
            authenticated = state->sessions[static_cast<std::size_t>(id - 1)].authenticated;
        }
        const std::string token = args.is_object() && args.contains("access_token") && args["access_token"].is_string()
                                      ? args["access_token"].get<std::string>()
                                      : "";
        if (token.empty()) return fail(4009, "No access token provided");
        if (authenticated) return fail(4002, "Already authenticated");
        // Discord asks the web API who the token belongs to.
        const auto grant = oauth.accessGrant(token);
        // The grant must exist, belong to this application and belong to the user logged in now.
        // They are checked in that order, each with its own error.
        if (!grant) return fail(4009, "Invalid access token: " + token);
        json data = oauth.meBody(*grant);
        if (data["application"]["id"] != config.clientId)
            return fail(4007, "Application does not match the connection's");
        if (grant->userId != userId) return fail(4009, "Token does not match current user");
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            Session& session = state->sessions[static_cast<std::size_t>(id - 1)];
            session.authenticated = true;
            // The token's scopes are added to the session together with "rpc.authenticated", the
            // mark that several event rules ask for. From here on the scope checks can succeed.
            session.scopes.insert(grant->scopes.begin(), grant->scopes.end());
            session.scopes.insert("rpc.authenticated");
            state->changed.notify_all();
        }
        data["access_token"] = token;
        return send(Reply::ok(data));
    }

    // Everything needed is copied under the lock. The handler therefore works on a snapshot of the
    // session and may itself call methods that lock.
    Session session;
    CommandHandler handler;
    SubscriptionHooks hooks;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        session = state->sessions[static_cast<std::size_t>(id - 1)];
        const auto found = state->handlers.find(command);
        if (found != state->handlers.end()) handler = found->second;
        hooks = state->hooks;
    }

    if ((command == "SUBSCRIBE" || command == "UNSUBSCRIBE") && !handler) {
        // The command needs no scope of its own; the event's scope decides.
        const json evt = in.contains("evt") ? in["evt"] : json(nullptr);
        const std::string event = evt.is_string() ? evt.get<std::string>() : "";
        // The event is checked before the scope, so an unknown event is reported as invalid even
        // on a session that has not authenticated.
        if (!knownEvents().count(event) || event == "READY" || event == "ERROR")
            return fail(4004, "Invalid event: " + event);
        if (!allowed(eventScopeRule(event), session.scopes)) return fail(4006, "Not authenticated or invalid scope");
        // Taken after the event and scope checks: a subscription refused by those does not use up
        // an injected failure.
        if (auto answer = injected()) return send(*answer);
        if (hooks.check)
            if (auto refusal = hooks.check(session, command, event, args)) return send(*refusal);
        // Event and arguments together identify a subscription, so the same event for two channels
        // makes two entries. Repeating a SUBSCRIBE, or an UNSUBSCRIBE for something not in the
        // list, changes nothing but is still answered with success.
        const json subscription = {{"args", args}, {"evt", event}};
        bool changed = false;
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            auto& list = state->sessions[static_cast<std::size_t>(id - 1)].subscriptions;
            const auto existing = std::find(list.begin(), list.end(), subscription);
            if (command == "SUBSCRIBE" && existing == list.end()) {
                list.push_back(subscription);
                changed = true;
            }
            if (command == "UNSUBSCRIBE" && existing != list.end()) {
                list.erase(existing);
                changed = true;
            }
            state->changed.notify_all();
        }
        // The answer goes to send before the hook runs, so with no hold or delay the client gets
        // it ahead of any events the hook causes.
        send(Reply::ok({{"evt", event}}));
        if (changed && hooks.changed) hooks.changed(id, command, event, args);
        return;
    }

    // The scope check comes before any look at the arguments.
    if (!allowed(scopeRule(command), session.scopes)) return fail(4006, "Not authenticated or invalid scope");
    // Comes after the scope check, so a request without the right scope gets 4006 and leaves the
    // injection for a later one.
    if (auto answer = injected()) return send(*answer);
    if (!handler) return fail(1000, "Unknown Error");
    send(handler(session, args));
}

// Queues a task for the server thread and returns a ticket for await, or 0 without running it when
// there is no server. Tickets count upwards, and the task's own is marked as done once it has
// finished.
FakeDiscord::Ticket FakeDiscord::run(std::function<void(Server&)> task) {
    std::shared_ptr<Server> current;
    {
        std::lock_guard<std::mutex> guard(serverGuard);
        current = server;
    }
    if (!current) return 0;
    Ticket ticket = 0;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        ticket = ++state->posted;
    }
    Server* raw = current.get();
    asio::post(raw->endpoint.get_io_service(), [this, raw, task = std::move(task), ticket] {
        // Runs before the lock is taken, since tasks call write, which locks the same mutex.
        task(*raw);
        std::lock_guard<std::mutex> guard(state->mutex);
        // The maximum keeps the mark from moving back if two threads post in another order than
        // they drew their tickets.
        state->written = std::max(state->written, ticket);
        state->changed.notify_all();
    });
    return ticket;
}

void FakeDiscord::await(Ticket ticket) {
    // Ticket 0 means nothing was queued. The server thread must not wait here either, as it is the
    // one that would have to run the task.
    if (ticket == 0 || onServerThread()) return;
    std::unique_lock<std::mutex> lock(state->mutex);
    state->changed.wait(lock, [&] { return state->written >= ticket; });
}

// An empty task is enough: when it has run, the tasks queued before it have run too.
void FakeDiscord::sync() { await(run([](Server&) {})); }

bool FakeDiscord::onServerThread() const { return ioThread.load() == std::this_thread::get_id(); }

// Sends all events in one task, so they go out in order with no other task in between, and returns
// without waiting. Events for an unknown session are skipped.
FakeDiscord::Ticket FakeDiscord::post(std::vector<Outgoing> events) {
    if (events.empty()) return 0;
    return run([this, events = std::move(events)](Server& raw) {
        for (const auto& event : events) {
            const auto found = raw.handles.find(event.session);
            if (found == raw.handles.end()) continue;
            write(raw, found->second, event.session, envelope("DISPATCH", event.data, event.event, nullptr));
        }
    });
}

// Shuts the server down in a strict order: sockets, event loop, thread, then the published
// pointer. It must not be called from the server thread, which would wait for its own task.
// Without a running server it does nothing.
void FakeDiscord::stop() {
    std::shared_ptr<Server> current;
    {
        std::lock_guard<std::mutex> guard(serverGuard);
        current = server;
    }
    if (!current) return;
    Server* raw = current.get();
    std::promise<void> dropped;
    // Closing the sockets underneath the WebSocket layer sends no close frame: the client sees
    // the connection end as if Discord had crashed.
    asio::post(raw->endpoint.get_io_service(), [raw, &dropped] {
        websocketpp::lib::error_code ec;
        raw->endpoint.stop_listening(ec);
        for (const auto& entry : raw->connections) {
            const auto connection = raw->endpoint.get_con_from_hdl(entry.first, ec);
            if (!connection) continue;
            asio::error_code ignored;
            connection->get_raw_socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            connection->get_raw_socket().close(ignored);
        }
        dropped.set_value();
    });
    // The sockets have to be closed before the loop is stopped, or the posted task might never
    // run. The wait also keeps the promise alive for the task that refers to it.
    dropped.get_future().wait();
    raw->endpoint.stop();
    if (raw->thread.joinable()) raw->thread.join();
    // The system may give the old id to a new thread, which would then be taken for the server
    // thread.
    ioThread = std::thread::id();
    {
        std::lock_guard<std::mutex> guard(serverGuard);
        server.reset();
    }
    listenPort = 0;
    // Stopping the loop can leave close handlers that never ran, so sessions still open are ended
    // here. They are gathered first because markEnded takes the lock itself.
    std::vector<int> ended;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        for (const auto& session : state->sessions)
            if (session.open) ended.push_back(session.id);
    }
    for (int session : ended) markEnded(session);
    std::lock_guard<std::mutex> guard(state->mutex);
    state->authorizing.clear();
    // Work queued for the stopped server never runs; nobody waits for it.
    state->written = state->posted;
    state->changed.notify_all();
}

void FakeDiscord::setAuthorizeMode(AuthorizeMode mode) {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->authorizeMode = mode;
}

// Without a value, AUTHORIZE grants the scopes the client asked for.
void FakeDiscord::setGrantedScopes(std::optional<std::vector<std::string>> scopes) {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->grantedScopes = std::move(scopes);
}

// An empty id means nobody is logged in, and AUTHORIZE then fails with 5000. Sessions that have
// already authenticated keep their scopes.
void FakeDiscord::setLoggedInUser(const std::string& userId) {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->loggedInUser = userId;
}

// Affects connections at the point of admission, which are closed with 4000; those already
// admitted stay open.
void FakeDiscord::setNetworkDown(bool down) {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->networkDown = down;
}

// A negative count becomes zero, which means no limit. Clearing the list gives the new setting a
// fresh start, but connections already queued keep the wait they were given.
void FakeDiscord::setConnectionThrottle(int count, std::chrono::milliseconds window) {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->throttleCount = std::max(0, count);
    state->throttleWindow = window;
    state->admitted.clear();
}

// Each command has one injection, so a new call replaces the last one. The code must not be zero,
// since that would mean silence. With times at 1 the next request fails and the one after it is
// handled normally; zero or less fails them until cleared.
void FakeDiscord::failCommand(const std::string& command, int code, const std::string& message, int times) {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->injections[command] = {code, message, times};
}

void FakeDiscord::ignoreCommand(const std::string& command, int times) {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->injections[command] = {0, "", times};
}

void FakeDiscord::holdCommand(const std::string& command) {
    std::lock_guard<std::mutex> guard(state->mutex);
    // Looking the command up creates its empty list, and that entry is what marks it as held.
    // Holding twice keeps the answers already parked.
    state->held[command];
}

// Sends the parked answers in the order they were made and waits until they are written. The entry
// is removed first, so new answers no longer queue. Without a running server they are dropped.
void FakeDiscord::releaseCommand(const std::string& command) {
    std::vector<State::HeldAnswer> answers;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        const auto found = state->held.find(command);
        if (found == state->held.end()) return;
        answers = std::move(found->second);
        state->held.erase(found);
    }
    await(run([this, answers = std::move(answers)](Server& raw) {
        for (const auto& answer : answers) write(raw, answer.hdl, answer.session, answer.frame);
    }));
}

// Parked answers are sent, not thrown away. The names are collected first because releaseCommand
// locks the mutex and erases from the map being walked.
void FakeDiscord::clearInjections() {
    std::vector<std::string> holding;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->injections.clear();
        for (const auto& entry : state->held) holding.push_back(entry.first);
    }
    for (const auto& command : holding) releaseCommand(command);
}

// The handler runs on the server thread, where a slow one holds up all connections. A new handler
// replaces the old one, and an empty function counts as none.
void FakeDiscord::onCommand(const std::string& command, CommandHandler handler) {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->handlers[command] = std::move(handler);
}

void FakeDiscord::setSubscriptionHooks(SubscriptionHooks hooks) {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->hooks = std::move(hooks);
}

// Ends the open connections with a proper close frame carrying this code, unlike stop, which cuts
// the sockets. The server goes on listening, so clients can connect again.
void FakeDiscord::closeAll(int code, const std::string& reason) {
    await(run([this, code, reason](Server& raw) {
        for (const auto& [hdl, id] : raw.connections) {
            websocketpp::lib::error_code ec;
            const auto connection = raw.endpoint.get_con_from_hdl(hdl, ec);
            if (!connection || connection->get_state() != websocketpp::session::state::open) continue;
            {
                std::lock_guard<std::mutex> guard(state->mutex);
                state->sessions[static_cast<std::size_t>(id - 1)].closeCode = code;
                state->sessions[static_cast<std::size_t>(id - 1)].closeReason = reason;
            }
            connection->close(static_cast<websocketpp::close::status::value>(code), reason, ec);
        }
    }));
}

// Sends the text unchanged to each connection that can still take it, whether or not it has
// subscribed or received READY. Text that is not JSON is recorded as well, with a discarded value
// as its parsed form.
void FakeDiscord::sendRaw(const std::string& text) {
    await(run([this, text](Server& raw) {
        for (const auto& [hdl, id] : raw.connections) {
            websocketpp::lib::error_code ec;
            raw.endpoint.send(hdl, text, websocketpp::frame::opcode::text, ec);
            if (ec || (!config.recordSent && !config.onSent)) continue;
            const auto at = Clock::now();
            json parsed = json::parse(text, nullptr, false);
            if (config.onSent) config.onSent(id, text, parsed, at);
            if (!config.recordSent) continue;
            std::lock_guard<std::mutex> guard(state->mutex);
            // Moved, not copied: a frame nested deep enough to test the plug-in would overflow the
            // stack of a copy.
            state->sent.push_back({id, text, std::move(parsed), at});
            state->changed.notify_all();
        }
    }));
}

// Reaches the sessions subscribed to the event by name; the arguments of a subscription are not
// compared, so one for another channel gets it too. A session with several entries for the event
// still gets a single frame.
void FakeDiscord::dispatch(const std::string& event, const json& data) {
    const json frame = envelope("DISPATCH", data, event, nullptr);
    await(run([this, event, frame](Server& raw) {
        for (const auto& [hdl, id] : raw.connections) {
            bool subscribed = false;
            {
                // Released before the write below, which takes this mutex itself.
                std::lock_guard<std::mutex> guard(state->mutex);
                const auto& list = state->sessions[static_cast<std::size_t>(id - 1)].subscriptions;
                subscribed = std::any_of(list.begin(), list.end(), [&](const json& s) { return s["evt"] == event; });
            }
            if (subscribed) write(raw, hdl, id, frame);
        }
    }));
}

// Returns a copy made under the lock, so a caller can walk it while the server thread adds more.
std::vector<FakeDiscord::Frame> FakeDiscord::frames() const {
    std::lock_guard<std::mutex> guard(state->mutex);
    return state->frames;
}

std::vector<FakeDiscord::Frame> FakeDiscord::sentFrames() const {
    std::lock_guard<std::mutex> guard(state->mutex);
    return state->sent;
}

std::vector<FakeDiscord::Session> FakeDiscord::sessions() const {
    std::lock_guard<std::mutex> guard(state->mutex);
    return state->sessions;
}

// Objects match when each key of the pattern is found with a matching value; extra keys do not
// matter. So {"a":1} matches {"a":1,"b":2}, and an empty object matches any object. Arrays and
// plain values must be equal as a whole, including objects inside arrays. A null in the pattern
// needs the key to be present.
bool FakeDiscord::Matches(const json& pattern, const json& value) {
    if (!pattern.is_object()) return pattern == value;
    if (!value.is_object()) return false;
    for (const auto& [key, expected] : pattern.items()) {
        const auto it = value.find(key);
        if (it == value.end() || !Matches(expected, *it)) return false;
    }
    return true;
}

namespace {

// Looks for the first frame at index `from` or later that matches, sleeping until more arrive or
// the deadline passes. The caller holds the lock, so the matcher runs under it and must not call
// methods that take it. To look for a further frame, pass the returned index plus one.
FakeDiscord::Wait waitIn(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                         const std::vector<FakeDiscord::Frame>& frames, const FakeDiscord::Matcher& match,
                         std::chrono::milliseconds deadline, std::size_t from) {
    using Clock = FakeDiscord::Clock;
    FakeDiscord::Wait result;
    const auto until = Clock::now() + deadline;
    // Kept across wake-ups so no frame is tested twice. An index stays valid when the vector
    // grows, which an iterator would not.
    std::size_t next = from;
    do {
        for (; next < frames.size(); ++next) {
            if (match(frames[next])) {
                result.ok = true;
                result.index = next;
                result.frame = frames[next];
                return result;
            }
        }
    } while (changed.wait_until(lock, until) != std::cv_status::timeout || next < frames.size());
    // The number in the report counts all frames, while the list below it starts at `from`.
    std::ostringstream report;
    report << "no matching frame within " << deadline.count() << " ms; " << frames.size() << " frames:";
    for (std::size_t i = from; i < frames.size(); ++i)
        report << "\n  [" << i << "] session " << frames[i].session << ": " << frames[i].text;
    result.report = report.str();
    return result;
}

} // namespace

FakeDiscord::Wait FakeDiscord::waitForSent(const json& pattern, std::chrono::milliseconds deadline, std::size_t from) {
    std::unique_lock<std::mutex> lock(state->mutex);
    return waitIn(lock, state->changed, state->sent,
                  [&](const Frame& frame) { return Matches(pattern, frame.json); }, deadline, from);
}

FakeDiscord::Wait FakeDiscord::waitForSent(const Matcher& match, std::chrono::milliseconds deadline, std::size_t from) {
    std::unique_lock<std::mutex> lock(state->mutex);
    return waitIn(lock, state->changed, state->sent, match, deadline, from);
}

FakeDiscord::Wait FakeDiscord::waitFor(const Matcher& match, std::chrono::milliseconds deadline, std::size_t from) {
    std::unique_lock<std::mutex> lock(state->mutex);
    return waitIn(lock, state->changed, state->frames, match, deadline, from);
}

FakeDiscord::Wait FakeDiscord::waitFor(const json& pattern, std::chrono::milliseconds deadline, std::size_t from) {
    // Leaves the locking to the other overload, since the mutex cannot be taken twice.
    return waitFor([&](const Frame& frame) { return Matches(pattern, frame.json); }, deadline, from);
}

bool FakeDiscord::waitForSessions(std::size_t count, std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(state->mutex);
    // Counts every session opened so far, including refused and ended ones.
    return state->changed.wait_for(lock, deadline, [&] { return state->sessions.size() >= count; });
}
