// Poll registrations, the order and pace of the channel and widget polls, and the activity scan.
#include "discord/DiscordManager.h"

#include "support/Log.h"
#include "support/TestWebApi.h"
#include "support/DiscordTestSupport.h"

#include <gtest/gtest.h>

using json = nlohmann::json;
using Poller = DiscordManager::Poller;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

// Builds the text of a GET_CHANNEL frame as sent() returns it: command name, one space, compact
// JSON. The id is pasted in unescaped, so it must not hold quotes or backslashes.
std::string channelQuery(const std::string& id) { return R"(GET_CHANNEL {"args":{"channel_id":")" + id + R"("}})"; }

// Yields 0 for an id that is not in the map, so it can't tell a missing entry from one left behind
// with a count of zero. Tests that need the entry gone check empty() or count() as well.
int refCount(const Poller::PollMap& map, const std::string& id) {
    const auto it = map.find(id);
    return it == map.end() ? 0 : it->second.refCount;
}

using PollerTest = DiscordStateTest;

TEST_F(PollerTest, HandlesCountTheirRegistrations) {
    {
        Poller a("A", Poller::Channel);
        Poller alsoA("A", Poller::Channel);
        Poller copy(a);
        Poller server("A", Poller::Guild);
        Poller none;
        // The constructor with id and type and the copy constructor each add one: a, alsoA and
        // copy make 3. The server handle has the same id but counts in the other map.
        EXPECT_EQ(refCount(Poller::channels(), "A"), 3);
        EXPECT_EQ(refCount(Poller::guilds(), "A"), 1);

        copy = alsoA;  // same id and type: nothing moves
        EXPECT_EQ(refCount(Poller::channels(), "A"), 3);
        // The temporary registers B too, but it is destroyed at the end of this statement. The
        // count of 1 checked below is therefore the hold of copy alone.
        copy = Poller("B", Poller::Channel);
        EXPECT_EQ(refCount(Poller::channels(), "A"), 2);
        EXPECT_EQ(refCount(Poller::channels(), "B"), 1);
        // Moves the hold from one map to the other: B loses its last holder, and guild A goes from
        // 1 to 2.
        copy = server;  // another type
        EXPECT_EQ(refCount(Poller::channels(), "B"), 0);
        EXPECT_EQ(refCount(Poller::guilds(), "A"), 2);
        copy = none;  // a handle without an id registers nothing
        EXPECT_EQ(refCount(Poller::guilds(), "A"), 1);
        EXPECT_EQ(Poller::guilds().count(""), 0u);
        EXPECT_EQ(Poller::channels().count(""), 0u);
    }
    // All handles died with the block above. Their entries must be erased, not just counted down
    // to zero, or ids nobody wants would stay in the maps.
    EXPECT_TRUE(Poller::channels().empty());
    EXPECT_TRUE(Poller::guilds().empty());
}

TEST_F(PollerTest, ChannelsArePolledNewFirstThenOldestOnePerTick) {
    Poller a("A", Poller::Channel);
    Poller b("B", Poller::Channel);
    // Times are counted from the first tick, not from the row before. At 30 s A and B are equally
    // old and A goes first; at 60 s B (polled at 0 s) is older than A (30 s); at 90 s A (30 s) is
    // older than B (60 s).
    const struct {
        std::chrono::seconds at;
        Strings polled;
    } ticks[] = {
        {0s, {channelQuery("A"), channelQuery("B")}},  // both new
        {30s, {channelQuery("A")}},
        {60s, {channelQuery("B")}},
        {90s, {channelQuery("A")}},
    };
    const auto start = clock.now();
    for (const auto& tick : ticks) {
        SCOPED_TRACE(tick.at.count());
        // Moves on by the difference to the row's time: for the 60 s row the clock stands at 30 s,
        // so it advances 30 s. The cast is needed because a finer clock duration does not convert
        // to milliseconds implicitly.
        clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(start + tick.at - clock.now()));
        manager->onChannelPoll();
        EXPECT_EQ(sent(), tick.polled);
    }
    // The tick comes at 120 s. C has never been polled and goes out at once, without using up the
    // turn of the oldest: B, last polled at 60 s, comes before A, polled at 90 s.
    Poller c("C", Poller::Channel);
    clock.advance(30s);
    manager->onChannelPoll();
    EXPECT_EQ(sent(), (Strings{channelQuery("C"), channelQuery("B")})) << "the new one, and the oldest";
}

