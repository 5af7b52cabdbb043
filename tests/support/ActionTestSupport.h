#pragma once

// Actions driven directly, with the connection replaced by the recording manager and the host's
// commands captured from the real host connection's serialiser.

#include "host/VexConnectionManager.h"
#include "plugin/KeyloomPlugin.h"
#include "support/DiscordTestSupport.h"
#include "support/Recorder.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The host commands the plug-in sent, in order, shared with the sink so that a late frame never
// reaches a destroyed test.
using HostFrames = Recorder<std::string>;

inline std::string setState(const std::string& context, int state) {
    return R"({"context":")" + context + R"(","event":"setState","payload":{"state":)" + std::to_string(state) + "}}";
}
inline std::string showAlert(const std::string& context) {
    return R"({"context":")" + context + R"(","event":"showAlert"})";
}

// Installs a host connection whose frames go to a shared recorder; host events go to `plugin`.
inline std::shared_ptr<HostFrames> recordHostFrames(VexBasePlugin* plugin = nullptr) {
    auto frames = std::make_shared<HostFrames>();
    VexConnectionManager::Create(1, "PLUGIN-UUID", "registerPlugin", "{}", plugin)
        ->SetFrameSink([frames](const std::string& frame) { frames->add(frame); });
    return frames;
}

class ActionTest : public DiscordStateTest {
protected:
    using json = nlohmann::json;
    using Strings = std::vector<std::string>;

    Strings hostFrames() { return host->take(); }
    // The voice settings Discord reports, with these flags.
    static void reportSettings(bool mute, bool deaf, bool ptt) {
        json settings = fixture("voice_settings.json");
        settings["mute"] = mute;
        settings["deaf"] = deaf;
        settings["mode"]["type"] = ptt ? "PUSH_TO_TALK" : "VOICE_ACTIVITY";
        DiscordContext::updateVoiceSettings(settings);
    }

    // The plug-in object of the process: keys read its clock and keys that set timers are placed
    // through it. The manager reports to the recording listener, not to it.
    KeyloomPlugin plugin{clock};
    std::shared_ptr<HostFrames> host = recordHostFrames();
};
