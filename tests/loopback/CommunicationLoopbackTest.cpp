// The communication worker and its real socket against the fake Discord client and the fake web
// API, on loopback ports of the system's choosing.
#include "rpc/Communication.h"

#include "FakeDiscord.h"
#include "support/LoopbackPorts.h"
#include "support/Recorder.h"
#include "support/TestWebApi.h"
#include "auth/AuthManager.h"
#include "rpc/WebsocketClient.h"
#include "support/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Everything the worker tells the outside: log lines and its own connection events, each kept by
// the tests' one recorder.
class WorkerRecord {
public:
    // Both sinks end here, and the flag alone decides which recorder takes the line. Keeping them
    // apart lets states() return the public lines without diagnostics mixed in.
    void line(bool publicLog, std::string text) { (publicLog ? publicLines : diagnostics).add(std::move(text)); }
    void event(RPC::Event event, json payload) {
        events.add({event, std::move(payload)});
    }
    std::size_t count(RPC::Event event) { return payloads(event).size(); }
    // Filters a copy of the record, so the result keeps the order in which the events were raised
    // and does not change when more arrive.
    std::vector<json> payloads(RPC::Event event) {
        std::vector<json> out;
        for (const auto& [raised, payload] : events.list())
            if (raised == event) out.push_back(payload);
        return out;
    }
    std::vector<std::string> states() { return publicLines.list(); }
    // Public lines come first and diagnostics after them, so the order between the two is lost.
    // That is enough for searching and for failure messages.
    std::string everything() {
        std::string all;
        for (const auto& l : publicLines.list()) all += l;
        for (const auto& l : diagnostics.list()) all += l;
        return all;
    }
    // Waits for the n-th public line with this state name, counted from the start.
    bool waitForState(const std::string& name, std::size_t nth = 1, std::chrono::milliseconds deadline = 10s) {
        // Compared as a whole line, newline included, so waiting for "AUTHORIZATION" is not
        // satisfied by "AUTHORIZATION NOT GRANTED".
        const std::string wanted = "Discord: Info - " + name + "\n";
        return publicLines.waitUntil(
            [&](const std::vector<std::string>& lines) {
                // Counts from the start of the test, so a state that has already passed satisfies
                // the wait at once. To wait for a new visit, the caller must pass a higher nth.
                return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), wanted)) >= nth;
            },
            deadline);
    }
    bool waitForEvent(RPC::Event event, std::size_t count, std::chrono::milliseconds deadline = 10s) {
        return events.waitUntil(
            [&](const std::vector<Raised>& all) {
                // Counts from the start as well, so the caller passes the total expected so far
                // and not the number of new events.
                return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Raised& r) {
                           return r.first == event;
                       })) >= count;
            },
            deadline);
    }
    // For state the test keeps itself: notify() after each change, waitFor() until it holds.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 10s) {
        // The list itself is ignored. The recorder only serves to wake the waiting thread so that
        // it evaluates the condition again.
        return nudges.waitUntil([&](const std::vector<int>&) { return condition(); }, deadline);
    }
    // The value means nothing; adding an entry is what wakes waitFor().
    void notify() { nudges.add(0); }

private:
    using Raised = std::pair<RPC::Event, json>;
    Recorder<std::string> publicLines;
    Recorder<std::string> diagnostics;
    Recorder<Raised> events;
    Recorder<int> nudges;
};

