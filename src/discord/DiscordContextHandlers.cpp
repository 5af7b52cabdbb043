// The writers of the Discord state record: RPC events (on the socket's or the worker's thread),
// answers (on the worker thread) and the web API's answers, each updating the record under
// sDataGuard and then reporting what changed.
#include "discord/DiscordContext.h"

#include "auth/Http.h"
#include "discord/ChannelType.h"
#include "discord/DiscordData.h"
#include "images/PictureType.h"
#include "support/Base64.h"
#include "support/JsonRead.h"

#include <utility>

using json = nlohmann::json;
using U = DiscordManager::UpdateType;
using namespace DiscordContextData;
using JsonRead::has;
using JsonRead::member;

namespace {

std::string readString(const json& object, const char* key) { return JsonRead::string(object, key); }
bool readBool(const json& object, const char* key) { return JsonRead::boolean(object, key); }
float readNumber(const json& object, const char* key) { return static_cast<float>(JsonRead::number(object, key)); }

// Only web addresses are fetched: an icon URL comes from the peer and must not name a local file.
bool webUrl(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

// Requires sDataGuard. Drops the oldest icons until the new one fits the cache's budget.
void storeIcon(const std::string& iconUrl, std::string dataUrl) {
    // With 8388000 bytes stored, a new data URL of 1000 bytes would make 8389000, over the limit
    // of 8388608, so the oldest goes; if that frees 2000 bytes, the loop ends. An emptied queue
    // ends it too, whatever the new icon's size.
    while (!sData.iconOrder.empty() && sData.iconBytes + dataUrl.size() > kMaxIconCacheBytes) {
        const std::string& oldest = sData.iconOrder.front();
        const json* stored = JsonRead::find(sData.serverIcons, oldest.c_str());
        if (stored && stored->is_string()) sData.iconBytes -= stored->get_ref<const std::string&>().size();
        // oldest refers to the queue's front, so the entry leaves serverIcons before pop_front
        // destroys that string.
        sData.serverIcons.erase(oldest);
        sData.iconOrder.pop_front();
    }
    // Counted before the move below, after which dataUrl has no dependable size.
    sData.iconBytes += dataUrl.size();
    sData.iconOrder.push_back(iconUrl);
    sData.serverIcons[iconUrl] = std::move(dataUrl);
}

// Runs on the manager's thread for web requests, never on the worker: a slow content host must
// not hold up Discord's answers and events, nor the commands behind them.
void fetchIcon(const std::string& iconUrl) {
    // A refused address goes on with an empty body instead of returning, so its mark in
    // iconDownloads is still removed below. The download runs before the lock is taken, so users
    // of the record need not wait for it.
    const std::string body = webUrl(iconUrl) ? Http::get(iconUrl, "") : std::string();
    const std::string type = Images::pictureType(body);
    {
        Guard guard(sDataGuard);
        // A download that outlived its connection stores nothing in the next one's record.
        if (!sData.iconDownloads.erase(iconUrl)) return;
        if (type.empty()) return;  // tried again at the next update of the server
        storeIcon(iconUrl, "data:image/" + type + ";base64," + base64_encode(body, false));
    }
    // The keys draw a server's icon when its channel list changes; its icon is part of that picture.
    raise(U::ChannelList);
}

// An update lets the stored entry hand its metadata to the new state before being replaced, while
// a create starts from the payload alone. An update for a user who is not in the map adds them as
// a create would.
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
    const json& userId = member(data, "user_id");
    if (!userId.is_string()) return;
    const TimePoint at = now();
    {
        Guard guard(sDataGuard);
        // Only members of the channel speak: an event for anyone else (a stop that comes after the
        // user's VOICE_STATE_DELETE, say) must not bring back a nameless member.
        const auto state = sData.voiceStates.find(userId.get<std::string>());
        if (state == sData.voiceStates.end()) return;
        state->second.speaking = speaking;
        state->second.speakingChangedAt = at;
    }
    raise(flag);
}

// Requires sDataGuard, since it replaces the shared chatterTimer. Cancelling the earlier timer
// makes the wait start over: messages at minute 0 and minute 5 lead to one call at minute 25, not
// to calls at 20 and 25. The callback itself only raises a flag.
void armChatterTimer() {
    // One timer for all servers, 20 minutes after the latest message with an author.
    if (sData.chatterTimer) sData.chatterTimer->Cancel();
    DiscordManager* discord = manager();
    if (!discord) return;
    sData.chatterTimer = discord->scheduler().setTimeout(kChatterTimerMs, [] { raise(U::ChatterExpired); });
}

} // namespace

// --- writers -------------------------------------------------------------------------------------

void DiscordContext::voiceStateCreate(const json& data) { storeVoiceState(data, false, U::VoiceStateCreate); }

void DiscordContext::voiceStateUpdate(const json& data) { storeVoiceState(data, true, U::VoiceStateUpdate); }

