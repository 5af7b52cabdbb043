// The input mode toggle, in and outside a multi-action.
#include "actions/PushToTalkToggleAction.h"

#include "support/ActionTestSupport.h"

#include <gtest/gtest.h>

namespace {

using U = DiscordManager::UpdateType;
using ToggleTest = ActionTest;

// The mode travels as an object with a type inside the voice settings, so the toggle uses the same
// command as muting does.
const char* kOn = R"(SET_VOICE_SETTINGS {"args":{"mode":{"type":"PUSH_TO_TALK"}}})";
const char* kOff = R"(SET_VOICE_SETTINGS {"args":{"mode":{"type":"VOICE_ACTIVITY"}}})";

TEST_F(ToggleTest, APressChoosesTheMode) {
    // In a multi-action (the flag must be a real true, not "yes") userDesiredState is the state to
    // reach: 1 turns push-to-talk on. Elsewhere userDesiredState or state is the state being left,
    // so 1 turns it off. With neither, the press flips the mode shown. The two "state" rows show
    // the mode opposite to the payload, which proves that the payload wins.
    const struct {
        const char* payload;
        bool shown;
        const char* frame;
    } cases[] = {
        {R"({"isInMultiAction":true,"userDesiredState":1})", false, kOn},
        {R"({"isInMultiAction":true,"userDesiredState":0})", true, kOff},
        {R"({"userDesiredState":1})", false, kOff},
        {R"({"isInMultiAction":false,"userDesiredState":0})", false, kOn},
        {R"({"isInMultiAction":"yes","userDesiredState":1})", false, kOff},
        {R"({"state":0})", true, kOn},
        {R"({"state":1})", false, kOff},
        {"{}", false, kOn},
        {"{}", true, kOff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        // A new key for each row, so no mode carries over from the row before.
        PushToTalkToggleAction key("com.tavrin.discord.pushtotalktoggle", "t", json::object());
        reportSettings(false, false, c.shown);
        key.update(U::Redraw | U::Major);
        key.onKeyUp(json::parse(c.payload));
        EXPECT_EQ(sent(), Strings{c.frame});
    }
}

TEST_F(ToggleTest, ShowsTheModeDiscordReports) {
    PushToTalkToggleAction key("com.tavrin.discord.pushtotalktoggle", "t", json::object());
    reportSettings(false, false, true);
    // The mode has already changed here, but the flags lack PttMode, so the key draws nothing
    // until the next update names it.
    key.update(U::VoiceSettings | U::Mute | U::Major);
    EXPECT_TRUE(hostFrames().empty());
    key.update(U::VoiceSettings | U::PttMode | U::Major);
    EXPECT_EQ(hostFrames(), Strings{setState("t", 1)});

    // The answer to the command carries the settings now in force.
    key.onKeyUp(json::object());
    // The fixture reports a mode other than push-to-talk. Since the context held true before, the
    // false read below can only come from the answer being applied.
    json settings = fixture("voice_settings.json");
    ASSERT_TRUE(manager->answer(RPC::SET_VOICE_SETTINGS, settings));
    EXPECT_FALSE(DiscordContext::getPttMode());
    key.update(U::PttMode | U::Major);
    EXPECT_EQ(hostFrames(), Strings{setState("t", 0)});
}

} // namespace
