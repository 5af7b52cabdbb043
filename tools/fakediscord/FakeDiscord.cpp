#include "FakeDiscord.h"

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

const std::set<std::string>& knownCommands() {
    static const std::set<std::string> commands = {
        "DISPATCH", "AUTHORIZE", "AUTHENTICATE", "GET_GUILD", "GET_GUILDS", "GET_CHANNEL", "GET_CHANNELS",
        "SUBSCRIBE", "UNSUBSCRIBE", "SET_USER_VOICE_SETTINGS", "SELECT_VOICE_CHANNEL",
        "GET_SELECTED_VOICE_CHANNEL", "SELECT_TEXT_CHANNEL", "GET_VOICE_SETTINGS", "SET_VOICE_SETTINGS",
        "SET_CERTIFIED_DEVICES", "SET_ACTIVITY", "SEND_ACTIVITY_JOIN_INVITE", "CLOSE_ACTIVITY_REQUEST",
        "GET_SOUNDBOARD_SOUNDS", "PLAY_SOUNDBOARD_SOUND", "TOGGLE_VIDEO", "TOGGLE_SCREENSHARE", "PUSH_TO_TALK"};
    return commands;
}

const std::set<std::string>& knownEvents() {
    static const std::set<std::string> events = {
        "READY", "ERROR", "GUILD_STATUS", "GUILD_CREATE", "CHANNEL_CREATE", "VOICE_CHANNEL_SELECT",
        "VOICE_STATE_CREATE", "VOICE_STATE_UPDATE", "VOICE_STATE_DELETE", "VOICE_SETTINGS_UPDATE",
        "VOICE_CONNECTION_STATUS", "SPEAKING_START", "SPEAKING_STOP", "MESSAGE_CREATE", "MESSAGE_UPDATE",
        "MESSAGE_DELETE", "NOTIFICATION_CREATE", "ACTIVITY_JOIN", "ACTIVITY_SPECTATE", "ACTIVITY_JOIN_REQUEST",
        "VIDEO_STATE_UPDATE", "SCREENSHARE_STATE_UPDATE", "CURRENT_USER_UPDATE"};
    return events;
}

const std::set<std::string>& knownScopes() {
    static const std::set<std::string> scopes = {"identify", "email", "guilds", "rpc", "rpc.voice.read",
                                                 "rpc.voice.write", "rpc.notifications.read", "rpc.activities.write",
                                                 "rpc.video.read", "rpc.video.write", "rpc.screenshare.read",
                                                 "rpc.screenshare.write", "messages.read", "dm_channels.read"};
    return scopes;
}

// Scopes a command needs: any one of them, or all of them.
struct ScopeRule {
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
    if (command == "SUBSCRIBE" || command == "UNSUBSCRIBE") return {{"rpc.authenticated"}, false};
    return {{"rpc"}, false};
}

bool allowed(const ScopeRule& rule, const std::set<std::string>& granted) {
    const auto has = [&](const std::string& scope) { return granted.count(scope) > 0; };
    return rule.all ? std::all_of(rule.scopes.begin(), rule.scopes.end(), has)
                    : std::any_of(rule.scopes.begin(), rule.scopes.end(), has);
}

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

json envelope(const json& cmd, const json& data, const json& evt, const json& nonce) {
    return {{"cmd", cmd}, {"data", data}, {"evt", evt}, {"nonce", nonce}};
}

} // namespace

struct FakeDiscord::Server {
    WsServer endpoint;
    std::thread thread;
    std::map<Handle, int, std::owner_less<Handle>> connections;  // server thread only
};

FakeDiscord::FakeDiscord(FakeOAuth& fakeOAuth, Options options)
    : oauth(fakeOAuth), config(std::move(options)), state(std::make_shared<State>()) {
    if (config.clientId.empty()) config.clientId = oauth.options().clientId;
    state->loggedInUser = config.loggedInUser;
}

FakeDiscord::~FakeDiscord() { stop(); }

bool FakeDiscord::running() const { return server != nullptr; }
int FakeDiscord::port() const { return listenPort; }

