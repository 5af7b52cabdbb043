// The manager's commands as they would go out, their callbacks, the lookup tables and the
// connection start-up, with the connection replaced by a recorder.
#include "discord/DiscordManager.h"

#include "discord/DiscordSubscriptionManager.h"
#include "support/Configuration.h"
#include "support/DiscordTestSupport.h"

#include <gtest/gtest.h>

using json = nlohmann::json;
using U = DiscordManager::UpdateType;
using Strings = std::vector<std::string>;

namespace {

using CommandTest = DiscordStateTest;

// Each row runs one command and compares the complete frame. The JSON library keeps object keys
// sorted, which is why "mute" stands before "user_id" whatever order the command sets them in. A
// command without arguments has null as its body, while a subscription without a channel still
// sends an object, with null args.
TEST_F(CommandTest, EveryCommandSendsItsBody) {
    DiscordManager& m = *manager;
    // Volumes are not sent as given. From 20 to 100 the rows show a tenfold rise for every 40
    // steps: 20, 60 and 100 become 1, 10 and 100. Below that, 10 becomes 0.5, and above it 150
    // stays 150. User volumes follow the same curve (60 gives 10, 20 gives 1). For
    // setUserVoiceSettings the type of the argument decides what is set, so the volume rows need
    // the f suffix: a float is a volume, a bool is mute.
    const struct {
        const char* what;
        std::function<void()> call;
        const char* frame;
    } cases[] = {
        {"mute", [&] { m.mute(true, "k"); }, R"(SET_VOICE_SETTINGS {"args":{"mute":true}})"},
        {"deafen", [&] { m.deafen(false, "k"); }, R"(SET_VOICE_SETTINGS {"args":{"deaf":false}})"},
        {"input volume 20", [&] { m.setInputVolume(20); }, R"(SET_VOICE_SETTINGS {"args":{"input":{"volume":1.0}}})"},
        {"input volume 60", [&] { m.setInputVolume(60); }, R"(SET_VOICE_SETTINGS {"args":{"input":{"volume":10.0}}})"},
        {"input volume 10", [&] { m.setInputVolume(10); }, R"(SET_VOICE_SETTINGS {"args":{"input":{"volume":0.5}}})"},
        {"input volume 100", [&] { m.setInputVolume(100); },
         R"(SET_VOICE_SETTINGS {"args":{"input":{"volume":100.0}}})"},
        {"output volume 150", [&] { m.setOutputVolume(150); },
         R"(SET_VOICE_SETTINGS {"args":{"output":{"volume":150.0}}})"},
        {"input device", [&] { m.setInput("usb-mic"); },
         R"(SET_VOICE_SETTINGS {"args":{"input":{"device_id":"usb-mic"}}})"},
        {"output device", [&] { m.setOutput("headset"); },
         R"(SET_VOICE_SETTINGS {"args":{"output":{"device_id":"headset"}}})"},
        {"push-to-talk mode", [&] { m.setPTTMode(true); },
         R"(SET_VOICE_SETTINGS {"args":{"mode":{"type":"PUSH_TO_TALK"}}})"},
        {"voice activity mode", [&] { m.setPTTMode(false); },
         R"(SET_VOICE_SETTINGS {"args":{"mode":{"type":"VOICE_ACTIVITY"}}})"},
        {"push-to-talk down", [&] { m.setPTTState(true); }, R"(PUSH_TO_TALK {"args":{"active":true}})"},
        {"user volume", [&] { m.setUserVoiceSettings("77", 60.0f); },
         R"(SET_USER_VOICE_SETTINGS {"args":{"user_id":"77","volume":10.0}})"},
        {"user mute", [&] { m.setUserVoiceSettings("77", true); },
         R"(SET_USER_VOICE_SETTINGS {"args":{"mute":true,"user_id":"77"}})"},
        {"user volume and mute", [&] { m.setUserVoiceSettings("77", 20.0f, false); },
         R"(SET_USER_VOICE_SETTINGS {"args":{"mute":false,"user_id":"77","volume":1.0}})"},
        {"join", [&] { m.selectVoiceChannel("900", "k"); },
         R"(SELECT_VOICE_CHANNEL {"args":{"channel_id":"900","force":true}})"},
        {"leave", [&] { m.leaveVoiceChannel("k"); }, R"(SELECT_VOICE_CHANNEL {"args":{"force":true}})"},
        {"text channel", [&] { m.selectTextChannel("899", "k"); },
         R"(SELECT_TEXT_CHANNEL {"args":{"channel_id":"899"}})"},
        {"sound", [&] { m.playSoundboardSound("1", "DEFAULT", "k"); },
         R"(PLAY_SOUNDBOARD_SOUND {"args":{"guild_id":"DEFAULT","sound_id":"1"}})"},
        {"servers", [&] { m.asyncRefreshServerList([] {}); }, "GET_GUILDS null"},
        {"server", [&] { m.asyncRefreshServer("500"); }, R"(GET_GUILD {"args":{"guild_id":"500"}})"},
        {"channels", [&] { m.asyncRefreshChannels("500"); }, R"(GET_CHANNELS {"args":{"guild_id":"500"}})"},
        {"selected channel", [&] { m.asyncQuerySelectedVoiceChannel(); }, "GET_SELECTED_VOICE_CHANNEL null"},
        {"voice settings", [&] { m.asyncQueryVoiceSettings(); }, "GET_VOICE_SETTINGS null"},
        {"channel", [&] { m.asyncQueryChannelData("899"); }, R"(GET_CHANNEL {"args":{"channel_id":"899"}})"},
        {"soundboard", [&] { m.asyncRefreshSoundboard(); }, "GET_SOUNDBOARD_SOUNDS null"},
        {"account-wide subscription", [&] { m.subscribe(RPC::VOICE_SETTINGS_UPDATE, ""); },
         R"(SUBSCRIBE {"args":null,"evt":"VOICE_SETTINGS_UPDATE"})"},
        {"channel unsubscription", [&] { m.unsubscribe(RPC::MESSAGE_CREATE, "899"); },
         R"(UNSUBSCRIBE {"args":{"channel_id":"899"},"evt":"MESSAGE_CREATE"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.call();
        // Compares with a list of one, so a command that sent a second frame would fail here, and
        // no frame is left over for the next row.
        EXPECT_EQ(sent(), Strings{c.frame});
    }
}

// The way back through the volume curve: 60 goes out as 10.0, and an answer of 10.0 must read as
// 60 again in the state. The rest of the fixture's settings are kept, so the answer has its usual
// shape.
TEST_F(CommandTest, VoiceSettingsAnswersUpdateTheState) {
    manager->setInputVolume(60);
    json settings = fixture("voice_settings.json");
    settings["input"]["volume"] = 10.0;
    ASSERT_TRUE(manager->answer(RPC::SET_VOICE_SETTINGS, settings));
    EXPECT_FLOAT_EQ(DiscordContext::getInputVolume(), 60.0f);
    // The whole answer raises a single update, however many settings it carries.
    EXPECT_EQ(raised().size(), 1u);
}

// A key is alerted when the answer's flag equals the value that was in force when the command was
// queued, because then the command changed nothing. An answer whose flag is missing or is not a
// boolean alerts too, as it confirms nothing. With an empty context there is no key to mark, so
// nothing is recorded even if the state was already the wanted one.
TEST_F(CommandTest, AskingForTheStateInForceShowsTheAlert) {
    const struct {
        const char* what;
        bool muted;      // before the command
        bool deafened;
        bool deafen;     // the deafen command, else mute
        bool wanted;
        // The data of the answer as the manager receives it; its flag need not match the command.
        json answer;
        const char* context;
        // Entries are the key's context followed by "alert" or "ok", in the order they were shown.
        Strings validated;
    } cases[] = {
        {"mute takes effect", false, false, false, true, {{"mute", true}}, "k", {}},
        {"mute while muted", true, false, false, true, {{"mute", true}}, "k", {"k alert"}},
        {"unmute while unmuted", false, false, false, false, {{"mute", false}}, "k", {"k alert"}},
        {"answer without the flag", false, false, false, true, json::object(), "k", {"k alert"}},
        {"answer with a text flag", false, false, false, true, {{"mute", "true"}}, "k", {"k alert"}},
        {"no key asked", true, false, false, true, {{"mute", true}}, "", {}},
        {"deafen takes effect", false, false, true, true, {{"deaf", true}}, "d", {}},
        {"deafen while deafened", false, true, true, true, {{"deaf", true}}, "d", {"d alert"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Sets both flags in each row, since DiscordContext keeps its state between rows and the
        // row before has left it inverted.
        DiscordContext::updateVoiceSettings({{"mute", c.muted}, {"deaf", c.deafened}});
        if (c.deafen)
            manager->deafen(c.wanted, c.context);
        else
            manager->mute(c.wanted, c.context);
        // The state changes before the answer comes: the check compares with the value noted when
        // the command was queued.
        DiscordContext::updateVoiceSettings({{"mute", !c.muted}, {"deaf", !c.deafened}});
        // Take "mute while muted": true was noted, the state has since turned to false, and the
        // answer says true. It equals the noted value, so the alert comes; a comparison with the
        // current state would see a change and show none. "mute takes effect" is the reverse:
        // false was noted, the answer says true, and no alert follows although the state is true
        // by now.
        ASSERT_TRUE(manager->answer(RPC::SET_VOICE_SETTINGS, c.answer));
        // Reading the list also empties it, so each row starts without the marks of the one
        // before.
        EXPECT_EQ(manager->takeValidated(), c.validated);
    }
}

TEST_F(CommandTest, FailedSelectionsAndSoundsMarkTheirKey) {
    const json error = {{"code", 4006}, {"message", "Connect permission required to join channel"}};
    manager->selectVoiceChannel("900", "v");
    // A refused voice channel is reported twice over: as an update flag for all listeners and as
    // an alert on the key that asked.
    ASSERT_TRUE(manager->answer(RPC::SELECT_VOICE_CHANNEL, error, true));
    EXPECT_EQ(raised(), Strings{flagsText(U::SelectVoiceChannelFailed)});
    EXPECT_EQ(manager->takeValidated(), Strings{"v alert"});
    manager->selectVoiceChannel("900", "v");
    // A successful join raises no flag and leaves no mark: an entry for "v" would otherwise head
    // the list checked at the end of this test.
    ASSERT_TRUE(manager->answer(RPC::SELECT_VOICE_CHANNEL, fixture("selected_voice_channel.json")));
    EXPECT_TRUE(raised().empty());

    manager->selectTextChannel("899", "t");
    ASSERT_TRUE(manager->answer(RPC::SELECT_TEXT_CHANNEL, {{"code", 4005}, {"message", "No permission to see channel"}},
                                true));
    manager->playSoundboardSound("1", "DEFAULT", "s");
    ASSERT_TRUE(manager->answer(RPC::PLAY_SOUNDBOARD_SOUND, nullptr, true));
    manager->playSoundboardSound("9", "500", "s");
    ASSERT_TRUE(manager->answer(RPC::PLAY_SOUNDBOARD_SOUND, {{"code", 4018}, {"message", "Invalid Sound."}}, true));
    manager->playSoundboardSound("1", "DEFAULT", "s");
    ASSERT_TRUE(manager->answer(RPC::PLAY_SOUNDBOARD_SOUND, nullptr));
    // In order: the refused text channel alerts its key; a sound answered as an error but with
    // null data counts as played and shows ok; the error with code 4018 alerts. The last sound,
    // answered without an error, adds nothing. So for sounds the error mark alone does not decide,
    // the data does.
    EXPECT_EQ(manager->takeValidated(), (Strings{"t alert", "s ok", "s alert"}));
}

TEST_F(CommandTest, ServerListFillsTheNamesAndSubscribesEachServersStatusOnce) {
    int continued = 0;
    manager->asyncRefreshServerList([&] { ++continued; });
    json guilds = fixture("guilds.json");
    // Two awkward entries: a server whose icon is null must still get its name and its requests,
    // and one without an id must be skipped without stopping the loop.
    guilds["guilds"][0]["icon_url"] = nullptr;
    guilds["guilds"].push_back({{"name", "no id"}});
    ASSERT_TRUE(manager->answer(RPC::GET_GUILDS, guilds));
    // The continuation runs within the answer, not after a delay, so its effect can be checked
    // right away.
    EXPECT_EQ(continued, 1);
    EXPECT_EQ(manager->getGuildNameFromId("500"), "Lab");
    EXPECT_EQ(manager->getGuildNameFromId("501"), "NoIcon");
    // An unknown id gives an empty string, not an error; the same holds for unknown channels
    // below.
    EXPECT_EQ(manager->getGuildNameFromId("502"), "");
    // Channel lists are requested for all servers first and the status subscriptions follow. Both
    // cover 500 and 501 only, as the entry without an id yields no frames.
    EXPECT_EQ(sent(), (Strings{"GET_GUILDS null", R"(GET_CHANNELS {"args":{"guild_id":"500"}})",
                               R"(GET_CHANNELS {"args":{"guild_id":"501"}})",
                               R"(SUBSCRIBE {"args":{"guild_id":"500"},"evt":"GUILD_STATUS"})",
                               R"(SUBSCRIBE {"args":{"guild_id":"501"},"evt":"GUILD_STATUS"})"}));
    EXPECT_EQ(raised(), Strings{flagsText(U::ServerList)});

    // Two channel lists are still awaited, for 500 and 501. This answer is credited to 500, the
    // server asked first.
    ASSERT_TRUE(manager->answer(RPC::GET_CHANNELS, fixture("channels_500.json")));
    EXPECT_EQ(manager->getGuildIdFromChannelId("907"), "500");
    EXPECT_EQ(manager->getGuildIdFromChannelId("123"), "");

    // Again on the same connection: no second status subscription.
    manager->asyncRefreshServerList([&] { ++continued; });
    ASSERT_TRUE(manager->answer(RPC::GET_GUILDS, guilds));
    // Looks for the status event only, since other requests may go out again. Reading the frames
    // also clears them for the exact comparison further down.
    for (const auto& frame : sent()) EXPECT_EQ(frame.find("GUILD_STATUS"), std::string::npos) << frame;

    manager->asyncRefreshServerList([&] { ++continued; });
    // An answer without a "guilds" list must still run the continuation, or the start-up steps
    // that hang on it would never come. It leaves the known names alone and asks for no channels.
    ASSERT_TRUE(manager->answer(RPC::GET_GUILDS, json::object()));
    EXPECT_EQ(continued, 3) << "called without a server list too";
    EXPECT_EQ(manager->getGuildNameFromId("500"), "Lab");
    EXPECT_EQ(sent(), Strings{"GET_GUILDS null"});

    // Empties both lookup tables and forgets which servers have a status subscription, as those
    // end with the connection.
    manager->disconnect();
    EXPECT_EQ(manager->getGuildNameFromId("500"), "");
    EXPECT_EQ(manager->getGuildIdFromChannelId("907"), "");
    manager->asyncRefreshServerList([] {});
    ASSERT_TRUE(manager->answer(RPC::GET_GUILDS, guilds));
    // GET_GUILDS, two GET_CHANNELS and two SUBSCRIBE frames; without the reset at disconnect there
    // would be three.
    EXPECT_EQ(sent().size(), 5u) << "a new connection subscribes the status events again";
}

TEST_F(CommandTest, ConnectionStartUpSubscribesAndAsksInOrder) {
    // Holds a channel from before the connection is ready. It has to live until after
    // authenticate(), because a holder gives up its subscriptions when destroyed, and there would
    // be nothing to restore.
    DiscordSubscriptionManager keyHolder;
    keyHolder.subText("899");
    // Discards whatever the early subscription sent, so that the list below shows only the frames
    // of the start-up itself.
    sent();

    manager->authenticate({{"user", "42"}, {"scopes", json::array({"rpc"})}});
    // The order matters: account-wide events come first, then the channels that keys already hold,
    // and the queries last. Changes that happen while the queries are being answered are then
    // already reported as events.
    EXPECT_EQ(sent(), (Strings{
                          R"(SUBSCRIBE {"args":null,"evt":"GUILD_CREATE"})",
                          R"(SUBSCRIBE {"args":null,"evt":"VOICE_CHANNEL_SELECT"})",
                          R"(SUBSCRIBE {"args":null,"evt":"NOTIFICATION_CREATE"})",
                          R"(SUBSCRIBE {"args":null,"evt":"VOICE_SETTINGS_UPDATE"})",
                          R"(SUBSCRIBE {"args":null,"evt":"CHANNEL_CREATE"})",
                          R"(SUBSCRIBE {"args":{"channel_id":"899"},"evt":"MESSAGE_CREATE"})",
                          "GET_GUILDS null",
                          "GET_SELECTED_VOICE_CHANNEL null",
                          "GET_VOICE_SETTINGS null",
                      }));
    // The user's profile is asked for over the web API and not over the RPC connection, so it
    // shows up here and not among the frames.
    EXPECT_EQ(manager->takeApiUrls(), Strings{Configuration::discordApiBase() + "/users/@me"});
    EXPECT_EQ(raised(), Strings{flagsText(U::Authenticated)});
    EXPECT_EQ(DiscordContext::getUserId(), "42");

    // The server list's continuation asks for the soundboard.
    ASSERT_TRUE(manager->answer(RPC::GET_GUILDS, json::parse(R"({"guilds":[]})")));
    // An empty server list keeps this to one frame: there are no channels to ask for and no status
    // events to subscribe.
    EXPECT_EQ(sent(), Strings{"GET_SOUNDBOARD_SOUNDS null"});
}

} // namespace
