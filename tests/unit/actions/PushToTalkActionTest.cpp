// The push-to-talk key in both input modes, in and out of a voice channel.
#include "actions/PushToTalkAction.h"

#include "support/ActionTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The tests compare whole command strings, so the spelling, spacing and key order of these
// constants must match exactly what the key sends.
const char* kUnmute = R"(SET_VOICE_SETTINGS {"args":{"mute":false}})";
const char* kMute = R"(SET_VOICE_SETTINGS {"args":{"mute":true}})";

class PushToTalkTest : public ActionTest {
protected:
    // Puts the user in a voice channel by feeding the fixture straight into the shared context,
    // then empties the sent list so that the next expectation sees only what the key itself sends.
    void joinVoice() {
        DiscordContext::updateSelectedVoiceChannel(fixture("selected_voice_channel.json"));
        sent();
    }
    PushToTalkAction key{"com.tavrin.discord.pushto.talk", "p", json::object()};
};

TEST_F(PushToTalkTest, PushToTalkModeInAVoiceChannelTalksWhileHeld) {
    reportSettings(true, false, true);
    joinVoice();
    key.onKeyDown(json::object());
    EXPECT_EQ(sent(), (Strings{kUnmute, R"(PUSH_TO_TALK {"args":{"active":true}})"}));
    EXPECT_EQ(hostFrames(), Strings{setState("p", 1)});
    key.onKeyUp(json::object());
    // Letting go in this mode sends the unmute again, not a mute: it is active:false that stops
    // the talking.
    EXPECT_EQ(sent(), (Strings{kUnmute, R"(PUSH_TO_TALK {"args":{"active":false}})"}));
    EXPECT_EQ(hostFrames(), Strings{setState("p", 0)});
    EXPECT_TRUE(manager->takeValidated().empty());
}

TEST_F(PushToTalkTest, PushToTalkModeOutsideVoiceFailsAtKeyDown) {
    reportSettings(false, false, true);
    key.onKeyDown(json::object());
    // Without joinVoice() the unmute still goes out, but no PUSH_TO_TALK follows it. The key shows
    // state 1, falls back to 0 and alerts, all within the key-down.
    EXPECT_EQ(sent(), Strings{kUnmute});
    EXPECT_EQ(hostFrames(), (Strings{setState("p", 1), setState("p", 0), showAlert("p")}));
    key.onKeyUp(json::object());
    EXPECT_TRUE(sent().empty()) << "the failed press is over";
    EXPECT_TRUE(hostFrames().empty());
}

TEST_F(PushToTalkTest, VoiceActivityModeUnmutesWhileHeld) {
    reportSettings(true, false, false);
    joinVoice();
    key.onKeyDown(json::object());
    key.onKeyUp(json::object());
    // In this mode the mute setting alone opens and closes the microphone, so no PUSH_TO_TALK is
    // sent and the release is a real mute.
    EXPECT_EQ(sent(), (Strings{kUnmute, kMute}));
    EXPECT_EQ(hostFrames(), (Strings{setState("p", 1), setState("p", 0)}));
}

// Taken away while held (a page switch), the key gets no key-up: the push ends all the same, in
// both input modes, and a key not held sends nothing.
TEST_F(PushToTalkTest, LettingGoWhileHeldEndsThePush) {
    const struct {
        const char* what;
        bool ptt;
        Strings atLetGo;
    } cases[] = {
        {"push-to-talk mode", true, {kUnmute, R"(PUSH_TO_TALK {"args":{"active":false}})"}},
        {"voice activity mode", false, {kMute}},
    };
    // Both rows use the same key object, so the second also shows that the first left it ready for
    // a new press.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reportSettings(true, false, c.ptt);
        joinVoice();
        key.onKeyDown(json::object());
        // Drops the commands and frames of the press, leaving only those of letGo() to compare.
        sent();
        hostFrames();
        key.letGo();
        EXPECT_EQ(sent(), c.atLetGo);
        EXPECT_TRUE(hostFrames().empty()) << "the key is going away: nothing to draw";
        key.letGo();
        key.onKeyUp(json::object());
        EXPECT_TRUE(sent().empty()) << "the push ended once";
    }
}

TEST_F(PushToTalkTest, NotOperationalShowsTheAlert) {
    manager->operational = false;
    key.onKeyDown(json::object());
    key.onKeyUp(json::object());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(hostFrames(), (Strings{setState("p", 0), showAlert("p")}));
}

} // namespace
