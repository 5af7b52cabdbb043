#pragma once

#include "actions/FacePictures.h"
#include "plugin/ActionTimers.h"
#include "plugin/VexAction.h"

#include <string>

// One member of the current voice channel on a key: mutes or unmutes them locally, or raises,
// lowers or sets how loud they sound. Its face is the member's round picture with the action drawn
// over it, or one half of a two-key fader whose handle is that picture.
class UserVolumeButtonAction : public VexAction {
public:
    using VexAction::VexAction;

    void setSettings(const nlohmann::json& settings) override;
    void onKeyDown(const nlohmann::json& payload) override;
    void onKeyUp(const nlohmann::json& payload) override;
    void onKeyHeld(const nlohmann::json& payload, unsigned int ticks) override;
    void onTitleParameters(const nlohmann::json& payload) override;
    void updatePI(DiscordManager::UpdateType type) override;
    void updateTitle(DiscordManager::UpdateType type) override;
    void updateIcon(DiscordManager::UpdateType type) override;
    bool request(const nlohmann::json& payload) override;
    bool faceFollowsEveryPass() const override { return true; }

    enum Mode { MuteMode = 0, AdjustMode = 1, SetMode = 2 };
    enum MuteType { MuteOnly = 0, UnmuteOnly = 1, ToggleMute = 2 };
    enum IconType { StaticIcon = 0, HorizontalFader = 1, VerticalFader = 2 };

    std::string selectedUserID() const;
    std::string selectedUserAvatar() const;
    std::string selectedUserDiscriminator() const;
    Mode selectedMode() const;
    MuteType selectedMuteType() const;
    // "volAdjustValue", 0 when missing; its sign picks the icon's direction.
    float selectedStepSize() const;
    IconType selectedIconType() const;

private:
    // False while the picture is still on its way; the face is drawn once it is in.
    bool picturesReady(const std::string& avatarUrl);
    // The member's picture is downloaded away from the threads that draw.
    ActionTimers timers{context};
    FacePictures pictures{timers};
};
