/*
 * Compares the device ids chosen in the settings with the ones Discord is using. A key release
 * sends the chosen ids that differ, and later device updates bring the state in line through
 * updateState. The mode decides which of the two halves, input and output, take part in both
 * steps. The images depend on the mode alone.
 */
#include "actions/SetAudioDeviceAction.h"

#include "support/JsonRead.h"
#include "discord/DiscordContext.h"
#include "images/Renderers.h"

using json = nlohmann::json;
using U = DiscordManager::UpdateType;

namespace {

constexpr int kInput = 1;
constexpr int kOutput = 2;
constexpr int kBoth = 3;

// "Both" satisfies this test and the next, so callers run the two halves one after the other
// instead of handling it as a third case.
bool usesInput(int mode) { return mode == kInput || mode == kBoth; }
bool usesOutput(int mode) { return mode == kOutput || mode == kBoth; }

// The shared gate of updateState and updateIcon. Changes to the device lists pass as well as
// changes of the active device.
bool deviceChange(U type) {
    return DiscordManager::UpdateIsAny(type, U::Redraw, U::InputDevice, U::OutputDevice, U::InputDeviceList,
                                       U::OutputDeviceList);
}

} // namespace

int SetAudioDeviceAction::selectedMode() const {
    const std::string mode = JsonRead::string(settings, "mode");
    if (mode == "input") return kInput;
    if (mode == "output") return kOutput;
    if (mode == "both") return kBoth;
    // Any other text takes part in neither half: a release then sends nothing and shows the alert,
    // and the state stays 0.
    return 0;
}

std::string SetAudioDeviceAction::selectedInputID() const { return JsonRead::string(settings, "input"); }
std::string SetAudioDeviceAction::selectedOutputID() const { return JsonRead::string(settings, "output"); }

void SetAudioDeviceAction::setSettings(const json& newSettings) {
    // The old choice is read before the base class takes the new settings; read afterwards, it
    // would be compared with itself and no change would be seen.
    const int mode = selectedMode();
    const std::string input = selectedInputID();
    const std::string output = selectedOutputID();
    VexAction::setSettings(newSettings);
    if (mode == selectedMode() && input == selectedInputID() && output == selectedOutputID()) return;
    updateState(U::Refresh);
    updateIcon(U::Refresh);
    updatePI(U::Refresh);
}

void SetAudioDeviceAction::onKeyUp(const json&) {
    DiscordManager* discord = DiscordManager::instance();
    if (!discord->isOperational()) {
        showAlert();
        return;
    }
    const int mode = selectedMode();
    // Becomes true when at least one half in use has an id, even if that device is already active
    // and nothing is sent. With mode 0 neither half runs, so it stays false.
    bool chosen = false;
    if (usesInput(mode)) {
        const std::string input = selectedInputID();
        // An empty choice is sent too: Discord refuses it, and the key shows the alert below.
        if (input != DiscordContext::getActiveInputDeviceId()) discord->setInput(input);
        chosen = chosen || !input.empty();
    }
    if (usesOutput(mode)) {
        const std::string output = selectedOutputID();
        if (output != DiscordContext::getActiveOutputDeviceId()) discord->setOutput(output);
        chosen = chosen || !output.empty();
    }
    // No ok mark on success: the state follows once Discord reports the new device.
    if (!chosen) showAlert();
}

void SetAudioDeviceAction::updateState(U type) {
    if (!deviceChange(type)) return;
    const int mode = selectedMode();
    bool elsewhere = false;
    if (usesInput(mode)) elsewhere = DiscordContext::getActiveInputDeviceId() != selectedInputID();
    // Keeps the input's result, so one mismatch is enough: with "both", a matching input and a
    // different output give state 1.
    if (usesOutput(mode)) elsewhere = elsewhere || DiscordContext::getActiveOutputDeviceId() != selectedOutputID();
    setState(elsewhere);
}

void SetAudioDeviceAction::updateIcon(U type) {
    if (!deviceChange(type)) return;
    const int mode = selectedMode();
    if (mode == 0) {
        // The host's own images for both states.
        setIcon("", 0, 0);
        setIcon("", 0, 1);
        return;
    }
    Images::DrawAudioDeviceArgs args;
    args.active = true;
    args.background = true;
    args.action = Images::AudioDeviceAction::None;
    // Mode 0 has already returned, so the last alternative can only be "both".
    args.type = mode == kInput    ? Images::AudioDeviceType::Microphone
                : mode == kOutput ? Images::AudioDeviceType::Headphones
                                  : Images::AudioDeviceType::HeadphonesAndMicrophone;
    setIcon(Images::drawAudioDevice(args), 0, 0);
    // State 1 means the chosen devices are not in use, so it gets the inactive drawing. Both
    // images are set in one pass, and a change of state needs no other picture.
    args.active = false;
    setIcon(Images::drawAudioDevice(args), 0, 1);
}

void SetAudioDeviceAction::updatePI(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::InputDevice, U::OutputDevice, U::InputDeviceList, U::OutputDeviceList,
                                     U::PropertyInspector))
        return;
    // Both lists are sent whatever the mode, so the settings panel has them at hand when the mode
    // changes.
    setPI({{"inputs", DiscordContext::getAvailableInputDevices()},
           {"outputs", DiscordContext::getAvailableOutputDevices()}});
}

void SetAudioDeviceAction::updateTitle(U) {}

bool SetAudioDeviceAction::request(const json&) { return false; }
