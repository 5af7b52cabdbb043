// The mute, deafen and push-to-talk keys through the plug-in object, the manager and
// Communication, against the fake Discord client on loopback.
#include "discord/DiscordManager.h"

#include "support/DiscordProcess.h"
#include "support/LoopbackDiscord.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

// Drives voice keys through the plug-in object and checks both ends: the commands that reach the
// fake Discord and the frames the host receives. A test places its keys with appear, connects,
// notes a position with mark and then presses, so the waits that follow skip older commands. The
// fake reports changed settings from its own thread, so their effect on the keys is waited for.
// Taking the host's frames between steps keeps an old one from satisfying a later check.
class VoiceKeysTest : public LoopbackTest {
protected:
    // The release follows the press at once with the same payload. Tests that look at a held key
    // call KeyDownForAction and KeyUpForAction themselves.
    void press(const std::string& context, const json& payload = json::object()) {
        plugin.KeyDownForAction("", context, payload, "DEV1");
        plugin.KeyUpForAction("", context, payload, "DEV1");
    }
    // Waits for the next frame the plug-in sends with this command, from the frame `from` on.
    FakeDiscord::Wait command(const std::string& cmd, const json& args, std::size_t from) {
        // The nonce stays out of the pattern because a test cannot know it beforehand.
        return waitForFrame({{"cmd", cmd}, {"args", args}}, from);
    }
    // The count of frames so far is also the index of the next one. Take it before the press, or
    // the wait may start past the frame it wants.
    std::size_t mark() { return discord.frames().size(); }
    bool hostGets(const std::string& frame) { return host->waitFor(frame, 10s); }
};

TEST_F(VoiceKeysTest, AMuteKeyPressReachesDiscordAndTheKeyFollowsItsAnswer) {
    appear("com.tavrin.discord.mute", "mute");
    startConnected();
    ASSERT_TRUE(hostGets(setState("mute", 0)));
    host->take();

    const std::size_t from = mark();
    press("mute", {{"state", 0}});
    const auto sent = command("SET_VOICE_SETTINGS", {{"mute", true}}, from);
    ASSERT_TRUE(sent) << sent.report;
    // Comparing the whole text also rules out extra fields; only the nonce is copied from the
    // received frame.
    EXPECT_EQ(sent.frame.text,
              R"({"args":{"mute":true},"cmd":"SET_VOICE_SETTINGS","nonce":")" + sent.frame.json["nonce"].get<std::string>() +
                  R"("})");
    ASSERT_TRUE(hostGets(setState("mute", 1))) << "VOICE_SETTINGS_UPDATE never turned the key on";
    EXPECT_TRUE(DiscordContext::isMute());
    const Strings frames = host->take();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), showAlert("mute")), 0);
}

TEST_F(VoiceKeysTest, DeafenedShowsOnBothKeysAndAskingForTheStateInForceShowsTheAlert) {
    appear("com.tavrin.discord.mute", "mute");
    appear("com.tavrin.discord.deafen", "deafen");
    startConnected();

    std::size_t from = mark();
    press("deafen");
    ASSERT_TRUE(command("SET_VOICE_SETTINGS", {{"deaf", true}}, from));
    ASSERT_TRUE(hostGets(setState("deafen", 1)));
    ASSERT_TRUE(hostGets(setState("mute", 1))) << "deafened counts as muted";
    // The fake changes only the fields it is sent, so deaf became true while mute stayed false.
    // The mute key's "on" face therefore comes from deafening alone.
    EXPECT_FALSE(DiscordContext::isMute());
    host->take();

    // Deafened already: a multi-action asking for "deafened" gets the alert.
    from = mark();
    // Desired state 0 goes out as deaf true. That changes nothing in the fake's settings, so it
    // replies without a VOICE_SETTINGS_UPDATE.
    press("deafen", {{"isInMultiAction", true}, {"userDesiredState", 0}});
    ASSERT_TRUE(command("SET_VOICE_SETTINGS", {{"deaf", true}}, from));
    EXPECT_TRUE(hostGets(showAlert("deafen")));
}