int FakeDiscord::start(int wantedPort) {
    stop();
    auto created = std::make_unique<Server>();
    WsServer& ws = created->endpoint;
    ws.clear_access_channels(websocketpp::log::alevel::all);
    ws.clear_error_channels(websocketpp::log::elevel::all);
    ws.init_asio();
    ws.set_reuse_addr(true);
    ws.set_socket_init_handler([](Handle, asio::ip::tcp::socket& socket) {
        asio::error_code ignored;
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    });

    Server* raw = created.get();
    const auto reply = [raw](Handle hdl, const json& frame) {
        websocketpp::lib::error_code ignored;
        raw->endpoint.send(hdl, frame.dump(), websocketpp::frame::opcode::text, ignored);
    };
    const auto closeWith = [this, raw](Handle hdl, int session, int code, const std::string& reason) {
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            state->sessions[static_cast<std::size_t>(session - 1)].closeCode = code;
            state->sessions[static_cast<std::size_t>(session - 1)].closeReason = reason;
            state->changed.notify_all();
        }
        websocketpp::lib::error_code ignored;
        raw->endpoint.close(hdl, static_cast<websocketpp::close::status::value>(code), reason, ignored);
    };

    // Plain HTTP on the same port answers like Discord's: 404 with a JSON body.
    ws.set_http_handler([raw](Handle hdl) {
        const auto connection = raw->endpoint.get_con_from_hdl(hdl);
        connection->set_status(websocketpp::http::status_code::not_found);
        connection->replace_header("Content-Type", "application/json");
        connection->set_body(R"({"code":0,"message":"Not Found"})");
    });

    ws.set_open_handler([this, raw, reply, closeWith](Handle hdl) {
        const auto connection = raw->endpoint.get_con_from_hdl(hdl);
        Session session;
        session.resource = connection->get_resource();
        session.origin = connection->get_request_header("Origin");
        session.open = true;
        int id = 0;
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            session.id = id = static_cast<int>(state->sessions.size()) + 1;
            state->sessions.push_back(session);
            state->changed.notify_all();
        }
        raw->connections[hdl] = id;

        auto query = parseQuery(session.resource);
        const std::string version = query.count("v") ? query["v"] : "0";
        char* end = nullptr;
        const double number = std::strtod(version.c_str(), &end);
        // Like Number(v): text that is no number slips through as NaN.
        const bool numeric = !version.empty() && end && *end == '\0';
        if (numeric && number != 1) return closeWith(hdl, id, 4004, "Invalid Version: " + version);
        const std::string encoding = query.count("encoding") ? query["encoding"] : "json";
        if (encoding != "json" && encoding != "etf") return closeWith(hdl, id, 4005, "Invalid Encoding: " + encoding);
        const std::string clientId = query.count("client_id") ? query["client_id"] : "";
        if (clientId.empty()) return closeWith(hdl, id, 4000, "No Client ID Specified");
        if (clientId != config.clientId) return closeWith(hdl, id, 4000, "Invalid Client ID");
        if (std::find(config.rpcOrigins.begin(), config.rpcOrigins.end(), session.origin) == config.rpcOrigins.end())
            return closeWith(hdl, id, 4001, "Invalid Origin");

        reply(hdl, envelope("DISPATCH",
                            {{"v", 1},
                             {"config",
                              {{"cdn_host", "cdn.discordapp.com"},
                               {"api_endpoint", config.apiEndpoint},
                               {"environment", "production"}}}},
                            "READY", nullptr));
    });

    ws.set_close_handler([this, raw](Handle hdl) {
        const auto it = raw->connections.find(hdl);
        if (it == raw->connections.end()) return;
        std::lock_guard<std::mutex> guard(state->mutex);
        state->sessions[static_cast<std::size_t>(it->second - 1)].open = false;
        state->authorizing.erase(it->second);
        state->changed.notify_all();
    });

    ws.set_message_handler([this, raw, reply, closeWith](Handle hdl, WsServer::message_ptr message) {
        const auto it = raw->connections.find(hdl);
        if (it == raw->connections.end()) return;
        const int id = it->second;
        Frame frame{id, message->get_payload(), json::parse(message->get_payload(), nullptr, false),
                    Clock::now()};
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            state->frames.push_back(frame);
            state->changed.notify_all();
        }
        if (frame.json.is_discarded() || message->get_opcode() != websocketpp::frame::opcode::text)
            return closeWith(hdl, id, 1003, "Payload not json");
        const json& in = frame.json;
        const json cmd = in.is_object() && in.contains("cmd") ? in["cmd"] : json(nullptr);
        const json nonce = in.is_object() && in.contains("nonce") ? in["nonce"] : json(nullptr);
        const json args = in.is_object() && in.contains("args") ? in["args"] : json(nullptr);
        const auto fail = [&](const json& replyNonce, int code, const std::string& text) {
            reply(hdl, envelope(cmd, {{"code", code}, {"message", text}}, "ERROR", replyNonce));
        };
        if (!nonce.is_string() || nonce.get<std::string>().empty())
            return fail(nullptr, 4000, "Payload requires a nonce");
        const std::string command = cmd.is_string() ? cmd.get<std::string>() : "";
        if (!knownCommands().count(command) || command == "DISPATCH")
            return fail(nonce, 4002, "Invalid command: " + command);

        if (command == "AUTHORIZE") {
            std::string userId;
            AuthorizeMode mode;
            std::optional<std::vector<std::string>> granted;
            bool authenticated = false;
            bool already = false;
            {
                std::lock_guard<std::mutex> guard(state->mutex);
                userId = state->loggedInUser;
                mode = state->authorizeMode;
                granted = state->grantedScopes;
                authenticated = state->sessions[static_cast<std::size_t>(id - 1)].authenticated;
                already = state->authorizing.count(id) > 0;
            }
            if (!args.is_object() || !args.contains("client_id") || !args["client_id"].is_string())
                return fail(nonce, 4007, "No client id provided");
            if (args["client_id"] != config.clientId)
                return fail(nonce, 4007, "Application does not match the connection's");
            if (args.contains("redirect_uri"))
                return fail(nonce, 5000, "Redirect URI cannot be used in the RPC OAuth2 Authorization flow");
            if (authenticated) return fail(nonce, 4002, "Already authenticated");
            if (already) return fail(nonce, 4002, "Already authing");
            if (userId.empty()) return fail(nonce, 5000, "Client is not logged in");
            std::vector<std::string> scopes;
            if (args.contains("scopes") && args["scopes"].is_array()) {
                for (const auto& scope : args["scopes"])
                    if (scope.is_string()) scopes.push_back(scope.get<std::string>());
            } else if (args.contains("scope") && args["scope"].is_string()) {
                std::istringstream words(args["scope"].get<std::string>());
                for (std::string word; words >> word;) scopes.push_back(word);
            }
            const bool scopesValid = !scopes.empty() && std::all_of(scopes.begin(), scopes.end(), [](const auto& s) {
                return knownScopes().count(s) > 0;
            });
            if (!scopesValid)
                return fail(nonce, 5000,
                            "OAuth2 Error: invalid_scope: The requested scope is invalid, unknown, or malformed.");
            switch (mode) {
            case AuthorizeMode::Ignore: {
                std::lock_guard<std::mutex> guard(state->mutex);
                state->authorizing.insert(id);
                return;
            }
            case AuthorizeMode::Cancel:
                return fail(nonce, 5000,
                            "OAuth2 Error: access_denied: The resource owner or authorization server denied the "
                            "request");
            case AuthorizeMode::Approve:
                reply(hdl, envelope(cmd, {{"code", oauth.issueCode(userId, granted ? *granted : scopes)}}, nullptr,
                                    nonce));
                return;
            }
            return;
        }

        if (command == "AUTHENTICATE") {
            std::string userId;
            bool authenticated = false;
            {
                std::lock_guard<std::mutex> guard(state->mutex);
                userId = state->loggedInUser;
                authenticated = state->sessions[static_cast<std::size_t>(id - 1)].authenticated;
            }
            const std::string token =
                args.is_object() && args.contains("access_token") && args["access_token"].is_string()
                    ? args["access_token"].get<std::string>()
                    : "";
            if (token.empty()) return fail(nonce, 4009, "No access token provided");
            if (authenticated) return fail(nonce, 4002, "Already authenticated");
            // Discord asks the web API who the token belongs to.
            const auto grant = oauth.accessGrant(token);
            if (!grant) return fail(nonce, 4009, "Invalid access token: " + token);
            json data = oauth.meBody(*grant);
            if (data["application"]["id"] != config.clientId)
                return fail(nonce, 4007, "Application does not match the connection's");
            if (grant->userId != userId) return fail(nonce, 4009, "Token does not match current user");
            {
                std::lock_guard<std::mutex> guard(state->mutex);
                Session& session = state->sessions[static_cast<std::size_t>(id - 1)];
                session.authenticated = true;
                session.scopes.insert(grant->scopes.begin(), grant->scopes.end());
                session.scopes.insert("rpc.authenticated");
                state->changed.notify_all();
            }
            data["access_token"] = token;
            reply(hdl, envelope(cmd, data, nullptr, nonce));
            return;
        }

        Session session;
        CommandHandler handler;
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            session = state->sessions[static_cast<std::size_t>(id - 1)];
            const auto found = state->handlers.find(command);
            if (found != state->handlers.end()) handler = found->second;
        }
        // The scope check comes before any look at the arguments.
        if (!allowed(scopeRule(command), session.scopes))
            return fail(nonce, 4006, "Not authenticated or invalid scope");

        if ((command == "SUBSCRIBE" || command == "UNSUBSCRIBE") && !handler) {
            const json evt = in.contains("evt") ? in["evt"] : json(nullptr);
            const std::string event = evt.is_string() ? evt.get<std::string>() : "";
            if (!knownEvents().count(event) || event == "READY" || event == "ERROR")
                return fail(nonce, 4004, "Invalid event: " + event);
            const json subscription = {{"args", args}, {"evt", event}};
            {
                std::lock_guard<std::mutex> guard(state->mutex);
                auto& list = state->sessions[static_cast<std::size_t>(id - 1)].subscriptions;
                const auto existing = std::find(list.begin(), list.end(), subscription);
                if (command == "SUBSCRIBE" && existing == list.end()) list.push_back(subscription);
                if (command == "UNSUBSCRIBE" && existing != list.end()) list.erase(existing);
                state->changed.notify_all();
            }
            reply(hdl, envelope(cmd, {{"evt", event}}, nullptr, nonce));
            return;
        }
        if (!handler) return fail(nonce, 1000, "Unknown Error");
        const Reply answer = handler(session, args);
        if (answer.silent) return;
        if (answer.errorCode != 0) return fail(nonce, answer.errorCode, answer.errorMessage);
        reply(hdl, envelope(cmd, answer.data, nullptr, nonce));
    });

    int bound = 0;
    const int first = wantedPort ? wantedPort : kFirstPort;
    const int last = wantedPort ? wantedPort : kLastPort;
    for (int candidate = first; candidate <= last && !bound; ++candidate) {
        websocketpp::lib::error_code ec;
        ws.listen(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(candidate)),
                  ec);
        if (!ec) bound = candidate;
    }
    if (!bound) return 0;
    ws.start_accept();
    created->thread = std::thread([raw] { raw->endpoint.run(); });
    server = std::move(created);
    listenPort = bound;
    return bound;
}

