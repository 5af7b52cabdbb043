// The user volume dial: turning and tapping for the selected member, the carousel of mode "any",
// and the feedback it shows.
#include "actions/UserVolumeDialAction.h"

#include "images/AvatarURL.h"
#include "images/Renderers.h"
#include "support/VolumeTestSupport.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;
using Strings = std::vector<std::string>;
using U = DiscordManager::UpdateType;
using UserDialTest = VolumeActionTest;

// Exercises the user volume dial: turns and taps for one chosen member, presses that move through
// the channel in mode "any", and the feedback drawn for both. Members are put into DiscordContext
// by reportChannel() and voice events, and the dial is then turned, tapped, pressed or updated. In
// mode "any" a member is selected only once the dial has had an update or an inspector pass, so
// tests that need one do that first. Every read of commands or feedback empties it, and expected
// pictures are drawn before the dial's so that they are already fetched.
const char* const kAction = "com.tavrin.discord.uservolumecontroldial";

// The step is json and not a number, so a test can also pass it as text. The avatar "av" plus id
// has to match the one in picture().
json specific(const std::string& id, const std::string& nick, json step = 5) {
    return {{"user_mode", "specific"}, {"user", userSetting(id, "av" + id)}, {"usernick", nick},
            {"volume", step}};
}

// The command for a perceived volume below 100, where Discord's own scale differs.
std::string sentVolume(float perceived) {
    // Written out by json as the command is, so the digits of the converted volume agree to the
    // last place.
    return R"(SET_USER_VOICE_SETTINGS {"args":{"user_id":"77","volume":)" +
           json(DiscordContext::toDiscordVolume(perceived)).dump() + "}}";
}

Images::DrawVoiceStateArgs picture(const std::string& id) {
    Images::DrawVoiceStateArgs args;
    args.avatarUrl = DiscordAPI::GetAvatarURL(id, "av" + id, "0");
    return args;
}

// Without a second member, next keeps its default, which is the carousel without a preview.
std::string carousel(Images::DrawVoiceStateArgs current, Images::DrawVoiceStateArgs next = {}) {
    Images::DrawUserCarouselArgs args;
    args.current = current;
    args.next = next;
    return Images::drawUserCarousel(args);
}

