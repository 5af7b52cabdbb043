// Fault runs through the real executable: Discord crashing and coming back again and again, with
// and without its connection throttle, while keys sit on the pad. Every round must end with the
// keys following Discord again, without the user being asked to authorise, and with each event
// the keys need subscribed exactly once on the new connection.
#include "support/PluginSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

const char* const kMute = "com.tavrin.discord.mute";
const char* const kVoice = "com.tavrin.discord.channel.voice";
const char* const kUserKey = "com.tavrin.discord.uservolumecontrolbutton";
const char* const kStats = "com.tavrin.discord.serverstats";

const std::string kLab = "500000000000000001";
const std::string kGeneral = "600000000000000101";
const std::string kLounge = "600000000000000201";
const std::string kQuietRoom = "600000000000000202";
const std::string kBob = "280000000000000077";

// One subscription as Discord keys it: the event and its arguments.
using Subscription = std::pair<std::string, std::string>;

// What one connection subscribed, replayed from the frames the plug-in sent on it, in order.
struct SubscriptionAudit {
    int session = 0;
    std::set<Subscription> active;
    std::vector<std::string> doubled;  // SUBSCRIBE of something already subscribed
    std::size_t authorizes = 0;
    std::size_t authenticates = 0;

    void take(const FakeDiscord::Frame& frame) {
        if (frame.session != session || !frame.json.is_object()) return;
        const std::string cmd = frame.json.value("cmd", "");
        if (cmd == "AUTHORIZE") ++authorizes;
        if (cmd == "AUTHENTICATE") ++authenticates;
        if (cmd != "SUBSCRIBE" && cmd != "UNSUBSCRIBE") return;
        const json args = frame.json.contains("args") ? frame.json["args"] : json(nullptr);
        const Subscription key{frame.json.value("evt", ""), args.dump()};
        if (cmd == "UNSUBSCRIBE")
            active.erase(key);
        else if (!active.insert(key).second)
            doubled.push_back(key.first + " " + key.second);
    }
};

SubscriptionAudit audit(const std::vector<FakeDiscord::Frame>& frames, int session) {
    SubscriptionAudit out;
    out.session = session;
    for (const auto& frame : frames) out.take(frame);
    return out;
}

std::string describe(const std::set<Subscription>& subscriptions) {
    std::ostringstream out;
    for (const auto& [event, args] : subscriptions) out << "  " << event << " " << args << "\n";
    return out.str();
}

class FaultRuns : public ::testing::Test {
protected:
    // The pad: the mute key, a voice channel key on the lounge (where the user sits), a user
    // volume key that mutes Bob for the user, and the statistics of the lab server.
    void placeKeys() {
        session.appear(kMute, "mute");
        session.appear(kVoice, "lounge", {{"server", kLab}, {"channel", kLounge}, {"icon", "server"}});
        const json bob = {{"id", kBob}, {"username", "bob"}, {"avatar", "b0b0c0ffee0000000000000000000077"}};
        session.appear(kUserKey, "bob", {{"user", bob.dump()}, {"mode", "mute"}});
        session.appear(kStats, "lab", {{"server", kLab}, {"select-messages", "display"}, {"select-users", "active"}});
    }

    int currentSession() const { return session.discord.sessions().back().id; }

    // Waits until the connection has subscribed at least what the first one did.
    ::testing::AssertionResult subscriptionsBack(int id, const std::set<Subscription>& wanted) {
        SubscriptionAudit seen;
        seen.session = id;
        std::set<Subscription> missing;
        const auto complete = session.discord.waitFor(
            [&](const FakeDiscord::Frame& frame) {
                seen.take(frame);
                missing.clear();
                std::set_difference(wanted.begin(), wanted.end(), seen.active.begin(), seen.active.end(),
                                    std::inserter(missing, missing.end()));
                return missing.empty();
            },
            10s);
        if (complete) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not subscribed again on connection " << id << ":\n"
                                             << describe(missing);
    }