// Wires one worker to a fake Discord client and a fake OAuth server. The token store is a
// process-wide instance, so SetUp has to empty it and TearDown has to detach from it.
class CommunicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger.registerLoggingFunction([this](std::string line) { record.line(false, std::move(line)); });
        LoggerPublic.registerLoggingFunction([this](std::string line) { record.line(true, std::move(line)); });
        oauth.addUser("42", "alice");
        oauth.addUser("77", "bob");
        oauth.addUser("99", "cid");
        // The callback is removed before the store is emptied and set afterwards. Otherwise the
        // clean-up of an earlier test's users would appear as the first entry in `stored`.
        AuthManager::instance()->setStoreCallback({});
        AuthManager::instance()->recreateAuthData({});
        AuthManager::instance()->setStoreCallback([this](std::vector<std::string> tokens) {
            // Reports may come from the worker's thread while the test reads `stored`, so both
            // sides take this lock.
            std::lock_guard<std::mutex> guard(storedLock);
            stored.push_back(std::move(tokens));
        });
        // Registered before any test calls start(), so the events of the first connection are
        // recorded too.
        for (const auto event : {RPC::AUTHENTICATED, RPC::DISCONNECTED, RPC::UNAUTHORIZED})
            comm.registerEventHandler(event, [this, event](const json& payload) { record.event(event, payload); });
        // A fatal failure in SetUp makes the framework skip the test body, though TearDown still
        // runs.
        ASSERT_NE(firstPort, 0) << "no free ports for the fake Discord";
        ASSERT_EQ(discord.start(firstPort), firstPort);
    }
    void TearDown() override {
        // The worker stops before the fake, so closing the fake is not seen as a lost connection
        // and no further lines arrive while the log is searched.
        comm.stop();
        discord.stop();
        // The store outlives this fixture and its callback captures `this`, so it must be cleared
        // here.
        AuthManager::instance()->setStoreCallback({});
        const std::string logged = record.everything();
        for (const auto& credential : credentialsOf(oauth))
            EXPECT_EQ(logged.find(credential), std::string::npos) << credential << " was logged";
    }

    // Puts users in the store as a host would at start-up. Call it before start(), so that the
    // worker finds them on its first connection. The tokens get rotated on the way, so those
    // issued here are not the ones stored.
    void storeUsers(const std::vector<std::string>& ids) {
        std::vector<std::string> tokens;
        for (const auto& id : ids) tokens.push_back(oauth.issueRefreshToken(id, FakeOAuth::pluginScopes()));
        AuthManager::instance()->recreateAuthData(tokens);
    }
    // Returns a copy made under the lock, or an empty list when nothing has been reported yet.
    std::vector<std::string> lastStored() {
        std::lock_guard<std::mutex> guard(storedLock);
        return stored.empty() ? std::vector<std::string>() : stored.back();
    }
    // Selects by connection and command, in order of arrival. Sessions are numbered from 1, and a
    // frame without "cmd" matches no command name.
    std::vector<FakeDiscord::Frame> framesOf(int session, const std::string& cmd) {
        std::vector<FakeDiscord::Frame> found;
        for (const auto& frame : discord.frames())
            if (frame.session == session && frame.json.value("cmd", "") == cmd) found.push_back(frame);
        return found;
    }
    // Traces the access token inside an AUTHENTICATE frame back to its owner, which shows which
    // stored user the worker tried.
    std::string userOf(const json& authenticate) {
        const auto grant = oauth.accessGrant(authenticate["args"]["access_token"].get<std::string>());
        return grant ? grant->userId : "";
    }
    void startOperational() {
        comm.start();
        ASSERT_TRUE(record.waitForState("OPERATIONAL")) << record.everything();
    }

    FakeWebApi& web = testWebApi();
    FakeOAuth oauth{web};
    FakeDiscord discord{oauth, [] {
                            FakeDiscord::Options options;
                            // Discord accepts a token only from the user who is logged in, so this
                            // decides which stored user can authenticate.
                            options.loggedInUser = "42";
                            return options;
                        }()};
    // Declared before `comm` and so destroyed after it, because the worker's handlers and log
    // lines write into it.
    WorkerRecord record;
    // Declared before `comm`, so it runs after the socket thread is gone: a sink must not be
    // replaced while another thread may log through it.
    struct SinkRestorer {
        ~SinkRestorer() {
            Logger.registerLoggingFunction(&Log::defaultLogFunction);
            LoggerPublic.registerLoggingFunction(&Log::defaultLogFunction);
        }
    } sinkRestorer;
    // The ten ports the worker scans, the fake Discord on the first of them.
    const int firstPort = freePortRange(10);
    // Needs firstPort, which is initialised above because members are built in order of
    // declaration. The range is inclusive: the first port plus nine makes ten.
    Communication comm{[this] {
        WorkerSetup setup;
        setup.transport = socketOnPorts(firstPort, firstPort + 9);
        return setup;
    }()};
    // These two are destroyed before `comm`, which works because TearDown has already stopped the
    // worker and detached the callback.
    std::mutex storedLock;
    std::vector<std::vector<std::string>> stored;
};