// The payload is read as a VoiceState so that the id is found the same way as when the entry was
// stored. An unknown user erases nothing, yet the flag is still raised.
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

// Takes data in two shapes. The answer to asyncQuerySelectedVoiceChannel describes the channel
// itself and has an id; the VOICE_CHANNEL_SELECT event names the channel as channel_id and only
// sets off that query. With neither, the selection and its members are cleared.
void DiscordContext::updateSelectedVoiceChannel(const json& data) {
    std::string oldServer;
    std::string oldChannel;
    {
        Guard guard(sDataGuard);
        // Done before the shape is looked at, so no branch keeps the former channel's voice
        // events. After an event with a channel_id, the new channel is subscribed only when the
        // answer reaches subVoice.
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
            const json& states = member(data, "voice_states");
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
        // Compared with the copies taken before the branches cleared the ids. The same channel
        // again raises no flag, though its members and subscriptions have been set up anew.
        if (sData.currentServerId == oldServer && sData.currentVoiceChannelId == oldChannel) return;
    }
    raise(U::SelectedVoiceChannel);
}

// Serves the VOICE_SETTINGS_UPDATE event as well as the answers to the settings query and to the
// volume, device and mode commands. The payload is taken as the complete settings: a field it
// lacks does not keep its earlier value.
void DiscordContext::updateVoiceSettings(const json& data) {
    U flags = U::VoiceSettings;
    {
        Guard guard(sDataGuard);
        const bool mute = readBool(data, "mute");
        const bool deaf = readBool(data, "deaf");
        const bool ptt = readString(member(data, "mode"), "type") == "PUSH_TO_TALK";
        const json& input = member(data, "input");
        const json& output = member(data, "output");
        const float inputVolume = toPerceivedVolume(readNumber(input, "volume"));
        const float outputVolume = toPerceivedVolume(readNumber(output, "volume"));
        std::string inputDevice = readString(input, "device_id");
        std::string outputDevice = readString(output, "device_id");
        json inputDevices = member(input, "available_devices");
        json outputDevices = member(output, "available_devices");

        // The comparisons need the old values in sData, so they all come before the assignments
        // below. A true one keeps its flag and a false one adds nothing: a change of mute alone
        // gives VoiceSettings and Mute.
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
        // A message whose author id is no string has already been counted and has set the last
        // active channel, but it leaves the chatters and their timer alone and raises nothing.
        const json& authorId = member(member(member(data, "message"), "author"), "id");
        if (!authorId.is_string()) return;
        sData.chatters[serverId][authorId.get<std::string>()] = at;
        armChatterTimer();
    }
    raise(U::MessageCreate);
}

void DiscordContext::messageUpdate(const json&) { Guard guard(sDataGuard); }

void DiscordContext::messageDelete(const json&) { Guard guard(sDataGuard); }

// The list is replaced, not merged, so servers the user has left disappear. The lock is released
// before the loop because updateServer takes the same mutex, which is not recursive; other threads
// may meanwhile see a list that is only partly filled.
void DiscordContext::updateServerList(const json& data) {
    {
        Guard guard(sDataGuard);
        sData.servers = json::object();
    }
    const json& guilds = member(data, "guilds");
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
        // Test and insert happen under one lock, so two updates with the same icon cannot both
        // start a download. A URL that is stored or under way needs nothing more.
        if (iconUrl.empty() || sData.serverIcons.contains(iconUrl) || sData.iconDownloads.count(iconUrl)) return;
        sData.iconDownloads.insert(iconUrl);
    }
    // Downloaded outside the lock and off this thread; the keys redraw when it has come.
    if (DiscordManager* discord = manager()) {
        discord->runWebRequest([iconUrl] { fetchIcon(iconUrl); });
        return;
    }
    // Without a manager there is no thread to download on. The mark set above is taken back, or
    // later updates would take this URL for one still under way.
    Guard guard(sDataGuard);
    sData.iconDownloads.erase(iconUrl);
}

void DiscordContext::updateChannelList(const std::string& serverId, const json& data) {
    {
        Guard guard(sDataGuard);
        // A list that exists is emptied so that deleted channels go; a server without one gets its
        // object when the first channel is stored below. An answer with no channels array
        // therefore leaves an existing list empty.
        if (has(sData.voiceChannels, serverId.c_str())) sData.voiceChannels[serverId] = json::object();
        if (has(sData.textChannels, serverId.c_str())) sData.textChannels[serverId] = json::object();
        const json& channels = member(data, "channels");
        if (channels.is_array()) {
            for (const auto& channel : channels) {
                if (!has(channel, "id")) continue;
                const auto type = channelTypeOf(channel);
                if (!type) continue;
                const std::string channelId = readString(channel, "id");
                if (isVoiceChannel(*type)) sData.voiceChannels[serverId][channelId] = channel;
                if (isTextChannel(*type)) sData.textChannels[serverId][channelId] = channel;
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
            const json& timestamp = member(message, "timestamp");
            if (!timestamp.is_string()) continue;
            const std::string t = timestamp.get<std::string>();
            if (newest.empty() || newest < t) newest = t;
        }
    }
    // ISO 8601 timestamps: byte order is time order.
    const auto known = sData.lastActiveChannels.find(serverId);
    // Without a usable timestamp newest stays empty. It is stored even so for a server not yet
    // known, and later timestamps beat it. For a known server an empty string never compares as
    // newer, so a silent channel does not push out an active one.
    if (known == sData.lastActiveChannels.end())
        sData.lastActiveChannels[serverId] = {newest, channelId};
    else if (known->second.first < newest)
        known->second = {newest, channelId};
}

// Adds a channel its server's list lacks; true when it did. Requires sDataGuard.
bool addMissingChannel(json& lists, const std::string& serverId, const std::string& channelId, const json& channel) {
    const json* list = JsonRead::find(lists, serverId.c_str());
    if (list && has(*list, channelId.c_str())) return false;
    lists[serverId][channelId] = channel;
    return true;
}

} // namespace