    // The keys follow Discord on the current connection: Discord's mute flips, the user moves to
    // another channel and back, and a press of Bob's key mutes or unmutes him as Discord says he is.
    void keysFollow(int round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each change makes a key show something else than it shows, so that a fresh command is
        // due: a key told what it already shows is sent nothing. A key disabled while Discord was
        // away shows 0 until it has heard what Discord says now.
        const bool mute = !session.scripted.world().settings.mute;
        const auto before = session.showsState("mute", mute ? 0 : 1);
        ASSERT_TRUE(before) << before.report;
        std::size_t mark = session.host->commandCount();
        ASSERT_EQ(session.scripted.changeVoiceSettings({{"mute", mute}}), "");
        const auto muted = session.stateOf("mute", mute ? 1 : 0, mark);
        ASSERT_TRUE(muted) << muted.report;

        const auto inLounge = session.showsState("lounge", 1);
        ASSERT_TRUE(inLounge) << inLounge.report;
        mark = session.host->commandCount();
        ASSERT_EQ(session.scripted.selectVoiceChannel(kQuietRoom), "");
        const auto left = session.stateOf("lounge", 0, mark);
        ASSERT_TRUE(left) << left.report;
        mark = session.host->commandCount();
        ASSERT_EQ(session.scripted.selectVoiceChannel(kLounge), "");
        const auto back = session.stateOf("lounge", 1, mark);
        ASSERT_TRUE(back) << back.report;

        const bool bobMuted = session.scripted.world().localSettings.at(kBob).mute;
        const std::size_t sent = session.discord.frames().size();
        mark = session.host->commandCount();
        session.press(kUserKey, "bob");
        const auto toggled =
            session.sent({{"cmd", "SET_USER_VOICE_SETTINGS"}, {"args", {{"user_id", kBob}, {"mute", !bobMuted}}}}, sent);
        ASSERT_TRUE(toggled) << toggled.report;
        for (const auto& command : session.host->commands())
            if (command.json.value("context", "") == "bob" && command.json.value("event", "") == "showAlert")
                ADD_FAILURE() << "Bob's key showed an alert";
        (void)mark;
    }

    // Starts the plug-in with the keys on the pad, checks that they follow Discord, and returns
    // what the first connection subscribed once the statistics key has scanned the lab's channels.
    std::set<Subscription> startWithKeys() {
        const auto started = session.start();
        EXPECT_TRUE(started);
        if (!started) return {};
        placeKeys();
        keysFollow(0);
        const auto general =
            session.sent({{"cmd", "SUBSCRIBE"}, {"evt", "MESSAGE_CREATE"}, {"args", {{"channel_id", kGeneral}}}});
        EXPECT_TRUE(general) << general.report;
        session.discord.sync();
        const auto first = audit(session.discord.frames(), currentSession());
        EXPECT_TRUE(first.doubled.empty()) << ::testing::PrintToString(first.doubled);
        EXPECT_TRUE(first.active.count({"SPEAKING_START", json{{"channel_id", kLounge}}.dump()}))
            << describe(first.active);
        return first.active;
    }

    // A crash: the process goes and its sockets drop without a close frame; it starts again at
    // once. (Started later, it would be found by the scan after its pause of a few seconds.)
    void crashAndRestart() {
        session.discordProcess.reset();
        session.discordProcess.emplace("Discord");
        session.discord.stop();
        ASSERT_EQ(session.discord.start(), FakeDiscord::kFirstPort);
    }

    // After a restart: the plug-in finds Discord again within `deadline`, signs in without asking,
    // subscribes what it had before exactly once, and the keys follow Discord.
    // `before` is the connection that the crash ended.
    void recovers(int round, std::size_t mark, int before, const std::set<Subscription>& wanted,
                  std::chrono::milliseconds deadline = 15s) {
        const auto lost = session.logged("NO CONNECTION", mark);
        ASSERT_TRUE(lost) << lost.report;
        const auto operational = session.host->waitFor(
            json{{"event", "logMessage"}, {"payload", {{"message", "Discord: Info - OPERATIONAL\n"}}}}, deadline,
            lost.index);
        ASSERT_TRUE(operational) << operational.report;
        const int now = currentSession();
        ASSERT_GT(now, before);

        ASSERT_TRUE(subscriptionsBack(now, wanted));
        keysFollow(round);
        session.discord.sync();
        const auto result = audit(session.discord.frames(), now);
        EXPECT_EQ(result.authorizes, 0u) << "the user was asked to authorise again";
        EXPECT_EQ(result.authenticates, 1u);
        EXPECT_TRUE(result.doubled.empty()) << "subscribed twice: " << ::testing::PrintToString(result.doubled);
        EXPECT_EQ(result.active, wanted) << "now:\n" << describe(result.active) << "first:\n" << describe(wanted);
    }

