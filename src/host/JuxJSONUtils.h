#pragma once

#include <nlohmann/json.hpp>

#include <string>

// Typed member reads with defaults, for picking apart the host's messages.
class JuxJSONUtils {
public:
    // True and `out` = a copy of the member when `json` is an object whose member `name` is an
    // object; otherwise false and `out` unchanged.
    static bool GetObjectByName(const nlohmann::json& json, const std::string& name, nlohmann::json& out);
    // The member's value when `json` is an object whose member `name` is a string; else `def`.
    static std::string GetStringByName(const nlohmann::json& json, const std::string& name,
                                       const std::string& def = "");
};
