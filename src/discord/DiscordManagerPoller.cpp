// Polling of registered servers and channels, and the scan of a server's channels for its latest
// message.
#include "discord/ChannelType.h"
#include "discord/DiscordContext.h"
#include "discord/DiscordManager.h"
#include "support/Configuration.h"
#include "support/JsonRead.h"
#include "support/Log.h"

#include <atomic>
#include <utility>
#include <vector>

using json = nlohmann::json;
using Poller = DiscordManager::Poller;

Poller::PollMap Poller::polledGuilds;
Poller::PollMap Poller::polledChannels;
std::mutex Poller::lock;

namespace {
constexpr std::chrono::milliseconds kWidgetMinInterval{300000};
constexpr int kAsyncGuildPollMs = 50;
constexpr int kScanStepDelayMs = 50;
} // namespace

// --- registrations ---------------------------------------------------------------------------------

Poller::Poller(const std::string& pollId, Type pollType) : id(pollId), type(pollType) {
    std::lock_guard<std::mutex> guard(lock);
    addref();
}

Poller::Poller(const Poller& other) : id(other.id), type(other.type) {
    std::lock_guard<std::mutex> guard(lock);
    addref();
}

Poller& Poller::operator=(const Poller& other) {
    std::lock_guard<std::mutex> guard(lock);
    if (other.type == type && other.id == id) return *this;
    remref();
    id = other.id;
    type = other.type;
    addref();
    return *this;
}

Poller::~Poller() {
    std::lock_guard<std::mutex> guard(lock);
    remref();
}

Poller::PollMap& Poller::map() const { return type == Guild ? polledGuilds : polledChannels; }

void Poller::addref() {
    // A handle without an id registers nothing.
    if (id.empty()) return;
    ++map()[id].refCount;
}

void Poller::remref() {
    if (id.empty()) return;
    PollMap& entries = map();
    const auto it = entries.find(id);
    if (it == entries.end()) return;
    if (it->second.refCount-- <= 1) entries.erase(it);
}

Poller::PollMap Poller::guilds() {
    std::lock_guard<std::mutex> guard(lock);
    return polledGuilds;
}

Poller::PollMap Poller::channels() {
    std::lock_guard<std::mutex> guard(lock);
    return polledChannels;
}

void Poller::pollOldestEntry(PollMap& entries, const std::function<void(const std::string&)>& callback,
                             std::chrono::milliseconds minInterval, Timer::Clock::time_point now) {
    // The ids are chosen under the lock and polled after it is released: a poll raises a redraw,
    // and a key that registers a poller does so while the plug-in holds its action lock.
    std::vector<std::string> due;
    {
        std::lock_guard<std::mutex> guard(lock);
        std::string oldest;
        Timer::Clock::time_point oldestTime = now;
        for (auto& [entryId, entry] : entries) {
            if (entry.refCount <= 0) continue;
            if (entry.lastPolled == Timer::Clock::time_point{}) {
                entry.lastPolled = now;
                due.push_back(entryId);
            } else if (entry.lastPolled < oldestTime) {
                oldest = entryId;
                oldestTime = entry.lastPolled;
            }
        }
        if (!oldest.empty() && now - oldestTime > minInterval) {
            entries[oldest].lastPolled = now;
            due.push_back(oldest);
        }
    }
    for (const auto& id : due) callback(id);
}

// --- the poll ticks ------------------------------------------------------------------------------

void DiscordManager::onChannelPoll() {
    Poller::pollOldestEntry(
        Poller::polledChannels, [this](const std::string& id) { asyncQueryChannelData(id); },
        std::chrono::milliseconds(0), scheduler().now());
}

void DiscordManager::onGuildPoll() {
    Poller::pollOldestEntry(
        Poller::polledGuilds, [this](const std::string& id) { runWebRequest([this, id] { queryWidget(id); }); },
        kWidgetMinInterval,
        scheduler().now());
}

void DiscordManager::asyncPollGuilds() {
    // Not kept: the scheduler holds the timer until it fires.
    scheduler().setTimeout(kAsyncGuildPollMs, [] {
        if (DiscordManager* discord = DiscordManager::instance()) discord->onGuildPoll();
    });
}

void DiscordManager::queryWidget(const std::string& serverId) {
    const json widget = apiRequest(Configuration::discordApiBase() + "/guilds/" + serverId + "/widget.json");
    DiscordContext::updateServerWidget(serverId, widget);
}

// --- activity scan -------------------------------------------------------------------------------

namespace {

// One step of a scan: ask for one channel, and 50 ms after its answer run the step it wraps.
// Each new step wraps the one built before it, so the channels are asked for one at a time, the
// last listed first.
std::function<void()> scanStep(const std::string& serverId, const std::string& channelId,
                               std::shared_ptr<std::atomic<int>> pending, std::function<void()> previous) {
    return [serverId, channelId, pending = std::move(pending), previous = std::move(previous)] {
        DiscordManager* discord = DiscordManager::instance();
        if (!discord) return;
        discord->send(RPC::GET_CHANNEL, {{"args", {{"channel_id", channelId}}}}, [serverId, pending, previous](const json& data) {
            DiscordContext::updateChannelMembers(data);
            const int before = pending->fetch_sub(1);
            Logger.log(Log::Info, "The Counter " + std::to_string(before) + "\n");
            if (before == 1) DiscordContext::endActivityScan(serverId);
            DiscordManager* manager = DiscordManager::instance();
            if (!manager) return;
            if (before == 1) manager->updateHandler(DiscordManager::GuildActivity);
            if (previous) manager->scheduler().setTimeout(kScanStepDelayMs, previous);
        });
    };
}

bool scannedChannel(const json& channel) {
    if (!JsonRead::member(channel, "id").is_string()) return false;
    const auto type = channelTypeOf(channel);
    // Voice, category and stage channels hold no messages.
    return type && *type != ChannelType::GuildVoice && *type != ChannelType::GuildCategory &&
           *type != ChannelType::GuildStageVoice;
}

} // namespace

void DiscordManager::asyncRefreshGuildActivity(const std::string& serverId) {
    send(RPC::GET_CHANNELS, {{"args", {{"guild_id", serverId}}}}, [serverId](const json& data) {
        updateGuildLookupMap(serverId, data);
        DiscordContext::updateChannelList(serverId, data);
        const json& channels = JsonRead::member(data, "channels");
        if (!channels.is_array()) return;
        auto pending = std::make_shared<std::atomic<int>>(0);
        std::function<void()> next;
        for (const auto& channel : channels) {
            if (!scannedChannel(channel)) continue;
            ++*pending;
            next = scanStep(serverId, channel["id"].get<std::string>(), pending, std::move(next));
        }
        if (next) {
            next();
            return;
        }
        // Nothing that holds messages: the scan has ended already.
        DiscordContext::endActivityScan(serverId);
        if (DiscordManager* manager = DiscordManager::instance()) manager->updateHandler(DiscordManager::GuildActivity);
    });
}
