#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

// What the fake Discord client knows: the logged-in user, other people, servers with their
// channels and recent messages, who sits in which voice channel, the user's voice settings,
// local per-person settings, the soundboard, custom emoji, and a timeline of scripted happenings.
// It is plain data, read from and written to the JSON fixture format of tools/fakediscord/worlds/,
// plus the builders of the shapes Discord's RPC answers carry. It has no lock and no I/O;
// ScriptedDiscord owns one and changes it.
struct FakeWorld {
    struct User {
        std::string id;
        std::string username;
        std::string discriminator = "0";
        std::optional<std::string> globalName;
        std::optional<std::string> avatar;  // avatar hash
        bool bot = false;
        int flags = 0;
        std::optional<int> premiumType;  // absent: /users/@me leaves "premium_type" out
        std::string status = "online";   // online, idle, dnd or offline (server widgets)
    };

    struct Message {
        std::string id;
        std::string authorId;
        std::string content;
        std::string timestamp;  // ISO 8601
        std::optional<std::string> editedTimestamp;
        bool tts = false;
        bool pinned = false;
        bool mentionEveryone = false;
        std::vector<std::string> mentions;  // user ids
        int type = 0;
    };

    // One person in a voice channel, as the server reports them.
    struct VoiceMember {
        std::string userId;
        bool mute = false;  // muted by the server
        bool deaf = false;
        bool selfMute = false;
        bool selfDeaf = false;
        bool suppress = false;
    };

    struct Channel {
        std::string id;
        std::string name;
        int type = 0;
        std::string guildId;  // empty for direct and group messages
        std::optional<std::string> topic;
        int bitrate = 64000;
        int userLimit = 0;
        int position = 0;
        std::string parentId;
        bool nsfw = false;
        bool canView = true;          // the user may see it
        bool canConnect = true;       // the user may join it (voice)
        bool soundboard = true;       // the soundboard may be used in it (voice)
        bool publicVoice = true;      // listed in the server widget (voice, stage)
        std::vector<std::string> recipients;  // direct and group messages
        std::vector<Message> messages;        // oldest first
        std::vector<VoiceMember> voice;       // in the order they joined; never the logged-in user
    };

    struct Member {
        std::string userId;
        std::string nick;  // empty: the global name or user name
    };

    struct Guild {
        std::string id;
        std::string name;
        std::optional<std::string> icon;  // icon hash
        std::optional<std::string> vanityUrlCode;
        bool widgetEnabled = true;
        std::optional<std::string> instantInvite;
        std::optional<int> presenceCount;  // absent: counted from the members online
        std::vector<Member> members;
    };

    // What the user set for another person on this client.
    struct LocalSetting {
        double volume = 100;
        bool mute = false;
        double panLeft = 1;
        double panRight = 1;
    };

    struct Device {
        std::string id;
        std::string name;
    };

    struct VoiceSettings {
        std::vector<Device> inputDevices = {{"default", "Default"}};
        std::string inputDeviceId = "default";
        double inputVolume = 100;  // 0-100
        std::vector<Device> outputDevices = {{"default", "Default"}};
        std::string outputDeviceId = "default";
        double outputVolume = 100;  // 0-200
        std::string modeType = "VOICE_ACTIVITY";
        bool autoThreshold = true;
        double threshold = -60;
        nlohmann::json shortcut = nlohmann::json::array();
        double delay = 20;
        bool automaticGainControl = true;
        bool echoCancellation = true;
        bool noiseSuppression = true;
        bool qos = false;
        bool silenceWarning = true;
        bool deaf = false;
        bool mute = false;
    };

    struct Sound {
        std::string soundId;
        std::string name;
        std::string guildId;  // defaultSoundGuild for Discord's own sounds
        double volume = 1;
        bool available = true;
        std::optional<std::string> emojiId;
        std::optional<std::string> emojiName;
        std::string userId = "0";
    };

    struct Emoji {
        std::string id;
        std::string name;
        bool animated = false;
    };

