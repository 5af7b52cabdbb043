#pragma once

#include <string>

namespace DiscordAPI {

// The user's avatar at 128 pixels, or Discord's default avatar for the user when there is no
// avatar hash. The host comes from Configuration::discordCdnBase(). An id or discriminator that is
// not a decimal number gives the default avatar 0.
std::string GetAvatarURL(const std::string& userId, const std::string& avatarHash, const std::string& discriminator);

} // namespace DiscordAPI
