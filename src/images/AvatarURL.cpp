/*
 * Builds a picture address from strings alone: a given hash names the custom avatar, otherwise
 * arithmetic on the id or discriminator picks a default one.
 */
#include "images/AvatarURL.h"

#include "support/Configuration.h"

#include <charconv>
#include <cstdint>

namespace {

// Only a whole string of decimal digits converts.
bool toInteger(const std::string& text, std::int64_t& value) {
    // from_chars would accept a leading minus, so the first character is checked here; overflow
    // fails through result.ec.
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

std::string defaultAvatar(std::int64_t number) {
    return Configuration::discordCdnBase() + "/embed/avatars/" + std::to_string(number) + ".png";
}

} // namespace

std::string DiscordAPI::GetAvatarURL(const std::string& userId, const std::string& avatarHash,
                                     const std::string& discriminator) {
    if (!avatarHash.empty())
        return Configuration::discordCdnBase() + "/avatars/" + userId + "/" + avatarHash + ".webp?size=128";
    std::int64_t number = 0;
    if (discriminator == "0") {
        if (!toInteger(userId, number)) return defaultAvatar(0);
        // The id bits above the low 22 choose among six pictures: 29360128 is 7 << 22, so 7 % 6
        // gives 1.
        return defaultAvatar((number >> 22) % 6);
    }
    if (!toInteger(discriminator, number)) return defaultAvatar(0);
    return defaultAvatar(number % 5);
}