// Handles the answer to asyncQueryChannelData, which channelCreate uses, so one channel can enter
// the lists without a refresh of them all. Without a string id nothing is stored or raised;
// without a type or a server id only ChannelMembers is raised.
void DiscordContext::updateChannelMembers(const json& channel) {
    U flags = U::ChannelMembers;
    {
        Guard guard(sDataGuard);
        const json& id = member(channel, "id");
        if (!id.is_string()) return;
        if (has(channel, "type")) {
            const std::string channelId = id.get<std::string>();
            // A type that is no integer reads as a text channel's 0.
            const ChannelType type = channelTypeOf(channel).value_or(ChannelType::GuildText);
            const json& guildId = member(channel, "guild_id");
            if (guildId.is_string()) {
                const std::string serverId = guildId.get<std::string>();
                if (type != ChannelType::GuildVoice)
                    recordChannelActivity(serverId, channelId, member(channel, "messages"));
                const bool added = (type == ChannelType::GuildText &&
                                    addMissingChannel(sData.textChannels, serverId, channelId, channel)) ||
                                   (type == ChannelType::GuildVoice &&
                                    addMissingChannel(sData.voiceChannels, serverId, channelId, channel));
                // Added only when a list grew, so asking again about a listed channel does not
                // report a changed channel list.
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
            const json& guildId = member(sound, "guild_id");
            // Discord's built-in sounds belong to no server.
            if (!guildId.is_string() || guildId.get_ref<const std::string&>() == kBuiltInSounds) continue;
            // Takes the manager's guildLookupLock while sDataGuard is held. That fixes the order
            // of the two locks: code holding guildLookupLock must not call into DiscordContext, or
            // two threads could wait for each other forever.
            const std::string name = discord ? discord->getGuildNameFromId(guildId.get<std::string>()) : std::string();
            if (!name.empty()) {
                sound["guild_name"] = name;
                continue;
            }
            const TimePoint at = now();
            // Limits the server list requests made here, so a name that stays unknown cannot keep
            // the two refreshes calling each other without pause. After a request at second 0, a
            // nameless sound at second 30 is kept as it is, and one at second 61 asks again.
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
        // -1 marks a widget without an id and keeps it apart from a server that reports 0 present.
        sData.presenceCounts[serverId] = id.empty() ? -1 : static_cast<int>(JsonRead::integer(widget, "presence_count"));
    }
    raise(U::ServerWidget);
}

void DiscordContext::updateServerStatus(const json& data) {
    if (!has(data, "guild")) return;
    updateServer(member(data, "guild"));
    raise(U::ServerStatus);
}

void DiscordContext::updateUserId(const std::string& userId) {
    Guard guard(sDataGuard);
    sData.userId = userId;
}

// Called from a web request, on another thread than the RPC events, hence the lock. The id is
// replaced only by a string, so an answer without one keeps the id from onAuthenticated; the
// premium level is rewritten in either case.
void DiscordContext::updateSelf(const json& user) {
    Guard guard(sDataGuard);
    const json& id = member(user, "id");
    if (id.is_string()) sData.userId = id.get<std::string>();
    const json& premium = member(user, "premium_type");
    sData.premiumLevel = static_cast<int>(JsonRead::integer(premium));
}

void DiscordContext::notificationCreate(const json& data) {
    const json& channelId = member(data, "channel_id");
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

// The event's own data is not stored. The channel is queried by its id, and updateChannelMembers
// adds it from the answer.
void DiscordContext::channelCreate(const json& data) {
    const json& id = member(data, "id");
    if (!id.is_string()) return;
    if (DiscordManager* discord = manager()) discord->asyncQueryChannelData(id.get<std::string>());
}

// playSoundboardSound passes this as its error callback. Null data is reported to the key as
// success, other data as a failure.
void DiscordContext::validateSoundboard(const std::string& context, const json& data) {
    if (DiscordManager* discord = manager()) discord->validateHandler(context, data.is_null());
}
