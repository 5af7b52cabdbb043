// The volume dial: what a turn, a press or a tap asks Discord for, and the feedback it shows.
#include "actions/VolumeAction.h"

#include "support/VolumeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using json = nlohmann::json;
using Strings = std::vector<std::string>;
using U = DiscordManager::UpdateType;
using VolumeDialTest = VolumeActionTest;

// The step is taken as json and not as a number, so that the tests can also pass a fraction or
// text.
json dialSettings(const char* device, json step) { return {{"device", device}, {"volValue", step}}; }

// The dial only asks for a volume. Its own face is redrawn later, by the update that follows
// Discord's report.
TEST_F(VolumeDialTest, ATurnStepsTheVolumeWithinItsRange) {
    // The output goes up to 200 and the input up to 100. Steps are multiplied by the ticks and
    // then clamped: 195 plus 10 would be 205 and becomes 200, and 150 minus two ticks of 25 is
    // 100. When the clamped result equals the volume in force, no command is sent.
    const struct {
        const char* what;
        const char* device;
        double input, output;  // Discord's scale
        int step, ticks;
        Strings sent;
    } cases[] = {
        {"clamped to the output maximum", "output", 100, 195, 10, 1,
         {R"(SET_VOICE_SETTINGS {"args":{"output":{"volume":200.0}}})"}},
        {"at the maximum a further tick sends nothing", "output", 100, 200, 10, 1, {}},
        {"clamped to zero", "input", 0.15, 100, 5, -1, {R"(SET_VOICE_SETTINGS {"args":{"input":{"volume":0.0}}})"}},
        {"several ticks at once, on the perceived scale", "input", 1, 100, 5, -2,
         {R"(SET_VOICE_SETTINGS {"args":{"input":{"volume":0.5}}})"}},
        {"boost down to 100", "output", 100, 150, 25, -2, {R"(SET_VOICE_SETTINGS {"args":{"output":{"volume":100.0}}})"}},
        {"the input stops at 100", "input", 100, 100, 1, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Sets the volumes as Discord would report them; the turn below starts from these values.
        reportVolumes(c.input, c.output);
        VolumeAction dial("com.tavrin.discord.volumecontrol", "d", dialSettings(c.device, c.step));
        dial.onDialRotate({{"ticks", c.ticks}});
        EXPECT_EQ(sent(), c.sent);
        EXPECT_TRUE(hostFrames().empty()) << "the face waits for Discord's report";
    }
}

// Discord reports each change after a round trip; a tick that comes before the report of the last
// one steps on from the value asked for, so that a fast turn loses no tick.
TEST_F(VolumeDialTest, TicksFasterThanDiscordsReportsAreNotLost) {
    // The first tick has no earlier request to build on and starts from this report.
    reportVolumes(100, 100);
    VolumeAction dial("com.tavrin.discord.volumecontrol", "d", dialSettings("output", 10));
    // Volumes are written as floating point numbers, so a whole value ends in ".0".
    const auto output = [](int volume) {
        return std::string(R"(SET_VOICE_SETTINGS {"args":{"output":{"volume":)") + std::to_string(volume) + ".0}}}";
    };
    // The rows share one dial, so their order matters. After requests for 110 and 120 a late
    // report of 110 must not pull the dial back: the next tick asks for 130, not 120 again. After
    // 600ms without a report the request for 100 is given up, and the tick counts from the last
    // reported 130 down to 120. In the last row the request for 200 still stands, so there is
    // nothing higher to ask for.
    const struct {
        const char* what;
        int reported;  // -1: no report since the last tick
        int ticks;
        std::chrono::milliseconds later;
        Strings sent;
    } steps[] = {
        {"a first tick", -1, 1, {}, {output(110)}},
        {"before Discord reported it", -1, 1, {}, {output(120)}},
        {"Discord reported the first only", 110, 1, {}, {output(130)}},
        {"everything reported", 130, -1, {}, {output(120)}},
        {"again before the report", -1, -2, {}, {output(100)}},
        {"a report that never comes is not waited for long", -1, -1, std::chrono::milliseconds(600), {output(120)}},
        {"to the top", 120, 9, {}, {output(200)}},
        {"past the top before the report", -1, 1, {}, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // The time has to pass before the tick, because the tick decides whether the last request
        // is still recent enough to count from.
        clock.advance(step.later);
        if (step.reported >= 0) reportVolumes(100, step.reported);
        dial.onDialRotate({{"ticks", step.ticks}});
        EXPECT_EQ(sent(), step.sent);
    }
}

TEST_F(VolumeDialTest, ATurnAsksForTheIntermediateRedraws) {
    reportVolumes(100, 100);
    VolumeAction dial("com.tavrin.discord.volumecontrol", "d", dialSettings("output", 10));
    // Without Major this is a pass inside a burst, which a dial that nobody turns leaves to the
    // settled one.
    dial.update(U::OutputVolume);
    EXPECT_TRUE(hostFrames().empty()) << "an unsettled update does not reach an idle dial";
    // The turn changes how the dial treats the very same update below: it is now drawn at once, so
    // the shown value keeps up with the hand.
    dial.onDialRotate({{"ticks", 1}});
    reportVolumes(100, 110);
    dial.update(U::OutputVolume);
    const auto feedback = payloadsOf("setFeedback");
    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_EQ(feedback[0]["value"]["value"], "110%");
}

TEST_F(VolumeDialTest, TheFeedbackShowsTheVolumeItsBoostAndTheMute) {
    // Taken from the conversion itself, because the bar carries a single-precision number that
    // need not be exactly 40, while the text beside it is rounded to "40%".
    const float forty = DiscordContext::toPerceivedVolume(static_cast<float>(std::sqrt(10.0)));
    // Two bars share the range. Up to 100 the first bar shows the volume; above it the second bar
    // takes over with the part beyond 100, so 150 gives 100 and 50, and the opacities swap. The
    // colour stops sit at that part divided by 100, here 0.5, and a full boost is one plain
    // colour. The input dims on mute and the output on deafen, so the second row stays bright
    // although mute is on.
    const struct {
        const char* what;
        const char* device;
        double input, output;
        bool mute, deaf;
        json feedback;
    } cases[] = {
        {"boosted by half", "output", 100, 150, false, false,
         json::parse(R"({"icon":{"value":"images/overlays/headphonesBig.svg","opacity":1.0},
            "indicator":{"value":100.0,"opacity":0.0},
            "indicatorHigh":{"value":50.0,"opacity":1.0,"bar_bg_c":"0:#DD0000,0.500000:#DD0000,0.500000:#FFF,1:#FFF"},
            "value":{"value":"150%","opacity":1.0}})")},
        {"boosted to the maximum", "output", 100, 200, true, false,
         json::parse(R"({"icon":{"value":"images/overlays/headphonesBig.svg","opacity":1.0},
            "indicator":{"value":100.0,"opacity":0.0},
            "indicatorHigh":{"value":100.0,"opacity":1.0,"bar_bg_c":"#DD0000"},
            "value":{"value":"200%","opacity":1.0}})")},
        {"input while muted", "input", std::sqrt(10.0), 100, true, false,
         {{"icon", {{"value", "images/overlays/microphoneBigMuted.svg"}, {"opacity", 0.6f}}},
          {"indicator", {{"value", forty}, {"opacity", 0.6f}}},
          {"indicatorHigh", {{"value", 0.0}, {"opacity", 0.0}, {"bar_bg_c", "0:#DD0000,0.000000:#DD0000,0.000000:#FFF,1:#FFF"}}},
          {"value", {{"value", "40%"}, {"opacity", 0.6f}}}}},
        {"output while deafened", "output", 100, 100, false, true,
         json::parse(R"({"icon":{"value":"images/overlays/headphonesBigMuted.svg","opacity":0.6000000238418579},
            "indicator":{"value":100.0,"opacity":0.6000000238418579},
            "indicatorHigh":{"value":0.0,"opacity":0.0,"bar_bg_c":"0:#DD0000,0.000000:#DD0000,0.000000:#FFF,1:#FFF"},
            "value":{"value":"100%","opacity":0.6000000238418579}})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reportVolumes(c.input, c.output, c.mute, c.deaf);
        VolumeAction dial("com.tavrin.discord.volumecontrol", "d", dialSettings(c.device, 5));
        // A settled update with Appear is drawn even though the dial has not been turned.
        dial.update(U::Appear | U::Major);
        const auto feedback = payloadsOf("setFeedback");
        ASSERT_EQ(feedback.size(), 1u);
        EXPECT_EQ(feedback[0], c.feedback) << feedback[0].dump();
    }
    // Explains the long digits in the parsed rows: a float widened to double is not the double
    // 0.6, and json compares the doubles.
    EXPECT_EQ(json(0.6f).dump(), "0.6000000238418579") << "opacities are single-precision values";
}

// The input dial switches mute and the output dial switches deafen, whether it is tapped or
// pressed.
TEST_F(VolumeDialTest, PressAndTapToggleMuteOrDeafen) {
    reportVolumes(80, 100, true, false);
    VolumeAction input("com.tavrin.discord.volumecontrol", "in", dialSettings("input", 5));
    VolumeAction output("com.tavrin.discord.volumecontrol", "out", dialSettings("output", 5));
    input.onTouchTap(json::object());
    input.onDialUp(json::object());
    output.onTouchTap(json::object());
    // The tap and the press both ask for false: the switch is taken from the reported state, and
    // no report came between the two.
    EXPECT_EQ(sent(), (Strings{R"(SET_VOICE_SETTINGS {"args":{"mute":false}})", R"(SET_VOICE_SETTINGS {"args":{"mute":false}})",
                               R"(SET_VOICE_SETTINGS {"args":{"deaf":true}})"}));
    EXPECT_TRUE(hostFrames().empty());
}

TEST_F(VolumeDialTest, BadSettingsAndNoSessionShowTheAlertAndSendNothing) {
    reportVolumes(80, 100);
    // Whole numbers are required by json type and not by value, so a step of 5.0 is refused like
    // text, as are ticks of 0.5.
    const struct {
        const char* what;
        json settings;
        json payload;
    } cases[] = {
        {"an unknown device", dialSettings("speakers", 5), {{"ticks", 1}}},
        {"no device", {{"volValue", 5}}, {{"ticks", 1}}},
        {"a fractional step", dialSettings("input", 5.0), {{"ticks", 1}}},
        {"a step as text", dialSettings("input", "5"), {{"ticks", 1}}},
        {"no step", {{"device", "input"}}, {{"ticks", 1}}},
        {"fractional ticks", dialSettings("input", 5), {{"ticks", 0.5}}},
        {"no ticks", dialSettings("input", 5), json::object()},
        {"settings that are no object", json::array({1}), {{"ticks", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Bad settings do not stop the dial from being built; the alert comes only when it is
        // used.
        VolumeAction dial("com.tavrin.discord.volumecontrol", "d", c.settings);
        dial.onDialRotate(c.payload);
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(hostFrames(), Strings{showAlert("d")});
    }

    VolumeAction unknown("com.tavrin.discord.volumecontrol", "d", dialSettings("speakers", 5));
    unknown.onTouchTap(json::object());
    unknown.update(U::Appear | U::Major);
    // The single alert belongs to the tap. The update adds no second one, as nobody touched the
    // dial then.
    EXPECT_EQ(faceFrames(), Strings{showAlert("d")}) << "the face of an unknown device stays as it is";

    manager->operational = false;
    VolumeAction dial("com.tavrin.discord.volumecontrol", "d", dialSettings("input", 5));
    dial.onDialRotate({{"ticks", 1}});
    dial.onTouchTap(json::object());
    dial.onDialUp(json::object());
    // Without a session an update clears the image and raises no alert, unlike the three gestures
    // before it.
    dial.update(U::InputVolume | U::Major);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(faceFrames(), (Strings{showAlert("d"), showAlert("d"), showAlert("d"),
                                     R"({"context":"d","event":"setImage","payload":{"image":"data:image/png;base64,","state":0,"target":0}})"}));
}

} // namespace
