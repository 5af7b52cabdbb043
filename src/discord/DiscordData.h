#pragma once

// The state record behind DiscordContext, shared by the state model (DiscordContext.cpp: the
// record, its getters and its reset) and the handlers that write it (DiscordContextHandlers.cpp).
// Not for use outside those two files.

#include "discord/DiscordContext.h"
#include "discord/DiscordManager.h"
#include "discord/DiscordSubscriptionManager.h"
#include "support/Timer.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace DiscordContextData {

using TimePoint = Timer::Clock::time_point;
using Guard = std::lock_guard<std::mutex>;

inline constexpr auto kChatterWindow = std::chrono::seconds(1200);
inline constexpr int kChatterTimerMs = 1200000;
inline constexpr auto kSoundboardRefresh = std::chrono::seconds(300);
inline constexpr auto kServerListRefresh = std::chrono::seconds(60);
// The server id Discord gives its built-in soundboard sounds.
inline constexpr const char* kBuiltInSounds = "DEFAULT";
// Icons are kept as data URLs for the life of a connection; past this many bytes of them the
// oldest go first (a server's icon is a few KiB, so a hundred servers take well under 1 MiB).
inline constexpr std::size_t kMaxIconCacheBytes = 8u << 20;

struct _DiscordData {
    nlohmann::json servers;
    nlohmann::json voiceChannels;
    nlohmann::json textChannels;
    TimePoint soundboardRefreshedAt{};
    TimePoint serverListRefreshedAt{};
    nlohmann::json soundboardSounds;
    nlohmann::json serverIcons;
    // The icon URLs in serverIcons, oldest first, and the bytes their data URLs take.
    std::deque<std::string> iconOrder;
    std::size_t iconBytes = 0;
    std::string currentServerId;
    std::string currentVoiceChannelId;
    bool mute = false;
    bool deaf = false;
    bool pttMode = false;
    float inputVolume = 0;
    float outputVolume = 0;
    std::string inputDeviceId;
    std::string outputDeviceId;
    nlohmann::json inputDevices;
    nlohmann::json outputDevices;
    std::map<std::string, int> presenceCounts;
    std::string userId;
    int premiumLevel = 0;
    std::unique_ptr<DiscordSubscriptionManager> subscriptions = std::make_unique<DiscordSubscriptionManager>();
    std::map<std::string, DiscordContext::VoiceState> voiceStates;
    std::map<std::string, int> notificationCounts;
    int notificationTotal = 0;
    nlohmann::json lastNotification;
    TimePoint lastNotificationAt{};
    std::map<std::string, std::map<std::string, TimePoint>> chatters;
    std::shared_ptr<Timer> chatterTimer;
    std::map<std::string, int> messageCounts;
    std::map<std::string, std::pair<std::string, std::string>> lastActiveChannels;
    std::set<std::string> scannedServers;  // whose activity scan has ended on this connection
    // Icon URLs being downloaded right now: not to be fetched twice, nor taken for failures.
    std::set<std::string> iconDownloads;
};

// Never destroyed: at exit, a holder of subscriptions destroyed with the rest of the statics would
// reach into the Discord manager and into tables that may already be gone.
extern _DiscordData& sData;
extern std::mutex& sDataGuard;

inline DiscordManager* manager() { return DiscordManager::instance(); }

// Reports what changed; called after sDataGuard is released.
inline void raise(DiscordManager::UpdateType flags) {
    if (DiscordManager* discord = manager()) discord->updateHandler(flags);
}

// The manager's clock (a test's hand-driven one), or the steady clock.
inline TimePoint now() {
    DiscordManager* discord = manager();
    return discord ? discord->scheduler().now() : Timer::Clock::now();
}

} // namespace DiscordContextData
