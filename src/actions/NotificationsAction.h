#pragma once

#include "actions/FacePictures.h"
#include "plugin/ActionTimers.h"
#include "plugin/VexAction.h"

#include <memory>
#include <string>

// Discord's unread notifications: a bell with the total count, and for five seconds after a new
// notification the sender's picture with that channel's count. A press clears the count, opens the
// channel of the last notification and brings Discord to the front; with nothing to open the count
// blinks.
class NotificationsAction : public VexAction {
public:
    NotificationsAction(const std::string& action, const std::string& context, const nlohmann::json& settings);

    void setSettings(const nlohmann::json& settings) override;
    void onKeyDown(const nlohmann::json& payload) override;
    void onKeyUp(const nlohmann::json& payload) override;
    void onKeyLongPress(const nlohmann::json& payload) override;
    void onTitleParameters(const nlohmann::json& payload) override;
    void updateIcon(DiscordManager::UpdateType type) override;
    bool request(const nlohmann::json& payload) override;

    void doAction();
    void setIconNotifications(bool hideCount);
    void setIconUser(const std::string& channelId, const std::string& iconUrl);
    // The badge hidden and shown again five times, 75 ms apart.
    void blinkIcon();

    // How long the sender's face stays after a notification, and the redraw that ends it.
    static constexpr int kSenderFaceMs = 4995;
    static constexpr int kRefreshMs = 5000;
    static constexpr int kBlinkSteps = 10;
    static constexpr int kBlinkStepMs = 75;

private:
    std::string fontFamily = "sans-serif";
    std::shared_ptr<Timer> refreshTimer;
    ActionTimers timers;
    FacePictures pictures{timers};
};
