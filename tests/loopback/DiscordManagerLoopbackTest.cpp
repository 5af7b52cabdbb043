// The manager through Communication against the fake Discord client on loopback: the connection
// start-up, the selected channel's subscriptions, losing and regaining the connection, the poll
// timers.
#include "discord/DiscordManager.h"

#include "discord/DiscordSubscriptionManager.h"
#include "support/ManualScheduler.h"
#include "support/LoopbackDiscord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Builds the five voice frames in the order given, and the tests compare whole lists, so the order
// here is part of what they check. voiceEvents("SUBSCRIBE", "901") begins with SUBSCRIBE
// VOICE_STATE_CREATE {"channel_id":"901"} and ends with the SPEAKING_STOP frame, which is why the
// tests wait for that one before going on.
std::vector<std::string> voiceEvents(const std::string& command, const std::string& channel) {
    std::vector<std::string> frames;
    for (const char* event : {"VOICE_STATE_CREATE", "VOICE_STATE_UPDATE", "VOICE_STATE_DELETE", "SPEAKING_START",
                              "SPEAKING_STOP"})
        frames.push_back(command + " " + event + R"( {"channel_id":")" + channel + R"("})");
    return frames;
}

// The frames expected right after authentication: five account-wide subscriptions, then three
// queries. The reconnection test inserts a frame at index 5 to land between the two groups, so a
// subscription added here means moving that index as well.
const std::vector<std::string> kStartUp = {
    "SUBSCRIBE GUILD_CREATE null",          "SUBSCRIBE VOICE_CHANNEL_SELECT null",
    "SUBSCRIBE NOTIFICATION_CREATE null",   "SUBSCRIBE VOICE_SETTINGS_UPDATE null",
    "SUBSCRIBE CHANNEL_CREATE null",        "GET_GUILDS -",
    "GET_SELECTED_VOICE_CHANNEL -",         "GET_VOICE_SETTINGS -",
};

using ManagerLoopbackTest = LoopbackTest;

// Checks the start-up in two ways: the first eight frames must match kStartUp one for one, while
// the later per-server and per-channel frames may come in whatever order they like.
TEST_F(ManagerLoopbackTest, AuthenticationSubscribesAsksAndFetchesTheUserInOrder) {
    startConnected();
    const auto authenticate = waitForFrame({{"cmd", "AUTHENTICATE"}});
    ASSERT_TRUE(authenticate) << authenticate.report;
    // Counting from the frame after AUTHENTICATE leaves out whatever the handshake sent before it.
    const Strings frames = framesFrom(authenticate.index + 1);
    // Must stop the test when too few frames came, since the range built below would otherwise run
    // past the end of the vector.
    ASSERT_GE(frames.size(), kStartUp.size());
    EXPECT_EQ(Strings(frames.begin(), frames.begin() + static_cast<long>(kStartUp.size())), kStartUp);

    // The current user, with the authenticated user's own token. It is read on the web request
    // thread, queued before the keys heard of the authentication: a job queued now runs after it.
    const auto read = std::make_shared<std::promise<void>>();
    // The promise is shared with the job because a timed-out wait leaves the test body while the
    // job may still be queued; a promise on the stack would be gone when the job ran.
    manager->runWebRequest([read] { read->set_value(); });
    ASSERT_EQ(read->get_future().wait_for(10s), std::future_status::ready) << "the web request thread is stuck";
    const auto requests = web.requests();
    const auto me = std::find_if(requests.begin(), requests.end(),
                                 [](const FakeWebApi::Request& r) { return r.path == "/api/users/@me"; });
    ASSERT_NE(me, requests.end());
    const std::string authorization = me->header("authorization");
    // With rfind limited to position 0 this is a "starts with" check. It also guards substr(7)
    // below, which cuts off the seven characters of "Bearer ".
    ASSERT_EQ(authorization.rfind("Bearer ", 0), 0u) << authorization;
    // Looks the token up at the fake authorisation server, so the test proves whose token was sent
    // and not merely that there was one.
    const auto grant = oauth.accessGrant(authorization.substr(7));
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->userId, "42");
    EXPECT_EQ(DiscordContext::getUserPremiumLevel(), 2);
    EXPECT_EQ(DiscordContext::getUserId(), "42");

    // Each server's channels, each server's status, the soundboard, and the selected channel's
    // voice events.
    for (const json& pattern :
         {json{{"cmd", "GET_CHANNELS"}, {"args", {{"guild_id", "500"}}}},
          json{{"cmd", "GET_CHANNELS"}, {"args", {{"guild_id", "501"}}}},
          json{{"cmd", "SUBSCRIBE"}, {"evt", "GUILD_STATUS"}, {"args", {{"guild_id", "500"}}}},
          json{{"cmd", "SUBSCRIBE"}, {"evt", "GUILD_STATUS"}, {"args", {{"guild_id", "501"}}}},
          json{{"cmd", "GET_SOUNDBOARD_SOUNDS"}},
          json{{"cmd", "SUBSCRIBE"}, {"evt", "SPEAKING_STOP"}, {"args", {{"channel_id", "900"}}}}}) {
        // Without a starting mark the search covers the frames already received, so a frame that
        // came before this loop got to it still counts.
        const auto found = waitForFrame(pattern);
        EXPECT_TRUE(found) << found.report;
    }
    EXPECT_EQ(DiscordContext::getCurrentVoiceChannelId(), "900");
    EXPECT_EQ(DiscordContext::getActiveVoiceStates().size(), 4u);
    EXPECT_EQ(manager->getGuildNameFromId("501"), "NoIcon");
    // The channel lookup below depends on the channel lists having been taken in, so the test
    // waits for that flag before asking which server channel 899 belongs to.
    ASSERT_TRUE(waitForFlag(U::ChannelList));
    EXPECT_EQ(manager->getGuildIdFromChannelId("899"), "500");
    EXPECT_EQ(discord.sessions().size(), 1u);
}

