/*
 * Holds the one record of Discord state, sData, and the functions that read it, along with the
 * volume conversion and the parsing of voice states. Readers of the record lock sDataGuard and
 * hand out copies, so a caller works on a snapshot that later events do not change. Two getters
 * also start a refresh through the manager and return what is known at that moment. Since the
 * mutex is not recursive, no function here may call another locking one while it holds the guard.
 */
#include "discord/DiscordContext.h"

#include "discord/DiscordData.h"
#include "support/JsonRead.h"

#include <cmath>
#include <type_traits>
#include <utility>

using json = nlohmann::json;
using namespace DiscordContextData;

namespace DiscordContextData {

// The record and its mutex are allocated and never freed, so no static destructor touches them and
// a thread still running at process exit finds them intact.
_DiscordData& sData = *new _DiscordData;
std::mutex& sDataGuard = *new std::mutex;

} // namespace DiscordContextData

namespace {

// Voice states are read member by member; a member of the wrong type keeps its default.
template <typename T>
void assign(const json& value, T& field) {
    JsonRead::into(value, field);
}

std::string lowerAscii(std::string text) {
    // Changes only the bytes A to Z; the bytes of multi-byte UTF-8 characters are all 0x80 or
    // above and pass through untouched.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// An entry of an object-valued table, or null.
json lookup(const json& table, const std::string& key) {
    const json* found = JsonRead::find(table, key.c_str());
    // Returns a copy, so the entry outlives both the caller's lock and a table that is only a
    // temporary.
    return found ? *found : json(nullptr);
}

} // namespace

// --- perceived volume ----------------------------------------------------------------------------

float DiscordContext::toPerceivedVolume(float x) {
    // Three pieces that meet at their ends: linear up to 1, which gives 20, logarithmic up to 100,
    // which gives 100, and unchanged above. A value of 10 becomes 40 * 1 + 20 = 60. The linear
    // piece also keeps 0 at 0, where the logarithm has no value.
    if (x <= 1.0f) return 20.0f * x;
    if (x < 100.0f) return 40.0f * std::log10(x) + 20.0f;
    return x;
}

float DiscordContext::toDiscordVolume(float v) {
    // The exact inverse, piece by piece, so the bounds here must change together with those above:
    // 60 gives 10^((60 - 20) / 40) = 10, and 20 gives 1.
    if (v <= 20.0f) return v / 20.0f;
    if (v < 100.0f) return static_cast<float>(std::pow(10.0, static_cast<double>((v - 20.0f) / 40.0f)));
    return v;
}

// --- voice state ---------------------------------------------------------------------------------

DiscordContext::VoiceState::VoiceState(const json& data) {
    if (!data.is_object()) return;
    for (const auto& [key, value] : data.items()) {
        if (key == "voice_state" && value.is_object()) {
            assign(JsonRead::member(value, "mute"), mute);
            assign(JsonRead::member(value, "deaf"), deaf);
            assign(JsonRead::member(value, "self_mute"), selfMute);
            assign(JsonRead::member(value, "self_deaf"), selfDeaf);
            assign(JsonRead::member(value, "suppress"), suppress);
        } else if (key == "user" && value.is_object()) {
            assign(JsonRead::member(value, "id"), user.id);
            assign(JsonRead::member(value, "username"), user.username);
            assign(JsonRead::member(value, "discriminator"), user.discriminator);
            assign(JsonRead::member(value, "avatar"), user.avatar);
            assign(JsonRead::member(value, "bot"), user.bot);
        } else if (key == "volume" && value.is_number()) {
            volume = value.get<float>();
            // Set together with volume so that the two always describe the same level; a volume
            // that is not a number leaves both at their defaults.
            perceivedVolume = toPerceivedVolume(volume);
        } else if (key == "nick") {
            assign(value, nick);
        } else if (key == "mute") {
            // This outer "mute" is the local one; the server's mute is the member of the same name
            // inside "voice_state". Mixing them up would show a locally muted user as muted for
            // everyone.
            assign(value, localMute);
        } else if (key == "pan" && value.is_object()) {
            assign(JsonRead::member(value, "left"), panLeft);
            assign(JsonRead::member(value, "right"), panRight);
        }
    }
}

void DiscordContext::VoiceState::CopyMetadata(const VoiceState& other) {
    // The constructor reads no speaking state from the JSON, so without this copy a replaced state
    // would fall back to not speaking.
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
    // The lock is taken and released inside getVoiceChannelList, and the lookup runs on its copy.
    // Taking the guard here as well would lock the mutex twice on one thread.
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
        // Leaves out this client's own user, who is also among the voice states.
        if (state.user.id == sData.userId) continue;
        const json key = {{"avatar", state.user.avatar}, {"discriminator", state.user.discriminator},
                          {"id", state.user.id}};
        // The JSON text of the object serves as the key. nlohmann::json sorts member names, so the
        // same user data always gives the same text, such as
        // {"avatar":"a1","discriminator":"0","id":"42"}.
        users[key.dump()] = {{"name", state.nick}};
    }
    return users;
}

