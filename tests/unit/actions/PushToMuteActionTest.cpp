// The push-to-mute key.
#include "actions/PushToMuteAction.h"

#include "support/ActionTestSupport.h"

#include <gtest/gtest.h>

namespace {

using PushToMuteTest = ActionTest;

TEST_F(PushToMuteTest, MutedWhileHeld) {
    PushToMuteAction key("com.tavrin.discord.pushto.mute", "m", json::object());
    key.onKeyDown(json::object());
    EXPECT_EQ(sent(), Strings{R"(SET_VOICE_SETTINGS {"args":{"mute":true}})"});
    EXPECT_EQ(hostFrames(), Strings{setState("m", 1)});
    key.onKeyUp(json::object());
    EXPECT_EQ(sent(), Strings{R"(SET_VOICE_SETTINGS {"args":{"mute":false}})"});
    EXPECT_EQ(hostFrames(), Strings{setState("m", 0)});

    // Unmuting when already unmuted is no failure of this key: no mark is shown.
    ASSERT_TRUE(manager->answer(RPC::SET_VOICE_SETTINGS, {{"mute", true}}));
    ASSERT_TRUE(manager->answer(RPC::SET_VOICE_SETTINGS, {{"mute", false}}));
    EXPECT_TRUE(manager->takeValidated().empty());
}

} // namespace
