// The worker's state machine as a table of transitions: each row brings a worker to a state, lets
// one thing happen (a socket happening, a frame, a time-out, a call), and checks the state it ends
// in, what it did on its socket and which of its own events it raised. The socket is a recording
// stand-in, the clock moves by hand, the token store is in memory: no port, no waiting.
#include "rpc/CommWorker.h"

#include "support/Log.h"
#include "support/ManualWorkerClock.h"
#include "support/MemoryTokenStore.h"
#include "support/RecordingTransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <regex>
#include <thread>

using json = nlohmann::json;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using S = CommWorker::State;

namespace {

// A braced list of pairs that each start with a string becomes a JSON object, any other list an
// array. Hence the double braces: {{"v", 1}} is {"v":1}, while {"v", 1} would be the array
// ["v",1].
const json kReadyStable = {{"cmd", "DISPATCH"},
                           {"evt", "READY"},
                           {"data", {{"v", 1}, {"config", {{"api_endpoint", "//discord.com/api"}}}}}};
// The same six scopes, in the same order, are spelled out in kAuthorizeFrame, so a change to one
// list needs the other changed too. The order shows in the results as well, because the
// AUTHENTICATED event is compared as dumped text.
const json kAllScopes = {"identify", "rpc.voice.read", "rpc.voice.write", "rpc", "rpc.notifications.read",
                         "messages.read"};

// The answer to a successful sign-in. The user's id is a string, as the worker requires: the same
// answer with the number 42 is treated as unreadable further down.
json authenticated(const json& scopes = kAllScopes) {
    return {{"cmd", "AUTHENTICATE"}, {"data", {{"scopes", scopes}, {"user", {{"id", "42"}}}}}, {"nonce", "x"}};
}
// Carries no nonce, so it belongs to no particular command. That is why the same frame ends a
// sign-in during AUTHORIZATION and yet changes nothing once the worker is OPERATIONAL.
json rpcError(int code, const std::string& message = "refused") {
    return {{"cmd", "AUTHENTICATE"}, {"evt", "ERROR"}, {"data", {{"code", code}, {"message", message}}}};
}
// The keys stand in alphabetical order because nlohmann::json sorts object keys when it dumps. The
// N is what Rig::calls() puts in place of the real nonce.
std::string authenticateFrame(const std::string& token) {
    return R"(send {"args":{"access_token":")" + token + R"("},"cmd":"AUTHENTICATE","nonce":"N"})";
}
const char* const kAuthorizeFrame =
    R"(send {"args":{"client_id":"CLIENT","scopes":["identify","rpc.voice.read","rpc.voice.write","rpc","rpc.notifications.read","messages.read"]},"cmd":"AUTHORIZE","nonce":"N"})";

// A worker on its own thread, with everything it is built on in the test's hands.
class Rig {
public:
    // Every test takes the default timing, so the durations written in them (the 100 ms pause, the
    // one-second back-off, the fifteen-second limit) all rest on WorkerTiming's defaults.
    explicit Rig(WorkerTiming timing = {}) {
        WorkerSetup setup;
        setup.transport = socket.factory();
        setup.timing = timing;
        setup.clock = &clock;
        setup.tokens = &tokens;
        worker = std::make_unique<CommWorker>(std::move(setup));
        // These three events are the worker's own, raised on changes of its state and not by an
        // event frame. They are recorded for every rig, so a row that expects nothing raised also
        // proves that none of them came.
        const std::pair<RPC::Event, const char*> own[] = {
            {RPC::AUTHENTICATED, "AUTHENTICATED"}, {RPC::DISCONNECTED, "DISCONNECTED"}, {RPC::UNAUTHORIZED, "UNAUTHORIZED"}};
        for (const auto& [event, name] : own)
            worker->registerEventHandler(event, static_cast<int>(event), [this, name = std::string(name)](const json& payload) {
                // A null payload leaves the bare name, as in "DISCONNECTED"; any other is appended
                // as text, as in AUTHENTICATED {"scopes":[...],"user":"42"}.
                events.add(name + (payload.is_null() ? "" : " " + payload.dump()));
            });
    }
    ~Rig() {
        // The store is opened first because a test may have left the worker blocked inside a
        // closed one, and the join below would then never return. The join itself is needed
        // because destroying a std::thread that is still joinable ends the program.
        tokens.open();
        worker->quit();
        if (thread.joinable()) thread.join();
    }

    // Runs `step` and waits until the worker waits again with nothing left to do.
    void act(const std::function<void()>& step) {
        // The count is read before the step runs. Read afterwards, it could already include the
        // wait that the step led to, and waitForIdle would then look for one more that never
        // comes.
        const std::size_t waits = clock.waitCount();
        step();
        // A fatal assertion returns from act alone, not from the test that called it, so the rest
        // of the scenario still runs and may report further failures that follow from this one.
        ASSERT_NE(clock.waitForIdle(waits), 0u) << "the worker did not settle";
    }
    void start() {
        // The new thread stays in exec() until a quit; act returns as soon as the worker reaches
        // its first wait, with the first port already being tried. It must not be called while an
        // earlier thread is still unjoined, since assigning over a joinable std::thread ends the
        // program.
        act([this] { thread = std::thread([this] { worker->exec(); }); });
    }
    void advance(std::chrono::milliseconds by) {
        // For moves that end the worker's current wait. A move that leaves it in the same wait
        // must go to the clock directly, because act insists on a new wait.
        act([&] { clock.advance(by); });
    }

