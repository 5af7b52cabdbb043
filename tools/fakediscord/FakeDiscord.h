#pragma once

#include "FakeOAuth.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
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
// Commands beyond authorisation are answered by handlers registered with onCommand; any command can
// also be made to fail or to go unanswered. A scripted world (ScriptedDiscord) plugs in through
// onCommand, the subscription hooks and post: it checks what a SUBSCRIBE names, learns about every
// subscription made or withdrawn, and writes events to single sockets in order. SUBSCRIBE and
// UNSUBSCRIBE check the event's own scope, as Discord does. Every frame written is recorded with the
// time it went out (sentFrames), so tests can measure how long the plug-in takes to react.
class FakeDiscord {
public:
    using Clock = std::chrono::steady_clock;

    enum class AuthorizeMode { Approve, Cancel, Ignore };

    struct Options {
        std::string clientId;                    // empty: the fake OAuth's client id
        std::vector<std::string> rpcOrigins = {"http://127.0.0.1"};
        std::string apiEndpoint = "//discord.com/api";  // READY's "api_endpoint"
        std::string loggedInUser;                // the user logged into this client; empty: logged out
        bool recordSent = true;                  // keep every frame written, for sentFrames
        bool recordReceived = true;              // keep every frame received, for frames and waitFor
        bool sendsReady = true;                  // false: a silent listener that never sends READY
        // Called on the server thread with every frame written to a client, as it goes out (for
        // tools that digest a long run as it happens instead of keeping every frame).
        std::function<void(int session, const std::string& text, const nlohmann::json& frame, Clock::time_point at)>
            onSent;
    };

    // One socket a client opened.
    struct Session {
        int id = 0;
        std::string resource;  // path and query of the upgrade request
        std::string origin;    // "" when the header was absent
        bool open = false;
        Clock::time_point openedAt;  // when the WebSocket upgrade completed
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

    // Answer of a command handler: data, an error, or nothing at all; sent at once or after a delay.
    struct Reply {
        nlohmann::json data;
        int errorCode = 0;
        std::string errorMessage;
        bool silent = false;
        std::chrono::milliseconds delay{0};
        static Reply ok(nlohmann::json data) {
            Reply reply;
            reply.data = std::move(data);
            return reply;
        }
        static Reply error(int code, std::string message) {
            Reply reply;
            reply.errorCode = code;
            reply.errorMessage = std::move(message);
            return reply;
        }
        static Reply none() {
            Reply reply;
            reply.silent = true;
            return reply;
        }
        static Reply later(std::chrono::milliseconds wait, Reply reply) {
            reply.delay = wait;
            return reply;
        }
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

    // A world's part in SUBSCRIBE and UNSUBSCRIBE; every hook runs on the server thread.
    struct SubscriptionHooks {
        // After the event and scope checks: an error refuses the request, nothing accepts it.
        std::function<std::optional<Reply>(const Session&, const std::string& command, const std::string& event,
                                           const nlohmann::json& args)>
            check;
        // After the answer to a SUBSCRIBE that added a subscription, or to an UNSUBSCRIBE that
        // removed one, has been written.
        std::function<void(int session, const std::string& command, const std::string& event,
                           const nlohmann::json& args)>
            changed;
        // A socket ended: closed by either side, dropped, or the server stopped.
        std::function<void(int session)> ended;
    };

    // An event for one socket.
    struct Outgoing {
        int session = 0;
        std::string event;
        nlohmann::json data;
    };
    using Ticket = std::uint64_t;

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
    // Discord cannot reach its web API: every client id fails the check, with close 4000.
    void setNetworkDown(bool down);
    // Accepts at most `count` connections per `window` and delays the others, as Discord does per
    // client id (2 a minute on Stable); 0 accepts them all at once. A delayed connection that its
    // client closes leaves the queue. What was admitted is remembered across stop and start, so
    // that a client restarted in a hurry still finds its connections throttled.
    void setConnectionThrottle(int count, std::chrono::milliseconds window = std::chrono::minutes(1));