void FakeDiscord::stop() {
    if (!server) return;
    Server* raw = server.get();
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
    dropped.get_future().wait();
    raw->endpoint.stop();
    if (raw->thread.joinable()) raw->thread.join();
    server.reset();
    listenPort = 0;
    std::lock_guard<std::mutex> guard(state->mutex);
    for (auto& session : state->sessions) session.open = false;
    state->authorizing.clear();
    state->changed.notify_all();
}

void FakeDiscord::setAuthorizeMode(AuthorizeMode mode) {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->authorizeMode = mode;
}

void FakeDiscord::setGrantedScopes(std::optional<std::vector<std::string>> scopes) {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->grantedScopes = std::move(scopes);
}

void FakeDiscord::setLoggedInUser(const std::string& userId) {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->loggedInUser = userId;
}

void FakeDiscord::onCommand(const std::string& command, CommandHandler handler) {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->handlers[command] = std::move(handler);
}

void FakeDiscord::closeAll(int code, const std::string& reason) {
    if (!server) return;
    Server* raw = server.get();
    std::promise<void> done;
    asio::post(raw->endpoint.get_io_service(), [this, raw, code, reason, &done] {
        for (const auto& [hdl, id] : raw->connections) {
            websocketpp::lib::error_code ec;
            const auto connection = raw->endpoint.get_con_from_hdl(hdl, ec);
            if (!connection || connection->get_state() != websocketpp::session::state::open) continue;
            {
                std::lock_guard<std::mutex> guard(state->mutex);
                state->sessions[static_cast<std::size_t>(id - 1)].closeCode = code;
                state->sessions[static_cast<std::size_t>(id - 1)].closeReason = reason;
            }
            connection->close(static_cast<websocketpp::close::status::value>(code), reason, ec);
        }
        done.set_value();
    });
    done.get_future().wait();
}

