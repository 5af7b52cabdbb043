#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

// Readers for the per-action settings the property inspectors write and for the host's payloads. A
// member that is missing or of another type reads as absent or empty; nothing here throws.
namespace ActionSettings {

inline const nlohmann::json* member(const nlohmann::json& settings, const char* key) {
    if (!settings.is_object()) return nullptr;
    const auto found = settings.find(key);
    return found == settings.end() ? nullptr : &*found;
}

inline bool has(const nlohmann::json& object, const char* key) { return member(object, key) != nullptr; }

// The text of a string member, else "".
inline std::string text(const nlohmann::json& settings, const char* key) {
    const nlohmann::json* value = member(settings, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A JSON number of any kind; a numeric text such as "5" is not a number.
inline std::optional<double> number(const nlohmann::json& settings, const char* key) {
    const nlohmann::json* value = member(settings, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// A JSON integer number only: 5, not 5.0.
inline std::optional<double> integer(const nlohmann::json& settings, const char* key) {
    const nlohmann::json* value = member(settings, key);
    if (!value || !value->is_number_integer()) return std::nullopt;
    return value->get<double>();
}

// A member of the compact JSON object stored as text under "user" ({"avatar","discriminator","id"});
// "" when the text is missing, not JSON, or the member is missing or not a string.
inline std::string userMember(const nlohmann::json& settings, const char* key) {
    const std::string stored = text(settings, "user");
    if (stored.empty()) return {};
    const nlohmann::json user = nlohmann::json::parse(stored, nullptr, false);
    if (user.is_discarded()) return {};
    return text(user, key);
}

// Follows the "fontFamily" of a "titleParameterDidChange" payload into a key's `fontFamily`
// ("sans-serif" for an empty one). True when the family changed and the face must be drawn again;
// a payload without one resets the family to "sans-serif" without a redraw.
inline bool followTitleFont(const nlohmann::json& payload, std::string& fontFamily) {
    const nlohmann::json* parameters = member(payload, "titleParameters");
    if (!parameters || !has(*parameters, "fontFamily")) {
        fontFamily = "sans-serif";
        return false;
    }
    std::string family = text(*parameters, "fontFamily");
    if (family.empty()) family = "sans-serif";
    if (family == fontFamily) return false;
    fontFamily = std::move(family);
    return true;
}

// A picture address from Discord is fetched only when it is a web address: anything else (a
// "file:" URL, say) would make the picture download read something other than a picture server.
inline bool webAddress(const std::string& url) {
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

} // namespace ActionSettings
