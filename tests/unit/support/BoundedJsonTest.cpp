/*
 * Checks a JSON parser that stops at a nesting limit and answers with Parsed, TooDeep or Malformed
 * instead of throwing. Small builders make texts of an exact depth, so the cases can sit right at
 * the limit and one step past it. On anything but Parsed the output value has to be null, so a
 * caller who ignores the result finds no stale data. Two stored frames repeat the check at a far
 * greater depth.
 */
#include "support/BoundedJson.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using json = nlohmann::json;
using BoundedJson::Result;

namespace {

// arrays(2) is "[[]]". The innermost array is empty and counts as a level.
std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// objects(2) is {"a":{"a":1}}. The 1 in the middle is a scalar and adds no level.
std::string objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    text += "1";
    return text + std::string(depth, '}');
}

// A file that cannot be opened gives an empty string, so the caller has to check the size.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Levels are added up across kinds: one object around arrays(limit) makes limit + 1 and is
// refused, while one array around arrays(limit - 1) makes exactly the limit. Brackets inside a
// string count for nothing.
TEST(BoundedJson, RefusesNestingPastTheLimitAndParsesEverythingElse) {
    const std::size_t limit = BoundedJson::kMaxDepth;
    const struct {
        const char* name;
        std::string text;
        Result expected;
    } cases[] = {
        {"arrays at the limit", arrays(limit), Result::Parsed},
        {"arrays past the limit", arrays(limit + 1), Result::TooDeep},
        {"objects at the limit", objects(limit), Result::Parsed},
        {"objects past the limit", objects(limit + 1), Result::TooDeep},
        {"mixed past the limit", R"({"data":)" + arrays(limit) + "}", Result::TooDeep},
        // Depth is per path: many siblings at the limit are fine.
        {"siblings at the limit", "[" + arrays(limit - 1) + "," + arrays(limit - 1) + "," + objects(limit - 1) + "]",
         Result::Parsed},
        {"brackets in strings", R"({"s":")" + std::string(1000, '[') + R"("})", Result::Parsed},
        {"a scalar", "42", Result::Parsed},
        {"not json", "{ this is not json", Result::Malformed},
        {"unclosed", "[1,2", Result::Malformed},
        {"trailing text", "[] x", Result::Malformed},
        {"empty", "", Result::Malformed},
        // Refused as soon as the parser gets there, whatever follows.
        {"past the limit and never closed", std::string(limit + 1, '[') + "garbage", Result::TooDeep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with a value that is not null, so it shows if a failed parse leaves the output
        // untouched.
        json out = "previous";
        EXPECT_EQ(BoundedJson::parse(c.text, out), c.expected);
        if (c.expected == Result::Parsed)
            EXPECT_EQ(out, json::parse(c.text));
        else
            EXPECT_TRUE(out.is_null());
    }
    json out;
    // The third argument replaces the default limit: three levels against a limit of 2.
    EXPECT_EQ(BoundedJson::parse(arrays(3), out, 2), Result::TooDeep) << "the limit is the caller's";
}

// The frames that used to end the process on the stack of the thread that copied them.
TEST(BoundedJson, RegressionFramesOf100000Levels) {
    for (const char* file : {"host_message/deep_nesting.json", "rpc_frame/deep_nesting.json"}) {
        SCOPED_TRACE(file);
        const std::string text = readFile(testPaths::source("/fuzz/regressions/") + file);
        // 100000 levels take at least 200000 brackets. This also stops the case when the file is
        // missing or cut short, which could otherwise pass for a parser result.
        ASSERT_GT(text.size(), 200000u);
        json out;
        EXPECT_EQ(BoundedJson::parse(text, out), Result::TooDeep);
        EXPECT_TRUE(out.is_null());
    }
}

} // namespace
