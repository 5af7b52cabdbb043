#pragma once

// Helpers shared by the sources of ScriptedDiscord; not part of its interface.

#include "ArgsSchema.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace scripted {

inline long long wallMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The argument rules of each command, as strict as Discord's validator.
const ArgsSchema& commandSchema(const std::string& command);

// Commands without arguments are sent without "args"; Discord reads that as {}.
inline nlohmann::json argsOrEmpty(const nlohmann::json& args) { return args.is_null() ? nlohmann::json::object() : args; }

inline bool isVoiceStateEvent(const std::string& event) { return event.rfind("VOICE_STATE_", 0) == 0; }

} // namespace scripted