// The order matters, since the tests compare it with the request as sent. "messages.read" has to
// stay last, because one test removes it with pop_back().
const std::vector<std::string> kScopes = {"identify", "rpc.voice.read", "rpc.voice.write",
                                          "rpc", "rpc.notifications.read", "messages.read"};

TEST_F(CommunicationTest, FreshInstallWaitsForTheUserThenAuthorises) {
    comm.start();
    ASSERT_TRUE(record.waitForState("AUTHORIZATION NOT GRANTED")) << record.everything();
    // The full list of public lines up to this point, so an additional or repeated state fails the
    // comparison as well.
    const std::vector<std::string> expected = {
        "Discord: Info - INIT\n", "Discord: Info - NO CONNECTION\n", "Discord: Info - CONNECT\n",
        "Discord: Info - OPENING SOCKET\n", "Discord: Info - HANDSHAKE\n",
        "Discord: Info - AUTHORIZATION NOT GRANTED\n"};
    EXPECT_EQ(record.states(), expected);
    EXPECT_TRUE(record.waitForEvent(RPC::UNAUTHORIZED, 1));
    EXPECT_FALSE(comm.isAccessGranted());
    EXPECT_FALSE(comm.isOperational());
    EXPECT_EQ(comm.getClientType(), ClientType::Unknown);

    // sessions() is indexed from 0 while session ids start at 1, so this is the connection that
    // framesOf(1, ...) refers to.
    const auto session = discord.sessions().at(0);
    EXPECT_EQ(session.resource, "/?v=1&client_id=" + oauth.options().clientId + "&encoding=json");
    EXPECT_EQ(session.origin, "http://127.0.0.1");
    EXPECT_TRUE(framesOf(1, "AUTHENTICATE").empty()) << "no stored user, nothing to authenticate with";

    comm.requestAccess();
    // The pattern names only the keys of interest. The frame found may carry others, such as its
    // nonce.
    const auto authorize = discord.waitFor(json{{"cmd", "AUTHORIZE"}}, 5s);
    ASSERT_TRUE(authorize) << authorize.report;
    EXPECT_EQ(authorize.frame.json["args"], json({{"client_id", oauth.options().clientId}, {"scopes", kScopes}}));
    // Three top-level keys exactly, so an extra one, even a null "evt", would fail here.
    EXPECT_EQ(authorize.frame.json.size(), 3u) << authorize.frame.text;

    ASSERT_TRUE(record.waitForState("OPERATIONAL")) << record.everything();
    EXPECT_TRUE(comm.isOperational());
    EXPECT_TRUE(comm.isAccessGranted());
    // Known only while connected: it was Unknown before access was granted.
    EXPECT_EQ(comm.getClientType(), ClientType::Stable);
    const auto authenticated = record.payloads(RPC::AUTHENTICATED);
    ASSERT_EQ(authenticated.size(), 1u);
    EXPECT_EQ(authenticated[0]["user"], "42");
    EXPECT_EQ(authenticated[0]["scopes"], json(kScopes));
    const auto authenticate = framesOf(1, "AUTHENTICATE");
    ASSERT_EQ(authenticate.size(), 1u);
    EXPECT_EQ(userOf(authenticate[0].json), "42");
    // The approval went through the store, so the host was given the one refresh token that works.
    EXPECT_EQ(lastStored(), oauth.liveRefreshTokens());
    EXPECT_EQ(lastStored().size(), 1u);
}

