#pragma once

#include "plugin/VexAction.h"

#include <string>

// Switches Discord's input device, output device or both to the ones chosen in the key's settings.
// State 0 while the chosen devices are in use, 1 while they are not.
class SetAudioDeviceAction : public VexAction {
public:
    using VexAction::VexAction;

    void setSettings(const nlohmann::json& settings) override;
    void onKeyUp(const nlohmann::json& payload) override;
    void updateState(DiscordManager::UpdateType type) override;
    void updatePI(DiscordManager::UpdateType type) override;
    void updateTitle(DiscordManager::UpdateType type) override;
    void updateIcon(DiscordManager::UpdateType type) override;
    // Never reached: the key acts in onKeyUp.
    bool request(const nlohmann::json& payload) override;

    // 0 nothing chosen, 1 "input", 2 "output", 3 "both".
    int selectedMode() const;
    std::string selectedInputID() const;
    std::string selectedOutputID() const;
};