    int state() const { return worker->status().state; }
    // Socket calls and raised events since the last look; nonces and the client id as N and CLIENT.
    Strings calls() {
        // Taking empties the recorder, so each call is reported once and a second look shows only
        // what came after the first.
        Strings out;
        for (auto call : socket.calls().take()) {
            // Nonces differ from one command to the next, so they are masked to allow comparison
            // with fixed text: "nonce":"17" becomes "nonce":"N". Only digits match, so a nonce of
            // another form would stay visible and fail the comparison.
            call = std::regex_replace(call, std::regex(R"("nonce":"[0-9]+")"), R"("nonce":"N")");
            call = std::regex_replace(call, std::regex(R"("client_id":"[^"]*")"), R"("client_id":"CLIENT")");
            out.push_back(call);
        }
        return out;
    }
    Strings raised() { return events.take(); }
    // Clears the traces of the way into a state, so that a row's expected calls and events cover
    // only what happens after it. The store's calls are cleared too, since some tests wait for a
    // certain request to show up there.
    void forget() {
        calls();
        raised();
        tokens.calls.take();
    }

    // The ways into each state, from a fresh worker.
    void toOpening() {
        // Drops the calls of the start itself (resume, reset, connect 6463) and the first
        // DISCONNECTED. A row that begins here therefore sees 6464 as its first connect.
        start();
        forget();
    }
    void toHandshake() {
        toOpening();
        // An open alone leaves the worker in OPENING SOCKET; only when the 100 ms pause after it
        // has passed does it enter HANDSHAKE. The two steps have to settle one after the other, or
        // the clock would move before the pause has begun.
        act([this] { socket.open(); });
        advance(100ms);
        forget();
    }
    void toNotGranted() {
        // The store holds no users here, so READY finds nobody to sign in and the worker goes to
        // AUTHORIZATION NOT GRANTED.
        toHandshake();
        act([this] { socket.frame(kReadyStable); });
        forget();
    }
    // Each pair is a stored token and the access token the store gives for it; an empty second
    // part means refused, kUnavailable a passing fault. At least one user must yield a token, or
    // READY does not lead to AUTHORIZATION. The rows call this through a lambda because a default
    // argument is not part of a member pointer's type.
    void toAuthorization(std::vector<std::pair<std::string, std::string>> users = {{"r1", "a1"}}) {
        tokens.holdUsers(std::move(users));
        toHandshake();
        act([this] { socket.frame(kReadyStable); });
        forget();
    }
    void toOperational() {
        toAuthorization();
        // Every required scope is in the default answer, which is what lets the worker go on to
        // OPERATIONAL.
        act([this] { socket.frame(authenticated()); });
        forget();
    }
    // From AUTHORIZATION NOT GRANTED: the user asks for access; keeps the AUTHORIZE's nonce.
    void toAskingUser() {
        toNotGranted();
        act([this] { worker->requestAccess(); });
        // Reads the recorder directly, because calls() would replace the nonce that is wanted here
        // with N.
        const Strings sent = socket.calls().take();
        ASSERT_EQ(sent.size(), 1u);
        // The five characters skipped are "send ", which leaves the frame's JSON. The nonce is
        // kept because the worker exchanges a code only when it comes under the nonce of its own
        // question.
        authorizeNonce = json::parse(sent[0].substr(5))["nonce"].get<std::string>();
        forget();
    }
    // An answer to the very AUTHORIZE that toAskingUser saw go out, so it is of use only after
    // that call.
    json authorizeAnswer(const json& data) const {
        return {{"cmd", "AUTHORIZE"}, {"data", data}, {"nonce", authorizeNonce}};
    }
    // How long the worker's current wait lasts.
    std::chrono::milliseconds waiting() {
        // Meaningful only while the worker is settled in a wait, as it is after act: the deadline
        // is that of the wait it is in. Tests use it both to check a back-off and to advance by
        // exactly that much.
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.deadline() - clock.now());
    }

    // The order of these members matters. They are destroyed from last to first, so the worker
    // goes before the events its handlers write to and before the store and the clock it holds by
    // plain pointer.
    RecordingSocket socket;
    ManualWorkerClock clock;
    MemoryTokenStore tokens;
    Recorder<std::string> events;
    std::unique_ptr<CommWorker> worker;
    std::thread thread;
    std::string authorizeNonce;
};

// The rows fill these fields by position. The last two have the same type, so swapping the socket
// calls and the raised events would compile and only show as a failed row. Both lists are compared
// whole and in order.
struct Transition {
    const char* name;
    std::function<void(Rig&)> from;
    std::function<void(Rig&)> happen;
    int state;
    Strings calls;
    Strings raised;
};

// What a scan from the beginning looks like after a connection is lost: the socket is reset once
// and the first port tried again. Moving on to the next port within a scan needs no reset.
const Strings kRescan = {"reset", "connect 6463"};

TEST(CommWorkerTransitions, Table) {
    // Wraps a single step so that the row ends only once the worker has settled. The step is
    // captured by copy because the returned function outlives this call. Rows with several steps
    // call act on the rig themselves, once for each.
    const auto act = [](std::function<void(Rig&)> step) {
        return [step](Rig& rig) { rig.act([&] { step(rig); }); };
    };
    const std::vector<Transition> table = {
        // INIT, NO CONNECTION, CONNECT
        {"start", [](Rig&) {}, [](Rig& r) { r.start(); }, S::OPENING_SOCKET,
         {"resume", "reset", "connect 6463"}, {"DISCONNECTED"}},
        {"connect after a refused port", &Rig::toOpening, act([](Rig& r) { r.socket.fail(); }), S::OPENING_SOCKET,
         {"connect 6464"}, {}},
        {"connect after a closed attempt", &Rig::toOpening, act([](Rig& r) { r.socket.close(); }),
         S::OPENING_SOCKET, {"connect 6464"}, {}},
        {"after the last port: reset and pause",
         &Rig::toOpening,
         [](Rig& r) {
             // The ports run from 6463 to 6472. The scan is already at 6463 here, so the first
             // nine failures bring the connects 6464 to 6472 and the tenth finds no port left,
             // which gives the reset and the pause in CONNECT.
             for (int i = 0; i < 10; ++i) r.act([&] { r.socket.fail(); });
         },
         S::CONNECT,
         {"connect 6464", "connect 6465", "connect 6466", "connect 6467", "connect 6468", "connect 6469",
          "connect 6470", "connect 6471", "connect 6472", "reset"},
         {}},
        // OPENING SOCKET
        {"opening: nothing within the time limit", &Rig::toOpening, [](Rig& r) { r.advance(5000ms); },
         S::OPENING_SOCKET, {}, {}},
        {"opening: a frame before the open is dropped", &Rig::toOpening,
         act([](Rig& r) { r.socket.frame(kReadyStable); }), S::OPENING_SOCKET, {}, {}},
        {"opening: open, then a pause before the handshake", &Rig::toOpening,
         act([](Rig& r) { r.socket.open(); }), S::OPENING_SOCKET, {}, {}},
        {"opening: open and the pause over", &Rig::toOpening,
         [](Rig& r) {
             r.act([&] { r.socket.open(); });
             r.advance(100ms);
         },
         S::HANDSHAKE, {}, {}},
        // HANDSHAKE
        {"handshake: nothing within a second", &Rig::toHandshake, [](Rig& r) { r.advance(1000ms); }, S::HANDSHAKE,
         {}, {}},
        {"handshake: a second open is dropped", &Rig::toHandshake, act([](Rig& r) { r.socket.open(); }),
         S::HANDSHAKE, {}, {}},
        {"handshake: closed, a second of back-off, then a new scan", &Rig::toHandshake,
         [](Rig& r) {
             r.act([&] { r.socket.close(); });
             // Checked between the two steps because the calls alone would not tell: the reset and
             // the connect look the same whether they came at once or after the back-off.
             EXPECT_EQ(r.waiting(), 1000ms);
             r.advance(1000ms);
         },
         S::OPENING_SOCKET, kRescan, {}},
        {"handshake: failed, a second of back-off, then a new scan", &Rig::toHandshake,
         [](Rig& r) {
             r.act([&] { r.socket.fail(); });
             EXPECT_EQ(r.waiting(), 1000ms);
             r.advance(1000ms);
         },
         S::OPENING_SOCKET, kRescan, {}},
        {"handshake: a frame other than READY", &Rig::toHandshake,
         [](Rig& r) {
             // The worker closes the socket itself and does not need to be told that it closed: no
             // close is delivered here, and the scan still starts again after the one-second
             // back-off.
             r.act([&] { r.socket.frame({{"cmd", "DISPATCH"}, {"evt", "GUILD_CREATE"}}); });
             r.advance(1000ms);
         },
         S::OPENING_SOCKET, {"disconnect", "reset", "connect 6463"}, {}},
        {"handshake: READY may take almost ten seconds", &Rig::toHandshake, [](Rig& r) { r.advance(9000ms); },
         S::HANDSHAKE, {}, {}},
        {"handshake: no READY in ten seconds, the listener is closed and the next port tried", &Rig::toHandshake,
         [](Rig& r) {
             // The time-out asks for the disconnect, and the close that answers it moves the scan
             // on. The next port is 6464, with no reset and no back-off, because a listener that
             // stays silent is passed over and does not end the scan.
             r.advance(10000ms);
             r.act([&] { r.socket.close(); });
         },
         S::OPENING_SOCKET, {"disconnect", "connect 6464"}, {}},
        {"handshake: a silent listener that does not close either is left behind", &Rig::toHandshake,
         [](Rig& r) {
             r.advance(10000ms);
             // No close ever comes here; two seconds after the disconnect the worker moves on
             // without it, to the same next port as in the row above.
             r.advance(2000ms);
         },
         S::OPENING_SOCKET, {"disconnect", "connect 6464"}, {}},
        {"handshake: READY, the only user unavailable for a passing fault: a later try, not the dialog",
         [](Rig& r) {
             // The user is stored before the handshake, because the worker asks the store when
             // READY arrives. toAuthorization cannot be used, since this user never yields a token
             // to sign in with.
             r.tokens.holdUsers({{"r1", MemoryTokenStore::kUnavailable}});
             r.toHandshake();
         },
         [](Rig& r) {
             r.act([&] { r.socket.frame(kReadyStable); });
             // READY was accepted but the state stays HANDSHAKE: the worker keeps the connection
             // and waits one second before it asks the store again.
             EXPECT_EQ(r.waiting(), 1000ms);
         },
         S::HANDSHAKE, {}, {}},
        {"handshake: READY, one user refused and one unavailable: a later try",
         [](Rig& r) {
             // A refusal alone would lead to AUTHORIZATION NOT GRANTED. With r2 merely out of
             // reach there may still be a valid user, so the worker waits and does not bother the
             // person at the machine.
             r.tokens.holdUsers({{"r1", ""}, {"r2", MemoryTokenStore::kUnavailable}});
             r.toHandshake();
         },
         act([](Rig& r) { r.socket.frame(kReadyStable); }), S::HANDSHAKE, {}, {}},
        {"handshake: READY without a stored user", &Rig::toHandshake,
         act([](Rig& r) { r.socket.frame(kReadyStable); }), S::AUTHORIZATION_NOT_GRANTED, {}, {"UNAUTHORIZED"}},
        {"handshake: READY with a stored user",
         [](Rig& r) {
             r.tokens.holdUsers({{"r1", "a1"}});
             r.toHandshake();
         },
         act([](Rig& r) { r.socket.frame(kReadyStable); }), S::AUTHORIZATION, {authenticateFrame("a1")}, {}},
        {"handshake: READY, the first user refused, the next one tried",
         [](Rig& r) {
             // The empty token marks r1 as refused. The worker goes on to r2 within the same
             // READY, so only a2 is ever sent.
             r.tokens.holdUsers({{"r1", ""}, {"r2", "a2"}});
             r.toHandshake();
         },
         act([](Rig& r) { r.socket.frame(kReadyStable); }), S::AUTHORIZATION, {authenticateFrame("a2")}, {}},
        // AUTHORIZATION NOT GRANTED
        {"not granted: the user asks for access", &Rig::toNotGranted,
         act([](Rig& r) { r.worker->requestAccess(); }), S::AUTHORIZATION, {kAuthorizeFrame}, {}},
        {"not granted: closed", &Rig::toNotGranted, act([](Rig& r) { r.socket.close(); }), S::OPENING_SOCKET,
         kRescan, {"DISCONNECTED"}},
        {"not granted: failed", &Rig::toNotGranted, act([](Rig& r) { r.socket.fail(); }), S::OPENING_SOCKET,
         kRescan, {"DISCONNECTED"}},
        {"not granted: a frame is dropped and the keys asked again", &Rig::toNotGranted,
         act([](Rig& r) { r.socket.frame(authenticated()); }), S::AUTHORIZATION_NOT_GRANTED, {},
         {"UNAUTHORIZED"}},
        // AUTHORIZATION
        {"authorization: nothing within a second", [](Rig& r) { r.toAuthorization(); },
         [](Rig& r) { r.advance(1000ms); }, S::AUTHORIZATION, {}, {}},
        {"authorization: closed, back-off, a new scan", [](Rig& r) { r.toAuthorization(); },
         [](Rig& r) {
             r.act([&] { r.socket.close(); });
             r.advance(1000ms);
         },
         S::OPENING_SOCKET, kRescan, {}},
        {"authorization: failed, back-off, a new scan", [](Rig& r) { r.toAuthorization(); },
         [](Rig& r) {
             r.act([&] { r.socket.fail(); });
             r.advance(1000ms);
         },
         S::OPENING_SOCKET, kRescan, {}},
        {"authorization: every scope granted", [](Rig& r) { r.toAuthorization(); },
         act([](Rig& r) { r.socket.frame(authenticated()); }), S::OPERATIONAL, {},
         {R"(AUTHENTICATED {"scopes":)" + kAllScopes.dump() + R"(,"user":"42"})"}},
        {"authorization: extra scopes are fine", [](Rig& r) { r.toAuthorization(); },
         act([](Rig& r) {
             json scopes = kAllScopes;
             // The scope is added at the end, so the expected text is the usual list with
             // ,"guilds" inserted just before its closing bracket.
             scopes.push_back("guilds");
             r.socket.frame(authenticated(scopes));
         }),
         S::OPERATIONAL, {}, {R"(AUTHENTICATED {"scopes":)" + kAllScopes.dump().insert(kAllScopes.dump().size() - 1, R"(,"guilds")") + R"(,"user":"42"})"}},
        {"authorization: a scope missing closes the socket", [](Rig& r) { r.toAuthorization(); },
         act([](Rig& r) {
             json scopes = kAllScopes;
             // Removes "messages.read", the last of the six. The worker asks for a disconnect but
             // stays in AUTHORIZATION until the socket reports that it has closed.
             scopes.erase(scopes.end() - 1);
             r.socket.frame(authenticated(scopes));
         }),
         S::AUTHORIZATION, {"disconnect"}, {}},
        {"authorization: the user approved, the code is exchanged",
         [](Rig& r) {
             // The store will give the access token "fresh" for this code, so the AUTHENTICATE
             // that carries "fresh" proves that the exchange took place.
             r.tokens.codeGives("c0de", "fresh");
             r.toAskingUser();
         },
         act([](Rig& r) { r.socket.frame(r.authorizeAnswer({{"code", "c0de"}})); }), S::AUTHORIZATION,
         {authenticateFrame("fresh")}, {}},
        {"authorization: a failed exchange still authenticates, with nothing", &Rig::toAskingUser,
         act([](Rig& r) { r.socket.frame(r.authorizeAnswer({{"code", "bad"}})); }), S::AUTHORIZATION,
         {authenticateFrame("")}, {}},
        {"authorization: an AUTHORIZE answer without a code is dropped", &Rig::toAskingUser,
         act([](Rig& r) { r.socket.frame(r.authorizeAnswer({{"code", 7}})); }), S::AUTHORIZATION, {}, {}},
        {"authorization: the user takes as long as the user takes", &Rig::toAskingUser,
         [](Rig& r) { r.advance(60000ms); }, S::AUTHORIZATION, {}, {}},
        {"authorization: a code under another nonce than the question's is not exchanged",
         [](Rig& r) {
             // The store would give a token for this code. Were the exchange made, an AUTHENTICATE
             // with that token would appear among the calls, so the empty list is a real check.
             r.tokens.codeGives("theirs", "intruder");
             r.toAskingUser();
         },
         act([](Rig& r) {
             // Adding a digit gives a nonce that looks right but is never equal to the one asked
             // with: 5 becomes 50.
             r.socket.frame({{"cmd", "AUTHORIZE"}, {"data", {{"code", "theirs"}}}, {"nonce", r.authorizeNonce + "0"}});
         }),
         S::AUTHORIZATION, {}, {}},
        {"authorization: a code while signing in with a stored user is not exchanged",
         [](Rig& r) {
             r.tokens.codeGives("theirs", "intruder");
             // The worker is in AUTHORIZATION here too, but by way of a stored user: it has sent
             // AUTHENTICATE and no AUTHORIZE, so no nonce can match. The state alone is not enough
             // to accept a code.
             r.toAuthorization();
         },
         act([](Rig& r) { r.socket.frame({{"cmd", "AUTHORIZE"}, {"data", {{"code", "theirs"}}}, {"nonce", "0"}}); }),
         S::AUTHORIZATION, {}, {}},
        {"authorization: no answer to AUTHENTICATE in fifteen seconds: close, back-off, a new scan",
         [](Rig& r) { r.toAuthorization(); },
         [](Rig& r) {
             r.advance(14000ms);
             // Fourteen of the fifteen seconds have passed, so nothing may have been sent yet. The
             // look also empties the recorder, which costs the final comparison nothing because
             // the list must be empty here.
             EXPECT_TRUE(r.calls().empty()) << "closed before its time";
             r.advance(1000ms);
             // The time-out only asks for the close. The back-off begins once the socket reports
             // it, hence one more second before the new scan.
             r.act([&] { r.socket.close(); });
             r.advance(1000ms);
         },
         S::OPENING_SOCKET, {"disconnect", "reset", "connect 6463"}, {}},
        {"authorization: invalid token for one user while another is unavailable: a later try",
         [](Rig& r) { r.toAuthorization({{"r1", MemoryTokenStore::kUnavailable}, {"r2", "a2"}}); },
         act([](Rig& r) { r.socket.frame(rpcError(4009)); }), S::HANDSHAKE, {}, {}},
        {"authorization: invalid permission", [](Rig& r) { r.toAuthorization(); },
         act([](Rig& r) { r.socket.frame(rpcError(4006)); }), S::AUTHORIZATION_NOT_GRANTED, {}, {"UNAUTHORIZED"}},
        {"authorization: OAuth2 error", [](Rig& r) { r.toAuthorization(); },
         act([](Rig& r) { r.socket.frame(rpcError(5000)); }), S::AUTHORIZATION_NOT_GRANTED, {}, {"UNAUTHORIZED"}},
        {"authorization: unknown error", [](Rig& r) { r.toAuthorization(); },
         act([](Rig& r) { r.socket.frame(rpcError(1000)); }), S::AUTHORIZATION_NOT_GRANTED, {}, {"UNAUTHORIZED"}},
        {"authorization: a code outside the table counts as unknown", [](Rig& r) { r.toAuthorization(); },
         act([](Rig& r) { r.socket.frame(rpcError(4001)); }), S::AUTHORIZATION_NOT_GRANTED, {}, {"UNAUTHORIZED"}},
        {"authorization: another known error changes nothing", [](Rig& r) { r.toAuthorization(); },
         act([](Rig& r) { r.socket.frame(rpcError(4000)); }), S::AUTHORIZATION, {}, {}},
        {"authorization: an error without a message changes nothing", [](Rig& r) { r.toAuthorization(); },
         act([](Rig& r) { r.socket.frame({{"evt", "ERROR"}, {"data", {{"code", 4006}}}}); }), S::AUTHORIZATION, {},
         {}},
        {"authorization: invalid token, the next stored user",
         [](Rig& r) { r.toAuthorization({{"r1", "a1"}, {"r2", "a2"}}); },
         act([](Rig& r) { r.socket.frame(rpcError(4009)); }), S::AUTHORIZATION, {authenticateFrame("a2")}, {}},
        {"authorization: invalid token for the only user, a pause, then a second round",
         [](Rig& r) { r.toAuthorization(); },
         [](Rig& r) {
             r.act([&] { r.socket.frame(rpcError(4009)); });
             // With a single user the round ends at the first invalid token. The worker does not
             // give up at once but waits a second and asks the store for r1 again, which gives the
             // AUTHENTICATE with a1 a second time.
             EXPECT_EQ(r.clock.deadline(), r.clock.now() + 1000ms) << "the pause of the second round";
             EXPECT_TRUE(r.calls().empty());
             r.advance(1000ms);
         },
         S::AUTHORIZATION, {authenticateFrame("a1")}, {}},
        {"authorization: invalid token in the second round",
         [](Rig& r) {
             // Uses up the first round and its pause, so the next invalid token falls in the
             // second round. There is no third one: the worker then asks for authorisation.
             r.toAuthorization();
             r.act([&] { r.socket.frame(rpcError(4009)); });
             r.advance(1000ms);
             r.forget();
         },
         act([](Rig& r) { r.socket.frame(rpcError(4009)); }), S::AUTHORIZATION_NOT_GRANTED, {}, {"UNAUTHORIZED"}},
        // OPERATIONAL
        {"operational: a queued command goes out", &Rig::toOperational,
         act([](Rig& r) { r.worker->addTask({CommTask::Send, RPC::GET_VOICE_SETTINGS, nullptr, {}, {}}); }),
         S::OPERATIONAL, {R"(send {"cmd":"GET_VOICE_SETTINGS","nonce":"N"})"}, {}},
        {"operational: closed", &Rig::toOperational, act([](Rig& r) { r.socket.close(); }), S::OPENING_SOCKET,
         kRescan, {"DISCONNECTED"}},
        {"operational: failed", &Rig::toOperational, act([](Rig& r) { r.socket.fail(); }), S::OPENING_SOCKET,
         kRescan, {"DISCONNECTED"}},
        {"operational: an error answer concerns its command only", &Rig::toOperational,
         act([](Rig& r) { r.socket.frame(rpcError(4006)); }), S::OPERATIONAL, {}, {}},
        {"operational: an open is dropped", &Rig::toOperational, act([](Rig& r) { r.socket.open(); }),
         S::OPERATIONAL, {}, {}},
        {"operational: an event reaches its handlers",
         [](Rig& r) {
             // Registered before the worker starts and recorded in the same list as the worker's
             // own events, so the row can compare it like any other raised event.
             r.worker->registerEventHandler(RPC::VOICE_SETTINGS_UPDATE, 100, [&r](const json& data) {
                 r.events.add("VOICE_SETTINGS_UPDATE " + data.dump());
             });
             r.toOperational();
         },
         // Handled on the socket's thread before the frame's hand-over returns: the worker is not woken.
         [](Rig& r) {
             // Not wrapped in act, which would look for a new wait of the worker and fail, since
             // this frame starts none.
             r.socket.frame({{"cmd", "DISPATCH"}, {"evt", "VOICE_SETTINGS_UPDATE"}, {"data", {{"mute", true}}}});
         },
         S::OPERATIONAL, {}, {R"(VOICE_SETTINGS_UPDATE {"mute":true})"}},
        {"operational: an AUTHORIZE answer nobody asked for is not exchanged",
         [](Rig& r) {
             // Primed for the same reason as in the rows above: an exchange would show as a sent
             // AUTHENTICATE.
             r.tokens.codeGives("theirs", "intruder");
             r.toOperational();
         },
         act([](Rig& r) { r.socket.frame({{"cmd", "AUTHORIZE"}, {"data", {{"code", "theirs"}}}, {"nonce", "77"}}); }),
         S::OPERATIONAL, {}, {}},
    };

    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // A fresh rig for each row, so no state, stored user or back-off carries over from one to
        // the next. The checks are not fatal, so one failing row does not hide those after it.
        Rig rig;
        row.from(rig);
        row.happen(rig);
        EXPECT_EQ(rig.state(), row.state) << CommWorker::stateName(rig.state());
        EXPECT_EQ(rig.calls(), row.calls);
        EXPECT_EQ(rig.raised(), row.raised);
    }
}

TEST(CommWorkerTransitions, QuitEndsEveryWaitAndClosesTheSocket) {
    const std::vector<std::pair<const char*, std::function<void(Rig&)>>> states = {
        {"opening", &Rig::toOpening},
        {"handshake", &Rig::toHandshake},
        {"not granted", &Rig::toNotGranted},
        {"authorization", [](Rig& r) { r.toAuthorization(); }},
        {"operational", &Rig::toOperational},
    };
    for (const auto& [name, reach] : states) {
        SCOPED_TRACE(name);
        Rig rig;
        reach(rig);
        rig.worker->quit();
        // This join would hang if the quit did not wake the worker. Once it returns the thread has
        // ended, so the state and calls read below are final.
        rig.thread.join();  // no clock moves: the quit alone ends the wait
        EXPECT_EQ(rig.state(), S::INIT);
        // The quit pauses the socket and does nothing else to it, whichever state the worker was
        // in: neither a disconnect nor a reset is expected.
        EXPECT_EQ(rig.calls(), Strings{"pause"});
    }
}

// A host that leaves right after the start may quit the worker before its thread has run at all:
// the thread must still end as a loop does, or the quit's waiter waits for ever; and the worker can
// be started again.
TEST(CommWorkerTransitions, AQuitBeforeTheThreadRunsEndsIt) {
    Rig rig;
    rig.worker->quit();
    // Run on the test's own thread, so the test gets past this line only if exec() returns at
    // once. It also leaves the rig's thread unused, which is what allows start() further down.
    rig.worker->exec();  // the late thread's first step
    ASSERT_EQ(rig.state(), S::INIT) << "the worker was left in QUIT without ending";
    EXPECT_EQ(rig.calls(), Strings{"pause"});
    EXPECT_TRUE(rig.worker->awaitEndUnlessBusy());

    rig.start();
    EXPECT_EQ(rig.state(), S::OPENING_SOCKET) << "a later start runs the loop";
}

TEST(CommWorkerTransitions, AWakeUpEndsThePauseAfterAScan) {
    Rig rig;
    rig.toOpening();
    // Ten failures are one whole scan, which leaves the worker in CONNECT, in the pause before the
    // next.
    for (int i = 0; i < 10; ++i) rig.act([&] { rig.socket.fail(); });
    rig.forget();
    // A command queued meanwhile ends the five-second pause early: the scan starts again.
    rig.act([&] { rig.worker->addTask({CommTask::Send, RPC::GET_GUILDS, nullptr, {}, {}}); });
    // There is no reset in the list because the socket was already reset when the scan ended. The
    // command itself is not sent either, since the worker is not operational.
    EXPECT_EQ(rig.calls(), Strings{"connect 6463"});
    EXPECT_EQ(rig.state(), S::OPENING_SOCKET);
}

TEST(CommWorkerTransitions, AnswersFindTheirHandlersByNonce) {
    Rig rig;
    rig.toOperational();
    Recorder<std::string> answers;
    // Gives handlers that note which of the two ran and with what data. The label is copied,
    // because the handler runs long after this call has returned.
    const auto note = [&](const std::string& what) {
        return [&answers, what](const json& data) { answers.add(what + " " + data.dump()); };
    };
    rig.act([&] {
        // A task's fields are its kind, the command, the extra parts of the frame, the handler for
        // a good answer and the one for an error.
        rig.worker->addTask({CommTask::Send, RPC::GET_GUILD, {{"args", {{"guild_id", "1"}}}}, note("ok"), note("error")});
    });
    rig.act([&] {
        rig.worker->addTask({CommTask::Send, RPC::PLAY_SOUNDBOARD_SOUND, nullptr, note("ok"), note("error")});
    });
    // Taken raw, with the nonces unmasked, because each answer below has to carry the nonce of its
    // own command.
    const Strings sent = rig.socket.calls().take();
    ASSERT_EQ(sent.size(), 2u);
    const auto nonceOf = [](const std::string& call) { return json::parse(call.substr(5))["nonce"].get<std::string>(); };

    rig.act([&] { rig.socket.frame({{"cmd", "GET_GUILD"}, {"data", {{"id", "1"}}}, {"nonce", nonceOf(sent[0])}}); });
    rig.act([&] {
        rig.socket.frame({{"cmd", "PLAY_SOUNDBOARD_SOUND"},
                          {"evt", "ERROR"},
                          {"data", {{"code", 4006}, {"message", "no"}}},
                          {"nonce", nonceOf(sent[1])}});
    });
    // Answered once only: a second answer with the same nonce finds no handler.
    rig.act([&] { rig.socket.frame({{"cmd", "GET_GUILD"}, {"data", nullptr}, {"nonce", nonceOf(sent[0])}}); });
    // The handlers get the frame's data, not the whole frame. A third answer that found its
    // handler would add "ok null" here.
    EXPECT_EQ(answers.take(), (Strings{R"(ok {"id":"1"})", R"(error {"code":4006,"message":"no"})"}));
    EXPECT_EQ(rig.state(), S::OPERATIONAL);
}

// While operational with nothing queued or under way, an event frame goes to its handlers on the
// socket's thread; anything in the way sends it through the worker, behind what came before it,
// and no two handlers ever run at the same time.
TEST(CommWorkerEvents, AnEventIsHandledOnTheSocketsThreadUnlessAFrameIsUnderWay) {
    Rig rig;
    Recorder<std::string> order;
    std::thread::id eventThread;
    rig.worker->registerEventHandler(RPC::SPEAKING_START, 100, [&](const json& data) {
        eventThread = std::this_thread::get_id();
        order.add("event " + data.value("user_id", ""));
    });
    rig.toOperational();
    const json speaking = {{"cmd", "DISPATCH"}, {"evt", "SPEAKING_START"}, {"data", {{"user_id", "7"}}}};

    std::thread socketThread([&] { rig.socket.frame(speaking); });
    // The id is read before the join, because a joined std::thread no longer has one and the
    // comparison below would then fail.
    const std::thread::id socketId = socketThread.get_id();
    socketThread.join();
    EXPECT_EQ(order.take(), Strings{"event 7"});
    EXPECT_EQ(eventThread, socketId);

    // An answer whose handler is still running holds the events that follow it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    rig.act([&] {
        // This handler runs on the worker's thread and holds it until the test releases it, which
        // is what makes an answer "under way".
        rig.worker->addTask({CommTask::Send, RPC::GET_VOICE_SETTINGS, nullptr, [&](const json&) {
                                 order.add("answer start");
                                 released.wait();
                                 order.add("answer end");
                             },
                             {}});
    });
    const std::string nonce = json::parse(rig.socket.calls().take().at(0).substr(5))["nonce"].get<std::string>();
    const std::thread::id testThread = std::this_thread::get_id();
    // Sent without act: the worker is about to block inside the handler and will not settle until
    // it is released.
    rig.socket.frame({{"cmd", "GET_VOICE_SETTINGS"}, {"data", json::object()}, {"nonce", nonce}});
    ASSERT_TRUE(order.waitFor("answer start", 5s));
    rig.socket.frame({{"cmd", "DISPATCH"}, {"evt", "SPEAKING_START"}, {"data", {{"user_id", "8"}}}});
    // Looks without emptying the recorder, so the final comparison can still show the whole order.
    EXPECT_EQ(order.list(), Strings{"answer start"}) << "the event overtook the answer";
    // Inside act, so that the worker has ended the answer and handed on the waiting event before
    // the order is read.
    rig.act([&] { release.set_value(); });
    EXPECT_EQ(order.take(), (Strings{"answer start", "answer end", "event 8"}));
    // The second event was delivered from the test's thread, which played the socket here. Had it
    // been handled directly, the two ids would be equal.
    EXPECT_NE(eventThread, testThread) << "a queued event is the worker's to hand on";
    EXPECT_EQ(rig.state(), S::OPERATIONAL);
}

