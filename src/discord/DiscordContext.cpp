#include "discord/DiscordContext.h"

#include "auth/Http.h"
#include "discord/DiscordManager.h"
#include "discord/DiscordSubscriptionManager.h"
#include "support/Base64.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>

using json = nlohmann::json;
using U = DiscordManager::UpdateType;
using TimePoint = Timer::Clock::time_point;

namespace {

constexpr auto kChatterWindow = std::chrono::seconds(1200);
constexpr int kChatterTimerMs = 1200000;
constexpr auto kSoundboardRefresh = std::chrono::seconds(300);
constexpr auto kServerListRefresh = std::chrono::seconds(60);

struct _DiscordData {
    json servers;
    json voiceChannels;
    json textChannels;
    TimePoint soundboardRefreshedAt{};
    TimePoint serverListRefreshedAt{};
    json soundboardSounds;
    json serverIcons;
    std::string currentServerId;
    std::string currentVoiceChannelId;
    bool mute = false;
    bool deaf = false;
    bool pttMode = false;
    float inputVolume = 0;
    float outputVolume = 0;
    std::string inputDeviceId;
    std::string outputDeviceId;
    json inputDevices;
    json outputDevices;
    std::map<std::string, int> presenceCounts;
    std::string userId;
    int premiumLevel = 0;
    std::unique_ptr<DiscordSubscriptionManager> subscriptions = std::make_unique<DiscordSubscriptionManager>();
    std::map<std::string, DiscordContext::VoiceState> voiceStates;
    std::map<std::string, int> notificationCounts;
    int notificationTotal = 0;
    json lastNotification;
    TimePoint lastNotificationAt{};
    std::map<std::string, std::map<std::string, TimePoint>> chatters;
    std::shared_ptr<Timer> chatterTimer;
    std::map<std::string, int> messageCounts;
    std::map<std::string, std::pair<std::string, std::string>> lastActiveChannels;
    // Icon URLs being downloaded right now: not to be fetched twice, nor taken for failures.
    std::set<std::string> iconDownloads;
};

// Never destroyed: at exit, a holder of subscriptions destroyed with the rest of the statics would
// reach into the Discord manager and into tables that may already be gone.
_DiscordData& sData = *new _DiscordData;
std::mutex& sDataGuard = *new std::mutex;

using Guard = std::lock_guard<std::mutex>;

// --- reading Discord's JSON: a missing member or one of another type reads as empty ----------
json member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? json(nullptr) : *it;
}

