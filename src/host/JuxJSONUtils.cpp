/*
 * Reads one member of a JSON object only when its type matches; both functions test is_object()
 * first, so null, array or scalar input gives the fallback instead of an exception.
 */
#include "host/JuxJSONUtils.h"

bool JuxJSONUtils::GetObjectByName(const nlohmann::json& json, const std::string& name, nlohmann::json& out) {
    if (!json.is_object()) return false;
    const auto it = json.find(name);
    if (it == json.end() || !it->is_object()) return false;
    out = *it;
    return true;
}

std::string JuxJSONUtils::GetStringByName(const nlohmann::json& json, const std::string& name,
                                          const std::string& def) {
    if (!json.is_object()) return def;
    const auto it = json.find(name);
    if (it == json.end() || !it->is_string()) return def;
    return it->get<std::string>();
}
