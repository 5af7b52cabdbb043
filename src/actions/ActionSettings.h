#pragma once

#include <nlohmann/json.hpp>

#include <string>

// Reading a key's settings and the host's payloads: a member that is missing, or of another type,
// reads as empty.
namespace ActionSettings {

inline bool has(const nlohmann::json& object, const char* key) { return object.is_object() && object.contains(key); }

inline std::string text(const nlohmann::json& object, const char* key) {
    if (!has(object, key)) return {};
    const nlohmann::json& value = object[key];
    return value.is_string() ? value.get<std::string>() : std::string();
}

// The "fontFamily" of a "titleParameterDidChange" payload: absent when the payload has none, and
// "sans-serif" for an empty one.
inline bool titleFontFamily(const nlohmann::json& payload, std::string& family) {
    if (!has(payload, "titleParameters") || !has(payload["titleParameters"], "fontFamily")) return false;
    family = text(payload["titleParameters"], "fontFamily");
    if (family.empty()) family = "sans-serif";
    return true;
}

// A picture address from Discord is fetched only when it is a web address: anything else (a
// "file:" URL, say) would make the picture download read something other than a picture server.
inline bool webAddress(const std::string& url) {
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

} // namespace ActionSettings
