/*
 * Connects the plug-in's keys to Discord's RPC connection. Commands go out through send(), and
 * their answers, like the events registered in the constructor, are handed to DiscordContext,
 * which updates its record and reports back through updateHandler() to the listener.
 * Authentication first subscribes the events and then asks for the starting state; the server list
 * in turn brings names, status subscriptions and channel lists. A disconnection empties all of
 * that, so the next authentication builds it from nothing. The lookup tables are shared between
 * threads under guildLookupLock, the poll timers under timerLock.
 */
#include "discord/DiscordManager.h"

#include "discord/DiscordContext.h"
#include "discord/DiscordSubscriptionManager.h"
#include "rpc/Communication.h"
#include "support/Configuration.h"
#include "support/JsonRead.h"

#include <set>
#include <utility>

using json = nlohmann::json;

namespace {

// Never destroyed at exit: other threads may still reach the manager while the process ends.
DiscordManager* sInstance = nullptr;

// The one-off first polls fill the gap before the interval's first tick: polls fall due about 3,
// 30, 60 and 90 seconds after start().
constexpr int kPollIntervalMs = 30000;
constexpr int kFirstPollMs = 3000;

// Channel and server name tables, filled from the channel and server lists.
std::mutex guildLookupLock;
// Channel id to server id; the map below takes a server id to its name. Both, and
// statusSubscribed, are touched only with guildLookupLock held, since lookups and answers come
// from different threads.
std::map<std::string, std::string> guildLookupMap;
std::map<std::string, std::string> guildNameLookupMap;
// Servers whose status events this connection has subscribed.
std::set<std::string> statusSubscribed;

// Wraps the arguments in the envelope a command needs: {"mute": true} becomes {"args": {"mute":
// true}}.
json args(json arguments) { return {{"args", std::move(arguments)}}; }

// A JSON floating-point number, whole values included ("1.0", not "1").
json volumeValue(float perceived) { return static_cast<double>(DiscordContext::toDiscordVolume(perceived)); }

} // namespace

DiscordManager::DiscordManager(DiscordListener* owner, WorkerSetup setup)
    : listener(owner), rpc(std::make_unique<Communication>(std::move(setup))) {
    using namespace DiscordContext;
    // Handlers that only change the record go straight to DiscordContext. The four that capture
    // this need the manager itself, so the connection that calls them must be stopped before the
    // manager is gone; the destructor sees to it.
    const std::pair<RPC::Event, Callback> handlers[] = {
        {RPC::GUILD_CREATE,
         [this](const json& data) {
             // A new server is not in the stored list yet, so its details are queried and its
             // status events subscribed here. Without an id neither is possible.
             const std::string id = JsonRead::string(data, "id");
             if (id.empty()) return;
             asyncRefreshServer(id);
             subscribeServerStatus(id);
         }},
        {RPC::GUILD_STATUS, [](const json& data) { updateServerStatus(data); }},
        {RPC::VOICE_CHANNEL_SELECT, [](const json& data) { updateSelectedVoiceChannel(data); }},
        {RPC::VOICE_SETTINGS_UPDATE, [](const json& data) { updateVoiceSettings(data); }},
        {RPC::VOICE_STATE_CREATE, [](const json& data) { voiceStateCreate(data); }},
        {RPC::VOICE_STATE_DELETE, [](const json& data) { voiceStateDelete(data); }},
        {RPC::VOICE_STATE_UPDATE, [](const json& data) { voiceStateUpdate(data); }},
        {RPC::SPEAKING_START, [](const json& data) { voiceSpeakingStart(data); }},
        {RPC::SPEAKING_STOP, [](const json& data) { voiceSpeakingStop(data); }},
        {RPC::MESSAGE_CREATE, [](const json& data) { messageCreate(data); }},
        {RPC::MESSAGE_UPDATE, [](const json& data) { messageUpdate(data); }},
        {RPC::MESSAGE_DELETE, [](const json& data) { messageDelete(data); }},
        {RPC::VOICE_CONNECTION_STATUS, [](const json& data) { voiceConnectionStatus(data); }},
        {RPC::NOTIFICATION_CREATE, [](const json& data) { notificationCreate(data); }},
        {RPC::CHANNEL_CREATE, [](const json& data) { channelCreate(data); }},
        {RPC::AUTHENTICATED, [this](const json& data) { onAuthenticated(data); }},
        {RPC::DISCONNECTED, [this](const json&) { onDisconnected(); }},
        {RPC::UNAUTHORIZED, [this](const json&) { unauthorizeHandler(); }},
    };
    // The handlers stay registered for the life of the process.
    for (const auto& [event, handler] : handlers) rpc->registerEventHandler(event, handler);
}

