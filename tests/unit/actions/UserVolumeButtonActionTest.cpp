// The user volume key: the step or mute a press sends for the chosen member, and the faces it shows.
#include "actions/UserVolumeButtonAction.h"

#include "actions/ServerStatsAction.h"
#include "actions/UserVolumeDialAction.h"
#include "images/AvatarURL.h"
#include "images/RemoteImages.h"
#include "images/Renderers.h"
#include "support/VolumeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using json = nlohmann::json;
using Strings = std::vector<std::string>;
using U = DiscordManager::UpdateType;
using UserKeyTest = VolumeActionTest;
using Badge = Images::UserActionBadgeType;

// Exercises the user volume key in its adjust, set and mute modes, first by the commands a press
// sends and then by the faces it draws. Members come from reportChannel() and later voice events,
// and the key is told of a change by update() with flags. Expected faces are made with the same
// renderers as the key's, which also fetches the pictures before the key needs them. Reading
// frames or commands empties them, so each check sees only what came since the last read. The
// burst test also runs the user volume dial and the server statistics key.
const char* const kAction = "com.tavrin.discord.uservolumecontrolbutton";

// Bob is the chosen user unless extra brings its own "user", which replaces him. The user is
// stored as JSON text inside the settings, not as an object.
json keySettings(json extra) {
    json settings = {{"user", userSetting("77", "av77")}};
    settings.update(extra);
    return settings;
}

std::string image(const std::string& picture) {
    return json({{"context", "k"}, {"event", "setImage"}, {"payload", {{"image", picture}, {"state", 0}, {"target", 0}}}})
        .dump();
}

// Bob silent and unmuted; tests copy this and set the flags they need. The avatar must match the
// one in keySettings(), or the addresses of the two pictures differ.
Images::DrawVoiceStateArgs bob() {
    Images::DrawVoiceStateArgs picture;
    picture.avatarUrl = DiscordAPI::GetAvatarURL("77", "av77", "0");
    return picture;
}

std::string userFace(bool active, Images::DrawVoiceStateArgs picture, Badge badge) {
    Images::DrawUserArgs args;
    args.active = active;
    args.voiceState = picture;
    args.badge = badge;
    args.count = -1;
    args.fontFamily = "sans-serif";
    return image(Images::drawUser(args));
}

