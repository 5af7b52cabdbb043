/*
 * Decides who hears about changes in the scripted world. checkSubscription() accepts or refuses a
 * request, subscriptionChanged() stores or removes it, and sessionEnded() drops what a session
 * leaves behind. Events then take two ways: emit() sends an action, such as a new message, to the
 * matching subscriptions, while refresh() compares a fresh snapshot with the last one kept in each
 * subscription and sends only the difference. The subscription list and the state are guarded by
 * the mutex; emit(), refresh() and refreshOne() take no lock themselves.
 */
#include "ScriptedDiscord.h"

#include "ScriptedDiscordHelpers.h"

#include <algorithm>
#include <map>

using json = nlohmann::json;
using Schema = ArgsSchema;
using namespace scripted;

namespace {

// Picks the argument rules by event name or prefix; an event not named here gets the schema
// without any fields.
const Schema& subscriptionSchema(const std::string& event) {
    static const Schema guild = Schema::object({{"guild_id", Schema::string().required()}});
    static const Schema channel = Schema::object({{"channel_id", Schema::string().required()}});
    static const Schema speaking =
        Schema::object({{"channel_id", Schema::string().nullable()}, {"lobby_id", Schema::string()}});
    static const Schema none = Schema::object();
    if (event == "GUILD_STATUS") return guild;
    if (event.rfind("VOICE_STATE_", 0) == 0 || event.rfind("MESSAGE_", 0) == 0) return channel;
    if (event == "SPEAKING_START" || event == "SPEAKING_STOP") return speaking;
    return none;
}

// These events are reported by comparing snapshots. An event added here also needs a place in the
// order list of refresh() and a case in snapshotOf(), or its later changes are not sent.
bool isSnapshotEvent(const std::string& event) {
    return isVoiceStateEvent(event) || event == "VOICE_SETTINGS_UPDATE" || event == "VOICE_CONNECTION_STATUS" ||
           event == "CURRENT_USER_UPDATE" || event == "GUILD_STATUS";
}

// A subscription gets an action event when its arguments hold every member of the event's filter.
bool holds(const json& args, const json& filter) {
    // An empty filter never enters the loop and so matches even null arguments. With the filter
    // {"channel_id": "5"}, arguments that name channel 5 match, even if they hold more fields.
    for (const auto& [key, value] : filter.items()) {
        if (!args.is_object()) return false;
        const auto found = args.find(key);
        if (found == args.end() || *found != value) return false;
    }
    return true;
}

// Returns a pointer into list, so it is valid only as long as that list lives unchanged.
const json* findVoiceState(const json& list, const json& userId) {
    for (const auto& state : list)
        if (state["user"]["id"] == userId) return &state;
    return nullptr;
}

} // namespace

// ---- Subscriptions ----

std::optional<FakeDiscord::Reply> ScriptedDiscord::checkSubscription(const Session& session,
                                                                     const std::string& command,
                                                                     const std::string& event, const json& args) {
    // Runs before any argument is read: the code below takes guild_id and channel_id as strings
    // without testing them, which holds only because the schema requires them.
    if (subscriptionSchema(event).check(argsOrEmpty(args)))
        return Reply::error(4000, "Invalid subscription parameters provided");
    // Giving up a subscription needs only well-formed arguments, so it still works when the
    // channel or server no longer qualifies.
    if (command == "UNSUBSCRIBE") return std::nullopt;
    std::lock_guard<std::mutex> guard(mutex);
    if (event == "GUILD_STATUS") {
        const std::string id = args["guild_id"];
        if (!state.guild(id)) return Reply::error(4003, "Invalid guild id: " + id);
    }
    if (isVoiceStateEvent(event)) {
        const std::string id = args["channel_id"];
        const auto* channel = state.channel(id);
        if (!channel || !FakeWorld::isVoice(channel->type)) return Reply::error(4005, "Invalid channel id: " + id);
    }
    if (event.rfind("MESSAGE_", 0) == 0) {
        const std::string id = args["channel_id"];
        const auto* channel = state.channel(id);
        // Reading messages needs the messages.read scope; NSFW channels are refused too.
        if (!channel || !channel->canView || !FakeWorld::isText(channel->type) || channel->nsfw ||
            !session.scopes.count("messages.read"))
            return Reply::error(4005, "Invalid channel id: " + id);
    }
    return std::nullopt;
}