TEST_F(CommunicationTest, CommandsWaitForTheConnectionAndKeepTheirOrder) {
    storeUsers({"42"});
    discord.onCommand("GET_VOICE_SETTINGS", [](const auto&, const json&) {
        return FakeDiscord::Reply::ok({{"mute", false}});
    });
    discord.onCommand("GET_GUILD", [](const auto&, const json& args) {
        return FakeDiscord::Reply::error(4003, "Invalid guild id: " + args["guild_id"].get<std::string>());
    });
    std::mutex lock;
    std::vector<std::string> calls;
    // Builds a callback that records its label and the data it received. `what` is captured by
    // value because the inner lambda outlives this call, while the lock and the list stay in the
    // test's scope.
    const auto note = [&](std::string what) {
        return [&, what](json data) {
            {
                std::lock_guard<std::mutex> guard(lock);
                calls.push_back(what + " " + data.dump());
            }
            record.notify();  // not under `lock`: the waiting side takes the two the other way round
        };
    };
    // All three are sent before start(), so they have to wait in the worker until the session is
    // authenticated.
    comm.send(RPC::GET_VOICE_SETTINGS, nullptr, note("settings ok"), note("settings error"));
    comm.send(RPC::GET_GUILD, {{"args", {{"guild_id", "1"}}}}, note("guild ok"), note("guild error"));
    comm.send(RPC::SUBSCRIBE, RPC::subscriptionPayload(RPC::VOICE_SETTINGS_UPDATE, ""));

    startOperational();
    EXPECT_TRUE(framesOf(1, "AUTHORIZE").empty()) << "a stored user authenticates silently";
    // Only two of the three commands have callbacks. The subscription is awaited at the fake below
    // instead.
    ASSERT_TRUE(record.waitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return calls.size() >= 2;
    })) << record.everything();
    const auto subscribed = discord.waitFor(json{{"cmd", "SUBSCRIBE"}}, 5s);
    ASSERT_TRUE(subscribed) << subscribed.report;

    std::vector<std::string> order;
    std::vector<long> nonces;
    for (const auto& frame : discord.frames()) {
        order.push_back(frame.json.value("cmd", ""));
        nonces.push_back(std::stol(frame.json.value("nonce", "-1")));
    }
    // AUTHENTICATE was created last but goes out first. The waiting commands follow in the order
    // in which they were sent.
    EXPECT_EQ(order, (std::vector<std::string>{"AUTHENTICATE", "GET_VOICE_SETTINGS", "GET_GUILD", "SUBSCRIBE"}));
    // Ascending order here and no equal neighbours in the next check together mean strictly
    // increasing nonces.
    EXPECT_TRUE(std::is_sorted(nonces.begin(), nonces.end()));
    EXPECT_EQ(std::adjacent_find(nonces.begin(), nonces.end()), nonces.end()) << "a nonce was reused";
    // Compares the raw text. The JSON library sorts object keys, which gives args, cmd, evt,
    // nonce, and the nonce is sent as a string.
    EXPECT_EQ(subscribed.frame.text,
              R"({"args":null,"cmd":"SUBSCRIBE","evt":"VOICE_SETTINGS_UPDATE","nonce":")" +
                  std::to_string(nonces.back()) + R"("})");
    {
        std::lock_guard<std::mutex> guard(lock);
        // Each answer reached its own request: the success went to the first handler and the error
        // to the second, with code and message intact.
        EXPECT_EQ(calls, (std::vector<std::string>{R"(settings ok {"mute":false})",
                                                   R"(guild error {"code":4003,"message":"Invalid guild id: 1"})"}));
    }
    EXPECT_TRUE(comm.isOperational()) << "an invalid guild concerns that request only";
}

