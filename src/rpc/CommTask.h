#pragma once

#include "rpc/RPC.h"

#include <nlohmann/json.hpp>

#include <functional>

// A command waiting for the worker to send it once the connection is operational.
struct CommTask {
    enum Type { Send = 0 };
    using Callback = std::function<void(const nlohmann::json&)>;

    Type type = Send;
    RPC::Command command = RPC::NONE_COMMAND;
    nlohmann::json body;  // an object with "args" (and "evt" for SUBSCRIBE/UNSUBSCRIBE), or null
    Callback onSuccess;   // either may be empty
    Callback onError;
};
