// The audio device key: which device commands a press sends, the state and pictures it shows, and
// what its property inspector hears.
#include "actions/SetAudioDeviceAction.h"

#include "images/Renderers.h"
#include "support/VolumeTestSupport.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;
using Strings = std::vector<std::string>;
using U = DiscordManager::UpdateType;
using AudioDeviceTest = VolumeActionTest;
using Images::AudioDeviceType;

const char* const kAction = "com.tavrin.discord.setaudiodevice";

// Discord reports devices in use: the input "default" or "usb-mic", the output "default" or "headset".
void reportDevices(const std::string& input, const std::string& output) {
    json settings = fixture("voice_settings.json");
    settings["input"]["device_id"] = input;
    settings["output"]["device_id"] = output;
    DiscordContext::updateVoiceSettings(settings);
}

// Builds the expected message as text. The JSON library sorts object keys, so the order written
// here does not matter, but the context is fixed: keys compared with this must be named "k".
std::string image(const std::string& picture, int state) {
    return json({{"context", "k"}, {"event", "setImage"}, {"payload", {{"image", picture}, {"state", state}, {"target", 0}}}})
        .dump();
}

// The tests expect the active picture for state 0 and the inactive one for state 1.
std::string devicePicture(bool active, AudioDeviceType type) {
    Images::DrawAudioDeviceArgs args;
    args.active = active;
    args.background = true;
    args.type = type;
    return Images::drawAudioDevice(args);
}

