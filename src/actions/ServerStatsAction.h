#pragma once

#include "actions/FacePictures.h"
#include "discord/DiscordManager.h"
#include "discord/DiscordSubscriptionManager.h"
#include "plugin/ActionTimers.h"
#include "plugin/VexAction.h"

#include <string>

// One Discord server at a glance: its icon (or an acronym of its name) with the count of new
// messages and the number of recent chatters or of members online. A press clears the message
// count and opens the server's most recently active text channel; when that channel is not known
// yet, the key shows that it is loading and waits up to 30 seconds for the server's channels to be
// scanned, then opens it or shows the alert.
class ServerStatsAction : public VexAction {
public:
    ServerStatsAction(const std::string& action, const std::string& context, const nlohmann::json& settings);

    void setSettings(const nlohmann::json& settings) override;
    void onKeyDown(const nlohmann::json& payload) override;
    void onKeyUp(const nlohmann::json& payload) override;
    void onKeyLongPress(const nlohmann::json& payload) override;
    void onTitleParameters(const nlohmann::json& payload) override;
    void updatePI(DiscordManager::UpdateType type) override;
    void updateTitle(DiscordManager::UpdateType type) override;
    void updateIcon(DiscordManager::UpdateType type) override;
    bool request(const nlohmann::json& payload) override;
    bool faceFollowsEveryPass() const override { return true; }

    void doAction();

    std::string selectedServer() const;
    // 1 for "display", else 0.
    int selectedMessageDisplay() const;
    // 1 for "active", 2 for "online", else 0.
    int selectedUserDisplay() const;

    // The first ASCII letter or digit of every whitespace-separated word.
    static std::string acronym(const std::string& name);

    static constexpr int kOpenWaitMs = 30000;

private:
    void subscribe(const std::string& serverId);

    std::string fontFamily = "sans-serif";
    // While set, a press waits for the server's last active channel; the epoch means no wait.
    Timer::Clock::time_point openDeadline{};
    DiscordManager::Poller poller;
    DiscordSubscriptionManager subscriptions;
    ActionTimers timers;
    FacePictures pictures{timers};
};