TEST_F(CommunicationTest, EventsReachEveryHandlerOfTheirEvent) {
    storeUsers({"42"});
    // These two events cannot be subscribed to from outside. The refusal is the pair of NONE and
    // -1, not an exception.
    EXPECT_EQ(comm.registerEventHandler(RPC::READY, [](json) {}), std::make_pair(RPC::NONE, -1));
    EXPECT_EQ(comm.registerEventHandler(RPC::ERROR, [](json) {}), std::make_pair(RPC::NONE, -1));
    std::mutex lock;
    std::vector<std::string> seen;
    const auto first = comm.registerEventHandler(RPC::VOICE_SETTINGS_UPDATE, [&](json data) {
        {
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back("first " + data.dump());
        }
        record.notify();
    });
    const auto second = comm.registerEventHandler(RPC::VOICE_SETTINGS_UPDATE, [&](json data) {
        {
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back("second " + data.dump());
        }
        record.notify();
    });
    // Two handlers of one event need different ids, or unregistering the second could remove the
    // first.
    EXPECT_NE(first.second, second.second);
    comm.send(RPC::SUBSCRIBE, RPC::subscriptionPayload(RPC::VOICE_SETTINGS_UPDATE, ""));
    startOperational();
    // Waits until the fake has seen the subscription, so a session is certain to exist when the
    // events are sent.
    ASSERT_TRUE(discord.waitFor(json{{"cmd", "SUBSCRIBE"}}, 5s));
    const auto seenCount = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return seen.size();
    };

    discord.dispatch("VOICE_SETTINGS_UPDATE", {{"mute", true}});
    // One event and two handlers give two entries.
    ASSERT_TRUE(record.waitFor([&] { return seenCount() >= 2; }));
    // Not JSON at all: dropped. An unknown nonce on an event: still dispatched.
    discord.sendRaw("this is not json");
    discord.sendRaw(R"({"cmd":"DISPATCH","data":{"mute":false},"evt":"VOICE_SETTINGS_UPDATE","nonce":"98765"})");
    // Four entries after two valid events: the broken text added none, and the connection outlived
    // it.
    ASSERT_TRUE(record.waitFor([&] { return seenCount() >= 4; }));
    // A lone surrogate costs one character, not the frame; a valid pair survives the repair.
    comm.unregisterEventHandler(second);
    discord.sendRaw(R"({"cmd":"DISPATCH","data":{"name":"x\ud83dy","smile":"\ud83d\ude00"},"evt":"VOICE_SETTINGS_UPDATE","nonce":null})");
    // Only the first handler is left, so the third event adds one entry, from 4 to 5.
    ASSERT_TRUE(record.waitFor([&] { return seenCount() >= 5; }));
    std::lock_guard<std::mutex> guard(lock);
    // The first four are sorted because the order among handlers is not part of what is tested.
    std::vector<std::string> sorted(seen.begin(), seen.begin() + 4);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{R"(first {"mute":false})", R"(first {"mute":true})",
                                                R"(second {"mute":false})", R"(second {"mute":true})"}));
    // The unpaired surrogate between x and y became the single character 0. The complete pair is
    // decoded to one emoji, written here as its four UTF-8 bytes.
    EXPECT_EQ(seen[4], "first {\"name\":\"x0y\",\"smile\":\"\xF0\x9F\x98\x80\"}");
    // A sixth entry would mean that the unregistered handler was still called.
    EXPECT_EQ(seen.size(), 5u);
}

TEST_F(CommunicationTest, ErrorsOfOneCommandLeaveTheSessionAlone) {
    storeUsers({"42"});
    discord.onCommand("PLAY_SOUNDBOARD_SOUND", [](const auto&, const json&) {
        return FakeDiscord::Reply::error(4018, "Invalid Sound.");
    });
    discord.onCommand("SELECT_VOICE_CHANNEL", [](const auto&, const json&) {
        return FakeDiscord::Reply::error(4006, "Connect permission required to join channel");
    });
    // An empty braced value is JSON null, which is why the success below is recorded as "settings
    // ok null".
    discord.onCommand("GET_VOICE_SETTINGS", [](const auto&, const json&) { return FakeDiscord::Reply::ok({}); });
    std::mutex lock;
    std::vector<std::string> calls;
    const auto note = [&](std::string what) {
        return [&, what](json data) {
            {
                std::lock_guard<std::mutex> guard(lock);
                // Errors are objects and are reduced to their message. Other data, such as null,
                // is written out as JSON.
                calls.push_back(what + " " + (data.is_object() ? data.value("message", "") : data.dump()));
            }
            record.notify();
        };
    };
    startOperational();
    comm.send(RPC::PLAY_SOUNDBOARD_SOUND, {{"args", {{"guild_id", "DEFAULT"}, {"sound_id", "1"}}}},
              note("sound ok"), note("sound error"));
    comm.send(RPC::SELECT_VOICE_CHANNEL, {{"args", {{"channel_id", "900"}, {"force", true}}}}, note("select ok"),
              note("select error"));
    // The error callback is left empty. The request succeeds, so only the first one is used.
    comm.send(RPC::GET_VOICE_SETTINGS, nullptr, note("settings ok"), {});
    ASSERT_TRUE(record.waitFor([&] {
        std::lock_guard<std::mutex> guard(lock);
        return calls.size() >= 3;
    })) << record.everything();
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(calls, (std::vector<std::string>{"sound error Invalid Sound.",
                                                   "select error Connect permission required to join channel",
                                                   "settings ok null"}));
    }
    EXPECT_TRUE(comm.isOperational());
    // Errors 4018 and 4006 belong to their requests and must not be taken for a loss of
    // authorisation.
    EXPECT_EQ(record.count(RPC::UNAUTHORIZED), 0u);
    const std::string logged = record.everything();
    EXPECT_EQ(logged.find("Discord: Warn - Invalid Sound."), std::string::npos)
        << "soundboard errors only reach their request";
    // The other error does reach the log as a warning, which shows that the check above concerns
    // soundboard errors and not error logging as a whole.
    EXPECT_NE(logged.find("Discord: Warn - Connect permission required to join channel"), std::string::npos);
}