// Follows one user from channel 900 to 901 and then out of voice, checking at each move that the
// old channel's events are withdrawn, the selection is asked for and the new channel's events, if
// there is one, are subscribed.
TEST_F(ManagerLoopbackTest, TheSelectedChannelsEventsFollowTheUser) {
    startConnected();
    // SPEAKING_STOP is the last of the five voice subscriptions, so once it is in, the start-up's
    // voice frames cannot spill into the lists compared later.
    ASSERT_TRUE(waitForFrame({{"cmd", "SUBSCRIBE"}, {"evt", "SPEAKING_STOP"}, {"args", {{"channel_id", "900"}}}}));

    // Someone speaks in the selected channel.
    std::size_t updates = updatesSoFar();
    discord.dispatch("SPEAKING_START", {{"channel_id", "900"}, {"user_id", "77"}});
    ASSERT_TRUE(waitForFlag(U::SpeakingStart, updates));
    EXPECT_TRUE(DiscordContext::getActiveVoiceStates().at("77").speaking);

    // The user moves to another channel.
    json other = fixture("selected_voice_channel.json");
    other["id"] = "901";
    // The fake's world has to change before the event goes out: the manager answers the event with
    // GET_SELECTED_VOICE_CHANNEL and would otherwise be told about channel 900 again.
    world.select(other);
    std::size_t mark = discord.frames().size();
    updates = updatesSoFar();
    discord.dispatch("VOICE_CHANNEL_SELECT", {{"channel_id", "901"}, {"guild_id", "500"}});
    ASSERT_TRUE(waitForFrame({{"cmd", "SUBSCRIBE"}, {"evt", "SPEAKING_STOP"}, {"args", {{"channel_id", "901"}}}}, mark));
    Strings moved = voiceEvents("UNSUBSCRIBE", "900");
    moved.push_back("GET_SELECTED_VOICE_CHANNEL -");
    for (const auto& frame : voiceEvents("SUBSCRIBE", "901")) moved.push_back(frame);
    // An exact match from the mark on: five withdrawals, one query and five subscriptions, eleven
    // frames. A repeated or stray frame in between fails the test.
    EXPECT_EQ(framesFrom(mark), moved);
    ASSERT_TRUE(waitForFlag(U::SelectedVoiceChannel, updates));
    EXPECT_EQ(DiscordContext::getCurrentVoiceChannelId(), "901");

    // The user leaves voice.
    world.select(nullptr);
    mark = discord.frames().size();
    updates = updatesSoFar();
    discord.dispatch("VOICE_CHANNEL_SELECT", {{"channel_id", nullptr}, {"guild_id", nullptr}});
    // Leaving brings no new subscription to wait for, so the update flag marks the end of the
    // exchange here.
    ASSERT_TRUE(waitForFlag(U::SelectedVoiceChannel, updates));
    Strings left = voiceEvents("UNSUBSCRIBE", "901");
    left.push_back("GET_SELECTED_VOICE_CHANNEL -");
    EXPECT_EQ(framesFrom(mark), left);
    // No selected channel reads as an empty id, and the voice states of the channel left behind
    // must be gone with it.
    EXPECT_EQ(DiscordContext::getCurrentVoiceChannelId(), "");
    EXPECT_TRUE(DiscordContext::getActiveVoiceStates().empty());
}

