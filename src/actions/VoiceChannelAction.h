#pragma once

#include "actions/FacePictures.h"
#include "discord/DiscordContext.h"
#include "discord/DiscordManager.h"
#include "plugin/ActionTimers.h"
#include "plugin/VexMultiStateAction.h"

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

// Joins a chosen voice channel of a chosen server and leaves it again. State 1 while the user is
// in that channel; the title is the channel's short name. The face is the server's icon, or, in the
// "dynamic" icon mode while the user is in the channel, up to three members with their speaking
// rings and mute and deafen badges (the state-1 image).
class VoiceChannelAction : public VexMultiStateAction {
public:
    VoiceChannelAction(const std::string& action, const std::string& context, const nlohmann::json& settings);

    void setSettings(const nlohmann::json& settings) override;
    void onTitleParameters(const nlohmann::json& payload) override;
    void updateState(DiscordManager::UpdateType type) override;
    void updatePI(DiscordManager::UpdateType type) override;
    void updateTitle(DiscordManager::UpdateType type) override;
    void updateIcon(DiscordManager::UpdateType type) override;
    bool request(const nlohmann::json& payload) override;
    // The members picture follows every pass of a burst, so that a speaking ring shows while the
    // whole channel talks; the state, title and server icon wait for the settled pass.
    bool faceFollowsEveryPass() const override { return active && selectedIcon() == "dynamic"; }

    std::string selectedServer() const;
    std::string selectedChannel() const;
    std::string selectedIcon() const;

    // The members the face shows, first on top: speakers before the silent, speakers by how long
    // they have been speaking, the silent by how recently they stopped. One pass over the members in
    // id order with three slots; a member whose last change is older than the third slot's is
    // passed over, even a speaker. "" marks an empty slot.
    static std::array<std::string, 3> chooseMembers(const std::map<std::string, DiscordContext::VoiceState>& states);

private:
    void drawMembers();
    void drawServerIcon();

    std::string fontFamily = "sans-serif";
    // A hash of the members picture the key shows as its state-1 image, if it shows one.
    std::optional<std::size_t> shownMembers;
    DiscordManager::Poller poller;
    ActionTimers timers;
    FacePictures pictures{timers};
};
