/*
 * Turns dial events into volume, mute and deafen requests and draws the dial's feedback from the
 * state DiscordContext reports. Each rotation and redraw looks the device up afresh from the
 * settings, so no device pointer is kept. A rotation takes its base from turning, clamps the new
 * volume, sends it and records it in turning for the next rotation. The input handlers do not draw
 * the new value themselves; updateState does so from the reported one.
 */
#include "actions/VolumeAction.h"

#include "support/JsonRead.h"
#include "actions/VolumeBar.h"
#include "actions/VolumeDevice.h"
#include "discord/DiscordContext.h"
#include "plugin/KeyloomPlugin.h"

#include <algorithm>

using json = nlohmann::json;
using U = DiscordManager::UpdateType;

namespace {
bool operational() { return DiscordManager::sessionOperational(); }

// Falls back to the system scheduler while there is no plug-in instance.
Timer::Clock::time_point now() {
    KeyloomPlugin* plugin = KeyloomPlugin::instance();
    return (plugin ? plugin->scheduler() : Scheduler::system()).now();
}
} // namespace

void VolumeAction::setSettings(const json& newSettings) {
    VexAction::setSettings(newSettings);
    updateState(U::Refresh);
}

void VolumeAction::onDialRotate(const json& payload) {
    if (!operational()) {
        showAlert();
        return;
    }
    const std::string name = JsonRead::string(settings, "device");
    const VolumeDevice* device = VolumeDevice::named(name);
    const auto ticks = JsonRead::optionalInteger(payload, "ticks");
    const auto step = JsonRead::optionalInteger(settings, "volValue");
    if (!device || !ticks || !step) {
        showAlert();
        return;
    }
    const Timer::Clock::time_point at = now();
    // Turning gets the reported volume, the device and the time, and supplies the base for the
    // step. From a base of 80, 3 ticks with a volValue of 5 ask for 95.
    const float current = turning.from(name, device->volume(), at);
    // Any step beyond the whole range clamps alike; bounding it first keeps the float conversion
    // defined for absurd settings.
    const double change = std::max(-1000.0, std::min(1000.0, *ticks * *step));
    float wanted = current + static_cast<float>(change);
    wanted = std::max(0.0f, std::min(device->maximum, wanted));
    // At a limit nothing is sent: an output base of 200 turned further up clamps to 200 again, so
    // no request goes out and turning records nothing.
    if (wanted == current) return;
    device->setVolume(wanted);
    turning.asked(name, wanted, at);
    // Discord's report of this change reaches the dial's face before the redraws settle.
    getMinorUpdates();
}

void VolumeAction::onTouchTap(const json&) {
    if (!operational()) {
        showAlert();
        return;
    }
    const std::string device = JsonRead::string(settings, "device");
    // No key mark on these: the face follows Discord's report.
    if (device == "input")
        DiscordManager::instance()->mute(!DiscordContext::isMute(), "");
    else if (device == "output")
        DiscordManager::instance()->deafen(!DiscordContext::isDeaf(), "");
    else
        showAlert();
}

void VolumeAction::onDialUp(const json& payload) {
    if (!operational()) {
        showAlert();
        return;
    }
    onTouchTap(payload);
}

void VolumeAction::updateState(U type) {
    if (!DiscordManager::UpdateIsAny(type, U::Redraw, U::Mute, U::Deaf, U::InputVolume, U::OutputVolume)) return;
    if (!operational()) {
        lastIconHash.clear();
        setIcon("", 0, 0);
        return;
    }
    const VolumeDevice* device = VolumeDevice::named(JsonRead::string(settings, "device"));
    // An unknown device leaves the feedback as it was.
    if (!device) return;
    const float volume = device->volume();
    const bool muted = device->muted();
    const float opacity = muted ? 0.6f : 1.0f;
    const VolumeBar bar = VolumeBar::of(volume);
    const std::string icon = std::string(device->dialIcon) + (muted ? "Muted" : "") + ".svg";
    // bar.high is 0 or 1, so it switches between the indicators. Unmuted output at 150 gives the
    // plain one opacity 0 and the boost one opacity 1 with value 50; deafened, the boost one has
    // 0.6.
    setFeedback({{"icon", {{"value", "images/overlays/" + icon}, {"opacity", opacity}}},
                 {"indicator", {{"value", bar.indicator}, {"opacity", (1 - bar.high) * opacity}}},
                 {"indicatorHigh", {{"value", bar.over}, {"opacity", opacity * bar.high}, {"bar_bg_c", bar.colour}}},
                 {"value", {{"value", VolumeBar::text(volume)}, {"opacity", opacity}}}});
}

bool VolumeAction::request(const json&) { return true; }