TEST_F(PollerTest, WidgetsArePolledAtMostEveryFiveMinutes) {
    FakeWebApi& web = testWebApi();
    web.serve("/api/guilds/500/widget.json", {200, fixture("widget_500.json").dump(), "application/json"});
    web.serve("/api/guilds/501/widget.json", {403, R"({"message":"Widget Disabled","code":50004})", "application/json"});
    manager->realApi = true;

    Poller lab("500", Poller::Guild);
    manager->onGuildPoll();
    EXPECT_EQ(DiscordContext::getGuildPresenceCount("500"), 12);
    clock.advance(30s);
    Poller disabled("501", Poller::Guild);
    manager->onGuildPoll();
    // A refused widget leaves the count at -1, the same value as for the unknown server at the end
    // of this test.
    EXPECT_EQ(DiscordContext::getGuildPresenceCount("501"), -1);
    EXPECT_EQ(manager->takeApiUrls(), (Strings{web.apiBase() + "/guilds/500/widget.json",
                                               web.apiBase() + "/guilds/501/widget.json"}))
        << "the second tick polls the new server only";
    // One flag for each of the two polls, so the refused one raises ServerWidget too.
    EXPECT_EQ(raised(), (Strings{flagsText(DiscordManager::ServerWidget), flagsText(DiscordManager::ServerWidget)}));

    // 30 s + 270 s puts the clock at 300 s after the first poll of 500. The limit must be
    // exceeded, not just reached, so the poll follows at 301 s. Server 501 was polled at 30 s and
    // is then only 271 s old.
    clock.advance(270s);
    manager->onGuildPoll();
    EXPECT_TRUE(manager->takeApiUrls().empty()) << "500 was polled exactly 300 s ago";
    clock.advance(1s);
    manager->onGuildPoll();
    EXPECT_EQ(manager->takeApiUrls(), Strings{web.apiBase() + "/guilds/500/widget.json"});

    // A server registered by a key is polled 50 ms after the key asks.
    Poller fresh("502", Poller::Guild);
    // Only 502 is due: 500 was polled a moment ago and 501 has not yet waited 300 s. The request
    // goes out from the delayed call, so nothing may be recorded at 49 ms.
    manager->asyncPollGuilds();
    clock.advance(49ms);
    EXPECT_TRUE(manager->takeApiUrls().empty());
    clock.advance(1ms);
    EXPECT_EQ(manager->takeApiUrls(), Strings{web.apiBase() + "/guilds/502/widget.json"});
    EXPECT_EQ(DiscordContext::getGuildPresenceCount("502"), -1) << "unknown to the fake: 404";
}

// Adds a log sink to the Discord fixture that keeps the scan's counter lines, and a channel list
// with both scanned and skipped entries.
class ActivityScanTest : public DiscordStateTest {
protected:
    ActivityScanTest() {
        // The sink captures this, so it must not outlive the fixture; the destructor puts the
        // default function back for that reason.
        Logger.registerLoggingFunction([this](std::string line) {
            std::lock_guard<std::mutex> guard(linesLock);
            if (line.find("The Counter") != std::string::npos) lines.push_back(std::move(line));
        });
    }
    ~ActivityScanTest() override { Logger.registerLoggingFunction(&Log::defaultLogFunction); }
    // Hands over the lines gathered since the last call and leaves the list empty, so each check
    // sees only what its own step logged.
    Strings counterLines() {
        std::lock_guard<std::mutex> guard(linesLock);
        Strings out;
        out.swap(lines);
        return out;
    }
    // A GET_CHANNEL answer with a single message. The nested braces make an array holding one
    // object, whose only key is the timestamp.
    static json channel(const std::string& id, const std::string& timestamp) {
        return {{"id", id}, {"type", 0}, {"guild_id", "500"}, {"messages", {{{"timestamp", timestamp}}}}};
    }

    std::mutex linesLock;
    Strings lines;
    // Only c1 and c3 are scanned. Types 2, 4 and 13 are skipped, and so is "odd", whose type is
    // the text "0" and not a number.
    const json channels = json::parse(R"({"channels":[
        {"id":"c1","name":"one","type":0},{"id":"c2","name":"voice","type":2},{"id":"cat","name":"cat","type":4},
        {"id":"stage","name":"stage","type":13},{"id":"odd","name":"odd","type":"0"},{"id":"c3","name":"three","type":0}]})");
};

