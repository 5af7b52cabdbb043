#pragma once

#include "support/JsonRead.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

// Readers for what only the actions' settings hold, on top of the wire readers of JsonRead (which
// read the settings' plain members). Nothing here throws.
namespace ActionSettings {

// A member of the compact JSON object stored as text under "user" ({"avatar","discriminator","id"});
// "" when the text is missing, not JSON, or the member is missing or not a string.
inline std::string userMember(const nlohmann::json& settings, const char* key) {
    const std::string stored = JsonRead::string(settings, "user");
    if (stored.empty()) return {};
    const nlohmann::json user = nlohmann::json::parse(stored, nullptr, false);
    if (user.is_discarded()) return {};
    return JsonRead::string(user, key);
}

// Follows the "fontFamily" of a "titleParameterDidChange" payload into a key's `fontFamily`
// ("sans-serif" for an empty one). True when the family changed and the face must be drawn again;
// a payload without one resets the family to "sans-serif" without a redraw.
inline bool followTitleFont(const nlohmann::json& payload, std::string& fontFamily) {
    const nlohmann::json* parameters = JsonRead::find(payload, "titleParameters");
    if (!parameters || !JsonRead::has(*parameters, "fontFamily")) {
        fontFamily = "sans-serif";
        return false;
    }
    std::string family = JsonRead::string(*parameters, "fontFamily");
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