// Stops things in the order they depend on each other: the timers first, so that they start no
// more polls, then the web requests, which may still use rpc through apiRequest(), and rpc last.
DiscordManager::~DiscordManager() {
    {
        std::lock_guard<std::mutex> guard(timerLock);
        for (const auto& timer : timers) timer->Cancel();
        timers.clear();
    }
    webRequests.stop();
    rpc->stop();
}

DiscordManager* DiscordManager::Create(DiscordListener* owner, WorkerSetup setup) {
    Install(new DiscordManager(owner, std::move(setup)));
    return sInstance;
}

DiscordManager* DiscordManager::instance() { return sInstance; }

bool DiscordManager::sessionOperational() {
    const DiscordManager* manager = sInstance;
    return manager && manager->isOperational();
}

// Takes ownership of the manager and deletes the one before it. The new pointer is in place before
// the old manager shuts down, so instance() does not return one being destroyed. A pointer from
// instance() must not be kept across this call; null leaves no manager installed.
void DiscordManager::Install(DiscordManager* manager) {
    DiscordManager* previous = sInstance;
    sInstance = manager;
    delete previous;
}

Scheduler& DiscordManager::scheduler() { return listener ? listener->scheduler() : Scheduler::system(); }

// --- life cycle ----------------------------------------------------------------------------------

void DiscordManager::start() {
    {
        std::lock_guard<std::mutex> guard(timerLock);
        // Every delivery of the global settings calls start(); the poll timers are armed once.
        if (started) return;
        started = true;
        Scheduler& clock = scheduler();
        timers.push_back(clock.setInterval(kPollIntervalMs, [this] { onChannelPoll(); }));
        timers.push_back(clock.setInterval(kPollIntervalMs, [this] { onGuildPoll(); }));
        timers.push_back(clock.setTimeout(kFirstPollMs, [this] { onChannelPoll(); }));
        timers.push_back(clock.setTimeout(kFirstPollMs, [this] { onGuildPoll(); }));
    }
    // Called after timerLock is released, so starting the connection does not hold up code that
    // needs the timers.
    rpc->start();
}

// Resets started along with the timers, so a later start() arms them again instead of returning
// early.
void DiscordManager::stop() {
    {
        std::lock_guard<std::mutex> guard(timerLock);
        for (const auto& timer : timers) timer->Cancel();
        timers.clear();
        started = false;
    }
    webRequests.stop();
    rpc->stop();
}

// Takes the same steps as stop(), but ends the connection through its exit variant and passes that
// result on.
bool DiscordManager::stopForExit() {
    {
        std::lock_guard<std::mutex> guard(timerLock);
        for (const auto& timer : timers) timer->Cancel();
        timers.clear();
        started = false;
    }
    webRequests.stop();
    return rpc->stopForExit();
}

void DiscordManager::restoreTokens(std::vector<std::string> refreshTokens) {
    rpc->restoreTokens(std::move(refreshTokens));
}

void DiscordManager::ensureAccessGranted() { rpc->requestAccess(); }
bool DiscordManager::isAccessGranted() const { return rpc->isAccessGranted(); }
bool DiscordManager::isOperational() const { return rpc->isOperational(); }
ClientType DiscordManager::getClientType() const { return rpc->getClientType(); }

void DiscordManager::updateHandler(UpdateType flags) {
    if (listener) listener->UpdateActions(flags);
}
void DiscordManager::disableHandler() {
    if (listener) listener->DisableActions();
}
void DiscordManager::unauthorizeHandler() {
    if (listener) listener->UnauthorizeActions();
}
void DiscordManager::validateHandler(const std::string& context, bool ok) {
    if (listener) listener->ValidateAction(context, ok);
}