TEST(CommWorkerEvents, TheWorkerRunsNoHandlerWhileTheSocketsThreadDoes) {
    Rig rig;
    Recorder<std::string> order;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    rig.worker->registerEventHandler(RPC::VOICE_SETTINGS_UPDATE, 100, [&](const json&) {
        order.add("event start");
        released.wait();
        order.add("event end");
    });
    rig.toOperational();
    // Leaves a request without an answer, so that its time can run out later while the event
    // handler is still busy.
    rig.act([&] {
        rig.worker->addTask({CommTask::Send, RPC::GET_GUILDS, nullptr, {}, [&](const json&) { order.add("overdue"); }});
    });
    rig.socket.calls().take();

    // Needs a thread of its own because the handler blocks the one that delivers the frame, and
    // the test must go on to release it.
    std::thread socketThread([&] { rig.socket.frame({{"cmd", "DISPATCH"}, {"evt", "VOICE_SETTINGS_UPDATE"}}); });
    ASSERT_TRUE(order.waitFor("event start", 5s));
    // The request runs out of time meanwhile: its error handler waits for the event's to end.
    const std::size_t waits = rig.clock.waitCount();
    // A request is overdue after fifteen seconds, so sixteen are enough for the worker to want to
    // run its error handler.
    rig.clock.advance(16000ms);
    ASSERT_NE(rig.clock.waitForIdle(waits), 0u) << "the worker did not wait for the socket's handlers";
    // The worker has noticed the time-out and is waiting again, yet nothing has been added: its
    // handler is held back until the event's has ended.
    EXPECT_EQ(order.list(), Strings{"event start"});
    release.set_value();
    socketThread.join();
    // The error handler runs on the worker's thread some time after the release, and joining the
    // socket's thread says nothing about it, so the test has to wait for the entry.
    ASSERT_TRUE(order.waitFor("overdue", 5s));
    EXPECT_EQ(order.take(), (Strings{"event start", "event end", "overdue"}));
}