// Sends one event of each account-wide kind and looks for its visible effect: a follow-up request
// for a new server or channel, a changed state for a status, a notification or a setting.
TEST_F(ManagerLoopbackTest, AccountWideEventsReachTheirHandlers) {
    startConnected();
    // The mark keeps the start-up's own GUILD_STATUS subscriptions and other early frames from
    // being searched.
    std::size_t mark = discord.frames().size();
    discord.dispatch("GUILD_CREATE", {{"id", "502"}, {"name", "New Place"}});
    EXPECT_TRUE(waitForFrame({{"cmd", "GET_GUILD"}, {"args", {{"guild_id", "502"}}}}, mark));
    EXPECT_TRUE(waitForFrame({{"cmd", "SUBSCRIBE"}, {"evt", "GUILD_STATUS"}, {"args", {{"guild_id", "502"}}}}, mark));

    std::size_t updates = updatesSoFar();
    discord.dispatch("GUILD_STATUS", {{"guild", {{"id", "500"}, {"name", "Lab 2"}, {"icon_url", nullptr}}}, {"online", 0}});
    ASSERT_TRUE(waitForFlag(U::ServerStatus, updates));
    EXPECT_EQ(DiscordContext::getServer("500")["name"], "Lab 2");

    mark = discord.frames().size();
    discord.dispatch("CHANNEL_CREATE", {{"id", "950"}, {"name", "new-text"}, {"type", 0}});
    EXPECT_TRUE(waitForFrame({{"cmd", "GET_CHANNEL"}, {"args", {{"channel_id", "950"}}}}, mark));

    updates = updatesSoFar();
    discord.dispatch("NOTIFICATION_CREATE", fixture("notification_create.json"));
    ASSERT_TRUE(waitForFlag(U::Notification, updates));
    EXPECT_EQ(DiscordContext::getNotificationCount("899"), 1);

    updates = updatesSoFar();
    // Goes through the world instead of a bare dispatch, so the fake's settings and the event it
    // reports agree. The volume of 10 sent here is expected to be held as 60, so the two are on
    // different scales.
    world.changeSettings({{"input", {{"volume", 10}}}});
    ASSERT_TRUE(waitForFlag(U::InputVolume, updates));
    EXPECT_FLOAT_EQ(DiscordContext::getInputVolume(), 60.0f);
}

