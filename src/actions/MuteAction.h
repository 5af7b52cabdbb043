#pragma once

#include "plugin/VexMultiStateAction.h"

// Toggles the user's own microphone mute; the key shows 1 while muted or deafened.
class MuteAction : public VexMultiStateAction {
public:
    using VexMultiStateAction::VexMultiStateAction;
    bool request(const nlohmann::json& payload) override;
    void updateState(DiscordManager::UpdateType type) override;
    void updatePI(DiscordManager::UpdateType type) override;
    bool followsEveryPass() const override { return true; }
};
