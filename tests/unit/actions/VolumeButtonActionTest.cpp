// The volume key: the step a press and a hold apply, and the icon it shows.
#include "actions/VolumeButtonAction.h"

#include "images/Renderers.h"
#include "support/VolumeTestSupport.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;
using Strings = std::vector<std::string>;
using U = DiscordManager::UpdateType;
using VolumeKeyTest = VolumeActionTest;
using Images::AudioDeviceAction;
using Images::AudioDeviceType;

const char* const kAction = "com.tavrin.discord.volumecontrolbutton";

// The expected setImage event as text. nlohmann::json keeps object keys sorted, so the dump does
// not depend on the order in which they are written here.
std::string image(const std::string& context, const std::string& picture) {
    return json({{"context", context}, {"event", "setImage"}, {"payload", {{"image", picture}, {"state", 0}, {"target", 0}}}})
        .dump();
}

// The expected icon, drawn with the production renderer and with its background on. A false active
// gives the dimmed variant.
std::string deviceIcon(bool active, AudioDeviceAction action, AudioDeviceType type) {
    Images::DrawAudioDeviceArgs args;
    args.active = active;
    args.background = true;
    args.action = action;
    args.type = type;
    return Images::drawAudioDevice(args);
}

TEST_F(VolumeKeyTest, APressAndEveryHoldTickApplyOneStep) {
    // The sign of volAdjustValue sets the direction, and fractions are allowed: 150 minus 20.5 is
    // 129.5. In "set" mode the value is a target and is clamped to the device's range, so 300
    // becomes 100 for the input, while 180 fits the output's 200. A result equal to the volume in
    // force sends nothing.
    const struct {
        const char* what;
        json settings;
        double input, output;  // Discord's scale
        Strings sent;
    } cases[] = {
        {"at the maximum an increasing step sends nothing", {{"device", "input"}, {"mode", "adjust"}, {"volAdjustValue", 5}},
         100, 100, {}},
        {"a decreasing step clamps at zero", {{"device", "input"}, {"mode", "adjust"}, {"volAdjustValue", -5}}, 0.15, 100,
         {R"(SET_VOICE_SETTINGS {"args":{"input":{"volume":0.0}}})"}},
        {"a step of 5 raises 100 to 106", {{"device", "output"}, {"mode", "adjust"}, {"volAdjustValue", 5}}, 100, 100,
         {R"(SET_VOICE_SETTINGS {"args":{"output":{"volume":106.0}}})"}},
        {"a decreasing step moves exactly its setting", {{"device", "output"}, {"mode", "adjust"}, {"volAdjustValue", -20.5}},
         100, 150, {R"(SET_VOICE_SETTINGS {"args":{"output":{"volume":129.5}}})"}},
        {"set jumps to its value", {{"device", "output"}, {"mode", "set"}, {"volSetValue", 180}}, 100, 100,
         {R"(SET_VOICE_SETTINGS {"args":{"output":{"volume":180.0}}})"}},
        {"set beyond the maximum clamps", {{"device", "input"}, {"mode", "set"}, {"volSetValue", 300}}, 1, 100,
         {R"(SET_VOICE_SETTINGS {"args":{"input":{"volume":100.0}}})"}},
        {"set to the value in force sends nothing", {{"device", "output"}, {"mode", "set"}, {"volSetValue", 150}}, 100, 150,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reportVolumes(c.input, c.output);
        VolumeButtonAction key(kAction, "k", c.settings);
        // The event is empty, so the device, mode and step come from the settings the key was
        // built with.
        key.onKeyDown(json::object());
        EXPECT_EQ(sent(), c.sent);
        EXPECT_TRUE(hostFrames().empty());
    }

    // Input at 98 (perceived) with a step of 5: one press sets 100, and once Discord reports it the
    // held key sends nothing more.
    reportVolumes(DiscordContext::toDiscordVolume(98), 100);
    VolumeButtonAction up(kAction, "k", {{"device", "input"}, {"mode", "adjust"}, {"volAdjustValue", 5}});
    up.onKeyDown(json::object());
    EXPECT_EQ(sent(), Strings{R"(SET_VOICE_SETTINGS {"args":{"input":{"volume":100.0}}})"});
    // The report has to arrive before the held ticks, which then find the volume at its maximum.
    reportVolumes(100, 100);
    up.onKeyHeld(json::object(), 1);
    up.onKeyHeld(json::object(), 2);
    EXPECT_TRUE(sent().empty());
}

// A setting that the chosen mode needs must be present and be a number. The modes read different
// keys, volAdjustValue and volSetValue.
TEST_F(VolumeKeyTest, MissingStepsUnknownModesAndNoSessionShowTheAlert) {
    reportVolumes(80, 100);
    const struct {
        const char* what;
        json settings;
    } cases[] = {
        {"no step", {{"device", "input"}, {"mode", "adjust"}}},
        {"a step as text", {{"device", "input"}, {"mode", "adjust"}, {"volAdjustValue", "5"}}},
        {"no value to set", {{"device", "input"}, {"mode", "set"}}},
        {"a value as text", {{"device", "output"}, {"mode", "set"}, {"volSetValue", "100"}}},
        {"an unknown mode", {{"device", "input"}, {"mode", "toggle"}, {"volAdjustValue", 5}}},
        {"an unknown device", {{"device", "speakers"}, {"mode", "adjust"}, {"volAdjustValue", 5}}},
        {"no settings at all", nullptr},
    };
    // The command list must stay empty as well as the alert appear, so a faulty key cannot change
    // a volume with some default.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VolumeButtonAction key(kAction, "k", c.settings);
        key.onKeyDown(json::object());
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(hostFrames(), Strings{showAlert("k")});
    }

    // The settings here are valid, so the alert can only come from the missing session.
    manager->operational = false;
    VolumeButtonAction key(kAction, "k", {{"device", "input"}, {"mode", "adjust"}, {"volAdjustValue", 5}});
    key.onKeyDown(json::object());
    // A held key repeats this call, and an alert for each tick would keep flashing. Only the press
    // before it raises one.
    key.onKeyHeld(json::object(), 1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(hostFrames(), Strings{showAlert("k")}) << "a held key without a session stays quiet";
}

TEST_F(VolumeKeyTest, TheIconIsTheDevicesStepOrLevelIcon) {
    // In "adjust" mode the sign of the step picks the icon. In "set" mode the level comes from the
    // value to set divided by the device's maximum, not from the current volume: 100 of 200 is 0.5
    // and gives level 4, 80 of 100 is 0.8 and still level 5, and 81 passes that limit to level 6,
    // although the input is reported at 80. A missing value draws the lowest level here, while a
    // press on such a key is refused.
    const struct {
        const char* what;
        json settings;
        double input, output;
        bool mute, deaf;
        std::string picture;
    } cases[] = {
        {"increase", {{"device", "input"}, {"mode", "adjust"}, {"icon", "static"}, {"volAdjustValue", 5}}, 80, 100, false,
         false, deviceIcon(true, AudioDeviceAction::IncreaseVolume, AudioDeviceType::Microphone)},
        {"decrease, dimmed while deafened", {{"device", "output"}, {"mode", "adjust"}, {"icon", "static"}, {"volAdjustValue", -5}},
         80, 100, false, true, deviceIcon(false, AudioDeviceAction::DecreaseVolume, AudioDeviceType::Headphones)},
        {"set 100 of 200: level 4", {{"device", "output"}, {"mode", "set"}, {"volSetValue", 100}}, 80, 100, false, false,
         deviceIcon(true, AudioDeviceAction::Vol4, AudioDeviceType::Headphones)},
        {"set 80 of 100 is not above 0.8: level 5", {{"device", "input"}, {"mode", "set"}, {"volSetValue", 80}}, 80, 100,
         false, false, deviceIcon(true, AudioDeviceAction::Vol5, AudioDeviceType::Microphone)},
        {"set 81 of 100: level 6", {{"device", "input"}, {"mode", "set"}, {"volSetValue", 81}}, 80, 100, false, false,
         deviceIcon(true, AudioDeviceAction::Vol6, AudioDeviceType::Microphone)},
        {"set without a value: level 1", {{"device", "input"}, {"mode", "set"}}, 80, 100, false, false,
         deviceIcon(true, AudioDeviceAction::Vol1, AudioDeviceType::Microphone)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reported deafen state is what dims the headphones icon, so it has to be set before
        // the key draws.
        reportVolumes(c.input, c.output, c.mute, c.deaf);
        VolumeButtonAction key(kAction, "k", c.settings);
        // The first update after the key appears draws its icon once.
        key.update(U::Appear | U::Major);
        EXPECT_EQ(faceFrames(), Strings{image("k", c.picture)});
    }
}

// Two keys can show the halves of one fader. The sign of the step decides which half a key draws,
// and the icon setting decides whether the fader is vertical or horizontal.
TEST_F(VolumeKeyTest, FaderHalvesFollowTheVolumeAndRedrawOnlyWhenTheyChange) {
    reportVolumes(100, 150);
    VolumeButtonAction up(kAction, "up", {{"device", "output"}, {"mode", "adjust"}, {"icon", "dynamic_v"}, {"volAdjustValue", 5}});
    VolumeButtonAction down(kAction, "down", {{"device", "output"}, {"mode", "adjust"}, {"icon", "dynamic_h"}, {"volAdjustValue", -5}});
    // The fader is described by its empty part: 150 of 200 is 75 percent full, so 25 is empty, and
    // 100 of 200 leaves 50. The colour and the headphones handle are the same in each case of this
    // test.
    const auto fader = [](bool active, double empty, bool vertical, bool increase) {
        Images::DrawFaderArgs args;
        args.active = active;
        args.emptyPercent = empty;
        args.vertical = vertical;
        args.increaseHalf = increase;
        args.color = "#111";
        args.handle = Images::FaderHandleType::Headphones;
        return Images::drawFader(args);
    };
    up.update(U::Appear | U::Major);
    down.update(U::Appear | U::Major);
    EXPECT_EQ(faceFrames(), (Strings{image("up", fader(true, 25, true, true)), image("down", fader(true, 25, false, false))}));

    // The rows act on one key in turn, so each is judged against the picture the row before left.
    // An output key ignores a change of the input, and a repeated volume draws nothing. The
    // deafening of the third row still holds in the fourth, which is why that fader moves to 50
    // and stays dimmed. A new connection sends the picture again even though it is unchanged.
    const struct {
        const char* what;
        double output;
        bool deaf;
        U flags;
        Strings frames;
    } steps[] = {
        {"the input moved: nothing to redraw", 150, false, U::InputVolume | U::Major, {}},
        {"the same volume reported again", 150, false, U::OutputVolume | U::Major, {}},
        {"deafened: dimmed", 150, true, U::Deaf | U::Major, {image("up", fader(false, 25, true, true))}},
        {"a new volume", 100, true, U::OutputVolume | U::Major, {image("up", fader(false, 50, true, true))}},
        {"a new connection redraws", 100, true, U::Authenticated | U::Major, {image("up", fader(false, 50, true, true))}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // The flags only tell the key what kind of change came; the values are read from the
        // context, so they have to be in place before the update.
        reportVolumes(100, step.output, false, step.deaf);
        up.update(step.flags);
        EXPECT_EQ(faceFrames(), step.frames);
    }

    // Without a session the fader gives way to an empty picture, though the last reported volume
    // is still known.
    manager->operational = false;
    up.update(U::OutputVolume | U::Major);
    EXPECT_EQ(faceFrames(), Strings{image("up", "data:image/png;base64,")});
}

} // namespace
