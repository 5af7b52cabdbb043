#pragma once

#include "support/JsonRead.h"

#include <nlohmann/json.hpp>

#include <optional>

// The kinds of channel Discord reports in a channel's "type".
enum class ChannelType : int {
    GuildText = 0,
    DirectMessage = 1,
    GuildVoice = 2,
    GroupDirectMessage = 3,
    GuildCategory = 4,
    GuildAnnouncement = 5,
    AnnouncementThread = 10,
    PublicThread = 11,
    PrivateThread = 12,
    GuildStageVoice = 13,
    GuildDirectory = 14,
    GuildForum = 15,
    GuildMedia = 16,
};

// The channel's "type", or nothing when it is missing or not an integer. Values Discord may add
// later come through as they are.
inline std::optional<ChannelType> channelTypeOf(const nlohmann::json& channel) {
    const nlohmann::json& type = JsonRead::member(channel, "type");
    if (!type.is_number_integer()) return std::nullopt;
    return static_cast<ChannelType>(JsonRead::integer(type));
}

// Listed among a server's voice channels: voice and stage channels.
inline bool isVoiceChannel(ChannelType type) {
    return type == ChannelType::GuildVoice || type == ChannelType::GuildStageVoice;
}
// Listed among a server's text channels: text and announcement channels.
inline bool isTextChannel(ChannelType type) {
    return type == ChannelType::GuildText || type == ChannelType::GuildAnnouncement;
}