    // The next `times` requests of `command` (-1: all of them until cleared) are answered with
    // this error, after the scope check.
    void failCommand(const std::string& command, int code, const std::string& message, int times = 1);
    // The next `times` requests of `command` (-1: all until cleared) get no answer at all.
    void ignoreCommand(const std::string& command, int times = 1);
    // Answers to `command` are held back from now on, as by a client busy elsewhere, until
    // releaseCommand sends them, in order; events their requests cause still go out at once.
    void holdCommand(const std::string& command);
    void releaseCommand(const std::string& command);
    // Ends the failures, silences and holds above; held answers are sent.
    void clearInjections();

    // Closes every open socket with a close frame, e.g. 4003 "Token revoked" or 1000 "User logout".
    void closeAll(int code, const std::string& reason);
    // Sends text as it is to every open socket.
    void sendRaw(const std::string& text);
    // Sends an event to every socket subscribed to it (any arguments).
    void dispatch(const std::string& event, const nlohmann::json& data);
    void onCommand(const std::string& command, CommandHandler handler);
    void setSubscriptionHooks(SubscriptionHooks hooks);

    // Queues events for the server thread, which writes them after everything queued before.
    // Called on the server thread (from a command handler) they follow the answer being built.
    // Cheap and non-blocking, so a world can queue while holding its own lock and keep its order.
    Ticket post(std::vector<Outgoing> events);
    // Waits until the events of the ticket are written (or the server stopped); returns at once
    // on the server thread.
    void await(Ticket ticket);
    bool onServerThread() const;
    // Returns once everything the server thread was doing or had queued is done.
    void sync();

    std::vector<Frame> frames() const;
    // Every frame written to a client, with the time it went out (Options::recordSent).
    std::vector<Frame> sentFrames() const;
    Wait waitForSent(const nlohmann::json& pattern, std::chrono::milliseconds deadline, std::size_t from = 0);
    Wait waitForSent(const Matcher& match, std::chrono::milliseconds deadline, std::size_t from = 0);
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
    struct Injection {
        int code = 0;  // 0: no answer
        std::string message;
        int remaining = 0;
    };

    void installHandlers(Server& created);
    // Runs `task` on the server thread; a ticket to await, or 0 when no server runs.
    Ticket run(std::function<void(Server&)> task);
    // Server thread: the connection checks after the throttle; sends READY when they pass.
    void admit(Server& raw, std::weak_ptr<void> hdl, int session, const std::string& clientId);
    void handleMessage(Server& raw, std::weak_ptr<void> hdl, const std::string& payload, bool text);
    void write(Server& raw, std::weak_ptr<void> hdl, int session, const nlohmann::json& frame);
    void markEnded(int session);

    FakeOAuth& oauth;
    Options config;
    std::mutex serverGuard;  // guards `server` against a concurrent stop; never held while waiting
    std::shared_ptr<Server> server;
    std::atomic<std::thread::id> ioThread{};
    int listenPort = 0;

    // Shared with the server thread.
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        AuthorizeMode authorizeMode = AuthorizeMode::Approve;
        std::optional<std::vector<std::string>> grantedScopes;
        std::string loggedInUser;
        std::map<std::string, CommandHandler> handlers;
        SubscriptionHooks hooks;
        std::map<std::string, Injection> injections;
        struct HeldAnswer {
            std::weak_ptr<void> hdl;
            int session = 0;
            nlohmann::json frame;
        };
        std::map<std::string, std::vector<HeldAnswer>> held;  // command -> answers held back
        bool networkDown = false;
        int throttleCount = 0;
        Clock::duration throttleWindow = std::chrono::minutes(1);
        std::vector<Clock::time_point> admitted;  // when connections passed the throttle
        std::vector<Frame> frames;
        std::vector<Frame> sent;
        std::vector<Session> sessions;  // by id - 1
        std::set<int> authorizing;      // sessions with an AUTHORIZE pending
        Ticket posted = 0;
        Ticket written = 0;
    };
    std::shared_ptr<State> state;
};
