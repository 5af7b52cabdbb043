#pragma once

#include <string>

// Where the plug-in reaches Discord's web services. The environment can point them elsewhere
// (tests and the simulator use loopback fakes).
namespace Configuration {

// KEYLOOM_DISCORD_API_BASE, default "https://discord.com/api"; no trailing slash.
std::string discordApiBase();
// KEYLOOM_DISCORD_CDN_BASE, default "https://cdn.discordapp.com"; no trailing slash.
std::string discordCdnBase();

} // namespace Configuration
