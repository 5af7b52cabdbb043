#pragma once

#include "support/Timer.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

// The plug-in's picture of the Discord client: the user, the servers and their channels, the
// selected voice channel and who is in it, the voice settings, notification and message counters,
// server activity and the soundboard. One record behind one lock; the writers below are fed by RPC
// events (on the RPC socket's or the worker's thread) and answers (on the worker thread), and every
// getter returns a copy.
namespace DiscordContext {

// Discord's volume values and the perceived scale shown and set everywhere in the plug-in.
float toPerceivedVolume(float discordValue);
float toDiscordVolume(float perceived);

// One user's voice state in the selected voice channel.
struct VoiceState {
    struct User {
        std::string id;
        std::string username;
        std::string discriminator;
        std::string avatar;  // the avatar hash
        bool bot = false;
    };

    bool mute = false;      // muted by the server
    bool deaf = false;      // deafened by the server
    bool selfMute = false;
    bool selfDeaf = false;
    bool suppress = false;
    User user;
    std::string nick;
    float volume = 0;           // as Discord sent it
    float perceivedVolume = 0;
    bool localMute = false;     // muted locally by this client's user
    bool speaking = false;
    Timer::Clock::time_point speakingChangedAt{};
    double panLeft = 0;
    double panRight = 0;

    VoiceState() = default;
    // Members of the wrong type are skipped; a value that is no object gives the default state.
    explicit VoiceState(const nlohmann::json& data);
    // Carries the speaking indicator over from the state this one replaces.
    void CopyMetadata(const VoiceState& other);
};

// --- getters ---------------------------------------------------------------------------------
std::string getUserId();
int getUserPremiumLevel();
nlohmann::json getServerList();
nlohmann::json getServer(const std::string& serverId);
nlohmann::json getVoiceChannelList(const std::string& serverId);
nlohmann::json getTextChannelList(const std::string& serverId);
nlohmann::json getVoiceChannel(const std::string& serverId, const std::string& channelId);
nlohmann::json getTextChannel(const std::string& serverId, const std::string& channelId);
std::map<std::string, VoiceState> getActiveVoiceStates();
// The other users of the selected voice channel: key {"avatar","discriminator","id"} as compact
// text, value {"name": nick}.
nlohmann::json getActiveVoiceUsers();
// The other users ordered by nickname regardless of ASCII case, then by user id.
std::map<std::string, VoiceState> getActiveVoiceUsersByName();
std::string getIcon(const std::string& iconUrl);
// The first five characters and a full stop, for names longer than five characters.
std::string getShortname(const std::string& name);
std::string getCurrentServerId();
std::string getCurrentVoiceChannelId();
std::string getActiveInputDeviceId();
std::string getActiveOutputDeviceId();
nlohmann::json getAvailableInputDevices();
nlohmann::json getAvailableOutputDevices();
// Asks for a fresh list at most once per 300 s; the answer arrives later.
nlohmann::json getSoundboardSounds();
bool isMute();
bool isDeaf();
bool getPttMode();
float getInputVolume();
float getOutputVolume();
nlohmann::json getLastNotification(Timer::Clock::time_point& at);
// The channel's count, or the total for an empty id.
int getNotificationCount(const std::string& channelId);
void clearNotificationCount();
// -1 when the server's widget was never read or gave no id.
int getGuildPresenceCount(const std::string& serverId);
// Authors of the last 20 minutes; older ones are dropped.
int getGuildChatterCount(const std::string& serverId);
int getGuildMessageCount(const std::string& serverId);
void clearGuildMessageCount(const std::string& serverId);
// The channel of the server's latest known message; the first call per connection starts a scan
// and returns "".
std::string getLastActiveChannelFromGuild(const std::string& serverId);
// Marks the server's scan as ended (every channel answered, or none to ask); from then on an empty
// last active channel means the server has no message at all, not that the scan is still running.
void endActivityScan(const std::string& serverId);
bool activityScanEnded(const std::string& serverId);
// Back to the state of process start; the selected channel's subscription is withdrawn.
void clear();

// --- writers (RPC events and answers) -----------------------------------------------------------
void voiceStateCreate(const nlohmann::json& data);
void voiceStateUpdate(const nlohmann::json& data);
void voiceStateDelete(const nlohmann::json& data);
void voiceSpeakingStart(const nlohmann::json& data);
void voiceSpeakingStop(const nlohmann::json& data);
void voiceConnectionStatus(const nlohmann::json& data);
void messageCreate(const nlohmann::json& data);
void messageUpdate(const nlohmann::json& data);
void messageDelete(const nlohmann::json& data);
void updateSelectedVoiceChannel(const nlohmann::json& data);
void updateVoiceSettings(const nlohmann::json& data);
void updateServerList(const nlohmann::json& data);
void updateServer(const nlohmann::json& server);
void updateChannelList(const std::string& serverId, const nlohmann::json& data);
void updateChannelMembers(const nlohmann::json& channel);
void updateSoundboardSounds(const nlohmann::json& data);
void updateServerWidget(const std::string& serverId, const nlohmann::json& widget);
void updateServerStatus(const nlohmann::json& data);
void updateUserId(const std::string& userId);
void updateSelf(const nlohmann::json& user);
void notificationCreate(const nlohmann::json& data);
void channelCreate(const nlohmann::json& data);
// The error answer of PLAY_SOUNDBOARD_SOUND: null data counts as success.
void validateSoundboard(const std::string& context, const nlohmann::json& data);

} // namespace DiscordContext
