/*
 * Checks a JSON value against a tree of schemas and words the first failure as a sentence, giving
 * nothing when the value passes. check calls itself for array items and object members and
 * lengthens the label on the way down, so a sentence names the exact spot, such as "list[1].id".
 * The helpers above it build the sentences.
 */
#include "ArgsSchema.h"

#include <cmath>
#include <sstream>

using json = nlohmann::json;

namespace {

std::string quoted(const std::string& label) { return "\"" + label + "\""; }

// Numbers in the validator's sentences are written as JavaScript prints them: 200, 0.5.
std::string jsNumber(double value) {
    // Whole values lose their decimals: 200.0 becomes "200", while 0.5 goes through the stream.
    // The size limit keeps the cast within the range of long long.
    if (std::floor(value) == value && std::fabs(value) < 1e15) return std::to_string(static_cast<long long>(value));
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string listOf(const std::vector<json>& values) {
    std::string text;
    for (const auto& value : values) {
        if (!text.empty()) text += ", ";
        // Strings appear without quotes and other values as JSON, so "a" and 1 give [a, 1].
        text += value.is_string() ? value.get<std::string>() : value.dump();
    }
    return "[" + text + "]";
}

std::string typeWords(ArgsSchema::Kind kind) {
    switch (kind) {
    case ArgsSchema::Kind::String: return "a string";
    case ArgsSchema::Kind::Number: return "a number";
    case ArgsSchema::Kind::Boolean: return "a boolean";
    case ArgsSchema::Kind::Array: return "an array";
    case ArgsSchema::Kind::Object: return "of type object";
    case ArgsSchema::Kind::Any: break;
    }
    return "a value";
}

// The top label "value" is dropped from paths: "volume" under "value" is just "volume", but under
// "input" it is "input.volume".
std::string child(const std::string& parent, const std::string& key) {
    return parent == "value" ? key : parent + "." + key;
}

} // namespace

std::optional<std::string> ArgsSchema::check(const json& value, const std::string& label) const {
    // Null is settled here, before the type and the allowed list, so a nullable value passes even
    // when its list of allowed values has no null.
    if (value.is_null()) {
        if (allowNull || kind == Kind::Any) return std::nullopt;
        return quoted(label) + " must be " + typeWords(kind);
    }
    switch (kind) {
    case Kind::Any: break;
    case Kind::String:
        if (!value.is_string()) return quoted(label) + " must be " + typeWords(kind);
        // Comes before the allowed list, so an empty string is refused even if that list contains
        // it.
        if (value.get<std::string>().empty()) return quoted(label) + " is not allowed to be empty";
        break;
    case Kind::Number: {
        if (!value.is_number()) return quoted(label) + " must be " + typeWords(kind);
        const double number = value.get<double>();
        // The value counts, not how it was written: 3.0 passes as an integer, 2.5 does not.
        if (wholeNumber && std::floor(number) != number) return quoted(label) + " must be an integer";
        if (lowest && number < *lowest)
            return quoted(label) + " must be greater than or equal to " + jsNumber(*lowest);
        if (highest && number > *highest)
            return quoted(label) + " must be less than or equal to " + jsNumber(*highest);
        break;
    }
    case Kind::Boolean:
        if (!value.is_boolean()) return quoted(label) + " must be " + typeWords(kind);
        break;
    case Kind::Array:
        if (!value.is_array()) return quoted(label) + " must be " + typeWords(kind);
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto failure = items->check(value[i], label + "[" + std::to_string(i) + "]")) return failure;
        break;
    case Kind::Object:
        if (!value.is_object()) return quoted(label) + " must be " + typeWords(kind);
        // Declared keys are checked first, in the order of the schema, so a missing or bad member
        // is reported ahead of an unknown one. A member that is present but null is not missing;
        // its own schema judges it.
        for (const auto& [key, schema] : keys) {
            const auto found = value.find(key);
            if (found == value.end()) {
                if (schema.mustBePresent) return quoted(child(label, key)) + " is required";
                continue;
            }
            if (auto failure = schema.check(*found, child(label, key))) return failure;
        }
        for (const auto& [key, member] : value.items()) {
            (void)member;
            bool known = false;
            for (const auto& entry : keys) known = known || entry.first == key;
            if (!known) return quoted(child(label, key)) + " is not allowed";
        }
        break;
    }
    // Reached when the type and range checks have passed; an empty list means no restriction.
    if (!allowed.empty()) {
        for (const auto& candidate : allowed)
            if (candidate == value) return std::nullopt;
        return quoted(label) + " must be one of " + listOf(allowed);
    }
    return std::nullopt;
}
