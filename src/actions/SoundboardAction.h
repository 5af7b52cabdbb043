#pragma once

#include "plugin/VexSingleStateAction.h"

#include <string>

// Plays one soundboard sound in the current voice channel. The key shows the sound's emoji, drawn
// dimmed while the sound cannot be played here, and the sound's name as its title.
class SoundboardAction : public VexSingleStateAction {
public:
    using VexSingleStateAction::VexSingleStateAction;

    void setSettings(const nlohmann::json& settings) override;
    bool request(const nlohmann::json& payload) override;
    void updatePI(DiscordManager::UpdateType type) override;
    void updateTitle(DiscordManager::UpdateType type) override;
    void updateIcon(DiscordManager::UpdateType type) override;

    // In a voice channel, and the sound is Discord's own, of the channel's server, or the user has
    // Nitro.
    bool canPress() const;

    std::string selectedSoundId() const;
    std::string selectedServer() const;  // a server id, or "DEFAULT" for Discord's own sounds
    std::string selectedSoundName() const;
    std::string selectedEmojiPath() const;
};
