/*
 * Supplies the Discord application's id and secret, from the environment if set there and
 * otherwise decoded from the built-in tables. Each is resolved on first use and then kept, so
 * later changes to the environment have no effect.
 */
#include "auth/Secrets.h"

#include "SecretsData.h"

#include <cstdlib>

namespace {

std::string resolve(const char* environmentName, const unsigned char* data, std::size_t size) {
    const char* overridden = std::getenv(environmentName);
    // A variable that is set but empty counts as unset.
    if (overridden && *overridden) return overridden;
    return Secrets::decode(data, size);
}

} // namespace

std::string Secrets::decode(const unsigned char* data, std::size_t size) {
    if (size == 0) return {};
    const std::size_t length = data[0];
    std::string value;
    value.reserve(length);
    // The shorter of the stated length and the available bytes wins: a length byte of 5 in a
    // 4-byte table yields three characters. The key repeats when the value is longer.
    for (std::size_t i = 0; i < length && i + 1 < size; ++i)
        value.push_back(static_cast<char>(data[i + 1] ^ SecretsData::kKey[i % sizeof(SecretsData::kKey)]));
    return value;
}

std::string Secrets::discordClientID() {
    static const std::string id =
        resolve("KEYLOOM_DISCORD_CLIENT_ID", SecretsData::kClientId, sizeof(SecretsData::kClientId));
    return id;
}

std::string Secrets::discordClientSecret() {
    static const std::string secret =
        resolve("KEYLOOM_DISCORD_CLIENT_SECRET", SecretsData::kClientSecret, sizeof(SecretsData::kClientSecret));
    return secret;
}
