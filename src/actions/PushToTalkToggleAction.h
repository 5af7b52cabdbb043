#pragma once

#include "plugin/VexMultiStateAction.h"

// Switches Discord's input mode between push-to-talk (state 1) and voice activity (state 0).
class PushToTalkToggleAction : public VexMultiStateAction {
public:
    using VexMultiStateAction::VexMultiStateAction;
    bool request(const nlohmann::json& payload) override;
    void updateState(DiscordManager::UpdateType type) override;
    void updatePI(DiscordManager::UpdateType type) override;
    bool followsEveryPass() const override { return true; }
};