TEST_F(CommunicationTest, RecoversWhenDiscordComesBackAndSendsWhatWaited) {
    storeUsers({"42"});
    discord.onCommand("SET_VOICE_SETTINGS", [](const auto&, const json& args) { return FakeDiscord::Reply::ok(args); });
    startOperational();
    // The later waits build on this count: 2 after the revoked token and 3 after the crash.
    ASSERT_EQ(record.count(RPC::DISCONNECTED), 1u) << "raised once on the way to the first connection";

    // Discord revokes the token: closed, found again, authenticated again with the stored user.
    discord.closeAll(4003, "Token revoked");
    ASSERT_TRUE(record.waitForEvent(RPC::DISCONNECTED, 2));
    ASSERT_TRUE(record.waitForState("OPERATIONAL", 2)) << record.everything();

    // Discord crashes: no close frame.
    discord.stop();
    ASSERT_TRUE(record.waitForEvent(RPC::DISCONNECTED, 3));
    EXPECT_FALSE(comm.isOperational());
    EXPECT_EQ(comm.getClientType(), ClientType::Unknown);
    // Sent with no connection open, so both have to be kept. The different values make their order
    // visible later.
    comm.send(RPC::SET_VOICE_SETTINGS, {{"args", {{"mute", true}}}});
    comm.send(RPC::SET_VOICE_SETTINGS, {{"args", {{"mute", false}}}});

    // It comes back on another port, as a second client of the same machine would.
    ASSERT_EQ(discord.start(firstPort + 3), firstPort + 3);
    ASSERT_TRUE(record.waitForState("OPERATIONAL", 3, 20s)) << record.everything();
    // Waits for the later of the two commands. Once it has arrived, the earlier one must be in the
    // list too if the order was kept.
    ASSERT_TRUE(discord.waitFor(json{{"cmd", "SET_VOICE_SETTINGS"}, {"args", {{"mute", false}}}}, 5s));
    // Only frames of the newest connection count, as the two before it carried AUTHENTICATE frames
    // of their own.
    const int last = discord.sessions().back().id;
    // Holds the arguments for SET_VOICE_SETTINGS and the bare command name for the rest, so one
    // comparison covers order, content and repeats.
    std::vector<json> sent;
    for (const auto& frame : discord.frames())
        if (frame.session == last) sent.push_back(frame.json["cmd"].get<std::string>() == "SET_VOICE_SETTINGS"
                                                      ? frame.json["args"]
                                                      : frame.json["cmd"]);
    // Authentication first, then each waiting command once, in the order of sending.
    EXPECT_EQ(sent, (std::vector<json>{"AUTHENTICATE", {{"mute", true}}, {{"mute", false}}}));
    EXPECT_EQ(record.count(RPC::DISCONNECTED), 3u) << "once per lost connection";
    EXPECT_EQ(record.count(RPC::AUTHENTICATED), 3u);
    EXPECT_EQ(discord.sessions().back().resource.find("/?v=1"), 0u);
}