TEST(CommWorkerTransitions, ReadersNeverWaitForTheTokenStore) {
    // The store answers only when the test says so, as a slow token endpoint would; meanwhile
    // every reader of the connection state answers at once, and the worker can be told to quit.
    Rig rig;
    rig.tokens.holdUsers({{"r1", "a1"}});
    rig.toHandshake();
    // Closed only after the handshake has been reached, so the first request that blocks is the
    // one READY brings about.
    rig.tokens.close();
    rig.socket.frame(kReadyStable);
    // Shows that the worker is inside the store when the readers are tried. Without this wait the
    // checks below could pass before it ever got there.
    ASSERT_TRUE(rig.tokens.calls.waitFor("byIndex 0", 5s)) << "the worker never asked the store";
    const auto status = rig.worker->status();
    EXPECT_EQ(status.state, S::HANDSHAKE);
    EXPECT_TRUE(status.scopesGranted);
    rig.worker->requestAccess();  // takes the worker's mutex: it is free
    rig.worker->quit();
    EXPECT_FALSE(rig.worker->awaitEndUnlessBusy()) << "a worker inside a request is not waited for";
    rig.tokens.open();
    rig.thread.join();
    // The store does give a1 once it is open, but the worker finds the quit waiting and ends
    // without sending an AUTHENTICATE.
    EXPECT_EQ(rig.calls(), Strings{"pause"}) << "nothing is sent for a user fetched after the quit";
}

