/*
 * Tests how the host's start arguments are turned into a port, an identifier, an event name and an
 * info text, and how a language is read from that info text. The parser answers with an optional
 * value, so a refused line is an empty result, whereas the language lookup falls back to English.
 */
#include "host/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Puts a program name in front, as argv[0] would be, so four pairs make nine entries. The vector
// is taken by value, which leaves the caller's table unchanged.
std::optional<CommandLine> parse(std::vector<const char*> args) {
    args.insert(args.begin(), "KeyloomDiscord");
    return CommandLine::Parse(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, AcceptsTheFourPairsInAnyOrder) {
    const auto line = parse({"-info", "{}", "-registerEvent", "reg", "-pluginUUID", "U1", "-port", "28196"});
    ASSERT_TRUE(line);
    EXPECT_EQ(line->port, 28196);
    EXPECT_EQ(line->pluginUUID, "U1");
    EXPECT_EQ(line->registerEvent, "reg");
    EXPECT_EQ(line->info, "{}");
}

TEST(CommandLine, RejectedLines) {
    // The first two rows fail on the number of entries. The others have the right nine and fail on
    // content: a port of 0 or one that is no number, an empty value, or an option name that is not
    // matched exactly.
    const std::vector<std::vector<const char*>> rejected = {
        {"-port", "7", "-pluginUUID", "u", "-registerEvent", "r", "-info"},                   // 8 entries
        {"-port", "7", "-pluginUUID", "u", "-registerEvent", "r", "-info", "{}", "extra"},    // 10 entries
        {"-port", "0", "-pluginUUID", "u", "-registerEvent", "r", "-info", "{}"},
        {"-port", "abc", "-pluginUUID", "u", "-registerEvent", "r", "-info", "{}"},
        {"-port", "7", "-pluginUUID", "", "-registerEvent", "r", "-info", "{}"},
        {"-port", "7", "-pluginUUID", "u", "-registerEvent", "", "-info", "{}"},
        {"-port", "7", "-pluginUUID", "u", "-registerEvent", "r", "-info", ""},
        {"-Port", "7", "-pluginUUID", "u", "-registerEvent", "r", "-info", "{}"},  // case-sensitive
        {"-port", "7", "-pluginUUID", "u", "-unknown", "r", "-info", "{}"},
        // a repeated option takes the slot of one that is then missing
        {"-pluginUUID", "one", "-pluginUUID", "two", "-registerEvent", "r", "-port", "7"},
    };
    for (std::size_t i = 0; i < rejected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(parse(rejected[i]));
    }
}

TEST(CommandLine, LanguageFromInfo) {
    // The fallback applies at every level: text that is not JSON, a root that is an array, an
    // application that is a string, and a language that is a number. An accepted tag comes back
    // exactly as written, so zh_CN keeps its underscore.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"application":{"language":"de"}})", "de"},
        {R"({"application":{"language":"ja","version":"6"}})", "ja"},
        {"{}", "en"},
        {"not json", "en"},
        {R"({"application":{"language":7}})", "en"},
        {R"({"application":"de"})", "en"},
        {R"({"application":{}})", "en"},
        {R"(["application"])", "en"},
        // Only a language tag names a language file; anything else is English.
        {R"({"application":{"language":"pt-BR"}})", "pt-BR"},
        {R"({"application":{"language":"zh-Hans"}})", "zh-Hans"},
        {R"({"application":{"language":"zh_CN"}})", "zh_CN"},
        {R"({"application":{"language":"../../etc/de"}})", "en"},
        {R"({"application":{"language":"/tmp/x"}})", "en"},
        {R"({"application":{"language":"de.json"}})", "en"},
        {R"({"application":{"language":""}})", "en"},
    };
    for (const auto& [info, language] : cases) {
        SCOPED_TRACE(info);
        EXPECT_EQ(CommandLine::LanguageFromInfo(info), language);
    }
}

} // namespace