std::map<std::string, DiscordContext::VoiceState> DiscordContext::getActiveVoiceUsersByName() {
    Guard guard(sDataGuard);
    std::map<std::string, VoiceState> users;
    for (const auto& [id, state] : sData.voiceStates) {
        if (state.user.id == sData.userId) continue;
        // The lower-case nickname makes the map's order ignore case, and the id keeps users with
        // equal nicknames apart: "Bob" with id 42 is stored under "bob#42".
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
        // Counts characters, not bytes: in UTF-8 only the first byte of a character lies outside
        // this range, so a cut never splits one.
        if (byte >= 0x80 && byte <= 0xBF) continue;  // continuation byte
        // The start of a sixth character proves the name too long, and the cut falls just before
        // it. "Keyloom" becomes "Keylo.", while a name of exactly five characters is returned
        // whole.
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
        // Stamped before asking, so calls made while the answer is on its way do not ask again.
        // The request is made with the guard held, so asyncRefreshSoundboard must not lock
        // sDataGuard on this thread.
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
    // Read under the same lock as the notification, so the time belongs to the notification
    // returned.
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
    // The total is kept apart from the counts per channel, so both have to be reset together.
    sData.notificationTotal = 0;
}

int DiscordContext::getGuildPresenceCount(const std::string& serverId) {
    Guard guard(sDataGuard);
    const auto it = sData.presenceCounts.find(serverId);
    // -1 keeps "not known" apart from a server that reports 0 present.
    return it == sData.presenceCounts.end() ? -1 : it->second;
}

int DiscordContext::getGuildChatterCount(const std::string& serverId) {
    const TimePoint at = now();
    Guard guard(sDataGuard);
    auto& authors = sData.chatters[serverId];
    int count = 0;
    for (auto it = authors.begin(); it != authors.end();) {
        // Counting and pruning share one pass. An author whose message is exactly kChatterWindow
        // old still counts.
        if (at - it->second <= kChatterWindow) {
            ++count;
            ++it;
        } else {
            // erase returns the next entry; advancing the erased iterator instead would be
            // invalid.
            it = authors.erase(it);
        }
    }
    return count;
}

int DiscordContext::getGuildMessageCount(const std::string& serverId) {
    Guard guard(sDataGuard);
    // Indexing creates the entry at 0 for a server without messages yet, so this read can write to
    // the map and needs the guard for that too.
    return sData.messageCounts[serverId];
}

void DiscordContext::clearGuildMessageCount(const std::string& serverId) {
    Guard guard(sDataGuard);
    sData.messageCounts[serverId] = 0;
}

std::string DiscordContext::getLastActiveChannelFromGuild(const std::string& serverId) {
    Guard guard(sDataGuard);
    const auto it = sData.lastActiveChannels.find(serverId);
    // The second half of the pair is the channel id. It is empty as long as no message is known,
    // so "" can also come from here; activityScanEnded tells whether the scan is still running.
    if (it != sData.lastActiveChannels.end()) return it->second.second;
    // Scanned once per connection; live messages and the scan fill the entry from here on.
    sData.lastActiveChannels[serverId] = {"", ""};
    // The blank entry is already in place, so the next call returns from the lookup above and does
    // not start a second scan. This call too runs under the guard.
    if (DiscordManager* discord = manager()) discord->asyncRefreshGuildActivity(serverId);
    return "";
}

void DiscordContext::endActivityScan(const std::string& serverId) {
    Guard guard(sDataGuard);
    // The marks belong to the record, so clear() forgets them along with the blank entries and
    // each server can be scanned again.
    sData.scannedServers.insert(serverId);
}

bool DiscordContext::activityScanEnded(const std::string& serverId) {
    Guard guard(sDataGuard);
    return sData.scannedServers.count(serverId) != 0;
}

void DiscordContext::clear() {
    _DiscordData fresh;
    {
        Guard guard(sDataGuard);
        // Exchanges the contents while the sData reference stays the same, and keeps the locked
        // part short. The old contents end up in fresh, which is declared outside the block so
        // that it is destroyed only after the guard is released.
        std::swap(sData, fresh);
    }
    // The old contents go here, outside the lock: the old holder withdraws the selected channel's
    // subscription, and a pending chatter timer still fires once.
}