TEST(CommWorkerTransitions, StoredTokensAreRestoredOnTheWorkerBeforeAuthenticating) {
    Rig rig;
    rig.tokens.close();
    rig.worker->restoreTokens({"r1", "r2"});
    // Started by hand, since start() waits for the worker to settle and this one blocks in the
    // store first.
    rig.thread = std::thread([&] { rig.worker->exec(); });
    ASSERT_TRUE(rig.tokens.calls.waitFor("recreate r1,r2", 5s));
    EXPECT_EQ(rig.worker->status().state, S::INIT) << "the scan waits for the store";
    rig.act([&] { rig.tokens.open(); });
    rig.act([&] { rig.socket.open(); });
    rig.advance(100ms);
    rig.forget();
    rig.act([&] { rig.socket.frame(kReadyStable); });
    // Two users were restored and the first one is used. "access-r1" is the access token the store
    // gives for the restored r1.
    EXPECT_EQ(rig.calls(), Strings{authenticateFrame("access-r1")});

    // Users already in the store win over a later delivery of the host's copy.
    rig.act([&] { rig.socket.frame(authenticated()); });
    rig.act([&] { rig.worker->restoreTokens({"other"}); });
    // The later delivery was dropped whole: "other" neither replaces the two users nor joins them.
    EXPECT_EQ(rig.tokens.allTokens(), (Strings{"r1", "r2"}));
}

} // namespace