TEST_F(UserKeyTest, APressStepsOrSetsTheMembersVolume) {
    // Steps count on the perceived scale of 0 to 200, while the member's volume is given in
    // Discord's. The two differ below 100: 0.15 there is a perceived 3, so a step of -5 ends at 0.
    // From 100 up the numbers agree, so 195 plus 5 gives 200. A step of 0 counts as 1, taking 150
    // to 151.
    const struct {
        const char* what;
        double volume;  // Discord's scale
        json settings;
        Strings sent;
    } cases[] = {
        {"+5 at 195 stops at 200", 195, {{"mode", "adjust"}, {"volAdjustValue", 5}},
         {R"(SET_USER_VOICE_SETTINGS {"args":{"user_id":"77","volume":200.0}})"}},
        {"-5 at 3 stops at 0", 0.15, {{"mode", "adjust"}, {"volAdjustValue", -5}},
         {R"(SET_USER_VOICE_SETTINGS {"args":{"user_id":"77","volume":0.0}})"}},
        {"+0 goes one up", 150, {{"mode", "adjust"}, {"volAdjustValue", 0}},
         {R"(SET_USER_VOICE_SETTINGS {"args":{"user_id":"77","volume":151.0}})"}},
        {"set", 100, {{"mode", "set"}, {"volSetValue", 180}},
         {R"(SET_USER_VOICE_SETTINGS {"args":{"user_id":"77","volume":180.0}})"}},
        {"set to the volume in force", 120, {{"mode", "set"}, {"volSetValue", 120}}, {}},
        {"a mute key acts on release only", 100, {{"mode", "mute"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reportChannel({member("77", "Bob", c.volume)});
        UserVolumeButtonAction key(kAction, "k", keySettings(c.settings));
        key.onKeyDown(json::object());
        key.onKeyHeld(json::object(), 1);
        const Strings commands = sent();
        // The hold tick repeats the step from the volume Discord last reported.
        Strings expected = c.sent;
        // No report comes between the press and the hold tick, so both start from the same volume
        // and send the same command: from 195 it is 200 twice. A row that expects no command stays
        // empty.
        for (const auto& command : c.sent) expected.push_back(command);
        EXPECT_EQ(commands, expected);
        EXPECT_TRUE(hostFrames().empty()) << "no alert";
    }
}

TEST_F(UserKeyTest, AMuteKeyMutesUnmutesOrToggles) {
    // An explicit "mute" or "unmute" is sent whatever the member's state is; only a toggle looks
    // at it. An empty mute type counts as a toggle.
    const struct {
        const char* what;
        bool muted;
        const char* muteType;
        const char* sent;
    } cases[] = {
        {"toggle on a muted member unmutes", true, "toggle", R"(SET_USER_VOICE_SETTINGS {"args":{"mute":false,"user_id":"77"}})"},
        {"toggle on an audible member mutes", false, "toggle", R"(SET_USER_VOICE_SETTINGS {"args":{"mute":true,"user_id":"77"}})"},
        {"mute on a muted member mutes again", true, "mute", R"(SET_USER_VOICE_SETTINGS {"args":{"mute":true,"user_id":"77"}})"},
        {"unmute", true, "unmute", R"(SET_USER_VOICE_SETTINGS {"args":{"mute":false,"user_id":"77"}})"},
        {"no mute type toggles", false, "", R"(SET_USER_VOICE_SETTINGS {"args":{"mute":true,"user_id":"77"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reportChannel({member("77", "Bob", 100, c.muted)});
        UserVolumeButtonAction key(kAction, "k", keySettings({{"mode", "mute"}, {"muteType", c.muteType}}));
        // Down, one hold tick and release together must give a single command. If the key acted on
        // more than one of them, a toggle could undo itself.
        key.onKeyDown(json::object());
        key.onKeyHeld(json::object(), 1);
        key.onKeyUp(json::object());
        EXPECT_EQ(sent(), Strings{c.sent});
        EXPECT_TRUE(hostFrames().empty()) << "a held mute key shows no alert";
    }
}

TEST_F(UserKeyTest, NoMemberBadSettingsOrNoSessionShowTheAlert) {
    // Bob and Ann are in the channel, so user 79 in the rows below is a valid choice who is not
    // there.
    reportChannel({member("77", "Bob", 100), member("78", "Ann", 100)});
    // Each row breaks one thing, either the user or the number the mode needs. A number written as
    // text is refused, not converted, and a user given as an object is refused although its id is
    // right.
    const struct {
        const char* what;
        json settings;
        bool release;  // the mute key acts on key-up
    } cases[] = {
        {"no user chosen", {{"mode", "adjust"}, {"volAdjustValue", 5}}, false},
        {"a user text that is no JSON", {{"user", "{not json"}, {"mode", "adjust"}, {"volAdjustValue", 5}}, false},
        {"a user without an id", {{"user", R"({"avatar":"av77"})"}, {"mode", "set"}, {"volSetValue", 50}}, false},
        {"a user object instead of its text", {{"user", {{"id", "77"}}}, {"mode", "set"}, {"volSetValue", 50}}, false},
        {"someone not in the channel", {{"user", userSetting("79")}, {"mode", "set"}, {"volSetValue", 50}}, false},
        {"no step", keySettings({{"mode", "adjust"}}), false},
        {"a step as text", keySettings({{"mode", "adjust"}, {"volAdjustValue", "5"}}), false},
        {"no value to set", keySettings({{"mode", "set"}}), false},
        {"muting someone not in the channel", {{"user", userSetting("79")}, {"mode", "mute"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UserVolumeButtonAction key(kAction, "k", c.settings);
        // A mute key does nothing on key-down, so its row has to be released to reach the alert.
        if (c.release)
            key.onKeyUp(json::object());
        else
            key.onKeyDown(json::object());
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(hostFrames(), Strings{showAlert("k")});
    }
    manager->operational = false;
    UserVolumeButtonAction key(kAction, "k", keySettings({{"mode", "mute"}}));
    // Down and up together show one alert, because the mute key stays silent until its release.
    key.onKeyDown(json::object());
    key.onKeyUp(json::object());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(hostFrames(), Strings{showAlert("k")});
}

TEST_F(UserKeyTest, TheFaceShowsTheMemberWithTheKeysAction) {
    Images::DrawVoiceStateArgs mutedBob = bob();
    mutedBob.mutedByUs = true;
    mutedBob.mutedByThem = true;
    Images::DrawVoiceStateArgs speakingBob = bob();
    speakingBob.speaking = true;
    // The badge of a mute key follows the member's state: Mute for Bob while he is muted, Unmute
    // once he is gone. A set or adjust key takes its badge from its settings, where the sign of
    // the step picks increase or decrease.
    const struct {
        const char* what;
        json settings;
        bool present;
        std::string face;
    } cases[] = {
        {"mute key on a member muted by both sides", {{"mode", "mute"}}, true, userFace(true, mutedBob, Badge::Mute)},
        {"set key", {{"mode", "set"}, {"volSetValue", 50}}, true, userFace(true, speakingBob, Badge::AudioSet)},
        {"increase key", {{"mode", "adjust"}, {"volAdjustValue", 5}, {"icon", "static"}}, true,
         userFace(true, speakingBob, Badge::AudioIncrease)},
        {"decrease key", {{"mode", "adjust"}, {"volAdjustValue", -5}}, true, userFace(true, speakingBob, Badge::AudioDecrease)},
        {"mute key on someone who left", {{"mode", "mute"}}, false, userFace(false, bob(), Badge::Unmute)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows with a mute key get a member muted on both sides, the others a speaking one, to
        // match mutedBob and speakingBob above.
        const bool muted = c.settings["mode"] == "mute";
        reportChannel(c.present ? std::vector<json>{member("77", "Bob", 100, muted, {{"self_mute", muted}})} : std::vector<json>{});
        // Speaking is not part of the member's report; it comes as an event of its own, after he
        // is in the channel.
        if (c.present && !muted) DiscordContext::voiceSpeakingStart({{"user_id", "77"}});
        UserVolumeButtonAction key(kAction, "k", keySettings(c.settings));
        key.update(U::Appear | U::Major);
        EXPECT_EQ(faceFrames(), Strings{c.face});
    }
}

TEST_F(UserKeyTest, FaderHalvesHoldTheMembersPictureAndRedrawOnlyWhenTheyChange) {
    reportChannel({member("77", "Bob", 150), member("78", "Ann", 100)});
    UserVolumeButtonAction up(kAction, "k", keySettings({{"mode", "adjust"}, {"volAdjustValue", 5}, {"icon", "dynamic_v"}}));
    // The empty part is what is missing to 200: a volume of 150 leaves 50 of 200, or 25 percent,
    // and 100 leaves 50 percent. The positive step makes this key the increase half, and
    // "dynamic_v" the vertical one.
    const auto fader = [](double empty, Images::DrawVoiceStateArgs picture) {
        Images::DrawFaderArgs args;
        args.active = true;
        args.emptyPercent = empty;
        args.vertical = true;
        args.increaseHalf = true;
        args.handle = Images::FaderHandleType::ProfilePicture;
        args.voiceState = picture;
        return image(Images::drawFader(args));
    };
    Images::DrawVoiceStateArgs speaking = bob();
    speaking.speaking = true;
    // Drawn here first, the pictures are at hand when the key draws: it waits for none.
    const std::string still = fader(25, bob());
    up.update(U::Appear | U::Major);
    EXPECT_EQ(faceFrames(), Strings{still});
    // The event raises the same flag as Bob's would, so the key must compare faces and not redraw
    // on the flag alone.
    DiscordContext::voiceSpeakingStart({{"user_id", "78"}});
    up.update(U::SpeakingStart | U::Major);
    EXPECT_TRUE(faceFrames().empty()) << "someone else speaking leaves the face as it is";
    DiscordContext::voiceSpeakingStart({{"user_id", "77"}});
    up.update(U::SpeakingStart | U::Major);
    EXPECT_EQ(faceFrames(), Strings{fader(25, speaking)});
    // The new volume moves the handle from 25 to 50 percent empty. Bob keeps his speaking ring,
    // since a voice state update does not end his speaking.
    DiscordContext::voiceStateUpdate(member("77", "Bob", 100));
    up.update(U::VoiceStateUpdate | U::Major);
    EXPECT_EQ(faceFrames(), Strings{fader(50, speaking)});

    up.setSettings({{"mode", "adjust"}});
    EXPECT_EQ(hostFrames(), Strings{image("data:image/png;base64,")}) << "no user chosen";
    // One pass without Major and one with it: neither may send the blank again.
    up.update(U::SpeakingStart);
    up.update(U::SpeakingStart | U::VoiceStateUpdate | U::Major);
    EXPECT_TRUE(faceFrames().empty()) << "the blank face is sent once, not on every pass of a talking channel";
    manager->operational = false;
    // The face is blank already, yet new settings send it once more. Only update() holds back a
    // face that has not changed.
    up.setSettings(keySettings({{"mode", "mute"}}));
    EXPECT_EQ(hostFrames(), Strings{image("data:image/png;base64,")}) << "no session";
}

// The keys that show a member or a server's counts follow the passes of a burst that are not yet
// settled: while a whole channel talks, a burst goes on pass after pass, and a key that waited for
// its settled pass showed a member's speaking ring late or never. Each key's face after a pass is
// the one a twin key draws on a settled pass; its property inspector waits for the settled pass.
TEST_F(UserKeyTest, KeysShowingMembersOrServersFollowEveryPassOfABurst) {
    // Server 500 with its icon at hand, and a channel of which channel 902 is known to it.
    avatarHost().addIcon("500", "egs");
    const std::string iconUrl = avatarHost().base() + "/icons/500/egs.png";
    // Loads the icon now, so the statistics key finds it at hand when it draws.
    ASSERT_FALSE(Images::queryBase64Image(iconUrl).empty());
    // The refresh must be asked for before it can be answered: the test plays Discord's part and
    // replies to GET_GUILDS itself in the next step.
    manager->asyncRefreshServerList([] {});
    ASSERT_TRUE(manager->answer(
        RPC::GET_GUILDS, {{"guilds", json::array({{{"id", "500"}, {"name", "Squad"}, {"icon_url", iconUrl}}})}}));
    // A message event names only its channel. This entry ties channel 902 to server 500, and
    // without it the message below would not count for the statistics key.
    DiscordManager::updateGuildLookupMap("500", {{"channels", json::array({{{"id", "902"}, {"type", 0}}})}});
    Images::DrawUserCarouselArgs atHand;  // the member's pictures, fetched before any key draws
    atHand.current = bob();
    Images::drawUserCarousel(atHand);

    const auto speak = [](const char* id, bool on) {
        if (on)
            DiscordContext::voiceSpeakingStart({{"user_id", id}});
        else
            DiscordContext::voiceSpeakingStop({{"user_id", id}});
    };
    const auto bobSpeaks = [&] { speak("77", true); };
    const auto aMessage = [] {
        DiscordContext::messageCreate({{"channel_id", "902"}, {"message", {{"author", {{"id", "78"}}}}}});
    };
    const json dial = {{"user_mode", "specific"}, {"user", userSetting("77", "av77")}, {"usernick", "Bob"}, {"volume", 5}};
    const json stats = {{"server", "500"}, {"select-messages", "display"}, {"select-users", "active"}};
    // Each row pairs a key with a change that alters its face and the flag that announces it.
    const struct {
        const char* what;
        // A factory and not a finished key, because each round builds two from the same settings:
        // the key under test and its twin.
        std::function<std::unique_ptr<VexAction>(const std::string&)> make;
        std::function<void()> change;
        U flag;
    } cases[] = {
        {"user key", [](const std::string& c) { return std::make_unique<UserVolumeButtonAction>(kAction, c, keySettings({{"mode", "mute"}})); },
         bobSpeaks, U::SpeakingStart},
        {"fader half",
         [](const std::string& c) {
             return std::make_unique<UserVolumeButtonAction>(
                 kAction, c, keySettings({{"mode", "adjust"}, {"volAdjustValue", 5}, {"icon", "dynamic_h"}}));
         },
         bobSpeaks, U::SpeakingStart},
        {"user dial",
         [&](const std::string& c) {
             return std::make_unique<UserVolumeDialAction>("com.tavrin.discord.uservolumecontroldial", c, dial);
         },
         bobSpeaks, U::SpeakingStart},
        {"server statistics",
         [&](const std::string& c) {
             return std::make_unique<ServerStatsAction>("com.tavrin.discord.serverstats", c, stats);
         },
         aMessage, U::MessageCreate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Bob must be silent at the start of each round, or his speaking would be no change for
        // the key to show.
        reportChannel({member("77", "Bob"), member("78", "Ann")});
        auto key = c.make("k");
        key->update(U::Appear | U::Major);
        ASSERT_FALSE(faceFrames().empty()) << "the key draws on appearing";
        hostFrames();

        // Ann starts to speak and Cid joins. Neither shows on a key that is about Bob or about the
        // messages of server 500.
        speak("78", true);
        DiscordContext::voiceStateCreate(member("79", "Cid"));
        key->update(U::SpeakingStart | U::VoiceStateCreate);
        EXPECT_TRUE(hostFrames().empty()) << "a pass without a change the key shows sends nothing";

        c.change();
        // Major is left out, which makes this a pass of a burst that has not settled. The extra
        // SpeakingStop flag stands for the mix of events such a pass carries.
        key->update(c.flag | U::SpeakingStop);
        // Takes all the frames and not just the faces, so an inspector frame sent on this
        // unsettled pass would break the comparison with the twin.
        const Strings shown = hostFrames();
        // The twin has the same context "k", since the frames are compared as text with the
        // context in them. Having shown nothing yet, it sends its face in full.
        auto twin = c.make("k");
        twin->update(c.flag | U::Major);
        EXPECT_EQ(shown, faceFrames()) << "the change shows before the burst settles, as the settled pass would draw it";

        key->update(U::SpeakingStart | U::VoiceStateCreate | c.flag | U::SpeakingStop | U::Major);
        // Only faces are checked here, as the settled pass may send the property inspector its
        // frame.
        EXPECT_TRUE(faceFrames().empty()) << "the settled pass sends no face already shown";
        // Leaves the channel so that this round's members and speaking states do not reach the
        // next key.
        leaveVoice();
    }
}

// A member's picture that comes in as the process ends redraws its key after the session's
// manager is gone: the key shows its blank face and the dial its idle one, without a session.
TEST_F(UserKeyTest, AFaceDrawnAfterTheManagerIsGoneIsBlank) {
    reportChannel({member("77", "Bob")});
    UserVolumeButtonAction key(kAction, "k", keySettings({{"mode", "mute"}}));
    // A context of its own, "d", lets the last check tell the dial's frames from the key's.
    UserVolumeDialAction dial("com.tavrin.discord.uservolumecontroldial", "d",
                              {{"user_mode", "specific"}, {"user", userSetting("77", "av77")}, {"usernick", "Bob"}});
    key.update(U::Appear | U::Major);
    dial.update(U::Appear | U::Major);
    hostFrames();

    DiscordManager::Install(nullptr);
    // The fixture's own pointer must go too, as the manager it named no longer exists.
    manager = nullptr;
    key.update(U::SpeakingStart | U::Major);
    dial.update(U::SpeakingStart | U::Major);
    const Strings frames = hostFrames();
    // Looks for the blank among all the frames, because the number and order of frames from the
    // two keys are not what matters here.
    EXPECT_NE(std::find(frames.begin(), frames.end(), image("data:image/png;base64,")), frames.end());
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const std::string& f) {
        return f.find("\"context\":\"d\"") != std::string::npos;
    })) << "the dial shows it has no session";
}

} // namespace
