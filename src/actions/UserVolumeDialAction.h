#pragma once

#include "actions/DialStep.h"
#include "actions/FacePictures.h"
#include "plugin/ActionTimers.h"
#include "plugin/VexAction.h"

#include <string>

// How loud one member of the current voice channel sounds, on a dial: turning steps their volume,
// tapping the strip mutes or unmutes them locally. In mode "any" the dial goes round the channel's
// members, one press at a time, showing the selected member with a preview of the next one.
class UserVolumeDialAction : public VexAction {
public:
    using VexAction::VexAction;

    void setSettings(const nlohmann::json& settings) override;
    void onDialRotate(const nlohmann::json& payload) override;
    void onTouchTap(const nlohmann::json& payload) override;
    void onDialUp(const nlohmann::json& payload) override;
    void updatePI(DiscordManager::UpdateType type) override;
    void updateIcon(DiscordManager::UpdateType type) override;
    bool request(const nlohmann::json& payload) override;
    bool faceFollowsEveryPass() const override { return true; }

    enum Mode { NoUser = 0, AnyUser = 1, SpecificUser = 2 };

    // Mode "any": moves the carousel on. keepCurrent only fills in the preview.
    void selectNextUser(bool keepCurrent);

    Mode selectedMode() const;
    std::string selectedUserID() const;
    std::string selectedUserAvatar() const;
    std::string selectedUserDiscriminator() const;
    std::string selectedUserNick() const;
    // "volume", the change per tick; 0 when missing.
    float selectedStepSize() const;

    const std::string& currentUser() const { return currentUserId; }
    const std::string& nextUser() const { return nextUserId; }

protected:
    // The carousel of mode "any": the member the dial controls and the one shown as preview.
    std::string currentUserId;
    std::string currentUserAvatar;
    std::string currentUserDiscriminator;
    std::string currentUserNick;
    std::string nextUserId;

private:
    DialStep turning;
    // The members' pictures are downloaded away from the threads that draw.
    ActionTimers timers{context};
    FacePictures pictures{timers};
};