void DiscordManager::send(RPC::Command command, const json& body, Callback onSuccess, Callback onError) {
    rpc->send(command, body, std::move(onSuccess), std::move(onError));
}

json DiscordManager::apiRequest(const std::string& url) { return rpc->apiRequest(url); }

void DiscordManager::runWebRequest(std::function<void()> request) { webRequests.post(std::move(request)); }

// --- connection events ---------------------------------------------------------------------------

void DiscordManager::onAuthenticated(const json& payload) {
    const json& user = JsonRead::member(payload, "user");
    if (user.is_string()) DiscordContext::updateUserId(user.get<std::string>());
    initEvents();
    initCommands();
    updateHandler(Authenticated);
}

void DiscordManager::initEvents() {
    // Account-wide, outside the counted subscriptions. Server status needs a server id: it is
    // subscribed per server as the server list arrives.
    for (const auto event : {RPC::GUILD_CREATE, RPC::VOICE_CHANNEL_SELECT, RPC::NOTIFICATION_CREATE,
                             RPC::VOICE_SETTINGS_UPDATE, RPC::CHANNEL_CREATE})
        subscribe(event, "");
    // A new connection has none of the channel subscriptions that keys still hold.
    DiscordSubscriptionManager::resubscribeAll();
}

void DiscordManager::initCommands() {
    // The soundboard waits for the server list because updateSoundboardSounds looks up each
    // server's name. Asked for earlier, it would find no names and request the list a second time.
    asyncRefreshServerList([this] { asyncRefreshSoundboard(); });
    asyncQuerySelectedVoiceChannel();
    asyncQueryVoiceSettings();
    // The account's details come from the web API; the connection does not wait for them.
    runWebRequest([this] { DiscordContext::updateSelf(apiRequest(Configuration::discordApiBase() + "/users/@me")); });
}

// The record is cleared before guildLookupLock is taken, never inside it, because DiscordContext
// takes its own lock first and this one second. statusSubscribed has to go as well: ids left in it
// would make subscribeServerStatus skip those servers on the next connection.
void DiscordManager::onDisconnected() {
    DiscordContext::clear();
    {
        std::lock_guard<std::mutex> guard(guildLookupLock);
        guildLookupMap.clear();
        guildNameLookupMap.clear();
        statusSubscribed.clear();
    }
    disableHandler();
}

// Reached for a new server and for each server of every list. The insert fails for an id already
// present, so two lists with the same server send one SUBSCRIBE. The lock is released before
// sending.
void DiscordManager::subscribeServerStatus(const std::string& serverId) {
    {
        std::lock_guard<std::mutex> guard(guildLookupLock);
        if (!statusSubscribed.insert(serverId).second) return;
    }
    subscribe(RPC::GUILD_STATUS, serverId);
}

// --- subscriptions and lookups -------------------------------------------------------------------

void DiscordManager::subscribe(RPC::Event event, const std::string& id) {
    send(RPC::SUBSCRIBE, RPC::subscriptionPayload(event, id));
}

void DiscordManager::unsubscribe(RPC::Event event, const std::string& id) {
    send(RPC::UNSUBSCRIBE, RPC::subscriptionPayload(event, id));
}

// Empty for a channel that no channel list has named, which messageCreate takes as a reason to
// ignore the message. Returned by value, since the table may change once the lock is released.
std::string DiscordManager::getGuildIdFromChannelId(const std::string& channelId) {
    std::lock_guard<std::mutex> guard(guildLookupLock);
    const auto it = guildLookupMap.find(channelId);
    return it == guildLookupMap.end() ? std::string() : it->second;
}

std::string DiscordManager::getGuildNameFromId(const std::string& serverId) {
    std::lock_guard<std::mutex> guard(guildLookupLock);
    const auto it = guildNameLookupMap.find(serverId);
    return it == guildNameLookupMap.end() ? std::string() : it->second;
}

// Adds or overwrites entries and removes none; channels that no longer exist stay until
// onDisconnected empties the table.
void DiscordManager::updateGuildLookupMap(const std::string& serverId, const json& data) {
    const json& channels = JsonRead::member(data, "channels");
    if (!channels.is_array()) return;
    std::lock_guard<std::mutex> guard(guildLookupLock);
    for (const auto& channel : channels) {
        const json& id = JsonRead::member(channel, "id");
        if (id.is_string()) guildLookupMap[id.get<std::string>()] = serverId;
    }
}

