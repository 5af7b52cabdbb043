// The server statistics key: icon or acronym, message and chatter or online counts, the widget
// warning, and each way a press ends.
#include "actions/ServerStatsAction.h"

#include "discord/DiscordSubscriptionManager.h"
#include "images/RemoteImages.h"
#include "images/Renderers.h"
#include "support/ChannelKeysTestSupport.h"

#include <gtest/gtest.h>

namespace {

using U = DiscordManager::UpdateType;
using namespace std::chrono_literals;

const char* const kStats = "com.tavrin.discord.serverstats";

class ServerStatsTest : public ChannelKeyTest {
protected:
    // Server 500 has an icon, two text channels and a voice channel (type 2); 501 has no icon and
    // a single text channel. The lists go in before any key is placed, and sent() then drops
    // whatever commands they caused.
    void SetUp() override {
        listServers({{{"id", "500"}, {"name", "Elite Gaming Squad"}, {"icon_url", iconUrl}},
                     {{"id", "501"}, {"name", "(Test) Server"}, {"icon_url", nullptr}}});
        listChannels("500", {{{"id", "902"}, {"name", "general"}, {"type", 0}},
                             {{"id", "903"}, {"name", "news"}, {"type", 0}},
                             {{"id", "904"}, {"name", "Lounge"}, {"type", 2}}});
        listChannels("501", {{{"id", "912"}, {"name", "chat"}, {"type", 0}}});
        sent();
    }
    // "display" turns the message count on, and "active" or "online" picks what is counted as
    // users. "nothing" turns either one off.
    static json settings(const std::string& server, const std::string& messages, const std::string& users) {
        return {{"server", server}, {"select-messages", messages}, {"select-users", users}};
    }
    // The expected picture for server 500 only, since the icon and acronym are fixed. A count of
    // -1 stands for one that is not shown, while 0 is a real count: settings of "display" and
    // "nothing" with no messages yet give face(0, -1).
    std::string face(int messages, int users, bool loading = false, const std::string& font = "sans-serif") const {
        Images::DrawServerArgs args;
        args.active = true;
        args.loading = loading;
        args.iconUrl = iconUrl;
        args.acronym = "EGS";
        args.notificationCount = messages;
        args.userCount = users;
        args.fontFamily = font;
        return Images::drawServer(args);
    }
    // The author's id is enough here, because chatters are counted by distinct author.
    static void message(const std::string& channel, const std::string& author) {
        DiscordContext::messageCreate({{"channel_id", channel}, {"message", {{"author", {{"id", author}}}}}});
    }
    // What the property inspector is sent: the current server list, with any extra keys such as
    // the warning merged in at the top level.
    static json page(const json& extra = json::object()) {
        json payload = {{"servers", DiscordContext::getServerList()}};
        payload.update(extra);
        return payload;
    }

    // Must stay declared before fetched: members are initialised in declaration order, and fetched
    // looks this address up. It is also ready by the time SetUp() puts it in the server list.
    const std::string iconUrl = servePicture("/icons/500/egs.png", 500);
    // Faces are drawn only from pictures at hand: this one is, so every face here is drawn at once.
    const bool fetched = !Images::queryBase64Image(iconUrl).empty();
};

TEST_F(ServerStatsTest, TheAcronymIsTheFirstLetterOrDigitOfEachWord) {
    // Words are split at white space only, so "a-b c" gives two letters, not three. Only ASCII
    // letters and digits count: both bytes of the leading U-umlaut are skipped and "b" is taken.
    // That literal is written in two pieces because the hex escape would otherwise swallow the
    // "be" after it.
    const std::pair<const char*, const char*> cases[] = {
        {"Elite Gaming Squad", "EGS"}, {"(Test) Server", "TS"}, {"a-b c", "ac"},       {"!!! ???", ""},
        {"  7 days\tto go", "7dtg"},   {"\xC3\x9C" "ber Caf\xC3\xA9 X", "bCX"},        {"", ""},
    };
    for (const auto& [name, letters] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ServerStatsAction::acronym(name), letters);
    }
}

TEST_F(ServerStatsTest, MessagesAndChattersCountUntilTheyExpire) {
    auto& key = place<ServerStatsAction>(kStats, "s", settings("500", "display", "active"));
    key.update(U::Appear | U::Major);
    EXPECT_EQ(framesOf("s"), (Strings{toInspector(kStats, "s", page()), setImage("s", face(0, 0), 0)}));

    // One message from 77 at minute 0 and two from 78 at minute 5: three messages, but two
    // chatters.
    message("902", "77");
    advance(5min);
    message("903", "78");
    message("903", "78");
    key.update(U::MessageCreate | U::Major);
    EXPECT_EQ(framesOf("s"), Strings{setImage("s", face(3, 2), 0)});

    // Twenty minutes after the latest message the chatters are counted again: 77 has gone quiet,
    // 78 (exactly twenty minutes ago) still counts.
    raised();
    // The clock now stands at minute 25. The message of 77 is 25 minutes old and past the limit,
    // and that of 78 is 20 minutes old.
    advance(20min);
    EXPECT_EQ(raised(), Strings{flagsText(U::ChatterExpired)});
    key.update(U::ChatterExpired | U::Major);
    // Only the chatters expire; the message count stays at 3.
    EXPECT_EQ(framesOf("s"), Strings{setImage("s", face(3, 1), 0)});

    // A new title font redraws the key at once, without an update() pass.
    key.onTitleParameters({{"titleParameters", {{"fontFamily", "Futura"}}}});
    EXPECT_EQ(framesOf("s"), Strings{setImage("s", face(3, 1, false, "Futura"), 0)});
}