TEST_F(VoiceKeysTest, PushToTalkInPushToTalkModeAndInVoiceActivityMode) {
    // Set before connecting, so the first settings answer already carries push-to-talk mode and a
    // muted microphone.
    world.changeSettings({{"mode", {{"type", "PUSH_TO_TALK"}}}, {"mute", true}});
    appear("com.tavrin.discord.pushto.talk", "ptt");
    startConnected();
    ASSERT_TRUE(DiscordContext::getPttMode());
    ASSERT_EQ(DiscordContext::getCurrentVoiceChannelId(), "900");
    host->take();

    std::size_t from = mark();
    plugin.KeyDownForAction("", "ptt", json::object(), "DEV1");
    auto unmute = command("SET_VOICE_SETTINGS", {{"mute", false}}, from);
    ASSERT_TRUE(unmute) << unmute.report;
    // Searching from just past the unmute frame proves the order: if the unmute is frame 12, the
    // search begins at 13.
    auto active = command("PUSH_TO_TALK", {{"active", true}}, unmute.index + 1);
    ASSERT_TRUE(active) << active.report;
    EXPECT_EQ(host->list().front(), setState("ptt", 1));
    from = mark();
    plugin.KeyUpForAction("", "ptt", json::object(), "DEV1");
    // In this mode the release sends mute false again, not mute true, before it ends the
    // transmission.
    unmute = command("SET_VOICE_SETTINGS", {{"mute", false}}, from);
    ASSERT_TRUE(unmute);
    ASSERT_TRUE(command("PUSH_TO_TALK", {{"active", false}}, unmute.index + 1));
    ASSERT_TRUE(hostGets(setState("ptt", 0)));

    // Voice activity: unmuted while held, muted again on release.
    const std::size_t updates = updatesSoFar();
    world.changeSettings({{"mode", {{"type", "VOICE_ACTIVITY"}}}});
    // Counting from updates skips the mode flag raised while connecting, which would otherwise let
    // the press run in the old mode.
    ASSERT_TRUE(waitForFlag(U::PttMode, updates));
    from = mark();
    press("ptt");
    unmute = command("SET_VOICE_SETTINGS", {{"mute", false}}, from);
    ASSERT_TRUE(unmute);
    ASSERT_TRUE(command("SET_VOICE_SETTINGS", {{"mute", true}}, unmute.index + 1));
    // rfind with position 0 tests only the start of the text, so this fails on a PUSH_TO_TALK
    // command. It runs after the release's mute has arrived.
    for (const auto& frame : framesFrom(from)) EXPECT_EQ(frame.rfind("PUSH_TO_TALK", 0), std::string::npos) << frame;
}

TEST_F(VoiceKeysTest, PushToTalkOutsideVoiceFailsAndPushToMuteMutesWhileHeld) {
    world.changeSettings({{"mode", {{"type", "PUSH_TO_TALK"}}}});
    world.select(nullptr);
    appear("com.tavrin.discord.pushto.talk", "ptt");
    appear("com.tavrin.discord.pushto.mute", "ptm");
    // waitForFlag reads the journal this action fills, so the probe must be placed before the
    // connection starts.
    appear("test.flags", "probe");
    // startConnected is not used because it also waits for a SelectedVoiceChannel update, and no
    // channel is selected here.
    manager->start();
    ASSERT_TRUE(waitForFlag(U::PttMode));
    host->take();

    std::size_t from = mark();
    press("ptt");
    ASSERT_TRUE(hostGets(showAlert("ptt")));
    // The alert is the last of the three frames, so waiting for it first makes the exact
    // comparison possible. The key turns on and off again even though the press fails.
    EXPECT_EQ(host->take(), (Strings{setState("ptt", 1), setState("ptt", 0), showAlert("ptt")}));
    ASSERT_TRUE(command("SET_VOICE_SETTINGS", {{"mute", false}}, from));

    from = mark();
    plugin.KeyDownForAction("", "ptm", json::object(), "DEV1");
    const auto muted = command("SET_VOICE_SETTINGS", {{"mute", true}}, from);
    ASSERT_TRUE(muted);
    plugin.KeyUpForAction("", "ptm", json::object(), "DEV1");
    ASSERT_TRUE(command("SET_VOICE_SETTINGS", {{"mute", false}}, muted.index + 1));
    for (const auto& frame : framesFrom(from)) EXPECT_EQ(frame.rfind("PUSH_TO_TALK", 0), std::string::npos) << frame;
    EXPECT_TRUE(hostGets(setState("ptm", 0)));
}

