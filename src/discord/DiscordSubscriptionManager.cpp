/*
 * Turns the first and last use of an id into event subscriptions on DiscordManager. The public sub
 * and unsub calls take locker, then update both the holder's held list and the shared table. A
 * server takes a longer path: its channel list is requested, and onServerChannels enters the
 * followed channels from the answer as Text entries, counted like directly held ones. After a
 * reconnect, resubscribeAll replays the table without changing counts.
 */
#include "discord/DiscordSubscriptionManager.h"

#include "discord/ChannelType.h"
#include "discord/DiscordContext.h"
#include "discord/DiscordManager.h"

#include <algorithm>

using json = nlohmann::json;

std::map<std::string, DiscordSubscriptionManager::subscription_ref> DiscordSubscriptionManager::global_subscriptions;
// Guards the shared table and the held lists. It is not recursive, so code running with it held
// must not call the public methods.
std::mutex DiscordSubscriptionManager::locker;

namespace {

// Subscribing and releasing both walk this list, which keeps the two in step.
const RPC::Event kVoiceEvents[] = {RPC::VOICE_STATE_CREATE, RPC::VOICE_STATE_UPDATE, RPC::VOICE_STATE_DELETE,
                                   RPC::SPEAKING_START, RPC::SPEAKING_STOP};

DiscordManager* manager() { return DiscordManager::instance(); }

// Channels whose messages a server subscription follows: text channels and threads.
bool followedChannel(const json& channel) {
    const auto type = channelTypeOf(channel);
    return type && (*type == ChannelType::GuildText || *type == ChannelType::PublicThread ||
                    *type == ChannelType::PrivateThread);
}

} // namespace

DiscordSubscriptionManager::~DiscordSubscriptionManager() {
    std::lock_guard<std::mutex> guard(locker);
    for (const auto& s : held) globalUnsubscribe(s);
    held.clear();
}

void DiscordSubscriptionManager::subText(const std::string& channelId) {
    std::lock_guard<std::mutex> guard(locker);
    subscribe({Text, channelId});
}

void DiscordSubscriptionManager::subVoice(const std::string& channelId) {
    std::lock_guard<std::mutex> guard(locker);
    subscribe({Voice, channelId});
}

void DiscordSubscriptionManager::subGuild(const std::string& serverId) {
    std::lock_guard<std::mutex> guard(locker);
    subscribe({Server, serverId});
}

void DiscordSubscriptionManager::unsubText(const std::string& channelId) {
    std::lock_guard<std::mutex> guard(locker);
    unsubscribe({Text, channelId});
}

void DiscordSubscriptionManager::unsubVoice(const std::string& channelId) {
    std::lock_guard<std::mutex> guard(locker);
    unsubscribe({Voice, channelId});
}

void DiscordSubscriptionManager::unsubGuild(const std::string& serverId) {
    std::lock_guard<std::mutex> guard(locker);
    unsubscribe({Server, serverId});
}

void DiscordSubscriptionManager::unsubAll() {
    std::lock_guard<std::mutex> guard(locker);
    // unsubscribe erases from held, which would invalidate a loop over held itself, so a copy is
    // walked.
    const auto all = held;
    for (const auto& s : all) unsubscribe(s);
}

void DiscordSubscriptionManager::subscribe(const subscription& s) {
    // A holder holds each id once, whatever the type it asked for first.
    const bool holding = std::any_of(held.begin(), held.end(), [&](const subscription& h) { return h.id == s.id; });
    if (holding) return;
    globalSubscribe(s);
    held.push_back(s);
}

void DiscordSubscriptionManager::unsubscribe(const subscription& s) {
    auto it = held.begin();
    while (it != held.end()) {
        if (it->id != s.id) {
            ++it;
            continue;
        }
        // Only the id has to match; what gets withdrawn follows the type stored in the table
        // entry, not the one passed in.
        globalUnsubscribe(s);
        it = held.erase(it);
    }
}