TEST_F(ServerStatsTest, OnlineMembersNeedTheServersWidget) {
    auto& key = place<ServerStatsAction>(kStats, "s", settings("500", "nothing", "online"));
    // The reply for a server with its widget off is an error body without presence_count. The key
    // then draws no user count and passes a warning to the inspector.
    DiscordContext::updateServerWidget("500", {{"message", "Widget Disabled"}, {"code", 50004}});
    key.update(U::ServerWidget | U::Major);
    EXPECT_EQ(framesOf("s"), (Strings{toInspector(kStats, "s", page({{"warning", "widget-not-enabled"}})),
                                      setImage("s", face(-1, -1), 0)}));

    // Once a real widget arrives, the page is sent again without the warning key, which is how the
    // inspector learns that the problem is gone.
    DiscordContext::updateServerWidget("500", {{"id", "500"}, {"name", "Elite Gaming Squad"}, {"presence_count", 12}});
    key.update(U::ServerWidget | U::Major);
    EXPECT_EQ(framesOf("s"), (Strings{toInspector(kStats, "s", page()), setImage("s", face(-1, 12), 0)}));
}

TEST_F(ServerStatsTest, SettingsMoveTheSubscriptionAndThePollerOnlyWithTheServer) {
    // Both lambdas read static tables keyed by server id that outlive the key, so they can still
    // be asked after it is removed.
    const auto subscribed = [](const std::string& id) { return DiscordSubscriptionManager::table().count(id) > 0; };
    const auto polled = [](const std::string& id) { return DiscordManager::Poller::guilds().count(id) > 0; };
    {
        auto& key = place<ServerStatsAction>(kStats, "s", settings("500", "nothing", "nothing"));
        EXPECT_TRUE(subscribed("500"));
        EXPECT_TRUE(polled("500"));

        // Same server, other counts: the face is redrawn and the page is told, but nothing is sent
        // to Discord.
        key.setSettings(settings("500", "display", "nothing"));
        EXPECT_EQ(framesOf("s"), (Strings{setImage("s", face(0, -1), 0), toInspector(kStats, "s", page())}));
        EXPECT_TRUE(sent().empty()) << "the subscription is kept";
        EXPECT_TRUE(subscribed("500"));

        // A change of server must drop the old subscription and poller as well as start the new
        // ones, or 500 would go on being followed with no key showing it.
        key.setSettings(settings("501", "display", "nothing"));
        EXPECT_FALSE(subscribed("500"));
        EXPECT_FALSE(polled("500"));
        EXPECT_TRUE(subscribed("501"));
        EXPECT_TRUE(polled("501"));
        EXPECT_EQ(sent(), Strings{R"(GET_CHANNELS {"args":{"guild_id":"501"}})"});
        // The reference must not be used after this; the braces end its scope before the tables
        // are checked again.
        remove(kStats, "s");
    }
    EXPECT_FALSE(subscribed("501")) << "a removed key follows nothing";
    EXPECT_FALSE(polled("501"));
}

TEST_F(ServerStatsTest, APressOpensTheLastActiveChannelOrWaitsForIt) {
    auto& key = place<ServerStatsAction>(kStats, "s", settings("500", "display", "nothing"));
    key.update(U::Appear | U::Major);
    framesOf("s");

    // The first press after connecting: nothing known yet; the server's channels are scanned while
    // the key shows that it is loading.
    key.onKeyUp(json::object());
    EXPECT_EQ(sent(), Strings{R"(GET_CHANNELS {"args":{"guild_id":"500"}})"});
    EXPECT_EQ(framesOf("s"), Strings{setImage("s", face(0, -1, true), 0)});
    // This pass lacks the Major flag, and a wait ends only on a pass that carries it.
    key.update(U::GuildActivity | U::MessageCreate);
    EXPECT_TRUE(framesOf("s").empty()) << "a pass before the burst settles (another server's scan ended) ends no wait";
    // The channel with the newer message (2 March) is reported first and the older one (1 March)
    // second, so the choice of 903 below must come from the timestamps and not from the order of
    // arrival.
    DiscordContext::updateChannelMembers({{"id", "903"}, {"guild_id", "500"}, {"type", 0},
                                          {"messages", {{{"timestamp", "2026-03-02T09:00:00.000Z"}}}}});
    DiscordContext::updateChannelMembers({{"id", "902"}, {"guild_id", "500"}, {"type", 0},
                                          {"messages", {{{"timestamp", "2026-03-01T09:00:00.000Z"}}}}});
    key.update(U::GuildActivity | U::Major);
    EXPECT_EQ(sent(), Strings{R"(SELECT_TEXT_CHANNEL {"args":{"channel_id":"903"}})"});
    // The loading face is replaced before the mark is shown, so the key is not left looking busy.
    EXPECT_EQ(framesOf("s"), (Strings{setImage("s", face(0, -1), 0), showOk("s")}));

    // Known from then on, and from live messages: at once.
    message("902", "77");
    key.update(U::MessageCreate | U::Major);
    EXPECT_EQ(framesOf("s"), Strings{setImage("s", face(1, -1), 0)});
    key.onKeyUp(json::object());
    // No GET_CHANNELS and no loading face this time: the channel is already known, so the press
    // opens it directly.
    EXPECT_EQ(sent(), Strings{R"(SELECT_TEXT_CHANNEL {"args":{"channel_id":"902"}})"});
    EXPECT_EQ(framesOf("s"), (Strings{setImage("s", face(0, -1), 0), showOk("s")})) << "the count is cleared";
}