// The order matters. Names are stored first, so the continuation finds them. The lock is released
// before updateServerList, which takes the record's lock, and before subscribeServerStatus, which
// takes this same mutex; the ids are collected for that second loop.
void DiscordManager::onServerList(const json& data, const std::function<void()>& continuation) {
    std::vector<std::string> ids;
    const json& guilds = JsonRead::member(data, "guilds");
    if (guilds.is_array()) {
        std::lock_guard<std::mutex> guard(guildLookupLock);
        for (const auto& guild : guilds) {
            const json& id = JsonRead::member(guild, "id");
            if (!id.is_string()) continue;
            ids.push_back(id.get<std::string>());
            const json& name = JsonRead::member(guild, "name");
            if (name.is_string()) guildNameLookupMap[ids.back()] = name.get<std::string>();
        }
    }
    DiscordContext::updateServerList(data);
    for (const auto& id : ids) subscribeServerStatus(id);
    if (continuation) continuation();
}

// --- commands ------------------------------------------------------------------------------------

namespace {

// Success of a mute or deafen request: the answer holds the settings now in force. When the flag
// did not move away from what it was when the command was queued, the key shows the alert.
DiscordManager::Callback voiceFlagCheck(const char* flag, bool noted, const std::string& context) {
    // flag is captured as a bare pointer and read when the answer comes, so it must be a string
    // literal or something that lives as long.
    return [flag, noted, context](const json& data) {
        const json& value = JsonRead::member(data, flag);
        // With noted false, an answer of true means the request took effect and nothing is shown.
        // An answer still false, or one without a boolean here, goes on to the alert.
        if (value.is_boolean() && value.get<bool>() != noted) return;
        if (context.empty()) return;  // a command no key asked for
        if (DiscordManager* discord = DiscordManager::instance()) discord->validateHandler(context, false);
    };
}

DiscordManager::Callback voiceSettingsAnswer() {
    return [](const json& data) { DiscordContext::updateVoiceSettings(data); };
}

} // namespace

// The old state is read before sending, because an event may change the record before the answer
// arrives. The answer is only checked, not stored; the record follows through
// VOICE_SETTINGS_UPDATE.
void DiscordManager::mute(bool mute, const std::string& context) {
    const bool noted = DiscordContext::isMute();
    send(RPC::SET_VOICE_SETTINGS, args({{"mute", mute}}), voiceFlagCheck("mute", noted, context));
}

void DiscordManager::deafen(bool deaf, const std::string& context) {
    const bool noted = DiscordContext::isDeaf();
    send(RPC::SET_VOICE_SETTINGS, args({{"deaf", deaf}}), voiceFlagCheck("deaf", noted, context));
}

// Takes the perceived scale in which the record keeps volumes; volumeValue converts it to
// Discord's. The answer goes into the record, which reports the change to the keys.
void DiscordManager::setInputVolume(float volume) {
    send(RPC::SET_VOICE_SETTINGS, args({{"input", {{"volume", volumeValue(volume)}}}}), voiceSettingsAnswer());
}

void DiscordManager::setOutputVolume(float volume) {
    send(RPC::SET_VOICE_SETTINGS, args({{"output", {{"volume", volumeValue(volume)}}}}), voiceSettingsAnswer());
}

void DiscordManager::setInput(const std::string& deviceId) {
    send(RPC::SET_VOICE_SETTINGS, args({{"input", {{"device_id", deviceId}}}}), voiceSettingsAnswer());
}

void DiscordManager::setOutput(const std::string& deviceId) {
    send(RPC::SET_VOICE_SETTINGS, args({{"output", {{"device_id", deviceId}}}}), voiceSettingsAnswer());
}

// updateVoiceSettings compares with the same PUSH_TO_TALK string when it reads the mode back, so
// the two must stay alike.
void DiscordManager::setPTTMode(bool ptt) {
    send(RPC::SET_VOICE_SETTINGS, args({{"mode", {{"type", ptt ? "PUSH_TO_TALK" : "VOICE_ACTIVITY"}}}}),
         voiceSettingsAnswer());
}