std::string readString(const json& object, const char* key) {
    const json value = member(object, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

bool readBool(const json& object, const char* key) {
    const json value = member(object, key);
    return value.is_boolean() && value.get<bool>();
}

int readInt(const json& object, const char* key) {
    const json value = member(object, key);
    return value.is_number_integer() ? value.get<int>() : 0;
}

float readNumber(const json& object, const char* key) {
    const json value = member(object, key);
    return value.is_number() ? value.get<float>() : 0.0f;
}

bool has(const json& object, const std::string& key) { return object.is_object() && object.contains(key); }

json lookup(const json& object, const std::string& key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? json(nullptr) : *it;
}

DiscordManager* manager() { return DiscordManager::instance(); }

void raise(U flags) {
    if (DiscordManager* discord = manager()) discord->updateHandler(flags);
}

TimePoint now() {
    DiscordManager* discord = manager();
    return discord ? discord->scheduler().now() : Timer::Clock::now();
}

// Voice states are read member by member; a member of the wrong type keeps its default.
template <typename T>
void assign(const json& value, T& field) {
    if constexpr (std::is_same_v<T, bool>) {
        if (value.is_boolean()) field = value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (value.is_string()) field = value.get<std::string>();
    } else {
        if (value.is_number()) field = value.get<T>();
    }
}

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Only web addresses are fetched: an icon URL comes from the peer and must not name a local file.
bool webUrl(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

// The media type of a downloaded picture by its signature; "" when the body is no picture (an
// error page, for instance).
std::string pictureType(const std::string& body) {
    if (body.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return "png";
    if (body.compare(0, 3, "\xff\xd8\xff") == 0) return "jpeg";
    if (body.compare(0, 4, "GIF8") == 0) return "gif";
    if (body.size() >= 12 && body.compare(0, 4, "RIFF") == 0 && body.compare(8, 4, "WEBP") == 0) return "webp";
    return "";
}

void fetchIcon(const std::string& iconUrl) {
    const std::string body = webUrl(iconUrl) ? Http::get(iconUrl, "") : std::string();
    const std::string type = pictureType(body);
    Guard guard(sDataGuard);
    sData.iconDownloads.erase(iconUrl);
    if (type.empty()) return;  // tried again at the next update of the server
    sData.serverIcons[iconUrl] = "data:image/" + type + ";base64," + base64_encode(body, false);
}

void storeVoiceState(const json& data, bool keepSpeaking, U flag) {
    DiscordContext::VoiceState state(data);
    if (state.user.id.empty()) return;
    {
        Guard guard(sDataGuard);
        auto existing = sData.voiceStates.find(state.user.id);
        if (keepSpeaking && existing != sData.voiceStates.end()) state.CopyMetadata(existing->second);
        sData.voiceStates[state.user.id] = std::move(state);
    }
    raise(flag);
}

void setSpeaking(const json& data, bool speaking, U flag) {
    const json userId = member(data, "user_id");
    if (!userId.is_string()) return;
    const TimePoint at = now();
    {
        Guard guard(sDataGuard);
        DiscordContext::VoiceState& state = sData.voiceStates[userId.get<std::string>()];
        state.speaking = speaking;
        state.speakingChangedAt = at;
    }
    raise(flag);
}

void armChatterTimer() {
    // One timer for all servers, 20 minutes after the latest message with an author.
    if (sData.chatterTimer) sData.chatterTimer->Cancel();
    DiscordManager* discord = manager();
    if (!discord) return;
    sData.chatterTimer = discord->scheduler().setTimeout(kChatterTimerMs, [] { raise(U::ChatterExpired); });
}

} // namespace

// --- perceived volume ----------------------------------------------------------------------------

float DiscordContext::toPerceivedVolume(float x) {
    if (x <= 1.0f) return 20.0f * x;
    if (x < 100.0f) return 40.0f * std::log10(x) + 20.0f;
    return x;
}

float DiscordContext::toDiscordVolume(float v) {
    if (v <= 20.0f) return v / 20.0f;
    if (v < 100.0f) return static_cast<float>(std::pow(10.0, static_cast<double>((v - 20.0f) / 40.0f)));
    return v;
}

// --- voice state ---------------------------------------------------------------------------------

DiscordContext::VoiceState::VoiceState(const json& data) {
    if (!data.is_object()) return;
    for (const auto& [key, value] : data.items()) {
        if (key == "voice_state" && value.is_object()) {
            assign(member(value, "mute"), mute);
            assign(member(value, "deaf"), deaf);
            assign(member(value, "self_mute"), selfMute);
            assign(member(value, "self_deaf"), selfDeaf);
            assign(member(value, "suppress"), suppress);
        } else if (key == "user" && value.is_object()) {
            assign(member(value, "id"), user.id);
            assign(member(value, "username"), user.username);
            assign(member(value, "discriminator"), user.discriminator);
            assign(member(value, "avatar"), user.avatar);
            assign(member(value, "bot"), user.bot);
        } else if (key == "volume" && value.is_number()) {
            volume = value.get<float>();
            perceivedVolume = toPerceivedVolume(volume);
        } else if (key == "nick") {
            assign(value, nick);
        } else if (key == "mute") {
            assign(value, localMute);
        } else if (key == "pan" && value.is_object()) {
            assign(member(value, "left"), panLeft);
            assign(member(value, "right"), panRight);
        }
    }
}

void DiscordContext::VoiceState::CopyMetadata(const VoiceState& other) {
    speaking = other.speaking;
    speakingChangedAt = other.speakingChangedAt;
}

// --- getters -------------------------------------------------------------------------------------

std::string DiscordContext::getUserId() {
    Guard guard(sDataGuard);
    return sData.userId;
}

int DiscordContext::getUserPremiumLevel() {
    Guard guard(sDataGuard);
    return sData.premiumLevel;
}

json DiscordContext::getServerList() {
    Guard guard(sDataGuard);
    return sData.servers;
}

json DiscordContext::getServer(const std::string& serverId) {
    Guard guard(sDataGuard);
    return lookup(sData.servers, serverId);
}

json DiscordContext::getVoiceChannelList(const std::string& serverId) {
    Guard guard(sDataGuard);
    return lookup(sData.voiceChannels, serverId);
}

json DiscordContext::getTextChannelList(const std::string& serverId) {
    Guard guard(sDataGuard);
    return lookup(sData.textChannels, serverId);
}

json DiscordContext::getVoiceChannel(const std::string& serverId, const std::string& channelId) {
    return lookup(getVoiceChannelList(serverId), channelId);
}

json DiscordContext::getTextChannel(const std::string& serverId, const std::string& channelId) {
    return lookup(getTextChannelList(serverId), channelId);
}

std::map<std::string, DiscordContext::VoiceState> DiscordContext::getActiveVoiceStates() {
    Guard guard(sDataGuard);
    return sData.voiceStates;
}

json DiscordContext::getActiveVoiceUsers() {
    Guard guard(sDataGuard);
    json users = json::object();
    for (const auto& [id, state] : sData.voiceStates) {
        if (state.user.id == sData.userId) continue;
        const json key = {{"avatar", state.user.avatar}, {"discriminator", state.user.discriminator},
                          {"id", state.user.id}};
        users[key.dump()] = {{"name", state.nick}};
    }
    return users;
}

std::map<std::string, DiscordContext::VoiceState> DiscordContext::getActiveVoiceUsersByName() {
    Guard guard(sDataGuard);
    std::map<std::string, VoiceState> users;
    for (const auto& [id, state] : sData.voiceStates) {
        if (state.user.id == sData.userId) continue;
        users.emplace(lowerAscii(state.nick) + "#" + state.user.id, state);
    }
    return users;
}

std::string DiscordContext::getIcon(const std::string& iconUrl) {
    Guard guard(sDataGuard);
    const json icon = lookup(sData.serverIcons, iconUrl);
    return icon.is_string() ? icon.get<std::string>() : std::string();
}

std::string DiscordContext::getShortname(const std::string& name) {
    int starts = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte >= 0x80 && byte <= 0xBF) continue;  // continuation byte
        if (++starts == 6) return name.substr(0, i) + ".";
    }
    return name;
}

std::string DiscordContext::getCurrentServerId() {
    Guard guard(sDataGuard);
    return sData.currentServerId;
}

std::string DiscordContext::getCurrentVoiceChannelId() {
    Guard guard(sDataGuard);
    return sData.currentVoiceChannelId;
}

std::string DiscordContext::getActiveInputDeviceId() {
    Guard guard(sDataGuard);
    return sData.inputDeviceId;
}

std::string DiscordContext::getActiveOutputDeviceId() {
    Guard guard(sDataGuard);
    return sData.outputDeviceId;
}

json DiscordContext::getAvailableInputDevices() {
    Guard guard(sDataGuard);
    return sData.inputDevices;
}

json DiscordContext::getAvailableOutputDevices() {
    Guard guard(sDataGuard);
    return sData.outputDevices;
}

json DiscordContext::getSoundboardSounds() {
    const TimePoint at = now();
    Guard guard(sDataGuard);
    if (sData.soundboardRefreshedAt + kSoundboardRefresh < at) {
        sData.soundboardRefreshedAt = at;
        if (DiscordManager* discord = manager()) discord->asyncRefreshSoundboard();
    }
    return sData.soundboardSounds;
}

bool DiscordContext::isMute() {
    Guard guard(sDataGuard);
    return sData.mute;
}

bool DiscordContext::isDeaf() {
    Guard guard(sDataGuard);
    return sData.deaf;
}

bool DiscordContext::getPttMode() {
    Guard guard(sDataGuard);
    return sData.pttMode;
}

float DiscordContext::getInputVolume() {
    Guard guard(sDataGuard);
    return sData.inputVolume;
}

float DiscordContext::getOutputVolume() {
    Guard guard(sDataGuard);
    return sData.outputVolume;
}

json DiscordContext::getLastNotification(TimePoint& at) {
    Guard guard(sDataGuard);
    at = sData.lastNotificationAt;
    return sData.lastNotification;
}

int DiscordContext::getNotificationCount(const std::string& channelId) {
    Guard guard(sDataGuard);
    if (channelId.empty()) return sData.notificationTotal;
    const auto it = sData.notificationCounts.find(channelId);
    return it == sData.notificationCounts.end() ? 0 : it->second;
}

void DiscordContext::clearNotificationCount() {
    Guard guard(sDataGuard);
    sData.notificationCounts.clear();
    sData.notificationTotal = 0;
}

int DiscordContext::getGuildPresenceCount(const std::string& serverId) {
    Guard guard(sDataGuard);
    const auto it = sData.presenceCounts.find(serverId);
    return it == sData.presenceCounts.end() ? -1 : it->second;
}

int DiscordContext::getGuildChatterCount(const std::string& serverId) {
    const TimePoint at = now();
    Guard guard(sDataGuard);
    auto& authors = sData.chatters[serverId];
    int count = 0;
    for (auto it = authors.begin(); it != authors.end();) {
        if (at - it->second <= kChatterWindow) {
            ++count;
            ++it;
        } else {
            it = authors.erase(it);
        }
    }
    return count;
}

int DiscordContext::getGuildMessageCount(const std::string& serverId) {
    Guard guard(sDataGuard);
    return sData.messageCounts[serverId];
}

void DiscordContext::clearGuildMessageCount(const std::string& serverId) {
    Guard guard(sDataGuard);
    sData.messageCounts[serverId] = 0;
}

std::string DiscordContext::getLastActiveChannelFromGuild(const std::string& serverId) {
    Guard guard(sDataGuard);
    const auto it = sData.lastActiveChannels.find(serverId);
    if (it != sData.lastActiveChannels.end()) return it->second.second;
    // Scanned once per connection; live messages and the scan fill the entry from here on.
    sData.lastActiveChannels[serverId] = {"", ""};
    if (DiscordManager* discord = manager()) discord->asyncRefreshGuildActivity(serverId);
    return "";
}

void DiscordContext::clear() {
    _DiscordData fresh;
    {
        Guard guard(sDataGuard);
        std::swap(sData, fresh);
    }
    // The old contents go here, outside the lock: the old holder withdraws the selected channel's
    // subscription, and a pending chatter timer still fires once.
}

// --- writers -------------------------------------------------------------------------------------

void DiscordContext::voiceStateCreate(const json& data) { storeVoiceState(data, false, U::VoiceStateCreate); }

void DiscordContext::voiceStateUpdate(const json& data) { storeVoiceState(data, true, U::VoiceStateUpdate); }

void DiscordContext::voiceStateDelete(const json& data) {
    const VoiceState state(data);
    if (state.user.id.empty()) return;
    {
        Guard guard(sDataGuard);
        sData.voiceStates.erase(state.user.id);
    }
    raise(U::VoiceStateDelete);
}

void DiscordContext::voiceSpeakingStart(const json& data) { setSpeaking(data, true, U::SpeakingStart); }

void DiscordContext::voiceSpeakingStop(const json& data) { setSpeaking(data, false, U::SpeakingStop); }

void DiscordContext::voiceConnectionStatus(const json&) { raise(U::VoiceConnectionStatus); }

void DiscordContext::updateSelectedVoiceChannel(const json& data) {
    std::string oldServer;
    std::string oldChannel;
    {
        Guard guard(sDataGuard);
        sData.subscriptions->unsubAll();
        oldServer = sData.currentServerId;
        oldChannel = sData.currentVoiceChannelId;
        if (has(data, "id")) {
            sData.currentServerId.clear();
            sData.currentVoiceChannelId.clear();
            sData.voiceStates.clear();
            if (has(data, "guild_id")) sData.currentServerId = readString(data, "guild_id");
            sData.currentVoiceChannelId = readString(data, "id");
            sData.subscriptions->subVoice(sData.currentVoiceChannelId);
            const json states = member(data, "voice_states");
            if (states.is_array()) {
                for (const auto& element : states) {
                    VoiceState state(element);
                    if (!state.user.id.empty()) sData.voiceStates[state.user.id] = std::move(state);
                }
            }
        } else if (has(data, "channel_id")) {
            // The event carries ids only; the channel with its members comes back as the answer.
            if (DiscordManager* discord = manager()) discord->asyncQuerySelectedVoiceChannel();
            return;
        } else {
            sData.currentServerId.clear();
            sData.currentVoiceChannelId.clear();
            sData.voiceStates.clear();
        }
        if (sData.currentServerId == oldServer && sData.currentVoiceChannelId == oldChannel) return;
    }
    raise(U::SelectedVoiceChannel);
}

void DiscordContext::updateVoiceSettings(const json& data) {
    U flags = U::VoiceSettings;
    {
        Guard guard(sDataGuard);
        const bool mute = readBool(data, "mute");
        const bool deaf = readBool(data, "deaf");
        const bool ptt = readString(member(data, "mode"), "type") == "PUSH_TO_TALK";
        const json input = member(data, "input");
        const json output = member(data, "output");
        const float inputVolume = toPerceivedVolume(readNumber(input, "volume"));
        const float outputVolume = toPerceivedVolume(readNumber(output, "volume"));
        std::string inputDevice = readString(input, "device_id");
        std::string outputDevice = readString(output, "device_id");
        json inputDevices = member(input, "available_devices");
        json outputDevices = member(output, "available_devices");

        flags |= U::Mute * (mute != sData.mute);
        flags |= U::Deaf * (deaf != sData.deaf);
        flags |= U::InputVolume * (inputVolume != sData.inputVolume);
        flags |= U::OutputVolume * (outputVolume != sData.outputVolume);
        flags |= U::PttMode * (ptt != sData.pttMode);
        flags |= U::InputDevice * (inputDevice != sData.inputDeviceId);
        flags |= U::OutputDevice * (outputDevice != sData.outputDeviceId);
        flags |= U::InputDeviceList * (inputDevices != sData.inputDevices);
        flags |= U::OutputDeviceList * (outputDevices != sData.outputDevices);

        sData.mute = mute;
        sData.deaf = deaf;
        sData.pttMode = ptt;
        sData.inputVolume = inputVolume;
        sData.outputVolume = outputVolume;
        sData.inputDeviceId = std::move(inputDevice);
        sData.outputDeviceId = std::move(outputDevice);
        sData.inputDevices = std::move(inputDevices);
        sData.outputDevices = std::move(outputDevices);
    }
    raise(flags);
}

void DiscordContext::messageCreate(const json& data) {
    const std::string channelId = readString(data, "channel_id");
    if (channelId.empty()) return;
    DiscordManager* discord = manager();
    const std::string serverId = discord ? discord->getGuildIdFromChannelId(channelId) : std::string();
    if (serverId.empty()) return;  // a direct message, or a server not listed yet
    const TimePoint at = now();
    {
        Guard guard(sDataGuard);
        ++sData.messageCounts[serverId];
        // A live message has no scanned timestamp; "0" sorts before every real one.
        sData.lastActiveChannels[serverId] = {"0", channelId};
        const json authorId = member(member(member(data, "message"), "author"), "id");
        if (!authorId.is_string()) return;
        sData.chatters[serverId][authorId.get<std::string>()] = at;
        armChatterTimer();
    }
    raise(U::MessageCreate);
}

void DiscordContext::messageUpdate(const json&) { Guard guard(sDataGuard); }

void DiscordContext::messageDelete(const json&) { Guard guard(sDataGuard); }

void DiscordContext::updateServerList(const json& data) {
    {
        Guard guard(sDataGuard);
        sData.servers = json::object();
    }
    const json guilds = member(data, "guilds");
    if (guilds.is_array()) {
        for (const auto& guild : guilds) {
            updateServer(guild);
            if (!has(guild, "id")) continue;
            if (DiscordManager* discord = manager()) discord->asyncRefreshChannels(readString(guild, "id"));
        }
    }
    raise(U::ServerList);
}

void DiscordContext::updateServer(const json& server) {
    const std::string id = readString(server, "id");
    if (id.empty()) return;
    const std::string iconUrl = readString(server, "icon_url");
    {
        Guard guard(sDataGuard);
        sData.servers[id] = server;
        if (iconUrl.empty() || sData.serverIcons.contains(iconUrl) || sData.iconDownloads.count(iconUrl)) return;
        sData.iconDownloads.insert(iconUrl);
    }
    // Downloaded outside the lock, so that readers never wait for a web server.
    fetchIcon(iconUrl);
}

void DiscordContext::updateChannelList(const std::string& serverId, const json& data) {
    {
        Guard guard(sDataGuard);
        if (has(sData.voiceChannels, serverId)) sData.voiceChannels[serverId] = json::object();
        if (has(sData.textChannels, serverId)) sData.textChannels[serverId] = json::object();
        const json channels = member(data, "channels");
        if (channels.is_array()) {
            for (const auto& channel : channels) {
                if (!has(channel, "id") || !has(channel, "type")) continue;
                const std::string channelId = readString(channel, "id");
                const json& type = channel["type"];
                if (type == 2 || type == 13) sData.voiceChannels[serverId][channelId] = channel;
                if (type == 0 || type == 5) sData.textChannels[serverId][channelId] = channel;
            }
        }
    }
    raise(U::ChannelList);
}

namespace {

// The newest message of a scanned channel becomes its server's last active channel when it is
// newer than what is known. Requires sDataGuard.
void recordChannelActivity(const std::string& serverId, const std::string& channelId, const json& messages) {
    std::string newest;
    if (messages.is_array()) {
        for (const auto& message : messages) {
            const json timestamp = member(message, "timestamp");
            if (!timestamp.is_string()) continue;
            const std::string t = timestamp.get<std::string>();
            if (newest.empty() || newest < t) newest = t;
        }
    }
    // ISO 8601 timestamps: byte order is time order.
    const auto known = sData.lastActiveChannels.find(serverId);
    if (known == sData.lastActiveChannels.end())
        sData.lastActiveChannels[serverId] = {newest, channelId};
    else if (known->second.first < newest)
        known->second = {newest, channelId};
}

// Adds a channel its server's list lacks; true when it did. Requires sDataGuard.
bool addMissingChannel(json& lists, const std::string& serverId, const std::string& channelId, const json& channel) {
    if (has(lookup(lists, serverId), channelId)) return false;
    lists[serverId][channelId] = channel;
    return true;
}

} // namespace

void DiscordContext::updateChannelMembers(const json& channel) {
    U flags = U::ChannelMembers;
    {
        Guard guard(sDataGuard);
        const json id = member(channel, "id");
        if (!id.is_string()) return;
        if (has(channel, "type")) {
            const std::string channelId = id.get<std::string>();
            const int type = readInt(channel, "type");
            const json guildId = member(channel, "guild_id");
            if (guildId.is_string()) {
                const std::string serverId = guildId.get<std::string>();
                if (type != 2) recordChannelActivity(serverId, channelId, member(channel, "messages"));
                const bool added = (type == 0 && addMissingChannel(sData.textChannels, serverId, channelId, channel)) ||
                                   (type == 2 && addMissingChannel(sData.voiceChannels, serverId, channelId, channel));
                flags |= U::ChannelList * added;
            }
        }
    }
    raise(flags);
}

void DiscordContext::updateSoundboardSounds(const json& data) {
    {
        Guard guard(sDataGuard);
        if (!data.is_array()) return;
        sData.soundboardSounds = data;
        DiscordManager* discord = manager();
        for (auto& sound : sData.soundboardSounds) {
            const json guildId = member(sound, "guild_id");
            if (!guildId.is_string()) continue;
            const std::string name = discord ? discord->getGuildNameFromId(guildId.get<std::string>()) : std::string();
            if (!name.empty()) {
                sound["guild_name"] = name;
                continue;
            }
            const TimePoint at = now();
            if (sData.serverListRefreshedAt + kServerListRefresh < at && discord) {
                // The sounds are fetched again once the server names are known.
                sData.serverListRefreshedAt = at;
                discord->asyncRefreshServerList([] {
                    if (DiscordManager* d = DiscordManager::instance()) d->asyncRefreshSoundboard();
                });
                return;
            }
        }
    }
    raise(U::Soundboard);
}

void DiscordContext::updateServerWidget(const std::string& serverId, const json& widget) {
    {
        Guard guard(sDataGuard);
        const std::string id = readString(widget, "id");
        sData.presenceCounts[serverId] = id.empty() ? -1 : readInt(widget, "presence_count");
    }
    raise(U::ServerWidget);
}

void DiscordContext::updateServerStatus(const json& data) {
    if (!has(data, "guild")) return;
    updateServer(data["guild"]);
    raise(U::ServerStatus);
}

void DiscordContext::updateUserId(const std::string& userId) {
    Guard guard(sDataGuard);
    sData.userId = userId;
}

void DiscordContext::updateSelf(const json& user) {
    Guard guard(sDataGuard);
    const json id = member(user, "id");
    if (id.is_string()) sData.userId = id.get<std::string>();
    const json premium = member(user, "premium_type");
    sData.premiumLevel = premium.is_number_integer() ? premium.get<int>() : 0;
}

void DiscordContext::notificationCreate(const json& data) {
    const json channelId = member(data, "channel_id");
    if (!channelId.is_string()) return;
    const TimePoint at = now();
    {
        Guard guard(sDataGuard);
        ++sData.notificationCounts[channelId.get<std::string>()];
        ++sData.notificationTotal;
        sData.lastNotification = data;
        sData.lastNotificationAt = at;
    }
    raise(U::Notification);
}

void DiscordContext::channelCreate(const json& data) {
    const json id = member(data, "id");
    if (!id.is_string()) return;
    if (DiscordManager* discord = manager()) discord->asyncQueryChannelData(id.get<std::string>());
}

void DiscordContext::validateSoundboard(const std::string& context, const json& data) {
    if (DiscordManager* discord = manager()) discord->validateHandler(context, data.is_null());
}
