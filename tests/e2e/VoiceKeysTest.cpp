// The mute, deafen and push-to-talk keys through the real executable, against the scripted fake
// Discord client: a key press on the host reaches Discord, and the key follows Discord's answer.
#include "support/PluginSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

const char* const kMute = "com.tavrin.discord.mute";
const char* const kDeafen = "com.tavrin.discord.deafen";
const char* const kTalk = "com.tavrin.discord.pushto.talk";
const char* const kPushMute = "com.tavrin.discord.pushto.mute";
const char* const kToggle = "com.tavrin.discord.pushtotalktoggle";
const char* const kLounge = "600000000000000201";

class VoiceKeysEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.start()); }

    // The voice-settings commands sent from `from` on, as their "args".
    std::vector<json> commands(const std::string& cmd, std::size_t from) {
        std::vector<json> out;
        const auto frames = session.discord.frames();
        for (std::size_t i = from; i < frames.size(); ++i)
            if (frames[i].json.value("cmd", "") == cmd) out.push_back(frames[i].json.value("args", json::object()));
        return out;
    }
    std::vector<std::string> subscriptionsOf(const std::string& channel, const std::string& cmd, std::size_t from) {
        std::vector<std::string> out;
        const auto frames = session.discord.frames();
        for (std::size_t i = from; i < frames.size(); ++i) {
            const json& f = frames[i].json;
            const json args = f.value("args", json::object());
            if (f.value("cmd", "") == cmd && args.is_object() && args.value("channel_id", "") == channel)
                out.push_back(f.value("evt", ""));
        }
        return out;
    }

    PluginSession session;
};

TEST_F(VoiceKeysEndToEnd, AfterAuthenticationTheAccountIsSubscribedAndRead) {
    const auto authenticate = session.sent({{"cmd", "AUTHENTICATE"}});
    ASSERT_TRUE(authenticate) << authenticate.report;
    ASSERT_TRUE(session.sent({{"cmd", "GET_VOICE_SETTINGS"}}, authenticate.index));
    std::vector<std::string> startUp;
    const auto frames = session.discord.frames();
    for (std::size_t i = authenticate.index + 1; i < frames.size() && startUp.size() < 8; ++i)
        startUp.push_back(frames[i].json.value("cmd", "") + " " + frames[i].json.value("evt", "-"));
    EXPECT_EQ(startUp, (std::vector<std::string>{"SUBSCRIBE GUILD_CREATE", "SUBSCRIBE VOICE_CHANNEL_SELECT",
                                                 "SUBSCRIBE NOTIFICATION_CREATE", "SUBSCRIBE VOICE_SETTINGS_UPDATE",
                                                 "SUBSCRIBE CHANNEL_CREATE", "GET_GUILDS -",
                                                 "GET_SELECTED_VOICE_CHANNEL -", "GET_VOICE_SETTINGS -"}));

    for (const auto& guild : session.scripted.world().guilds) {
        SCOPED_TRACE(guild.name);
        EXPECT_TRUE(session.sent({{"cmd", "GET_CHANNELS"}, {"args", {{"guild_id", guild.id}}}}));
    }
    // The user sits in the lounge: its voice and speaking events are followed.
    ASSERT_TRUE(session.sent({{"cmd", "SUBSCRIBE"}, {"evt", "SPEAKING_STOP"}, {"args", {{"channel_id", kLounge}}}}));
    std::vector<std::string> followed = subscriptionsOf(kLounge, "SUBSCRIBE", 0);
    std::sort(followed.begin(), followed.end());
    EXPECT_EQ(followed, (std::vector<std::string>{"SPEAKING_START", "SPEAKING_STOP", "VOICE_STATE_CREATE",
                                                  "VOICE_STATE_DELETE", "VOICE_STATE_UPDATE"}));

    // The current user is read from the web API with the user's own token, on the web request
    // thread: it may come after the commands above.
    ASSERT_TRUE(session.web.waitForRequests("GET", "/api/users/@me", 1, 5s));
    bool me = false;
    for (const auto& request : session.web.requests())
        if (request.path == "/api/users/@me") me = request.header("authorization").rfind("Bearer ", 0) == 0;
    EXPECT_TRUE(me);

    // Moving to another channel moves the subscriptions; leaving voice withdraws them.
    const std::string quiet = "600000000000000202";
    std::size_t mark = session.discord.frames().size();
    ASSERT_EQ(session.scripted.selectVoiceChannel(quiet), "");
    ASSERT_TRUE(session.sent({{"cmd", "SUBSCRIBE"}, {"evt", "SPEAKING_STOP"}, {"args", {{"channel_id", quiet}}}}, mark));
    ASSERT_TRUE(session.sent({{"cmd", "UNSUBSCRIBE"}, {"evt", "SPEAKING_STOP"}, {"args", {{"channel_id", kLounge}}}}, mark));
    EXPECT_EQ(subscriptionsOf(kLounge, "UNSUBSCRIBE", mark).size(), 5u);
    mark = session.discord.frames().size();
    ASSERT_EQ(session.scripted.selectVoiceChannel(""), "");
    ASSERT_TRUE(session.sent({{"cmd", "UNSUBSCRIBE"}, {"evt", "SPEAKING_STOP"}, {"args", {{"channel_id", quiet}}}}, mark));
    EXPECT_EQ(subscriptionsOf(quiet, "UNSUBSCRIBE", mark).size(), 5u);
}