void DiscordManager::setPTTState(bool active) { send(RPC::PUSH_TO_TALK, args({{"active", active}})); }

// The overloads differ only in float against bool, so callers must pass exactly one of these: an
// int or a double converts to both and does not compile.
void DiscordManager::setUserVoiceSettings(const std::string& userId, float volume) {
    send(RPC::SET_USER_VOICE_SETTINGS, args({{"user_id", userId}, {"volume", volumeValue(volume)}}));
}

void DiscordManager::setUserVoiceSettings(const std::string& userId, bool mute) {
    send(RPC::SET_USER_VOICE_SETTINGS, args({{"mute", mute}, {"user_id", userId}}));
}

void DiscordManager::setUserVoiceSettings(const std::string& userId, float volume, bool mute) {
    send(RPC::SET_USER_VOICE_SETTINGS,
         args({{"mute", mute}, {"user_id", userId}, {"volume", volumeValue(volume)}}));
}

void DiscordManager::selectVoiceChannel(const std::string& channelId, const std::string& context) {
    json arguments = {{"force", true}};
    // An empty id leaves channel_id out of the arguments, and that is how leaveVoiceChannel asks
    // to leave.
    if (!channelId.empty()) arguments["channel_id"] = channelId;
    send(RPC::SELECT_VOICE_CHANNEL, args(std::move(arguments)), {}, [this, context](const json&) {
        updateHandler(SelectVoiceChannelFailed);
        validateHandler(context, false);
    });
}

void DiscordManager::leaveVoiceChannel(const std::string& context) { selectVoiceChannel("", context); }

void DiscordManager::selectTextChannel(const std::string& channelId, const std::string& context) {
    send(RPC::SELECT_TEXT_CHANNEL, args({{"channel_id", channelId}}), {},
         [this, context](const json&) { validateHandler(context, false); });
}

void DiscordManager::playSoundboardSound(const std::string& soundId, const std::string& serverId,
                                         const std::string& context) {
    send(RPC::PLAY_SOUNDBOARD_SOUND, args({{"guild_id", serverId}, {"sound_id", soundId}}), {},
         [context](const json& data) { DiscordContext::validateSoundboard(context, data); });
}

// The continuation travels with the success callback alone: it runs after the list has been
// stored, and not at all when the request fails.
void DiscordManager::asyncRefreshServerList(std::function<void()> continuation) {
    send(RPC::GET_GUILDS, nullptr,
         [this, continuation = std::move(continuation)](const json& data) { onServerList(data, continuation); });
}

void DiscordManager::asyncRefreshServer(const std::string& serverId) {
    send(RPC::GET_GUILD, args({{"guild_id", serverId}}), [](const json& data) { DiscordContext::updateServer(data); });
}

void DiscordManager::asyncRefreshChannels(const std::string& serverId) {
    send(RPC::GET_CHANNELS, args({{"guild_id", serverId}}), [serverId](const json& data) {
        // The lookup table is filled before updateChannelList raises ChannelList, so whoever
        // reacts to that flag can already find the server of a new channel.
        updateGuildLookupMap(serverId, data);
        DiscordContext::updateChannelList(serverId, data);
    });
}

void DiscordManager::asyncQuerySelectedVoiceChannel() {
    send(RPC::GET_SELECTED_VOICE_CHANNEL, nullptr,
         [](const json& data) { DiscordContext::updateSelectedVoiceChannel(data); });
}

void DiscordManager::asyncQueryVoiceSettings() { send(RPC::GET_VOICE_SETTINGS, nullptr, voiceSettingsAnswer()); }

// The answer adds the channel to its server's list if it is missing there and may update the last
// active channel.
void DiscordManager::asyncQueryChannelData(const std::string& channelId) {
    send(RPC::GET_CHANNEL, args({{"channel_id", channelId}}),
         [](const json& data) { DiscordContext::updateChannelMembers(data); });
}

void DiscordManager::asyncRefreshSoundboard() {
    send(RPC::GET_SOUNDBOARD_SOUNDS, nullptr, [](const json& data) { DiscordContext::updateSoundboardSounds(data); });
}
