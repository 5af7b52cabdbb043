/*
 * Changes a device's volume on key presses and hold ticks, and draws a key face that depends on
 * the mode and icon settings. A press goes through the same code as a hold tick, which works out a
 * target, clamps it to the device's range and sends it only if it differs from the reported
 * volume. The face is drawn separately in updateState, which builds a key describing the picture
 * and renders only when that key differs from lastIconHash.
 */
#include "actions/VolumeButtonAction.h"

#include "support/JsonRead.h"
#include "actions/VolumeDevice.h"
#include "images/Renderers.h"

#include <algorithm>
#include <functional>
#include <optional>

using json = nlohmann::json;
using U = DiscordManager::UpdateType;
using Images::AudioDeviceAction;

namespace {

bool operational() { return DiscordManager::sessionOperational(); }

// The level icon of a fixed target, as a fraction of the device's maximum.
AudioDeviceAction levelOf(double fraction) {
    // The comparisons are strict, so exactly 0.8 gives Vol5. A target of 50 on output is 50 / 200
    // = 0.25 and gives Vol2; a target above the maximum still gives Vol6.
    if (fraction > 0.8) return AudioDeviceAction::Vol6;
    if (fraction > 0.64) return AudioDeviceAction::Vol5;
    if (fraction > 0.48) return AudioDeviceAction::Vol4;
    if (fraction > 0.32) return AudioDeviceAction::Vol3;
    if (fraction > 0.16) return AudioDeviceAction::Vol2;
    return AudioDeviceAction::Vol1;
}

// Leaves out the muted state, which updateState appends to the key for every kind of face.
std::string deviceKey(AudioDeviceAction action, Images::AudioDeviceType type) {
    return "dev-" + std::to_string(static_cast<int>(action)) + "-" + std::to_string(static_cast<int>(type));
}

} // namespace

void VolumeButtonAction::setSettings(const json& newSettings) {
    VexAction::setSettings(newSettings);
    updateState(U::Refresh);
}

// Only the press alerts when there is no operational session; onKeyHeld returns silently in that
// case, so holding the key does not repeat that alert.
void VolumeButtonAction::onKeyDown(const json& payload) {
    if (!operational()) {
        showAlert();
        return;
    }
    onKeyHeld(payload, 0);
}

void VolumeButtonAction::onKeyHeld(const json&, unsigned int) {
    if (!operational()) return;
    const VolumeDevice* device = VolumeDevice::named(JsonRead::string(settings, "device"));
    if (!device) {
        showAlert();
        return;
    }
    const float current = device->volume();
    const std::string mode = JsonRead::string(settings, "mode");
    std::optional<double> target;
    if (mode == "set") {
        target = JsonRead::optionalNumber(settings, "volSetValue");
    } else if (mode == "adjust") {
        // An increasing step goes one unit further than its setting: 5 raises 80 to 86.
        if (const auto step = JsonRead::optionalNumber(settings, "volAdjustValue"))
            target = current + (*step >= 0 ? *step + 1 : *step);
    }
    // A key without its step or value (or with text in its place) changes nothing: a press that
    // silently moved the volume by one, or dropped it to zero, would surprise more than the alert.
    if (!target) {
        showAlert();
        return;
    }
    // Clamping comes before the comparison, so a step at a limit sends nothing: input at 100 with
    // a setting of 5 wants 106, which becomes 100 again.
    const float wanted = static_cast<float>(std::max(0.0, std::min(static_cast<double>(device->maximum), *target)));
    if (wanted != current) device->setVolume(wanted);
}

void VolumeButtonAction::updateState(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::Mute, U::Deaf, U::InputVolume, U::OutputVolume)) return;
    if (!operational()) {
        // Forgetting the key makes the next operational pass draw, even if its picture is the one
        // shown before the icon was emptied.
        lastIconHash.clear();
        setIcon("", 0, 0);
        return;
    }
    // After authentication the icon is sent again even when its key has not changed.
    if (type & U::Authenticated) lastIconHash.clear();
    const VolumeDevice* device = VolumeDevice::named(JsonRead::string(settings, "device"));
    if (!device) return;
    const float volume = device->volume();
    const bool muted = device->muted();
    const std::string mode = JsonRead::string(settings, "mode");
    const std::string icon = JsonRead::string(settings, "icon");
    // A missing step counts as an increase here, so the key still gets a face although pressing it
    // only alerts.
    const bool decrease = JsonRead::optionalNumber(settings, "volAdjustValue").value_or(0) < 0;

    // Drawing is deferred until the key has been compared, so an unchanged face costs no
    // rendering. The lambdas copy args because it goes out of scope before draw runs. An argument
    // that can vary must also be reflected in the key, or its change would not show.
    std::string key;
    std::function<std::string()> draw;
    if (mode == "adjust" && icon == "static") {
        Images::DrawAudioDeviceArgs args;
        args.active = !muted;
        args.background = true;
        args.action = decrease ? AudioDeviceAction::DecreaseVolume : AudioDeviceAction::IncreaseVolume;
        args.type = device->type;
        key = deviceKey(args.action, args.type);
        draw = [args] { return Images::drawAudioDevice(args); };
    } else if (mode == "adjust") {
        Images::DrawFaderArgs args;
        args.active = !muted;
        // The share of the range above the current volume: output at 150 gives (200 - 150) * 100 /
        // 200 = 25.
        args.emptyPercent = (static_cast<double>(device->maximum) - volume) * 100 / device->maximum;
        args.vertical = icon == "dynamic_v";
        args.increaseHalf = !decrease;
        args.color = "#111";
        args.handle = device->handle;
        key = "fade-" + std::to_string(volume) + "-" + (args.vertical ? "1" : "0") + "-" +
              (args.increaseHalf ? "1" : "0") + "-" + std::to_string(static_cast<int>(args.handle));
        draw = [args] { return Images::drawFader(args); };
    } else if (mode == "set") {
        const double target = JsonRead::optionalNumber(settings, "volSetValue").value_or(0);
        Images::DrawAudioDeviceArgs args;
        args.active = !muted;
        args.background = true;
        args.action = levelOf(target / device->maximum);
        args.type = device->type;
        key = deviceKey(args.action, args.type);
        draw = [args] { return Images::drawAudioDevice(args); };
    } else {
        // An unknown mode leaves the icon and lastIconHash untouched.
        return;
    }
    // The icon is dimmed while the device is muted (input) or deafened (output).
    key += muted ? "-muted" : "";
    if (key == lastIconHash) return;
    lastIconHash = key;
    setIcon(draw(), 0, 0);
}

bool VolumeButtonAction::request(const json&) { return false; }