TEST_F(VoiceKeysTest, TheModeToggleInAndOutsideAMultiAction) {
    appear("com.tavrin.discord.pushtotalktoggle", "toggle");
    startConnected();
    ASSERT_TRUE(hostGets(setState("toggle", 0)));

    std::size_t from = mark();
    press("toggle", {{"isInMultiAction", true}, {"userDesiredState", 1}});
    ASSERT_TRUE(command("SET_VOICE_SETTINGS", {{"mode", {{"type", "PUSH_TO_TALK"}}}}, from));
    ASSERT_TRUE(hostGets(setState("toggle", 1)));

    from = mark();
    const std::size_t shown = host->size();
    // Outside a multi-action the desired state is not followed: 1 asked for push-to-talk above,
    // yet here the key flips the mode back to voice activity.
    press("toggle", {{"userDesiredState", 1}});
    ASSERT_TRUE(command("SET_VOICE_SETTINGS", {{"mode", {{"type", "VOICE_ACTIVITY"}}}}, from));
    // The search starts at shown because the same state 0 frame from the start of the test is
    // still recorded.
    ASSERT_TRUE(host->waitFor(setState("toggle", 0), 10s, shown));
}

TEST_F(VoiceKeysTest, EveryKeyShowsTheAlertWhileDiscordIsNotOperational) {
    const char* keys[][2] = {{"com.tavrin.discord.mute", "mute"},
                             {"com.tavrin.discord.deafen", "deafen"},
                             {"com.tavrin.discord.pushto.talk", "ptt"},
                             {"com.tavrin.discord.pushto.mute", "ptm"},
                             {"com.tavrin.discord.pushtotalktoggle", "toggle"}};
    for (const auto& key : keys) appear(key[0], key[1]);
    startConnected();
    // Taken before the stop, so blank or disabled frames from before the connection cannot pass
    // for new ones.
    const std::size_t before = host->size();
    discord.stop();
    // Every key is disabled again. The keys that drew a face of their own while connected get the
    // blank face; the push-to keys draw nothing of their own, so the disabled face from before the
    // connection still shows and they get only their settings page's message.
    for (const auto& key : keys) {
        const std::string context = key[1];
        const bool drawn = context == "mute" || context == "deafen" || context == "toggle";
        const bool disabled = host->waitFor(
            [&](const std::string& frame) {
                if (frame.find(R"("context":")" + context + '"') == std::string::npos) return false;
                // The quote right after the comma matches only an empty picture; a real one has
                // data there.
                return drawn ? frame.find(R"("event":"setImage","payload":{"image":"data:image/png;base64,")") !=
                                   std::string::npos
                             : frame.find(R"("disabled":true)") != std::string::npos;
            },
            10s, before);
        ASSERT_TRUE(disabled) << context << " was never disabled";
    }
    ASSERT_FALSE(manager->isOperational());
    host->take();
    const std::size_t from = mark();
    for (const auto& key : keys) {
        SCOPED_TRACE(key[1]);
        press(key[1]);
        // Nothing is waited for, so both frames must already be recorded when press returns.
        EXPECT_EQ(host->take(), (Strings{setState(key[1], 0), showAlert(key[1])}));
    }
    EXPECT_EQ(discord.frames().size(), from) << "nothing reached Discord";
}

TEST_F(VoiceKeysTest, EveryKeyShowsTheAlertWhileDiscordIsNotRunning) {
    appear("com.tavrin.discord.mute", "mute");
    appear("com.tavrin.discord.pushto.talk", "ptt");
    startConnected();
    // Only the process ends; the fake Discord keeps listening, unlike in the previous test.
    discordProcess.stop();
    // The process check keeps its answer for up to a second.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (discordRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(discordRunning());
    // Drops whatever the keys sent earlier, so the comparisons below see only the frames of each
    // press.
    host->take();
    const std::size_t from = mark();
    for (const char* key : {"mute", "ptt"}) {
        SCOPED_TRACE(key);
        press(key);
        EXPECT_EQ(host->take(), (Strings{setState(key, 0), showAlert(key)}));
    }
    EXPECT_EQ(discord.frames().size(), from);
}

} // namespace
