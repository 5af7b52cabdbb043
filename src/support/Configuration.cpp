/*
 * Supplies the base addresses, each read from the environment once, so later changes have no
 * effect.
 */
#include "support/Configuration.h"

#include <cstdlib>

namespace {
// An empty variable counts as unset. Trailing slashes go, so callers can append a path that starts
// with one.
std::string fromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    std::string result = (value && *value) ? value : fallback;
    while (!result.empty() && result.back() == '/') result.pop_back();
    return result;
}
} // namespace

std::string Configuration::discordApiBase() {
    static const std::string base = fromEnvironment("KEYLOOM_DISCORD_API_BASE", "https://discord.com/api");
    return base;
}

std::string Configuration::discordCdnBase() {
    static const std::string base = fromEnvironment("KEYLOOM_DISCORD_CDN_BASE", "https://cdn.discordapp.com");
    return base;
}
