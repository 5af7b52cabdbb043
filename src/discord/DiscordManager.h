#pragma once

#include "rpc/ClientType.h"

#include <cstdint>
#include <memory>
#include <string>

class Communication;

class KeyloomPlugin;

// The process-wide entry point to Discord for the rest of the plug-in.
class DiscordManager {
public:
    // What changed: a 64-bit flag set; an update may carry several flags, 0 means nothing.
    enum UpdateType : std::uint64_t {
        None = 0,
        Major = 1ull << 0,
        Refresh = 1ull << 1,
        PropertyInspector = 1ull << 2,
        Appear = 1ull << 4,
        SettingsReceived = 1ull << 6,
        Authenticated = 1ull << 8,
        VoiceStateCreate = 1ull << 9,
        VoiceStateDelete = 1ull << 10,
        VoiceStateUpdate = 1ull << 11,
        SpeakingStart = 1ull << 12,
        SpeakingStop = 1ull << 13,
        VoiceConnectionStatus = 1ull << 14,
        MessageCreate = 1ull << 15,
        ChatterExpired = 1ull << 16,
        SelectedVoiceChannel = 1ull << 17,
        ServerList = 1ull << 18,
        ChannelList = 1ull << 19,
        ChannelMembers = 1ull << 20,
        ServerWidget = 1ull << 21,
        ServerStatus = 1ull << 22,
        Notification = 1ull << 23,
        VoiceSettings = 1ull << 24,
        Mute = 1ull << 25,
        Deaf = 1ull << 26,
        InputVolume = 1ull << 27,
        OutputVolume = 1ull << 28,
        PttMode = 1ull << 29,
        InputDevice = 1ull << 30,
        OutputDevice = 1ull << 31,
        InputDeviceList = 1ull << 32,
        OutputDeviceList = 1ull << 33,
        Soundboard = 1ull << 34,
        GuildActivity = 1ull << 35,
        SelectVoiceChannelFailed = 1ull << 36,
        // A redraw whatever changed.
        Redraw = Authenticated | Refresh | Appear,
    };

    // True when `update` shares a flag with any of `flags`, tested left to right.
    template <typename... Flags>
    static bool UpdateIsAny(UpdateType update, Flags... flags) {
        return (((static_cast<std::uint64_t>(update) & static_cast<std::uint64_t>(flags)) != 0) || ...);
    }

    static DiscordManager* Create(KeyloomPlugin* plugin);
    static DiscordManager* instance();
    // Replaces the process-wide manager (the previous one is destroyed); used by Create and by
    // tests that stand in for Discord.
    static void Install(DiscordManager* manager);

    virtual ~DiscordManager();

    virtual void start();
    virtual void stop();
    // Starts Discord's authorisation dialog when access has not been granted.
    virtual void ensureAccessGranted();
    virtual bool isAccessGranted() const;
    virtual bool isOperational() const;
    virtual ClientType getClientType() const;

    // State changes reach the plug-in object through these.
    void updateHandler(UpdateType flags);
    void disableHandler();
    void unauthorizeHandler();
    void validateHandler(const std::string& context, bool ok);

    // The connection to the Discord client.
    Communication& communication() { return *rpc; }

protected:
    explicit DiscordManager(KeyloomPlugin* plugin);

    KeyloomPlugin* plugin;

private:
    std::unique_ptr<Communication> rpc;
};

using UpdateType = DiscordManager::UpdateType;

constexpr UpdateType operator&(UpdateType a, UpdateType b) {
    return static_cast<UpdateType>(static_cast<std::uint64_t>(a) & static_cast<std::uint64_t>(b));
}
constexpr UpdateType operator|(UpdateType a, UpdateType b) {
    return static_cast<UpdateType>(static_cast<std::uint64_t>(a) | static_cast<std::uint64_t>(b));
}
constexpr UpdateType operator^(UpdateType a, UpdateType b) {
    return static_cast<UpdateType>(static_cast<std::uint64_t>(a) ^ static_cast<std::uint64_t>(b));
}
constexpr UpdateType operator~(UpdateType a) { return static_cast<UpdateType>(~static_cast<std::uint64_t>(a)); }
// `flag * changed` is the flag when changed is true and the empty set otherwise.
constexpr UpdateType operator*(UpdateType a, bool b) { return b ? a : UpdateType::None; }
constexpr UpdateType operator*(bool b, UpdateType a) { return b ? a : UpdateType::None; }
constexpr UpdateType& operator&=(UpdateType& a, UpdateType b) { return a = a & b; }
constexpr UpdateType& operator|=(UpdateType& a, UpdateType b) { return a = a | b; }
constexpr UpdateType& operator^=(UpdateType& a, UpdateType b) { return a = a ^ b; }
constexpr UpdateType& operator*=(UpdateType& a, bool b) { return a = a * b; }