TEST_F(ManagerLoopbackTest, LosingTheConnectionEmptiesTheStateDisablesTheKeysAndANewOneStartsAfresh) {
    // Holds a text subscription for channel 899 as a key would, made before the connection exists.
    // It lives to the end of the test, which is what makes the manager subscribe the channel again
    // after the reconnection.
    DiscordSubscriptionManager serverStatsKey;
    serverStatsKey.subText("899");
    appear("com.tavrin.discord.mute", "mute");
    startConnected();
    ASSERT_TRUE(waitForFrame({{"cmd", "SUBSCRIBE"}, {"evt", "MESSAGE_CREATE"}, {"args", {{"channel_id", "899"}}}}));
    ASSERT_FALSE(DiscordContext::getServerList().is_null());
    // Clears what the host has received so far, so that the messages examined below come from the
    // loss of the connection.
    host->take();

    discord.stop();  // Discord crashes
    // This image is the only message waited for. The two looked up afterwards must have been sent
    // before it, as nothing waits for them separately.
    ASSERT_TRUE(host->waitFor(R"({"context":"mute","event":"setImage","payload":{"image":"data:image/png;base64,",)"
                              R"("state":0,"target":0}})",
                              10s))
        << "the key was never disabled";
    const Strings disabled = host->take();
    EXPECT_NE(std::find(disabled.begin(), disabled.end(),
                        R"({"action":"com.tavrin.discord.mute","context":"mute","event":"sendToPropertyInspector",)"
                        R"("payload":{"_clientType":"unknown","disabled":true}})"),
              disabled.end());
    EXPECT_NE(std::find(disabled.begin(), disabled.end(), setState("mute", 0)), disabled.end());
    // The server list goes back to null, as opposed to an empty list; the assertion before the
    // crash relies on the same distinction.
    EXPECT_TRUE(DiscordContext::getServerList().is_null());
    EXPECT_EQ(DiscordContext::getCurrentVoiceChannelId(), "");
    EXPECT_EQ(manager->getGuildNameFromId("500"), "");
    EXPECT_FALSE(manager->isOperational());

    // Discord comes back: the account-wide subscriptions, the queries, and the channel a key still
    // holds are all asked for again on the new connection.
    const std::size_t mark = discord.frames().size();
    // Both marks are taken while Discord is still gone, so that not even the first frame or update
    // of the new connection is missed.
    const std::size_t updates = updatesSoFar();
    // The fake has to come back on the port it had before, so the port it reports is checked
    // against the one asked for.
    ASSERT_EQ(discord.start(port), port);
    ASSERT_TRUE(waitForFlag(U::Authenticated, updates, 20s)) << "never authenticated again";
    // GET_VOICE_SETTINGS is the last frame of the start-up, so when it is in, the frames expected
    // before it are in as well.
    const auto again = waitForFrame({{"cmd", "GET_VOICE_SETTINGS"}}, mark);
    ASSERT_TRUE(again) << again.report;
    // First what was queued while Discord was gone: the old selected channel withdrawn (harmless
    // on a new connection), then the start-up with the held channel after the account-wide events.
    Strings expected = voiceEvents("UNSUBSCRIBE", "900");
    Strings startUp = kStartUp;
    // Index 5 is just past the five account-wide subscriptions and before GET_GUILDS. With the
    // five withdrawals in front, fourteen frames are expected.
    startUp.insert(startUp.begin() + 5, R"(SUBSCRIBE MESSAGE_CREATE {"channel_id":"899"})");
    expected.insert(expected.end(), startUp.begin(), startUp.end());
    Strings after;
    for (const auto& frame : framesFrom(mark))
        if (frame.rfind("AUTHENTICATE", 0) != 0) after.push_back(frame);
    ASSERT_GE(after.size(), expected.size());
    EXPECT_EQ(Strings(after.begin(), after.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_TRUE(waitForFrame({{"cmd", "SUBSCRIBE"}, {"evt", "SPEAKING_STOP"}, {"args", {{"channel_id", "900"}}}}, mark))
        << "the selected channel is subscribed afresh";
}

// The poll timers on a hand-driven clock, the connection real.
class PollTimerTest : public LoopbackTest {
protected:
    // The base class is constructed before clock, so its constructor may keep the reference but
    // must not call through it.
    PollTimerTest() : LoopbackTest(clock) {}
    ManualScheduler clock;
};

// Drives the poll timers by hand and checks both the time recorded for each poll and the frame
// that reaches the fake over the real connection.
TEST_F(PollTimerTest, FirstPollsAfterThreeSecondsThenEveryThirtyAndRepeatedStartsArmOnce) {
    manager->start();
    manager->start();
    manager->start();
    EXPECT_EQ(clock.pending(), 4u) << "two intervals and two first polls, once";
    // The connection runs in real time and the hand-driven clock does not move meanwhile, so polls
    // cannot fall due before the link is up.
    ASSERT_TRUE(waitForFrame({{"cmd", "GET_VOICE_SETTINGS"}})) << "connected";

    DiscordManager::Poller channel("899", DiscordManager::Poller::Channel);
    // Reads the entry afresh on each call, because the poll changes it while the test goes on.
    const auto lastPolled = [] { return DiscordManager::Poller::channels().at("899").lastPolled; };
    const json poll = {{"cmd", "GET_CHANNEL"}, {"args", {{"channel_id", "899"}}}};
    const auto started = clock.now();
    std::size_t from = 0;
    // The steps add up to 2999, 3000, 30000, 59999 and 60000 ms. The second poll comes 27 s after
    // the first, since the thirty-second interval counts from the start and not from the first
    // poll.
    const struct {
        std::chrono::milliseconds step;
        std::chrono::milliseconds polledAt;  // since start; -1: never
        bool polls;                          // in this step
    } ticks[] = {{2999ms, -1ms, false}, {1ms, 3000ms, true}, {27s, 30s, true}, {29999ms, 30s, false}, {1ms, 60s, true}};
    for (const auto& tick : ticks) {
        clock.advance(tick.step);
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count());
        if (tick.polledAt < 0ms) {
            // A default time point stands for a channel that has not been polled yet.
            EXPECT_EQ(lastPolled(), Timer::Clock::time_point{});
            continue;
        }
        EXPECT_EQ(lastPolled(), started + tick.polledAt);
        // For a step without a poll, the unchanged lastPolled above is the whole check; waiting
        // for a frame that should not come would only cost time.
        if (!tick.polls) continue;
        const auto sent = waitForFrame(poll, from);
        ASSERT_TRUE(sent) << sent.report;
        // Moves past the frame just found, so the next poll has to send one of its own.
        from = sent.index + 1;
    }

    manager->stop();
    clock.advance(1s);  // lets a debounced redraw still under way finish
    EXPECT_EQ(clock.pending(), 0u);
    manager->start();
    EXPECT_EQ(clock.pending(), 4u) << "a start after a stop arms them again";
}

} // namespace