void FakeDiscord::sendRaw(const std::string& text) {
    if (!server) return;
    Server* raw = server.get();
    std::promise<void> done;
    asio::post(raw->endpoint.get_io_service(), [raw, &text, &done] {
        for (const auto& entry : raw->connections) {
            websocketpp::lib::error_code ignored;
            raw->endpoint.send(entry.first, text, websocketpp::frame::opcode::text, ignored);
        }
        done.set_value();
    });
    done.get_future().wait();
}

void FakeDiscord::dispatch(const std::string& event, const json& data) {
    if (!server) return;
    Server* raw = server.get();
    const std::string text = envelope("DISPATCH", data, event, nullptr).dump();
    std::promise<void> done;
    asio::post(raw->endpoint.get_io_service(), [this, raw, &event, &text, &done] {
        for (const auto& [hdl, id] : raw->connections) {
            bool subscribed = false;
            {
                std::lock_guard<std::mutex> guard(state->mutex);
                const auto& list = state->sessions[static_cast<std::size_t>(id - 1)].subscriptions;
                subscribed = std::any_of(list.begin(), list.end(),
                                         [&](const json& s) { return s["evt"] == event; });
            }
            if (!subscribed) continue;
            websocketpp::lib::error_code ignored;
            raw->endpoint.send(hdl, text, websocketpp::frame::opcode::text, ignored);
        }
        done.set_value();
    });
    done.get_future().wait();
}