    PluginSession session;
};

constexpr int kRounds = 20;

TEST_F(FaultRuns, DiscordCrashesTwentyTimesAndTheKeysComeBackEachTime) {
    const auto wanted = startWithKeys();
    ASSERT_FALSE(HasFailure());
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("restart " + std::to_string(round));
        const std::size_t mark = session.host->commandCount();
        const int before = currentSession();
        crashAndRestart();
        recovers(round, mark, before, wanted);
        if (HasFailure()) return;
    }
    EXPECT_EQ(session.discord.sessions().size(), static_cast<std::size_t>(kRounds + 1))
        << "connections opened beyond one per restart";
}

// Discord lets two connections of an application in per window and holds the others, open but
// without READY, until the window has room. The plug-in waits on the socket it has: one connection
// per restart, each let in at last.
TEST_F(FaultRuns, ThrottledRestartsAreWaitedForNotRetried) {
    const auto window = 3s;
    session.discord.setConnectionThrottle(2, window);
    const auto wanted = startWithKeys();
    ASSERT_FALSE(HasFailure());
    int held = 0;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("restart " + std::to_string(round));
        const std::size_t mark = session.host->commandCount();
        const std::size_t opened = session.discord.sessions().size();
        const int before = currentSession();
        crashAndRestart();
        recovers(round, mark, before, wanted, window + 15s);
        if (HasFailure()) return;
        const auto sessions = session.discord.sessions();
        ASSERT_EQ(sessions.size(), opened + 1) << "the plug-in connected again while it was held";
        const auto ready = session.discord.waitForSent(
            [id = sessions.back().id](const FakeDiscord::Frame& f) { return f.session == id && f.json.value("evt", "") == "READY"; },
            1s);
        ASSERT_TRUE(ready) << ready.report;
        if (ready.frame.at - sessions.back().openedAt > 500ms) ++held;
    }
    std::printf("%d of %d restarts held by the throttle\n", held, kRounds);
    // How many restarts fall inside a window depends on the machine's pace (4 to 6 of 20 here):
    // one held is enough for the case to be tested.
    EXPECT_GE(held, 1) << "the throttle held nothing: the case is not tested";
}

// The real client holds a connection for up to a minute, longer than the plug-in waits for READY:
// the plug-in closes the silent socket and tries again, a few times a window and no more, and is
// let in once the window has room.
TEST_F(FaultRuns, AThrottleLongerThanTheReadyWaitNeitherLoopsNorGivesUp) {
    const auto window = 25s;
    session.discord.setConnectionThrottle(2, window);
    const auto wanted = startWithKeys();
    ASSERT_FALSE(HasFailure());
    // The first start took one place; the first restart takes the other; the second is held.
    std::size_t mark = session.host->commandCount();
    int before = currentSession();
    crashAndRestart();
    recovers(1, mark, before, wanted);
    ASSERT_FALSE(HasFailure());
    mark = session.host->commandCount();
    const std::size_t opened = session.discord.sessions().size();
    const auto restarted = FakeDiscord::Clock::now();
    before = currentSession();
    crashAndRestart();
    recovers(2, mark, before, wanted, window + 20s);
    ASSERT_FALSE(HasFailure());
    const auto waited = FakeDiscord::Clock::now() - restarted;
    const std::size_t attempts = session.discord.sessions().size() - opened;
    std::printf("held for %lld ms by a %lld s throttle window: %zu connections\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(window).count()), attempts);
    // One socket per READY wait of ten seconds and the scan's pause, at most.
    EXPECT_LE(attempts, 4u) << "the plug-in kept connecting while throttled";
    EXPECT_GE(attempts, 1u);
}

} // namespace
