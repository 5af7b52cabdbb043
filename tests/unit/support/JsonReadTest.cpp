/*
 * Checks helpers that read JSON members without throwing: a missing or mistyped member gives an
 * empty value, and into() reports whether it stored anything. One frame with a member of each type
 * is read by every reader.
 */
#include "support/JsonRead.h"

#include <gtest/gtest.h>

using json = nlohmann::json;

namespace {

TEST(JsonRead, MissingOrMistypedMembersReadAsEmpty) {
    const json frame = json::parse(R"({"s":"text","b":true,"i":42,"u":18446744073709551615,"d":2.5,"n":null,
                                        "o":{"inner":"x"},"a":[1]})");
    // Each row lists what the four readers return for one key, so a value shows up only under its
    // matching type. An integer can also be read as a number, but 2.5 is not cut down to 2. "u" is
    // 2^64 - 1, above the int64 maximum of 2^63 - 1, and gives 0 as an integer instead of wrapping
    // to -1.
    const struct {
        const char* key;
        std::string text;
        bool flag;
        std::int64_t whole;
        double number;
    } cases[] = {
        {"s", "text", false, 0, 0},
        {"b", "", true, 0, 0},
        {"i", "", false, 42, 42},
        {"u", "", false, 0, 18446744073709551615.0},  // beyond int64: no integer
        {"d", "", false, 0, 2.5},                      // not an integer
        {"n", "", false, 0, 0},
        {"o", "", false, 0, 0},
        {"a", "", false, 0, 0},
        {"missing", "", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(JsonRead::string(frame, c.key), c.text);
        EXPECT_EQ(JsonRead::boolean(frame, c.key), c.flag);
        EXPECT_EQ(JsonRead::integer(frame, c.key), c.whole);
        EXPECT_EQ(JsonRead::number(frame, c.key), c.number);
    }
    // Nothing is read from what is not an object, and nothing throws.
    for (const json& notObject : {json(nullptr), json("s"), json::array({1}), json(3)}) {
        // For a missing member, member() gives a null value and find() a null pointer.
        EXPECT_TRUE(JsonRead::member(notObject, "s").is_null());
        EXPECT_EQ(JsonRead::find(notObject, "s"), nullptr);
    }
    // Because member() gives something readable even when nothing is there, reads can be nested
    // without checks in between.
    EXPECT_EQ(JsonRead::string(JsonRead::member(frame, "o"), "inner"), "x");
}

TEST(JsonRead, IntoLeavesTheFieldAloneForAnotherType) {
    std::string text = "kept";
    bool flag = true;
    float level = 7;
    EXPECT_FALSE(JsonRead::into(json(3), text));
    EXPECT_FALSE(JsonRead::into(json("yes"), flag));
    // A boolean is not taken as the number 1.
    EXPECT_FALSE(JsonRead::into(json(true), level));
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(flag);
    EXPECT_EQ(level, 7.0f);
    EXPECT_TRUE(JsonRead::into(json(0.5), level));
    EXPECT_EQ(level, 0.5f);
}

} // namespace