TEST_F(UserDialTest, ATurnStepsTheMembersVolume) {
    // The target is the volume plus ticks times step, held within 0 to 200: two ticks of 10 from
    // 150 give 170, and one from 195 stops at 200. Nothing is sent when the target is the volume
    // in force, as at 200 or with a step of 0. One case differs: a step of 1 down from exactly 100
    // lands on 98, while 101 goes to 100 as usual.
    const struct {
        const char* what;
        double volume;  // Discord's scale
        json step;
        json ticks;
        Strings sent;
    } cases[] = {
        {"one tick of 5 down from 100", 100, 5, -1, {sentVolume(95)}},
        {"one tick of 1 down from 100 goes one further", 100, 1, -1, {sentVolume(98)}},
        {"one tick of 1 down from 101 does not", 101, 1, -1, {sentVolume(100)}},
        {"up from 100", 100, 1, 1, {R"(SET_USER_VOICE_SETTINGS {"args":{"user_id":"77","volume":101.0}})"}},
        {"two ticks", 150, 10, 2, {R"(SET_USER_VOICE_SETTINGS {"args":{"user_id":"77","volume":170.0}})"}},
        {"clamped at 200", 195, 10, 1, {R"(SET_USER_VOICE_SETTINGS {"args":{"user_id":"77","volume":200.0}})"}},
        {"at 200 nothing more", 200, 10, 1, {}},
        {"clamped at 0", 0.15, 5, -1, {R"(SET_USER_VOICE_SETTINGS {"args":{"user_id":"77","volume":0.0}})"}},
        {"a step of 0", 150, 0, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reportChannel({member("77", "Bob", c.volume)});
        UserVolumeDialAction dial(kAction, "d", specific("77", "Bob", c.step));
        dial.onDialRotate({{"ticks", c.ticks}});
        EXPECT_EQ(sent(), c.sent);
        EXPECT_TRUE(hostFrames().empty());
    }
}

TEST_F(UserDialTest, TicksFasterThanDiscordsReportsAreNotLostNorCarriedToAnotherMember) {
    reportChannel({member("77", "Bob", 150), member("78", "Ann", 150)});
    UserVolumeDialAction dial(kAction, "d", specific("77", "Bob", 10));
    // Discord reports nothing between these turns, so its volume still reads 150. The second tick
    // must count on from the 160 just sent and give 170, not 160 again.
    dial.onDialRotate({{"ticks", 1}});
    dial.onDialRotate({{"ticks", 1}});
    dial.setSettings(specific("78", "Ann", 10));
    // Ann starts from her own reported 150 and gets 140. Had the dial carried over Bob's 170, it
    // would send 160.
    dial.onDialRotate({{"ticks", -1}});
    EXPECT_EQ(sent(), (Strings{R"(SET_USER_VOICE_SETTINGS {"args":{"user_id":"77","volume":160.0}})",
                               R"(SET_USER_VOICE_SETTINGS {"args":{"user_id":"77","volume":170.0}})",
                               R"(SET_USER_VOICE_SETTINGS {"args":{"user_id":"78","volume":140.0}})"}));
}

TEST_F(UserDialTest, NoMemberBadSettingsOrNoSessionShowTheAlert) {
    reportChannel({member("77", "Bob", 100)});
    // Each row spoils either the settings or the payload, and neither a step nor ticks written as
    // text are converted. A dial in mode "any" that has had no update has nobody selected, though
    // Bob is in the channel.
    const struct {
        const char* what;
        json settings;
        json payload;
    } cases[] = {
        {"no step", {{"user_mode", "specific"}, {"user", userSetting("77")}}, {{"ticks", 1}}},
        {"a step as text", specific("77", "Bob", "5"), {{"ticks", 1}}},
        {"no ticks", specific("77", "Bob"), json::object()},
        {"ticks as text", specific("77", "Bob"), {{"ticks", "1"}}},
        {"someone not in the channel", specific("79", "Cid"), {{"ticks", 1}}},
        {"no user mode", {{"user", userSetting("77")}, {"volume", 5}}, {{"ticks", 1}}},
        {"mode any before a member is selected", {{"user_mode", "any"}, {"volume", 5}}, {{"ticks", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UserVolumeDialAction dial(kAction, "d", c.settings);
        dial.onDialRotate(c.payload);
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(hostFrames(), Strings{showAlert("d")});
    }
    UserVolumeDialAction away(kAction, "d", specific("79", "Cid"));
    // A tap on a member who is not there alerts just as a turn does.
    away.onTouchTap(json::object());
    EXPECT_EQ(hostFrames(), Strings{showAlert("d")});

    manager->operational = false;
    UserVolumeDialAction dial(kAction, "d", specific("77", "Bob"));
    dial.onDialRotate({{"ticks", 1}});
    dial.onTouchTap(json::object());
    // Without a session the press alerts as well, so the three gestures give three alerts.
    dial.onDialUp(json::object());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(hostFrames(), (Strings{showAlert("d"), showAlert("d"), showAlert("d")}));
}

TEST_F(UserDialTest, ATapTogglesTheLocalMute) {
    reportChannel({member("77", "Bob", 100, true)});
    UserVolumeDialAction dial(kAction, "d", specific("77", "Bob"));
    dial.onTouchTap(json::object());
    // The second tap goes the other way only because Discord has reported the unmute by then: the
    // dial toggles from the reported state.
    DiscordContext::voiceStateUpdate(member("77", "Bob", 100, false));
    dial.onTouchTap(json::object());
    EXPECT_EQ(sent(), (Strings{R"(SET_USER_VOICE_SETTINGS {"args":{"mute":false,"user_id":"77"}})",
                               R"(SET_USER_VOICE_SETTINGS {"args":{"mute":true,"user_id":"77"}})"}));
}

TEST_F(UserDialTest, InModeAnyAPressGoesRoundTheMembersInNameOrder) {
    // Reported out of order and with a small "bob" to show that case is ignored: the order is Ann,
    // bob, Cid, while a plain comparison of characters would put "bob" last.
    reportChannel({member("79", "Cid"), member("77", "bob"), member("78", "Ann")});
    UserVolumeDialAction dial(kAction, "d", {{"user_mode", "any"}, {"volume", 5}});
    // Selects the first member before any press; the first row below depends on it.
    dial.updatePI(U::PropertyInspector);
    const struct {
        const char* current;
        const char* next;
        const char* title;
    } presses[] = {{"78", "77", "Volume: Ann"}, {"77", "79", "Volume: bob"}, {"79", "78", "Volume: Cid"},
                   {"78", "77", "Volume: Ann"}};
    for (std::size_t i = 0; i < std::size(presses); ++i) {
        SCOPED_TRACE(i);
        // The first round looks at the selection before any press. The three presses after it lead
        // to bob, to Cid and back round to Ann.
        if (i > 0) dial.onDialUp(json::object());
        EXPECT_EQ(dial.currentUser(), presses[i].current);
        EXPECT_EQ(dial.nextUser(), presses[i].next);
        // Drawn here first, the pictures are at hand when the dial draws: it waits for none.
        const std::string expected = carousel(picture(presses[i].current), picture(presses[i].next));
        dial.updateIcon(U::Refresh);
        const auto feedback = payloadsOf("setFeedback");
        ASSERT_EQ(feedback.size(), 1u);
        EXPECT_EQ(feedback[0]["title"]["value"], presses[i].title);
        EXPECT_EQ(feedback[0]["icon"]["value"], expected);
    }

    // The current member leaves: still selected, shown as "N/A", until the next press.
    DiscordContext::voiceStateDelete(member("78", "Ann"));
    dial.updateIcon(U::VoiceStateDelete);
    auto feedback = payloadsOf("setFeedback");
    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_EQ(feedback[0]["value"]["value"], "N/A");
    EXPECT_EQ(dial.currentUser(), "78");
    // Ann is no longer in the list, so there is no place to go on from. Of bob and Cid, the first
    // becomes current and the second the preview.
    dial.onDialUp(json::object());
    EXPECT_EQ(dial.currentUser(), "77") << "starts again from the first";
    EXPECT_EQ(dial.nextUser(), "79");
}

TEST_F(UserDialTest, WithASingleMemberThereIsNoPreview) {
    reportChannel({member("77", "Bob")});
    const std::string expected = carousel(picture("77"));  // the picture at hand before the dial draws
    UserVolumeDialAction dial(kAction, "d", {{"user_mode", "any"}, {"volume", 5}});
    dial.update(U::Appear | U::Major);
    EXPECT_EQ(dial.currentUser(), "77");
    // With one member the round leads back to Bob himself.
    dial.onDialUp(json::object());
    EXPECT_EQ(dial.currentUser(), "77");
    dial.updateIcon(U::Refresh);
    auto feedback = payloadsOf("setFeedback");
    // The appearance, the press and the refresh give one feedback between them, as the face is the
    // same each time.
    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_EQ(feedback[0]["icon"]["value"], expected);
}

TEST_F(UserDialTest, FeedbackIdleNotApplicableAndLive) {
    // The face without a member or a session. Whole numbers here match the dial's fractions,
    // because json compares numbers by value.
    const json idle = json::parse(R"({"icon":{"value":"images/icons/userVolumeControl.svg","opacity":1.0},
        "indicator":{"value":0,"opacity":1.0},"indicatorHigh":{"value":0,"opacity":0},
        "value":{"value":"N/A","opacity":1.0},"title":{"value":"UVC","opacity":1.0}})");
    leaveVoice();
    // Mode "any" with nobody in voice and a dial without a user mode both have no member to show,
    // so both are idle.
    UserVolumeDialAction any(kAction, "any", {{"user_mode", "any"}, {"volume", 5}});
    UserVolumeDialAction none(kAction, "none", {{"volume", 5}});
    any.update(U::Appear | U::Major);
    none.update(U::Appear | U::Major);
    EXPECT_EQ(payloadsOf("setFeedback"), (std::vector<json>{idle, idle}));

    // A chosen member while out of voice: the dial is live but the member is not there.
    const std::string bobsPicture = carousel(picture("77"));  // at hand before the dial draws
    UserVolumeDialAction bob(kAction, "d", specific("77", "Bob"));
    bob.update(U::Appear | U::Major);
    // Unlike the idle face, this one keeps Bob's picture and name; only the volume is missing.
    json absent = {{"icon", {{"value", bobsPicture}, {"opacity", 1.0}}},
                   {"indicator", {{"value", 0.0}, {"opacity", 1.0}}},
                   {"indicatorHigh", {{"value", 0.0}, {"opacity", 0.0}, {"bar_bg_c", "#DD0000"}}},
                   {"value", {{"value", "N/A"}, {"opacity", 1.0}}},
                   {"title", {{"value", "Volume: Bob"}, {"opacity", 1.0}}}};
    EXPECT_EQ(payloadsOf("setFeedback"), std::vector<json>{absent});

    // Present, boosted, muted by the server and on their own side.
    reportChannel({member("77", "Bob", 150, false, {{"mute", true}, {"self_mute", true}})});
    bob.update(U::SelectedVoiceChannel | U::Major);
    // Bob's local mute is off, so the mutedByUs mark comes from the server's mute here.
    Images::DrawVoiceStateArgs shown = picture("77");
    shown.mutedByUs = true;
    shown.mutedByThem = true;
    shown.dimmed = true;
    // Above 100 the first bar is full but hidden, and the second shows the rest: 150 minus 100 is
    // 50, and its colour changes at the same point, 0.5.
    const json live = {{"icon", {{"value", carousel(shown)}, {"opacity", 1.0}}},
                       {"indicator", {{"value", 100.0}, {"opacity", 0.0}}},
                       {"indicatorHigh", {{"value", 50.0}, {"opacity", 1.0}, {"bar_bg_c", "0:#DD0000,0.500000:#DD0000,0.500000:#FFF,1:#FFF"}}},
                       {"value", {{"value", "150%"}, {"opacity", 1.0}}},
                       {"title", {{"value", "Volume: Bob"}, {"opacity", 1.0}}}};
    EXPECT_EQ(payloadsOf("setFeedback"), std::vector<json>{live});
    // Nobody has started to speak, so the flag alone must not cause a new feedback.
    bob.update(U::SpeakingStart | U::Major);
    EXPECT_TRUE(payloadsOf("setFeedback").empty()) << "an unchanged face is not sent again";

    // A lost session outweighs the chosen member: the dial goes back to the idle face, without his
    // picture or name.
    manager->operational = false;
    bob.update(U::VoiceConnectionStatus | U::Major);
    EXPECT_EQ(payloadsOf("setFeedback"), std::vector<json>{idle});
}

} // namespace