TEST_F(AudioDeviceTest, AKeyUpSwitchesOnlyTheDevicesNotInUse) {
    // Each device goes out in its own command, input first, and one already in use is skipped:
    // with "default" in use, choosing input "default" and output "headset" sends only the output.
    // A missing mode, or one that is not a string, sends nothing and alerts. A mode with no device
    // chosen alerts too, although its command still goes out.
    const struct {
        const char* what;
        json settings;
        Strings sent;
        bool alert;
    } cases[] = {
        {"both, the input already in use", {{"mode", "both"}, {"input", "default"}, {"output", "headset"}},
         {R"(SET_VOICE_SETTINGS {"args":{"output":{"device_id":"headset"}}})"}, false},
        {"both, neither in use", {{"mode", "both"}, {"input", "usb-mic"}, {"output", "headset"}},
         {R"(SET_VOICE_SETTINGS {"args":{"input":{"device_id":"usb-mic"}}})",
          R"(SET_VOICE_SETTINGS {"args":{"output":{"device_id":"headset"}}})"},
         false},
        {"output already in use", {{"mode", "output"}, {"output", "default"}}, {}, false},
        {"input with none chosen", {{"mode", "input"}}, {R"(SET_VOICE_SETTINGS {"args":{"input":{"device_id":""}}})"}, true},
        {"no mode", {{"input", "usb-mic"}, {"output", "headset"}}, {}, true},
        {"a mode of another type", {{"mode", 1}, {"input", "usb-mic"}}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts every row from the same devices, since what a press sends depends on what is in
        // use.
        reportDevices("default", "default");
        SetAudioDeviceAction key(kAction, "k", c.settings);
        key.onKeyUp(json::object());
        EXPECT_EQ(sent(), c.sent);
        // A press that works draws nothing by itself.
        EXPECT_EQ(hostFrames(), c.alert ? Strings{showAlert("k")} : Strings{});
    }
    manager->operational = false;
    // The mode is valid and the device is not the one in use, so the alert here can only come from
    // the missing session.
    SetAudioDeviceAction key(kAction, "k", {{"mode", "input"}, {"input", "usb-mic"}});
    key.onKeyUp(json::object());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(hostFrames(), Strings{showAlert("k")});
}

TEST_F(AudioDeviceTest, TheStateTellsWhetherTheChosenDevicesAreInUse) {
    reportDevices("default", "default");
    // State 0 means that every chosen device is in use, and 1 that at least one is not. Here the
    // input matches but the output is "default" instead of "headset", which gives 1. Pictures for
    // both states are sent along with it.
    SetAudioDeviceAction key(kAction, "k", {{"mode", "both"}, {"input", "default"}, {"output", "headset"}});
    key.update(U::Appear | U::Major);
    EXPECT_EQ(faceFrames(), (Strings{setState("k", 1), image(devicePicture(true, AudioDeviceType::HeadphonesAndMicrophone), 0),
                                     image(devicePicture(false, AudioDeviceType::HeadphonesAndMicrophone), 1)}));
    // The steps run in order on one key. The first two report the same devices and differ only in
    // their flags: the change to the headset is not drawn until a flag names a device. In the
    // last, the output still matches but the input does not, so the state returns to 1.
    const struct {
        const char* what;
        const char* input;
        const char* output;
        U flags;
        Strings frames;
    } steps[] = {
        {"something else changed", "default", "headset", U::InputVolume | U::Major, {}},
        {"Discord reports the headset", "default", "headset", U::OutputDevice | U::Major,
         {setState("k", 0), image(devicePicture(true, AudioDeviceType::HeadphonesAndMicrophone), 0),
          image(devicePicture(false, AudioDeviceType::HeadphonesAndMicrophone), 1)}},
        {"the input moved elsewhere", "usb-mic", "headset", U::InputDevice | U::Major,
         {setState("k", 1), image(devicePicture(true, AudioDeviceType::HeadphonesAndMicrophone), 0),
          image(devicePicture(false, AudioDeviceType::HeadphonesAndMicrophone), 1)}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // The report must come before update(), which compares the chosen devices with those in
        // the context.
        reportDevices(step.input, step.output);
        key.update(step.flags);
        EXPECT_EQ(faceFrames(), step.frames);
    }
}

TEST_F(AudioDeviceTest, NewSettingsRedrawAndTellThePropertyInspector) {
    reportDevices("default", "default");
    SetAudioDeviceAction key(kAction, "k", json::object());
    key.update(U::Appear | U::Major);
    EXPECT_EQ(faceFrames(), (Strings{setState("k", 0), image("data:image/png;base64,", 0), image("data:image/png;base64,", 1)}))
        << "nothing chosen: the host's own images";

    // New settings are drawn at once, without an update() pass. The chosen microphone is not in
    // use, hence state 1, and the picture now shows a microphone alone because the mode covers
    // only the input.
    key.setSettings({{"mode", "input"}, {"input", "usb-mic"}});
    EXPECT_EQ(hostFrames(), (Strings{setState("k", 1), image(devicePicture(true, AudioDeviceType::Microphone), 0),
                                     image(devicePicture(false, AudioDeviceType::Microphone), 1)}));
    // The extra field does not touch the mode or the devices, so the key stays silent instead of
    // sending the same pictures again.
    key.setSettings({{"mode", "input"}, {"input", "usb-mic"}, {"isInMultiAction", false}});
    EXPECT_TRUE(hostFrames().empty()) << "no setting of the key changed";

    // The expected lists can be taken from the fixture because reportDevices() leaves them alone.
    const json devices = fixture("voice_settings.json");
    const json inspector = {{"inputs", devices["input"]["available_devices"]},
                            {"outputs", devices["output"]["available_devices"]}};
    // Each of these flags is enough by itself to send the page both lists, even when the key is
    // set to input only.
    for (const U flags : {U::PropertyInspector, U::InputDeviceList, U::OutputDevice}) {
        SCOPED_TRACE(flagsText(flags));
        key.updatePI(flags);
        EXPECT_EQ(payloadsOf("sendToPropertyInspector"), std::vector<json>{inspector});
    }
    // Neither of these flags concerns the devices, so the page hears nothing.
    key.updatePI(U::Refresh | U::Mute);
    EXPECT_TRUE(hostFrames().empty());
}

} // namespace