TEST_F(CommunicationTest, MissingScopesCloseAndWaitForTheUser) {
    // A copy, because the shared list is const and the other tests need it complete.
    auto fewer = kScopes;
    fewer.pop_back();  // no "messages.read"
    // Approval itself succeeds. The gap shows only in the answer to AUTHENTICATE, which lists the
    // scopes granted.
    discord.setGrantedScopes(fewer);
    comm.start();
    ASSERT_TRUE(record.waitForState("AUTHORIZATION NOT GRANTED"));
    comm.requestAccess();
    // The answer lacks a scope: the plug-in closes, reconnects, and asks the user again without
    // trying the stored token on the new connection.
    ASSERT_TRUE(record.waitForState("AUTHORIZATION NOT GRANTED", 2)) << record.everything();
    // The second session shows that the worker did reconnect and is not still waiting on the
    // first.
    ASSERT_TRUE(discord.waitForSessions(2, 5s));
    const auto sessions = discord.sessions();
    EXPECT_EQ(sessions[0].closeCode, 0) << "the plug-in closed, not Discord";
    EXPECT_FALSE(sessions[0].open);
    EXPECT_EQ(framesOf(1, "AUTHENTICATE").size(), 1u);
    // A stored token would be tried silently on a new connection. Here that would end in the same
    // gap, and the worker would close and reconnect again and again.
    EXPECT_TRUE(framesOf(2, "AUTHENTICATE").empty());
    EXPECT_EQ(record.count(RPC::AUTHENTICATED), 0u);
    EXPECT_FALSE(comm.isAccessGranted());
    EXPECT_EQ(AuthManager::instance()->allTokens().size(), 1u) << "the user is stored all the same";

    // With no list set, the fake grants what is asked for again.
    discord.setGrantedScopes(std::nullopt);
    comm.requestAccess();
    ASSERT_TRUE(record.waitForState("OPERATIONAL")) << record.everything();
    // The second approval uses the connection that is already open, so no third session is needed.
    EXPECT_EQ(framesOf(2, "AUTHORIZE").size(), 1u);
}

TEST_F(CommunicationTest, RefusalLeavesAccessNotGranted) {
    // The fake answers the request as if the user had pressed cancel.
    discord.setAuthorizeMode(FakeDiscord::AuthorizeMode::Cancel);
    comm.start();
    ASSERT_TRUE(record.waitForState("AUTHORIZATION NOT GRANTED"));
    comm.requestAccess();
    // The first visit was the wait for the user, the second follows the refusal. Waiting for the
    // first again would return at once.
    ASSERT_TRUE(record.waitForState("AUTHORIZATION NOT GRANTED", 2)) << record.everything();
    ASSERT_TRUE(record.waitForEvent(RPC::UNAUTHORIZED, 2));
    EXPECT_FALSE(comm.isAccessGranted());
    EXPECT_NE(record.everything().find("Discord: Warn - OAuth2 Error: access_denied"), std::string::npos);

    // A user who does not answer leaves the request open; asking again changes nothing.
    discord.setAuthorizeMode(FakeDiscord::AuthorizeMode::Ignore);
    comm.requestAccess();
    // Finds the request that was cancelled earlier, since the search begins with the oldest frame.
    // It only supplies the index from which to look for the new one.
    const auto first = discord.waitFor(json{{"cmd", "AUTHORIZE"}}, 5s);
    ASSERT_TRUE(first) << first.report;
    const auto second = discord.waitFor(json{{"cmd", "AUTHORIZE"}}, 5s, first.index + 1);
    ASSERT_TRUE(second) << second.report;
    // The second visit to this state: the first belonged to the cancelled request.
    ASSERT_TRUE(record.waitForState("AUTHORIZATION", 2)) << record.everything();
    comm.requestAccess();
    EXPECT_TRUE(comm.isAccessGranted()) << "waiting for the user's decision";
    EXPECT_FALSE(comm.isOperational());
    // This wait is meant to run out. It starts after the open request, and 300 ms is the time in
    // which a wrongly repeated frame would have to show up.
    EXPECT_FALSE(discord.waitFor(json{{"cmd", "AUTHORIZE"}}, 300ms, second.index + 1))
        << "a request while one is open sends nothing";
}

TEST_F(CommunicationTest, RejectedStoredUserMakesWayForTheNext) {
    storeUsers({"42", "77"});
    // The second stored user is the one logged in, so the token of the first is refused and the
    // worker has to go on by itself.
    discord.setLoggedInUser("77");
    startOperational();
    const auto authenticate = framesOf(1, "AUTHENTICATE");
    ASSERT_EQ(authenticate.size(), 2u);
    EXPECT_EQ(userOf(authenticate[0].json), "42");
    EXPECT_EQ(userOf(authenticate[1].json), "77");
    EXPECT_EQ(record.payloads(RPC::AUTHENTICATED).at(0)["user"], "77");
    // One stored user was accepted, so nobody had to be asked.
    EXPECT_TRUE(framesOf(1, "AUTHORIZE").empty());
}

