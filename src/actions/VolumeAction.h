#pragma once

#include "actions/DialStep.h"
#include "plugin/VexAction.h"

// Input or output volume on a dial: turning steps the volume, pressing the dial or tapping the strip
// toggles mute (input) or deafen (output). Its face is the feedback of the host's dial layout.
class VolumeAction : public VexAction {
public:
    using VexAction::VexAction;

    void setSettings(const nlohmann::json& settings) override;
    void onDialRotate(const nlohmann::json& payload) override;
    void onTouchTap(const nlohmann::json& payload) override;
    void onDialUp(const nlohmann::json& payload) override;
    void updateState(DiscordManager::UpdateType type) override;
    bool request(const nlohmann::json& payload) override;

private:
    DialStep turning;
};
