#pragma once

#include "plugin/VexMultiStateAction.h"

// Toggles the user's own deafen; the key shows 1 while deafened.
class DeafenAction : public VexMultiStateAction {
public:
    using VexMultiStateAction::VexMultiStateAction;
    bool request(const nlohmann::json& payload) override;
    void updateState(DiscordManager::UpdateType type) override;
    void updatePI(DiscordManager::UpdateType type) override;
    bool followsEveryPass() const override { return true; }
};
