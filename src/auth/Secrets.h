#pragma once

#include <string>

// The Discord application the plug-in is registered as. The values come from the build
// configuration (kept in the binary only in obfuscated form) and can be overridden at start by
// KEYLOOM_DISCORD_CLIENT_ID and KEYLOOM_DISCORD_CLIENT_SECRET. Neither is ever logged.
namespace Secrets {

std::string discordClientID();
std::string discordClientSecret();

// Undoes the obfuscation: a length byte, then that many bytes XOR-ed with the key table.
std::string decode(const unsigned char* data, std::size_t size);

} // namespace Secrets