void ScriptedDiscord::subscriptionChanged(int session, const std::string& command, const std::string& event,
                                          const json& args) {
    std::lock_guard<std::mutex> guard(mutex);
    if (command == "UNSUBSCRIBE") {
        // The arguments must equal those of the subscription exactly; every entry that matches is
        // removed.
        subscriptions.erase(std::remove_if(subscriptions.begin(), subscriptions.end(),
                                           [&](const Subscription& s) {
                                               return s.session == session && s.event == event && s.args == args;
                                           }),
                            subscriptions.end());
        return;
    }
    Subscription subscription;
    subscription.session = session;
    subscription.event = event;
    subscription.args = args;
    if (args.is_object()) {
        if (args.contains("channel_id") && args["channel_id"].is_string()) subscription.key = args["channel_id"];
        if (args.contains("guild_id") && args["guild_id"].is_string()) subscription.key = args["guild_id"];
    }
    // Shared by the two snapshots below, so a voice channel's list is built once. For arrivals and
    // departures both sides of the comparison are then the same and nothing is sent, while
    // VOICE_STATE_UPDATE starts with one event for each person present.
    std::map<std::string, json> cache;
    // Arrivals and departures are counted from now on; every other snapshot starts from nothing.
    if (event == "VOICE_STATE_CREATE" || event == "VOICE_STATE_DELETE") subscription.last = snapshotOf(subscription, cache);
    subscriptions.push_back(subscription);
    if (!isSnapshotEvent(event)) return;
    Batch batch;
    refreshOne(batch, subscriptions.back(), cache);
    // Posted with the mutex still held, so no change that needs it can come between the snapshot
    // and its sending.
    discord.post(std::move(batch.events));
}

void ScriptedDiscord::sessionEnded(int session) {
    std::lock_guard<std::mutex> guard(mutex);
    subscriptions.erase(std::remove_if(subscriptions.begin(), subscriptions.end(),
                                       [&](const Subscription& s) { return s.session == session; }),
                        subscriptions.end());
}

void ScriptedDiscord::emit(Batch& batch, const std::string& event, const json& data, const json& filter) {
    for (const auto& subscription : subscriptions)
        if (subscription.event == event && holds(subscription.args, filter))
            batch.events.push_back({subscription.session, event, data});
}

// Builds what the subscription would see now. Only voice lists are cached, keyed by channel,
// because the three voice events share them. Null means there is nothing to report, as for an
// unknown server; a channel that is not found gives an empty list instead, so that its people
// count as departed.
json ScriptedDiscord::snapshotOf(const Subscription& subscription, std::map<std::string, json>& cache) const {
    const std::string& event = subscription.event;
    if (isVoiceStateEvent(event)) {
        const std::string key = "voice:" + subscription.key;
        const auto cached = cache.find(key);
        if (cached != cache.end()) return cached->second;
        const auto* channel = state.channel(subscription.key);
        return cache[key] =
                   channel && FakeWorld::isVoice(channel->type) ? state.rpcVoiceStates(*channel) : json::array();
    }
    if (event == "VOICE_SETTINGS_UPDATE") return state.rpcVoiceSettings();
    if (event == "VOICE_CONNECTION_STATUS") return state.rpcConnectionStatus(pingAt);
    if (event == "CURRENT_USER_UPDATE") return state.rpcUser(state.self);
    if (event == "GUILD_STATUS") {
        const auto* guild = state.guild(subscription.key);
        if (!guild) return nullptr;
        return {{"guild", state.rpcGuildSummary(*guild, cdn.base())}, {"online", 0}};
    }
    return nullptr;
}

void ScriptedDiscord::refreshOne(Batch& batch, Subscription& subscription, std::map<std::string, json>& cache) {
    const json now = snapshotOf(subscription, cache);
    const auto send = [&](const json& data) { batch.events.push_back({subscription.session, subscription.event, data}); };
    if (isVoiceStateEvent(subscription.event)) {
        // Suppose the last list held A and B and the new one holds B and C. CREATE sends C, DELETE
        // sends A with the state last seen, and UPDATE sends C, plus B if anything about B
        // changed.
        const json before = subscription.last.is_array() ? subscription.last : json::array();
        if (subscription.event == "VOICE_STATE_CREATE") {
            for (const auto& voiceState : now)
                if (!findVoiceState(before, voiceState["user"]["id"])) send(voiceState);
        } else if (subscription.event == "VOICE_STATE_DELETE") {
            for (const auto& voiceState : before)
                if (!findVoiceState(now, voiceState["user"]["id"])) send(voiceState);
        } else {
            for (const auto& voiceState : now) {
                const json* previous = findVoiceState(before, voiceState["user"]["id"]);
                if (!previous || *previous != voiceState) send(voiceState);
            }
        }
        // Stored even when nothing was sent, so that the next comparison starts from here.
        subscription.last = now;
        return;
    }
    // A null snapshot is skipped without replacing the last one, so if the same data comes back
    // later it is not sent again.
    if (now.is_null() || now == subscription.last) return;
    subscription.last = now;
    send(now);
}

void ScriptedDiscord::refresh(Batch& batch) {
    // Departures first, then arrivals and changes, then the rest.
    static const std::vector<std::string> order = {"VOICE_STATE_DELETE",      "VOICE_STATE_CREATE",
                                                   "VOICE_STATE_UPDATE",      "VOICE_CONNECTION_STATUS",
                                                   "VOICE_SETTINGS_UPDATE",   "GUILD_STATUS",
                                                   "CURRENT_USER_UPDATE"};
    // Lives for one pass only: it saves rebuilding a channel's list for each subscription, but
    // would be out of date after the next change.
    std::map<std::string, json> cache;
    for (const auto& event : order)
        for (auto& subscription : subscriptions)
            if (subscription.event == event) refreshOne(batch, subscription, cache);
}