// Discord's built-in soundboard sounds carry the server id "DEFAULT". Taken for a server not listed
// yet, they used to make every connection ask for the server list, the sounds and each server's
// channels a second time.
TEST_F(VoiceKeysEndToEnd, StartUpAsksForEachListOnce) {
    const auto sounds = session.sent({{"cmd", "GET_SOUNDBOARD_SOUNDS"}});
    ASSERT_TRUE(sounds) << sounds.report;
    // Two presses after the sounds' answer: the plug-in has handled that answer once the first
    // press shows, and anything it asked for then went out before the second press's command.
    session.appear(kMute, "mute");
    ASSERT_TRUE(session.stateOf("mute", 0));
    std::size_t mark = session.host->commandCount();
    session.press(kMute, "mute");
    ASSERT_TRUE(session.stateOf("mute", 1, mark));
    const std::size_t frames = session.discord.frames().size();
    session.press(kMute, "mute");
    const auto second = session.sent({{"cmd", "SET_VOICE_SETTINGS"}, {"args", {{"mute", false}}}}, frames);
    ASSERT_TRUE(second) << second.report;

    EXPECT_EQ(commands("GET_GUILDS", 0).size(), 1u);
    EXPECT_EQ(commands("GET_SOUNDBOARD_SOUNDS", 0).size(), 1u);
    for (const auto& guild : session.scripted.world().guilds) {
        SCOPED_TRACE(guild.name);
        std::size_t asked = 0;
        for (const json& args : commands("GET_CHANNELS", 0)) asked += args.value("guild_id", "") == guild.id;
        EXPECT_EQ(asked, 1u);
    }
}

TEST_F(VoiceKeysEndToEnd, MuteAndDeafenKeysFollowDiscord) {
    session.appear(kMute, "mute");
    session.appear(kDeafen, "deafen");
    ASSERT_TRUE(session.stateOf("mute", 0));
    ASSERT_TRUE(session.stateOf("deafen", 0));

    std::size_t mark = session.discord.frames().size();
    std::size_t hostMark = session.host->commandCount();
    session.press(kMute, "mute");
    const auto muteCommand = session.sent({{"cmd", "SET_VOICE_SETTINGS"}, {"args", {{"mute", true}}}}, mark);
    ASSERT_TRUE(muteCommand) << muteCommand.report;
    EXPECT_EQ(muteCommand.frame.json["args"], json({{"mute", true}})) << "nothing else is asked for";
    const auto on = session.stateOf("mute", 1, hostMark);
    ASSERT_TRUE(on) << on.report;
    EXPECT_TRUE(session.scripted.world().settings.mute);

    // Deafened in Discord itself: both keys show 1, the mute key because deafened counts as muted.
    hostMark = session.host->commandCount();
    ASSERT_EQ(session.scripted.changeVoiceSettings({{"mute", false}, {"deaf", true}}), "");
    ASSERT_TRUE(session.stateOf("deafen", 1, hostMark));
    // The same pass drew the mute key, which already showed 1 and is sent nothing new.
    const auto stillMuted = session.showsState("mute", 1);
    ASSERT_TRUE(stillMuted) << stillMuted.report;

    // Asking for what is already in force: Discord reports no change, the key shows the alert.
    hostMark = session.host->commandCount();
    session.press(kDeafen, "deafen", {{"state", 0}});
    ASSERT_TRUE(session.sent({{"cmd", "SET_VOICE_SETTINGS"}, {"args", {{"deaf", true}}}}, mark));
    const auto alert = session.alertOn("deafen", hostMark);
    EXPECT_TRUE(alert) << alert.report;

    // Undeafen from the key.
    hostMark = session.host->commandCount();
    session.press(kDeafen, "deafen");
    ASSERT_TRUE(session.sent({{"cmd", "SET_VOICE_SETTINGS"}, {"args", {{"deaf", false}}}}, mark));
    EXPECT_TRUE(session.stateOf("deafen", 0, hostMark));
    EXPECT_TRUE(session.stateOf("mute", 0, hostMark));
}