TEST_F(ActivityScanTest, AsksOneChannelAtATimeLastFirstAndRaisesOnceAtTheEnd) {
    manager->asyncRefreshGuildActivity("500");
    EXPECT_EQ(sent(), Strings{R"(GET_CHANNELS {"args":{"guild_id":"500"}})"});
    ASSERT_TRUE(manager->answer(RPC::GET_CHANNELS, channels));
    EXPECT_EQ(raised(), Strings{flagsText(DiscordManager::ChannelList)});
    // The lookup table takes in the voice channel as well, although the scan passes it over.
    EXPECT_EQ(manager->getGuildIdFromChannelId("c2"), "500");
    EXPECT_EQ(sent(), Strings{channelQuery("c3")});

    ASSERT_TRUE(manager->answer(RPC::GET_CHANNEL, channel("c3", "2026-01-01T10:00:00.000Z")));
    // The counter includes the channel just answered: 2 with c3, then 1 with c1.
    EXPECT_EQ(counterLines(), Strings{"Discord: Info - The Counter 2\n\n"});
    EXPECT_EQ(raised(), Strings{flagsText(DiscordManager::ChannelMembers)});
    EXPECT_FALSE(DiscordContext::activityScanEnded("500"));
    clock.advance(49ms);
    EXPECT_TRUE(sent().empty()) << "the next channel 50 ms after the answer";
    clock.advance(1ms);
    EXPECT_EQ(sent(), Strings{channelQuery("c1")});

    ASSERT_TRUE(manager->answer(RPC::GET_CHANNEL, channel("c1", "2026-01-01T11:00:00.000Z")));
    EXPECT_EQ(counterLines(), Strings{"Discord: Info - The Counter 1\n\n"});
    EXPECT_EQ(raised(), (Strings{flagsText(DiscordManager::ChannelMembers), flagsText(DiscordManager::GuildActivity)}));
    // The latest message wins: 11:00 in c1 against 10:00 in c3.
    EXPECT_EQ(DiscordContext::getLastActiveChannelFromGuild("500"), "c1");
    EXPECT_TRUE(DiscordContext::activityScanEnded("500"));
    EXPECT_FALSE(DiscordContext::activityScanEnded("501"));
    clock.advance(1s);
    EXPECT_TRUE(sent().empty());
}

TEST_F(ActivityScanTest, AServerWithoutTextChannelsIsScannedAtOnce) {
    manager->asyncRefreshGuildActivity("500");
    ASSERT_TRUE(manager->answer(RPC::GET_CHANNELS, json::parse(R"({"channels":[{"id":"c2","name":"voice","type":2}]})")));
    EXPECT_EQ(sent(), Strings{R"(GET_CHANNELS {"args":{"guild_id":"500"}})"}) << "nothing to ask for";
    EXPECT_EQ(raised(), (Strings{flagsText(DiscordManager::ChannelList), flagsText(DiscordManager::GuildActivity)}));
    EXPECT_TRUE(DiscordContext::activityScanEnded("500"));
    // Dropping the connection forgets the finished scan, so the same server can be scanned again
    // on the next one.
    manager->disconnect();
    EXPECT_FALSE(DiscordContext::activityScanEnded("500")) << "scanned once per connection";
}

TEST_F(ActivityScanTest, AFailedChannelEndsTheScan) {
    manager->asyncRefreshGuildActivity("500");
    ASSERT_TRUE(manager->answer(RPC::GET_CHANNELS, channels));
    // Throws away the frames and flags of the start, including the query for c3, so the checks
    // below see only what follows the failure.
    raised();
    sent();
    // The last argument marks the answer as an error. The scan goes on from a good answer only, so
    // c1 is not asked for and GuildActivity is not raised.
    ASSERT_TRUE(manager->answer(RPC::GET_CHANNEL, json{{"code", 4005}, {"message", "Invalid channel id: c3"}}, true));
    clock.advance(1s);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(raised().empty());
    EXPECT_TRUE(counterLines().empty());

    manager->asyncRefreshGuildActivity("501");
    ASSERT_TRUE(manager->answer(RPC::GET_CHANNELS, json::object()));
    EXPECT_EQ(sent(), Strings{R"(GET_CHANNELS {"args":{"guild_id":"501"}})"}) << "no channel list: no scan";
}

} // namespace