namespace {

// A peer that opens and then refuses (Discord closes with 4000 for a client id it does not know)
// is asked again after 1, 2, 4, ... seconds, at most 30; one connection that gets through resets
// the back-off. The keys hear of the loss once, not on every refusal.
TEST(CommWorkerBackoff, RefusedHandshakesAreTriedLessAndLessOften) {
    Rig rig;
    rig.tokens.holdUsers({{"r1", "a1"}});
    rig.toOpening();
    // One attempt that gets as far as the handshake and is then closed. It needs the worker in
    // OPENING SOCKET and leaves it in the back-off, so the caller must advance by that wait before
    // the next attempt.
    const auto refusal = [&] {
        rig.act([&] { rig.socket.open(); });
        rig.advance(100ms);
        rig.act([&] { rig.socket.close(); });
    };
    std::vector<long> waits;
    for (int i = 0; i < 7; ++i) {
        refusal();
        waits.push_back(static_cast<long>(rig.waiting().count()));
        rig.advance(rig.waiting());
    }
    // The wait doubles each time from one second; after 16000 the next would be 32000, which is
    // cut to the limit of 30000 and stays there.
    EXPECT_EQ(waits, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_TRUE(rig.raised().empty());
    rig.forget();

    // Through, then lost: the keys hear it, the next scan starts at once.
    rig.act([&] { rig.socket.open(); });
    rig.advance(100ms);
    rig.act([&] { rig.socket.frame(kReadyStable); });
    rig.act([&] { rig.socket.frame(authenticated()); });
    rig.forget();
    rig.act([&] { rig.socket.close(); });
    EXPECT_EQ(rig.raised(), Strings{"DISCONNECTED"});
    // No clock was moved after the close: a connection that had become operational is followed by
    // a new scan without any back-off.
    EXPECT_EQ(rig.state(), S::OPENING_SOCKET);
    refusal();
    EXPECT_EQ(rig.waiting(), 1000ms) << "the back-off starts afresh after a connection that worked";
}

// Every stored user out of reach for a passing fault (the network not up yet): the worker keeps the
// users and tries them again and again, less and less often, and never asks the user to authorise.
TEST(CommWorkerBackoff, StoredUsersOutOfReachAreTriedAgainUntilTheyAnswer) {
    Rig rig;
    rig.tokens.holdUsers({{"r1", MemoryTokenStore::kUnavailable}, {"r2", MemoryTokenStore::kUnavailable}});
    rig.toHandshake();
    rig.act([&] { rig.socket.frame(kReadyStable); });
    std::vector<long> waits;
    for (int i = 0; i < 7; ++i) {
        // Read before the clock moves, so the first entry is the wait that READY itself led to,
        // and each later one follows another failed round through both users.
        waits.push_back(static_cast<long>(rig.waiting().count()));
        rig.advance(rig.waiting());
        ASSERT_EQ(rig.state(), S::HANDSHAKE) << CommWorker::stateName(rig.state());
    }
    EXPECT_EQ(waits, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_TRUE(rig.raised().empty()) << "nobody was told to authorise";
    // Neither a disconnect nor a new connect: all the rounds use the one connection that has
    // already said READY.
    EXPECT_TRUE(rig.calls().empty());
    EXPECT_EQ(rig.tokens.allTokens(), (Strings{"r1", "r2"}));

    // Replaces what the store holds while the worker is waiting. r1 is still out of reach, so the
    // next round has to pass over it and sign in with r2, with no new READY needed.
    rig.tokens.holdUsers({{"r1", MemoryTokenStore::kUnavailable}, {"r2", "a2"}});
    rig.advance(rig.waiting());
    EXPECT_EQ(rig.calls(), Strings{authenticateFrame("a2")});
    rig.act([&] { rig.socket.frame(authenticated()); });
    EXPECT_EQ(rig.state(), S::OPERATIONAL);
}

// An AUTHENTICATE answer Discord would not send is no verdict on the user's grant: the worker
// connects again and signs in with the stored user. Only a readable answer that lacks a scope
// sends the user to the authorisation dialog.
TEST(CommWorkerAuthentication, AnUnreadableAnswerIsAFailedAttemptNotARefusal) {
    const json user = {{"id", "42"}};
    // Each entry breaks one thing about the answer and leaves the rest as it should be where it
    // can, so a failure points to a single check.
    const std::vector<std::pair<const char*, json>> unreadable = {
        {"no scopes", {{"user", user}}},
        {"scopes not a list", {{"scopes", "identify rpc"}, {"user", user}}},
        {"a scope not a string", {{"scopes", {"identify", 7}}, {"user", user}}},
        {"data not an object", json::array()},
        {"no user", {{"scopes", kAllScopes}}},
        {"a user without an id", {{"scopes", kAllScopes}, {"user", {{"id", 42}}}}},
    };
    // Takes the worker from its disconnect through the back-off and a new handshake. The calls are
    // forgotten just before READY, so what remains is only what the worker does about the stored
    // user.
    const auto reconnect = [](Rig& rig) {
        rig.act([&] { rig.socket.close(); });
        rig.advance(rig.waiting());
        rig.act([&] { rig.socket.open(); });
        rig.advance(100ms);
        rig.forget();
        rig.act([&] { rig.socket.frame(kReadyStable); });
    };
    for (const auto& [name, data] : unreadable) {
        SCOPED_TRACE(name);
        Rig rig;
        rig.toAuthorization();
        // The init-capture is needed because C++17 does not let a lambda capture a structured
        // binding by its name alone.
        rig.act([&, &data = data] { rig.socket.frame({{"cmd", "AUTHENTICATE"}, {"data", data}, {"nonce", "1"}}); });
        EXPECT_EQ(rig.calls(), Strings{"disconnect"});
        // This flag separates the two outcomes: still true, the stored user is tried again after
        // the new READY; false, as in the block below, the user has to authorise anew.
        EXPECT_TRUE(rig.worker->status().scopesGranted);
        reconnect(rig);
        EXPECT_EQ(rig.calls(), Strings{authenticateFrame("a1")});
        EXPECT_EQ(rig.state(), S::AUTHORIZATION);
    }
    {
        SCOPED_TRACE("a scope missing");
        Rig rig;
        rig.toAuthorization();
        rig.act([&] { rig.socket.frame(authenticated({"identify", "rpc"})); });
        EXPECT_FALSE(rig.worker->status().scopesGranted);
        reconnect(rig);
        // The store still holds r1 with a token, but the missing scope is remembered across the
        // connections, so no AUTHENTICATE is sent.
        EXPECT_TRUE(rig.calls().empty());
        EXPECT_EQ(rig.state(), S::AUTHORIZATION_NOT_GRANTED);
    }
}

// A command whose answer never comes ends anyway: its error handler runs (its key shows the
// alert) when Discord goes away and when the answer is overdue, and it leaves the table, so a late
// answer finds nobody.
TEST(CommWorkerRequests, UnansweredRequestsFailOnDisconnectAndWhenOverdue) {
    Rig rig;
    rig.toOperational();
    Recorder<std::string> answers;
    // Sends a command and returns its nonce. The name is copied into the handlers, which run after
    // this call has ended; a "code" of 0 in the notes would mean that the error carried none.
    const auto request = [&](const std::string& name) {
        rig.act([&] {
            rig.worker->addTask({CommTask::Send, RPC::GET_GUILDS, nullptr,
                                 [&answers, name](const json&) { answers.add(name + " ok"); },
                                 [&answers, name](const json& error) {
                                     answers.add(name + " error " + std::to_string(error.value("code", 0)));
                                 }});
        });
        return json::parse(rig.socket.calls().take().at(0).substr(5))["nonce"].get<std::string>();
    };

    // Moves the clock without anything to happen (the worker goes on waiting in the same wait).
    const auto quietly = [&](std::chrono::milliseconds by) { rig.clock.advance(by); };
    const std::string first = request("first");
    quietly(10000ms);
    request("second");
    // The first request is now 14999 ms old and the second 4999 ms. One more millisecond makes the
    // first overdue at 15000, while the second has ten seconds left.
    quietly(4999ms);
    EXPECT_TRUE(answers.take().empty()) << "failed before its time";
    rig.advance(1ms);
    EXPECT_EQ(answers.take(), Strings{"first error 1000"});
    rig.act([&] { rig.socket.frame({{"cmd", "GET_GUILDS"}, {"data", nullptr}, {"nonce", first}}); });
    EXPECT_TRUE(answers.take().empty()) << "a late answer found its handler";

    rig.act([&] { rig.socket.close(); });
    // The loss of the connection ends the second request before its time, with the same code 1000
    // as an overdue one. Its handler has run by the time the new scan is under way.
    EXPECT_EQ(answers.take(), Strings{"second error 1000"});
    EXPECT_EQ(rig.state(), S::OPENING_SOCKET);
}

} // namespace

namespace {

// With Discord closed the worker scans the ports every few seconds for as long as it runs; the
// host's log hears of the scan once, not of every port of every scan.
TEST(CommWorkerLog, AStateIsLoggedWhenItChangesNotOnEveryScan) {
    Recorder<std::string> lines;
    // Registered before the rig exists, because INIT is the first line expected.
    LoggerPublic.registerLoggingFunction([&lines](std::string line) { lines.add(std::move(line)); });
    {
        // The inner block ends the rig, and with it the worker's thread, before the recorded lines
        // are read and the logging function is put back.
        Rig rig;
        rig.toOpening();
        for (int scan = 0; scan < 3; ++scan) {
            // Ten refusals end a scan and the five seconds after them start the next. Each round
            // thus passes through CONNECT and OPENING SOCKET again, which must add no lines.
            for (int port = 0; port < 10; ++port) rig.act([&] { rig.socket.fail(); });
            rig.advance(5000ms);
        }
        EXPECT_EQ(rig.state(), S::OPENING_SOCKET);
        rig.act([&] { rig.socket.open(); });
        rig.advance(100ms);
        rig.act([&] { rig.socket.frame(kReadyStable); });
        rig.act([&] { rig.socket.close(); });
    }
    // The logger outlives this test while the function above refers to a local recorder, so the
    // default is put back before the recorder goes.
    LoggerPublic.registerLoggingFunction(&Log::defaultLogFunction);
    Strings states;
    // Lines read "<prefix> - <state>"; other lines (none expected here) are shown by the comparison.
    for (std::string line : lines.take()) {
        while (!line.empty() && line.back() == '\n') line.pop_back();
        // The last dash is searched for, so a prefix that contains one itself does no harm. The
        // three characters skipped are the separator.
        const auto dash = line.rfind(" - ");
        states.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
    }
    // The three scans leave a single CONNECT and OPENING SOCKET. The same states are logged a
    // second time after AUTHORIZATION NOT GRANTED, because by then a connection had got through
    // and was lost.
    EXPECT_EQ(states, (Strings{"INIT", "NO CONNECTION", "CONNECT", "OPENING SOCKET", "HANDSHAKE",
                               "AUTHORIZATION NOT GRANTED", "NO CONNECTION", "CONNECT", "OPENING SOCKET"}));
}

} // namespace
