#pragma once

#include <cstdint>

// The flag set that names what changed in Discord's state, carried from the Discord side to every
// action. DiscordManager derives from this, so the flags read DiscordManager::Mute and so on.
struct DiscordUpdateFlags {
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
};

using UpdateType = DiscordUpdateFlags::UpdateType;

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
