#pragma once

#include "plugin/VexAction.h"

// Input or output volume on a key: each press, and every hold tick, raises or lowers the volume by a
// step or sets it to a fixed value. Its face is the device's icon or one half of a two-key fader.
class VolumeButtonAction : public VexAction {
public:
    using VexAction::VexAction;

    void setSettings(const nlohmann::json& settings) override;
    void onKeyDown(const nlohmann::json& payload) override;
    void onKeyHeld(const nlohmann::json& payload, unsigned int ticks) override;
    void updateState(DiscordManager::UpdateType type) override;
    bool request(const nlohmann::json& payload) override;
};
