#pragma once

#include "rpc/ClientType.h"

#include <nlohmann/json.hpp>

namespace DiscordAPI {

// The release channel named by READY's "data"."config"."api_endpoint"; Unknown for anything
// else, old and staging hosts included.
ClientType ReadyMessageToClientType(const nlohmann::json& frame);

} // namespace DiscordAPI
