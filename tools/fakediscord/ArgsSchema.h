#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The Discord client checks command arguments with a strict validator that converts nothing:
// unknown keys, wrong JSON types, out-of-range numbers and empty strings are refused, and the
// validator's sentence becomes the error message. ArgsSchema describes one value the same way and
// produces sentences of the same form ("\"volume\" must be less than or equal to 200").
class ArgsSchema {
public:
    enum class Kind { Any, String, Number, Boolean, Object, Array };

    static ArgsSchema string() { return ArgsSchema(Kind::String); }
    static ArgsSchema number() { return ArgsSchema(Kind::Number); }
    static ArgsSchema boolean() { return ArgsSchema(Kind::Boolean); }
    static ArgsSchema object(std::vector<std::pair<std::string, ArgsSchema>> keys = {}) {
        ArgsSchema schema(Kind::Object);
        schema.keys = std::move(keys);
        return schema;
    }
    static ArgsSchema array(ArgsSchema items) {
        ArgsSchema schema(Kind::Array);
        schema.items = std::make_shared<ArgsSchema>(std::move(items));
        return schema;
    }

    ArgsSchema required() const { return with([](ArgsSchema& s) { s.mustBePresent = true; }); }
    ArgsSchema nullable() const { return with([](ArgsSchema& s) { s.allowNull = true; }); }
    ArgsSchema min(double value) const { return with([value](ArgsSchema& s) { s.lowest = value; }); }
    ArgsSchema max(double value) const { return with([value](ArgsSchema& s) { s.highest = value; }); }
    ArgsSchema integer() const { return with([](ArgsSchema& s) { s.wholeNumber = true; }); }
    ArgsSchema valid(std::vector<nlohmann::json> values) const {
        return with([&values](ArgsSchema& s) { s.allowed = std::move(values); });
    }

    // The first failure as the validator words it, or nothing when the value passes. `label` is
    // the name the sentence uses for the value itself ("value" at the top).
    std::optional<std::string> check(const nlohmann::json& value, const std::string& label = "value") const;
    // Whether an absent member must be reported.
    bool isRequired() const { return mustBePresent; }

private:
    explicit ArgsSchema(Kind k) : kind(k) {}
    template <typename F> ArgsSchema with(F change) const {
        ArgsSchema copy = *this;
        change(copy);
        return copy;
    }

    Kind kind;
    bool mustBePresent = false;
    bool allowNull = false;
    bool wholeNumber = false;
    std::optional<double> lowest;
    std::optional<double> highest;
    std::vector<nlohmann::json> allowed;
    std::vector<std::pair<std::string, ArgsSchema>> keys;
    std::shared_ptr<ArgsSchema> items;
};