std::vector<FakeDiscord::Frame> FakeDiscord::frames() const {
    std::lock_guard<std::mutex> guard(state->mutex);
    return state->frames;
}

std::vector<FakeDiscord::Session> FakeDiscord::sessions() const {
    std::lock_guard<std::mutex> guard(state->mutex);
    return state->sessions;
}

bool FakeDiscord::Matches(const json& pattern, const json& value) {
    if (!pattern.is_object()) return pattern == value;
    if (!value.is_object()) return false;
    for (const auto& [key, expected] : pattern.items()) {
        const auto it = value.find(key);
        if (it == value.end() || !Matches(expected, *it)) return false;
    }
    return true;
}

FakeDiscord::Wait FakeDiscord::waitFor(const Matcher& match, std::chrono::milliseconds deadline, std::size_t from) {
    std::unique_lock<std::mutex> lock(state->mutex);
    Wait result;
    const auto until = Clock::now() + deadline;
    std::size_t next = from;
    do {
        for (; next < state->frames.size(); ++next) {
            if (match(state->frames[next])) {
                result.ok = true;
                result.index = next;
                result.frame = state->frames[next];
                return result;
            }
        }
    } while (state->changed.wait_until(lock, until) != std::cv_status::timeout || next < state->frames.size());
    std::ostringstream report;
    report << "no matching frame within " << deadline.count() << " ms; received " << state->frames.size()
           << " frames:";
    for (std::size_t i = from; i < state->frames.size(); ++i)
        report << "\n  [" << i << "] session " << state->frames[i].session << ": " << state->frames[i].text;
    result.report = report.str();
    return result;
}

FakeDiscord::Wait FakeDiscord::waitFor(const json& pattern, std::chrono::milliseconds deadline, std::size_t from) {
    return waitFor([&](const Frame& frame) { return Matches(pattern, frame.json); }, deadline, from);
}

bool FakeDiscord::waitForSessions(std::size_t count, std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->changed.wait_for(lock, deadline, [&] { return state->sessions.size() >= count; });
}
