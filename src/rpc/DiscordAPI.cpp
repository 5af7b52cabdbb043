/*
 * Walks down READY's nested objects one level at a time, checking presence and type at each step,
 * so a malformed frame gives Unknown instead of an exception, then matches the endpoint text
 * against three known values.
 */
#include "rpc/DiscordAPI.h"

#include "support/Log.h"

#include <string>

ClientType DiscordAPI::ReadyMessageToClientType(const nlohmann::json& frame) {
    if (!frame.is_object()) return ClientType::Unknown;
    const auto data = frame.find("data");
    if (data == frame.end() || !data->is_object()) return ClientType::Unknown;
    const auto config = data->find("config");
    if (config == data->end() || !config->is_object()) return ClientType::Unknown;
    const auto endpoint = config->find("api_endpoint");
    if (endpoint == config->end() || !endpoint->is_string()) return ClientType::Unknown;

    // The is_string check above keeps get_ref from throwing. The text is compared whole: a scheme
    // in front or a slash at the end gives Unknown.
    const std::string& value = endpoint->get_ref<const std::string&>();
    if (value == "//discord.com/api") {
        Logger.log(Log::Info, "Connected to Stable");
        return ClientType::Stable;
    }
    if (value == "//ptb.discord.com/api") {
        Logger.log(Log::Info, "Connected to PTB");
        return ClientType::PTB;
    }
    if (value == "//canary.discord.com/api") {
        Logger.log(Log::Info, "Connected to Canary");
        return ClientType::Canary;
    }
    return ClientType::Unknown;
}