void DiscordSubscriptionManager::subscribeEvents(const subscription_ref& entry) {
    DiscordManager* discord = manager();
    // The table entry stays even when nothing can be sent, so resubscribeAll can subscribe it
    // later.
    if (!discord) return;
    if (entry.type == Text) discord->subscribe(RPC::MESSAGE_CREATE, entry.id);
    if (entry.type == Voice)
        for (const auto event : kVoiceEvents) discord->subscribe(event, entry.id);
}

void DiscordSubscriptionManager::globalSubscribe(const subscription& s) {
    const auto found = global_subscriptions.find(s.id);
    if (found != global_subscriptions.end()) {
        // Nothing is sent for an id already present, and the entry keeps its type.
        ++found->second.refCount;
        return;
    }
    subscription_ref& entry = global_subscriptions[s.id];
    entry.refCount = 1;
    entry.type = s.type;
    entry.id = s.id;
    if (s.type != Server) {
        subscribeEvents(entry);
        return;
    }
    // Nothing is subscribed for the server itself: its text channels are, once they are known.
    if (DiscordManager* discord = manager()) {
        const std::string serverId = s.id;
        // locker is held here and onServerChannels takes it, so the callback must not run inside
        // send on this thread.
        discord->send(RPC::GET_CHANNELS, {{"args", {{"guild_id", serverId}}}},
                      [serverId](json data) { onServerChannels(serverId, data); });
    }
}

void DiscordSubscriptionManager::onServerChannels(const std::string& serverId, const json& data) {
    DiscordManager::updateGuildLookupMap(serverId, data);
    DiscordContext::updateChannelList(serverId, data);
    if (!data.is_object() || !data.contains("channels") || !data["channels"].is_array()) return;

    std::lock_guard<std::mutex> guard(locker);
    const auto found = global_subscriptions.find(serverId);
    // The last holder let go before the answer came.
    if (found == global_subscriptions.end()) return;
    for (const auto& channel : data["channels"]) {
        if (!channel.is_object()) continue;
        const json& id = JsonRead::member(channel, "id");
        if (!id.is_string() || !followedChannel(channel)) continue;
        const std::string channelId = id.get<std::string>();
        // Inserting into a std::map leaves iterators valid, so found still points at the server's
        // entry afterwards.
        globalSubscribe({Text, channelId});
        // One record per reference taken, so the release gives back as many.
        found->second.channels.push_back(channelId);
    }
}

void DiscordSubscriptionManager::globalUnsubscribe(const subscription& s) {
    const auto found = global_subscriptions.find(s.id);
    if (found == global_subscriptions.end()) return;
    subscription_ref& entry = found->second;
    // A count of 2 drops to 1 and returns; a count of 1 goes on to removal.
    if (entry.refCount-- > 1) return;

    // Erasing destroys what entry refers to, so the values needed below are copied first.
    const subscription_ref gone = entry;
    global_subscriptions.erase(found);
    DiscordManager* discord = manager();
    if (gone.type == Text && discord) discord->unsubscribe(RPC::MESSAGE_CREATE, gone.id);
    if (gone.type == Voice && discord)
        for (const auto event : kVoiceEvents) discord->unsubscribe(event, gone.id);
    // If a server brought in channels 10 and 11 and another holder also has 10, then 10 falls from
    // 2 to 1 and stays, while 11 is removed. This runs without a manager too, so the counts stay
    // right.
    if (gone.type == Server)
        for (const auto& channelId : gone.channels) globalUnsubscribe({Text, channelId});
}

void DiscordSubscriptionManager::resubscribeAll() {
    std::lock_guard<std::mutex> guard(locker);
    // Server entries send nothing here; their channels have entries of their own.
    for (const auto& entry : global_subscriptions) subscribeEvents(entry.second);
}

std::map<std::string, DiscordSubscriptionManager::subscription_ref> DiscordSubscriptionManager::table() {
    std::lock_guard<std::mutex> guard(locker);
    return global_subscriptions;
}