TEST_F(VoiceKeysEndToEnd, PushToTalkInBothInputModes) {
    session.appear(kTalk, "ptt");
    session.appear(kToggle, "mode");
    ASSERT_TRUE(session.stateOf("mode", 0)) << "the world starts in voice activity";

    // Voice activity: held unmutes, released mutes.
    std::size_t mark = session.discord.frames().size();
    std::size_t hostMark = session.host->commandCount();
    session.key("keyDown", kTalk, "ptt");
    ASSERT_TRUE(session.sent({{"cmd", "SET_VOICE_SETTINGS"}, {"args", {{"mute", false}}}}, mark));
    ASSERT_TRUE(session.stateOf("ptt", 1, hostMark));
    session.key("keyUp", kTalk, "ptt");
    ASSERT_TRUE(session.sent({{"cmd", "SET_VOICE_SETTINGS"}, {"args", {{"mute", true}}}}, mark));
    ASSERT_TRUE(session.stateOf("ptt", 0, hostMark));
    EXPECT_TRUE(commands("PUSH_TO_TALK", mark).empty());

    // The toggle switches Discord to push-to-talk; the key follows the mode.
    hostMark = session.host->commandCount();
    session.press(kToggle, "mode");
    ASSERT_TRUE(session.sent({{"cmd", "SET_VOICE_SETTINGS"}, {"args", {{"mode", {{"type", "PUSH_TO_TALK"}}}}}}, mark));
    ASSERT_TRUE(session.stateOf("mode", 1, hostMark));

    // Push-to-talk: unmute, then PUSH_TO_TALK true while held and false on release.
    mark = session.discord.frames().size();
    hostMark = session.host->commandCount();
    session.key("keyDown", kTalk, "ptt");
    ASSERT_TRUE(session.sent({{"cmd", "PUSH_TO_TALK"}, {"args", {{"active", true}}}}, mark));
    ASSERT_TRUE(session.stateOf("ptt", 1, hostMark));
    // Discord has taken the command once it has answered it.
    ASSERT_TRUE(session.discord.waitForSent({{"cmd", "PUSH_TO_TALK"}}, 5s));
    EXPECT_TRUE(session.scripted.pushToTalkActive());
    session.key("keyUp", kTalk, "ptt");
    ASSERT_TRUE(session.sent({{"cmd", "PUSH_TO_TALK"}, {"args", {{"active", false}}}}, mark));
    ASSERT_TRUE(session.stateOf("ptt", 0, hostMark));
    EXPECT_EQ(commands("SET_VOICE_SETTINGS", mark), (std::vector<json>{{{"mute", false}}, {{"mute", false}}}));
    EXPECT_EQ(commands("PUSH_TO_TALK", mark), (std::vector<json>{{{"active", true}}, {{"active", false}}}));
}

