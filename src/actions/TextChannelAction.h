#pragma once

#include "plugin/VexSingleStateAction.h"

// Switches Discord to a chosen text channel of a chosen server. The face is the server's icon, the
// title the channel's short name.
class TextChannelAction : public VexSingleStateAction {
public:
    using VexSingleStateAction::VexSingleStateAction;

    void setSettings(const nlohmann::json& settings) override;
    void updatePI(DiscordManager::UpdateType type) override;
    void updateTitle(DiscordManager::UpdateType type) override;
    void updateIcon(DiscordManager::UpdateType type) override;
    bool request(const nlohmann::json& payload) override;

    std::string selectedServer() const;
    std::string selectedChannel() const;
};
