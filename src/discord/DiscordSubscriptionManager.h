#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

// A holder of channel and server event subscriptions. All holders share one reference-counted
// table: Discord is asked to SUBSCRIBE when the first holder takes an id and to UNSUBSCRIBE when
// the last one lets go. Subscribing a server means subscribing the messages of its text channels
// and threads. A holder withdraws what it holds when it is destroyed.
class DiscordSubscriptionManager {
public:
    enum Type : int { Text = 0, Voice = 1, Server = 2 };

    struct subscription {
        int type = Text;
        std::string id;
    };

    struct subscription_ref {
        int type = Text;  // the type of the first subscription made for the id
        std::string id;
        int refCount = 0;
        std::vector<std::string> channels;  // for a server: the channels subscribed on its behalf
    };

    DiscordSubscriptionManager() = default;
    ~DiscordSubscriptionManager();
    DiscordSubscriptionManager(const DiscordSubscriptionManager&) = delete;
    DiscordSubscriptionManager& operator=(const DiscordSubscriptionManager&) = delete;

    void subText(const std::string& channelId);
    void subVoice(const std::string& channelId);
    void subGuild(const std::string& serverId);
    void unsubText(const std::string& channelId);
    void unsubVoice(const std::string& channelId);
    void unsubGuild(const std::string& serverId);
    void unsubAll();

    // A new connection starts with no subscriptions: every channel still held is subscribed again.
    static void resubscribeAll();
    // A copy of the shared table, for inspection.
    static std::map<std::string, subscription_ref> table();

private:
    // Both expect `locker` held.
    void subscribe(const subscription& s);
    void unsubscribe(const subscription& s);
    static void globalSubscribe(const subscription& s);
    static void globalUnsubscribe(const subscription& s);
    static void subscribeEvents(const subscription_ref& entry);
    static void onServerChannels(const std::string& serverId, const nlohmann::json& data);

    std::vector<subscription> held;

    static std::map<std::string, subscription_ref> global_subscriptions;
    static std::mutex locker;
};
