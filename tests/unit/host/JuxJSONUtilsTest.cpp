/*
 * Checks two JSON lookups by name that treat a missing key, a value of the wrong type and a
 * container that is no object alike: as a miss, without throwing.
 */
#include "host/JuxJSONUtils.h"

#include <gtest/gtest.h>

using json = nlohmann::json;

TEST(JuxJSONUtils, GetStringByName) {
    const json object = {{"s", "text"}, {"n", 3}, {"o", json::object()}};
    EXPECT_EQ(JuxJSONUtils::GetStringByName(object, "s", "d"), "text");
    EXPECT_EQ(JuxJSONUtils::GetStringByName(object, "n", "d"), "d");
    EXPECT_EQ(JuxJSONUtils::GetStringByName(object, "missing", "d"), "d");
    EXPECT_EQ(JuxJSONUtils::GetStringByName(json::array({"s"}), "s", "d"), "d");
    // Without a default argument, a miss gives an empty string.
    EXPECT_EQ(JuxJSONUtils::GetStringByName(object, "n"), "");
}

TEST(JuxJSONUtils, GetObjectByNameLeavesOutputAloneOnMiss) {
    const json object = {{"o", {{"a", 1}}}, {"s", "x"}};
    // Starts with a recognisable value, so that a write during one of the three misses would show.
    json out = "untouched";
    EXPECT_FALSE(JuxJSONUtils::GetObjectByName(object, "s", out));
    EXPECT_FALSE(JuxJSONUtils::GetObjectByName(object, "missing", out));
    EXPECT_FALSE(JuxJSONUtils::GetObjectByName(json(nullptr), "o", out));
    EXPECT_EQ(out, "untouched");
    EXPECT_TRUE(JuxJSONUtils::GetObjectByName(object, "o", out));
    EXPECT_EQ(out, json({{"a", 1}}));
}