    struct Connection {
        std::string hostname = "c-lab-0001.discord.media";
        int ping = 31;
    };

    User self;
    std::vector<User> users;
    std::vector<Guild> guilds;
    std::vector<Channel> channels;  // of every server, then direct messages, in listing order
    std::string selectedVoiceChannel;
    std::string selectedTextChannel;
    VoiceMember selfVoice;  // the server's flags for the user while in voice; self flags follow settings
    std::map<std::string, LocalSetting> localSettings;
    VoiceSettings settings;
    Connection connection;
    std::string defaultSoundGuild = "DEFAULT";
    std::vector<Sound> sounds;
    std::vector<Emoji> emojis;
    nlohmann::json timeline = nlohmann::json::array();  // scripted operations with "after_ms"

    // Reads the fixture format; on failure nothing, with the reason in `error`.
    static std::optional<FakeWorld> parse(const nlohmann::json& fixture, std::string& error);
    static std::optional<FakeWorld> load(const std::string& path, std::string& error);
    nlohmann::json toJson() const;
    // Pieces in the fixture's form, for scripted additions.
    static std::optional<User> parseUser(const nlohmann::json& in, std::string& error);
    static std::optional<Channel> parseChannel(const nlohmann::json& in, const std::string& guildId, std::string& error);
    // A server with its "channels".
    static std::optional<std::pair<Guild, std::vector<Channel>>> parseGuild(const nlohmann::json& in,
                                                                            std::string& error);

    // Discord's built-in soundboard sounds.
    static std::vector<Sound> defaultSounds(const std::string& guildId);

    // Lookups; nullptr when unknown.
    const User* user(const std::string& id) const;
    User* user(const std::string& id);
    const Guild* guild(const std::string& id) const;
    Guild* guild(const std::string& id);
    const Channel* channel(const std::string& id) const;
    Channel* channel(const std::string& id);
    // The voice channel a person (the logged-in user included) is in, or nullptr.
    const Channel* voiceChannelOf(const std::string& userId) const;
    const Sound* sound(const std::string& guildId, const std::string& soundId) const;

    // Name shown in a server: nick, else global name, else user name.
    std::string displayName(const std::string& userId, const std::string& guildId) const;
    // Voice and stage channels.
    static bool isVoice(int type) { return type == 2 || type == 13; }
    // Channels a text channel may be selected as: text, direct, group, announcement, threads, forum.
    static bool isText(int type);
    static bool isPrivate(int type) { return type == 1 || type == 3; }

    // Shapes of Discord's RPC answers. `cdn` is the content host base ("https://cdn.discordapp.com").
    nlohmann::json rpcUser(const User& user) const;
    // The voice state of one person in a channel, the logged-in user included.
    nlohmann::json rpcVoiceState(const std::string& userId, const Channel& channel) const;
    // Everyone in a voice channel, the logged-in user included, in joining order.
    nlohmann::json rpcVoiceStates(const Channel& channel) const;
    nlohmann::json rpcMessage(const Message& message, const Channel& channel) const;
    // The full channel; "messages" stays empty unless the socket may read messages.
    nlohmann::json rpcChannel(const Channel& channel, bool withMessages) const;
    nlohmann::json rpcGuildSummary(const Guild& guild, const std::string& cdn) const;
    nlohmann::json rpcGuild(const Guild& guild, const std::string& cdn) const;
    nlohmann::json rpcVoiceSettings() const;
    // `pingAt`: when the last ping was measured, in milliseconds since the epoch.
    nlohmann::json rpcConnectionStatus(long long pingAt) const;
    nlohmann::json rpcSound(const Sound& sound) const;

    // A number as JavaScript writes it: whole values without a fraction (100, not 100.0).
    static nlohmann::json number(double value);

    std::string iconUrl(const Guild& guild, const std::string& cdn) const;
    // Avatar picture of a person, or Discord's default avatar for them.
    std::string avatarUrl(const User& user, const std::string& cdn) const;
};
