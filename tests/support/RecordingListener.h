#pragma once

// What the Discord side tells the keys, recorded: "update <flags>", "disable", "unauthorize",
// "validate <context> ok|alert". Tests of the Discord side use it in place of a plug-in object.

#include "discord/DiscordListener.h"
#include "support/Recorder.h"

#include <cstdio>
#include <string>

inline std::string flagsText(UpdateType type) {
    char text[24];
    std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(type));
    return text;
}

class RecordingListener : public DiscordListener {
public:
    explicit RecordingListener(Scheduler& scheduler = Scheduler::system()) : clock(scheduler) {}

    void UpdateActions(UpdateType type) override { calls.add("update " + flagsText(type)); }
    void DisableActions() override { calls.add("disable"); }
    void UnauthorizeActions() override { calls.add("unauthorize"); }
    void ValidateAction(const std::string& context, bool ok) override {
        calls.add("validate " + context + (ok ? " ok" : " alert"));
    }
    Scheduler& scheduler() override { return clock; }

    Recorder<std::string> calls;

private:
    Scheduler& clock;
};
