#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// Typed reads of values that come off the wire (Discord's frames and answers, the host's
// messages, the web API's bodies). A member that is missing, or a value of another type, reads as
// the empty string, false, 0 or null; nothing here throws, and nothing is copied that the caller
// does not ask for.
namespace JsonRead {

// The member `key` of `object`, or null when `object` is no object or lacks it.
inline const nlohmann::json* find(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The member itself, or a shared null.
inline const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    static const nlohmann::json null;
    const nlohmann::json* found = find(object, key);
    return found ? *found : null;
}

inline bool has(const nlohmann::json& object, const char* key) { return find(object, key) != nullptr; }

inline std::string string(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}
inline bool boolean(const nlohmann::json& value) { return value.is_boolean() && value.get<bool>(); }
// Integers only: 2.5 and "2" read as 0. Values beyond the range of int64 read as 0 as well.
inline std::int64_t integer(const nlohmann::json& value) {
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX) ? 0 : value.get<std::int64_t>();
    return value.is_number_integer() ? value.get<std::int64_t>() : 0;
}
inline double number(const nlohmann::json& value) { return value.is_number() ? value.get<double>() : 0.0; }

inline std::string string(const nlohmann::json& object, const char* key) { return string(member(object, key)); }
inline bool boolean(const nlohmann::json& object, const char* key) { return boolean(member(object, key)); }
inline std::int64_t integer(const nlohmann::json& object, const char* key) { return integer(member(object, key)); }
inline double number(const nlohmann::json& object, const char* key) { return number(member(object, key)); }

// A number that may be absent: settings whose absence keeps a default. `optionalNumber` takes any
// JSON number, `optionalInteger` an integer only (5, not 5.0); a numeric text such as "5" is absent.
inline std::optional<double> optionalNumber(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = find(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}
inline std::optional<double> optionalInteger(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = find(object, key);
    if (!value || !value->is_number_integer()) return std::nullopt;
    return value->get<double>();
}

// Reads into `out` only when the value has the field's type; false (and `out` untouched)
// otherwise. For values whose absence keeps a default.
inline bool into(const nlohmann::json& value, std::string& out) {
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}
inline bool into(const nlohmann::json& value, bool& out) {
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
}
inline bool into(const nlohmann::json& value, double& out) {
    if (!value.is_number()) return false;
    out = value.get<double>();
    return true;
}
inline bool into(const nlohmann::json& value, float& out) {
    if (!value.is_number()) return false;
    out = value.get<float>();
    return true;
}

} // namespace JsonRead
