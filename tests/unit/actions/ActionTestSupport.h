#pragma once

// Actions driven directly, with the connection replaced by the recording manager and the host's
// commands captured from the real host connection's serialiser.

#include "host/VexConnectionManager.h"
#include "unit/discord/DiscordTestSupport.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The host commands the plug-in sent, in order, shared with the sink so that a late frame never
// reaches a destroyed test.
class HostFrames {
public:
    void add(std::string frame) {
        std::lock_guard<std::mutex> guard(mutex);
        frames.push_back(std::move(frame));
        changed.notify_all();
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> out;
        out.swap(frames);
        return out;
    }
    std::vector<std::string> list() {
        std::lock_guard<std::mutex> guard(mutex);
        return frames;
    }
    std::size_t size() {
        std::lock_guard<std::mutex> guard(mutex);
        return frames.size();
    }
    // Waits until a frame equal to `wanted` is among those from index `from` on; true if it came
    // before the deadline.
    bool waitFor(const std::string& wanted, std::chrono::milliseconds deadline, std::size_t from = 0) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, deadline, [&] {
            for (std::size_t i = from; i < frames.size(); ++i)
                if (frames[i] == wanted) return true;
            return false;
        });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> frames;
};

inline std::string setState(const std::string& context, int state) {
    return R"({"context":")" + context + R"(","event":"setState","payload":{"state":)" + std::to_string(state) + "}}";
}
inline std::string showAlert(const std::string& context) {
    return R"({"context":")" + context + R"(","event":"showAlert"})";
}

// Installs a host connection whose frames go to a shared recorder.
inline std::shared_ptr<HostFrames> recordHostFrames(VexBasePlugin& plugin) {
    auto frames = std::make_shared<HostFrames>();
    VexConnectionManager::Create(1, "PLUGIN-UUID", "registerPlugin", "{}", &plugin)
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

    std::shared_ptr<HostFrames> host = recordHostFrames(plugin);
};
