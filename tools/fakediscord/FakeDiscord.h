#pragma once

#include "FakeOAuth.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A stand-in for the Discord desktop client's local RPC server: a WebSocket server on 127.0.0.1,
// on the first free port from 6463 or on a given one. After the upgrade it checks the version,
// the encoding, the client id and the "Origin" header, in that order, and closes with Discord's
// codes (4004, 4005, 4000, 4001); then it sends READY (no "user", the release channel's
// "api_endpoint"). It requires nonces, answers with all four envelope keys, handles AUTHORIZE
// (approve, cancel, never answer, "Already authing") and AUTHENTICATE (the token is checked
// against the fake web API's /oauth2/@me, as Discord does), checks each command's scopes, and can
// close every socket (4003, 1000), drop them, or stop and start again.
//
// Commands beyond authorisation are answered by handlers registered with onCommand; a scripted
// world of servers, channels and voice states plugs in there and sends events with dispatch.
class FakeDiscord {
public:
    using Clock = std::chrono::steady_clock;

    enum class AuthorizeMode { Approve, Cancel, Ignore };

    struct Options {
        std::string clientId;                    // empty: the fake OAuth's client id
        std::vector<std::string> rpcOrigins = {"http://127.0.0.1"};
        std::string apiEndpoint = "//discord.com/api";  // READY's "api_endpoint"
        std::string loggedInUser;                // the user logged into this client; empty: logged out
    };

    // One socket a client opened.
    struct Session {
        int id = 0;
        std::string resource;  // path and query of the upgrade request
        std::string origin;    // "" when the header was absent
        bool open = false;
        int closeCode = 0;     // the code this server closed with, 0 if it did not
        std::string closeReason;
        bool authenticated = false;
        std::set<std::string> scopes;
        std::vector<nlohmann::json> subscriptions;  // {"evt", "args"} as subscribed
    };

    // One frame a client sent.
    struct Frame {
        int session = 0;
        std::string text;
        nlohmann::json json;  // discarded when the text is not JSON
        Clock::time_point at;
    };

    // Answer of a command handler: data, an error, or nothing at all.
    struct Reply {
        nlohmann::json data;
        int errorCode = 0;
        std::string errorMessage;
        bool silent = false;
        static Reply ok(nlohmann::json data) { return {std::move(data), 0, {}, false}; }
        static Reply error(int code, std::string message) { return {nullptr, code, std::move(message), false}; }
        static Reply none() { return {nullptr, 0, {}, true}; }
    };
    using CommandHandler = std::function<Reply(const Session& session, const nlohmann::json& args)>;

    struct Wait {
        bool ok = false;
        std::size_t index = 0;
        Frame frame;
        std::string report;
        explicit operator bool() const { return ok; }
    };
    using Matcher = std::function<bool(const Frame&)>;

    static constexpr int kFirstPort = 6463;
    static constexpr int kLastPort = 6472;

    FakeDiscord(FakeOAuth& oauth, Options options);
    ~FakeDiscord();
    FakeDiscord(const FakeDiscord&) = delete;
    FakeDiscord& operator=(const FakeDiscord&) = delete;

    // Listens on `port`, or on the first free one of 6463-6472 when 0; the port, or 0 when none
    // could be bound.
    int start(int port = 0);
    // Ends like a crash: every socket is dropped without a close frame and the port is released.
    void stop();
    int port() const;
    bool running() const;

    void setAuthorizeMode(AuthorizeMode mode);
    // The scopes an approval grants; by default those that AUTHORIZE asked for.
    void setGrantedScopes(std::optional<std::vector<std::string>> scopes);
    void setLoggedInUser(const std::string& userId);

    // Closes every open socket with a close frame, e.g. 4003 "Token revoked" or 1000 "User logout".
    void closeAll(int code, const std::string& reason);
    // Sends text as it is to every open socket.
    void sendRaw(const std::string& text);
    // Sends an event to every socket subscribed to it (any arguments).
    void dispatch(const std::string& event, const nlohmann::json& data);
    void onCommand(const std::string& command, CommandHandler handler);

    std::vector<Frame> frames() const;
    std::vector<Session> sessions() const;
    // The first frame at or after `from` that matches; the pattern form matches when every member
    // of the pattern is present with an equal value (objects recursively).
    Wait waitFor(const Matcher& match, std::chrono::milliseconds deadline, std::size_t from = 0);
    Wait waitFor(const nlohmann::json& pattern, std::chrono::milliseconds deadline, std::size_t from = 0);
    // Waits until `count` sockets have been opened in total.
    bool waitForSessions(std::size_t count, std::chrono::milliseconds deadline);

    static bool Matches(const nlohmann::json& pattern, const nlohmann::json& value);

private:
    struct Server;

    FakeOAuth& oauth;
    Options config;
    std::unique_ptr<Server> server;
    int listenPort = 0;

    // Shared with the server thread.
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        AuthorizeMode authorizeMode = AuthorizeMode::Approve;
        std::optional<std::vector<std::string>> grantedScopes;
        std::string loggedInUser;
        std::map<std::string, CommandHandler> handlers;
        std::vector<Frame> frames;
        std::vector<Session> sessions;  // by id - 1
        std::set<int> authorizing;      // sessions with an AUTHORIZE pending
    };
    std::shared_ptr<State> state;
};