TEST_F(ServerStatsTest, AWaitEndsWithTheAlertWhenNoChannelIsFound) {
    // Two keys on different servers wait side by side, to show that the end of one scan leaves the
    // other wait alone.
    auto& quiet = place<ServerStatsAction>(kStats, "quiet", settings("501", "nothing", "nothing"));
    auto& slow = place<ServerStatsAction>(kStats, "slow", settings("500", "nothing", "nothing"));
    quiet.onKeyUp(json::object());
    slow.onKeyUp(json::object());
    framesOf("quiet");

    // The scan of a server without messages finds nothing. The pass after it ends that server's
    // wait only: the other server's scan is still running.
    // Two lists asked for: the key's subscription to the server and the scan.
    const json chat = {{"channels", {{{"id", "912"}, {"name", "chat"}, {"type", 0}}}}};
    // Answers every outstanding request for this server's list; a single answer could go to the
    // subscription and leave the scan waiting.
    while (manager->answerTo(RPC::GET_CHANNELS, {{"guild_id", "501"}}, chat)) {}
    ASSERT_TRUE(manager->answer(RPC::GET_CHANNEL,
                                {{"id", "912"}, {"guild_id", "501"}, {"type", 0}, {"messages", json::array()}}));
    quiet.update(U::GuildActivity | U::Major);
    slow.update(U::GuildActivity | U::Major);
    // The first frame is checked by its event only, because face() draws the icon and acronym of
    // server 500 and this key shows 501.
    const Strings frames = framesOf("quiet");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(json::parse(frames[0])["event"], "setImage");
    EXPECT_EQ(frames[1], showAlert("quiet"));
    EXPECT_TRUE(framesOf("slow").empty()) << "another server's scan ended";

    // Pressed again: the server is known to hold no message; the alert at once, and no new scan.
    sent();
    quiet.onKeyUp(json::object());
    const Strings again = framesOf("quiet");
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back(), showAlert("quiet"));
    for (const auto& command : sent()) EXPECT_EQ(command.find("GET_CHANNELS"), std::string::npos);

    // A scan that never ends: the alert after 30 seconds.
    advance(29999ms);
    EXPECT_TRUE(framesOf("slow").empty());
    advance(1ms);
    EXPECT_EQ(framesOf("slow"), (Strings{setImage("slow", face(-1, -1), 0), showAlert("slow")}));
    // A pass that comes after the time limit must not open a channel or alert a second time.
    slow.update(U::GuildActivity | U::Major);
    EXPECT_TRUE(framesOf("slow").empty()) << "the wait is over";
    for (const auto& command : sent()) EXPECT_EQ(command.find("SELECT_TEXT_CHANNEL"), std::string::npos);

    // A server Discord does not know: the alert at once, and no wait.
    auto& unknown = place<ServerStatsAction>(kStats, "unknown", settings("599", "nothing", "nothing"));
    unknown.onKeyUp(json::object());
    EXPECT_EQ(framesOf("unknown"), Strings{showAlert("unknown")});
    manager->operational = false;
    unknown.onKeyUp(json::object());
    EXPECT_EQ(framesOf("unknown"), Strings{showAlert("unknown")});
}

TEST_F(ServerStatsTest, AKeyRemovedWhileItWaitsIsNeverWrittenToAgain) {
    auto& key = place<ServerStatsAction>(kStats, "s", settings("500", "nothing", "nothing"));
    key.onKeyUp(json::object());
    EXPECT_FALSE(framesOf("s").empty());
    remove(kStats, "s");
    // One second past the 30-second limit, so a timer that outlived the key would have fired by
    // now.
    advance(31s);
    EXPECT_TRUE(framesOf("s").empty());
}

} // namespace