TEST_F(CommunicationTest, EveryStoredUserRejectedTwiceMeansNotGranted) {
    storeUsers({"42", "77"});
    // User 99 exists at the OAuth server but is not stored, so neither stored token can be
    // accepted.
    discord.setLoggedInUser("99");
    comm.start();
    // The longer deadline leaves room for two rounds and the pause between them.
    ASSERT_TRUE(record.waitForState("AUTHORIZATION NOT GRANTED", 1, 15s)) << record.everything();
    const auto authenticate = framesOf(1, "AUTHENTICATE");
    // Two users tried in two rounds give four attempts, all on the same connection.
    ASSERT_EQ(authenticate.size(), 4u);
    std::vector<std::string> users;
    for (const auto& frame : authenticate) users.push_back(userOf(frame.json));
    EXPECT_EQ(users, (std::vector<std::string>{"42", "77", "42", "77"}));
    // Frame 1 ends the first round and frame 2 opens the second, so the difference between them is
    // the pause.
    const auto pause = authenticate[2].at - authenticate[1].at;
    EXPECT_GE(pause, 1s) << "the second round starts after a one-second pause";
    EXPECT_LT(pause, 3s);
    EXPECT_EQ(record.count(RPC::AUTHENTICATED), 0u);
}

TEST(WebsocketClientScan, TriesItsPortsInOrder) {
    const int first = freePortRange(10);
    ASSERT_NE(first, 0) << "no ten free ports";
    // The sink is called from the socket thread as well, so the list of lines has a lock of its
    // own.
    std::mutex logLock;
    std::vector<std::string> logged;
    Logger.registerLoggingFunction([&](std::string line) {
        std::lock_guard<std::mutex> guard(logLock);
        logged.push_back(std::move(line));
    });
    // A shared_ptr runs its deleter even for a null pointer, so this restores the sink at the end
    // of the scope, also when a fatal assertion returns early. It is declared after `logged` and
    // so runs before that list is destroyed.
    std::shared_ptr<void> restore(nullptr, [](void*) { Logger.registerLoggingFunction(&Log::defaultLogFunction); });
    std::mutex lock;
    std::condition_variable changed;
    std::vector<WSTask::Type> seen;
    std::vector<int> ports;
    {
        // The inner scope ends the client, and with it the socket thread, before the log is
        // counted.
        WebsocketClient client(
            [&](WSTask task) {
                std::lock_guard<std::mutex> guard(lock);
                seen.push_back(task.type);
                changed.notify_all();
            },
            first, first + 9);
        while (client.hasNextPort()) {
            // nextPort() only looks ahead; connectNext() is what moves on. The port is noted first
            // because it cannot be read afterwards.
            ports.push_back(client.nextPort());
            ASSERT_TRUE(client.connectNext());
            std::unique_lock<std::mutex> guard(lock);
            // Waits for exactly one answer per attempt, so the scan does not go on to the next
            // port while this one is undecided.
            ASSERT_TRUE(changed.wait_for(guard, 5s, [&] { return seen.size() == ports.size(); }))
                << "no answer for port " << ports.back();
            // Read while `guard` still holds the lock, as the callback writes to the same list.
            EXPECT_EQ(seen.back(), WSTask::Fail) << "is something listening on " << ports.back() << "?";
        }
        std::vector<int> expected;
        for (int port = first; port <= first + 9; ++port) expected.push_back(port);
        EXPECT_EQ(ports, expected);
        // After the last port there is nothing left to try, and the client says so without
        // starting an attempt.
        EXPECT_FALSE(client.connectNext());
        client.resetPort();
        EXPECT_EQ(client.nextPort(), first);
        client.disconnect();  // nothing was ever open: nothing happens
        client.send("{}");
    }  // the socket thread is gone: every line it logs is in
    std::lock_guard<std::mutex> guard(logLock);
    // Ten ports with two lines each, one for the attempt and one for the failure. The calls after
    // the loop must therefore log nothing.
    EXPECT_EQ(logged.size(), 20u);
    EXPECT_EQ(logged.at(0), "Discord: Info - Websocket connect: " + WebsocketClient::uriForPort(first) + "\n");
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "Discord: Error - Failure with reason: Connection refused\n"),
              10);
}

} // namespace