// Out of voice, push-to-talk cannot work: the unmute goes out, then the key shows the alert.
TEST(VoiceKeysOutOfVoice, PushToTalkShowsTheAlert) {
    FakeWorld world = PluginSession::defaultWorld();
    world.selectedVoiceChannel.clear();
    world.settings.modeType = "PUSH_TO_TALK";
    PluginSession session(std::move(world));
    ASSERT_TRUE(session.start());
    session.appear(kTalk, "ptt");
    session.appear(kPushMute, "ptm");
    session.appear(kToggle, "mode");
    ASSERT_TRUE(session.stateOf("mode", 1)) << "the plug-in knows the input mode";

    const std::size_t mark = session.discord.frames().size();
    const std::size_t hostMark = session.host->commandCount();
    session.key("keyDown", kTalk, "ptt");
    ASSERT_TRUE(session.sent({{"cmd", "SET_VOICE_SETTINGS"}, {"args", {{"mute", false}}}}, mark));
    ASSERT_TRUE(session.alertOn("ptt", hostMark));
    EXPECT_TRUE(session.stateOf("ptt", 0, hostMark));
    session.key("keyUp", kTalk, "ptt");
    // A marker: the push-to-mute key's command is queued after anything the key-up could send.
    session.key("keyDown", kPushMute, "ptm");
    ASSERT_TRUE(session.sent({{"cmd", "SET_VOICE_SETTINGS"}, {"args", {{"mute", true}}}}, mark));
    for (const auto& frame : session.discord.frames())
        EXPECT_NE(frame.json.value("cmd", ""), "PUSH_TO_TALK") << "the key-up does nothing";
}

TEST_F(VoiceKeysEndToEnd, PushToMuteAndTheToggleInAMultiAction) {
    session.appear(kPushMute, "ptm");
    session.appear(kToggle, "mode", json::object(), true);
    std::size_t mark = session.discord.frames().size();
    session.key("keyDown", kPushMute, "ptm");
    ASSERT_TRUE(session.sent({{"cmd", "SET_VOICE_SETTINGS"}, {"args", {{"mute", true}}}}, mark));
    session.key("keyUp", kPushMute, "ptm");
    ASSERT_TRUE(session.sent({{"cmd", "SET_VOICE_SETTINGS"}, {"args", {{"mute", false}}}}, mark));

    // In a multi-action, "userDesiredState" 1 asks for push-to-talk; outside one it asks for voice
    // activity.
    mark = session.discord.frames().size();
    session.key("keyUp", kToggle, "mode", {{"isInMultiAction", true}, {"userDesiredState", 1}});
    ASSERT_TRUE(session.sent({{"cmd", "SET_VOICE_SETTINGS"}, {"args", {{"mode", {{"type", "PUSH_TO_TALK"}}}}}}, mark));
    session.appear(kToggle, "single");
    mark = session.discord.frames().size();
    session.key("keyUp", kToggle, "single", {{"userDesiredState", 1}});
    ASSERT_TRUE(session.sent({{"cmd", "SET_VOICE_SETTINGS"}, {"args", {{"mode", {{"type", "VOICE_ACTIVITY"}}}}}}, mark));
}

TEST_F(VoiceKeysEndToEnd, KeysAlertAndAreDisabledWithoutASession) {
    for (const auto& [action, context] : std::vector<std::pair<const char*, const char*>>{
             {kMute, "mute"}, {kDeafen, "deafen"}, {kTalk, "ptt"}, {kPushMute, "ptm"}, {kToggle, "mode"}})
        session.appear(action, context);
    ASSERT_TRUE(session.stateOf("mode", 0));

    // Discord goes away: every key is disabled, and a press shows the alert and sends nothing.
    std::size_t hostMark = session.host->commandCount();
    session.discord.stop();
    for (const char* context : {"mute", "deafen", "ptt", "ptm", "mode"}) {
        SCOPED_TRACE(context);
        EXPECT_TRUE(session.host->waitFor(
            {{"event", "setImage"}, {"context", context}, {"payload", {{"image", "data:image/png;base64,"}}}}, 5s,
            hostMark));
    }
    for (const auto& [action, context] : std::vector<std::pair<const char*, const char*>>{
             {kMute, "mute"}, {kDeafen, "deafen"}, {kTalk, "ptt"}, {kPushMute, "ptm"}, {kToggle, "mode"}}) {
        SCOPED_TRACE(context);
        hostMark = session.host->commandCount();
        session.press(action, context);
        EXPECT_TRUE(session.alertOn(context, hostMark));
        EXPECT_TRUE(session.stateOf(context, 0, hostMark));
    }

    // No Discord client runs at all: the same alert, straight from the plug-in object.
    session.discordProcess.reset();
    std::this_thread::sleep_for(1100ms);  // the plug-in's one-second answer cache
    hostMark = session.host->commandCount();
    session.press(kMute, "mute");
    EXPECT_TRUE(session.alertOn("mute", hostMark));
    EXPECT_TRUE(session.stateOf("mute", 0, hostMark));
}

} // namespace
