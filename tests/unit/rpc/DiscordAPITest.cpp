/*
 * Feeds READY-shaped and malformed frames to the client-type lookup and checks both the returned
 * type and the exact log text: a recognised endpoint logs one line, while any other frame tried
 * here gives Unknown and logs nothing.
 */
#include "rpc/DiscordAPI.h"

#include "support/Log.h"

#include <gtest/gtest.h>

using json = nlohmann::json;

namespace {

TEST(DiscordAPI, ReadyMessageToClientType) {
    struct Case {
        json frame;
        ClientType expected;
        std::string log;
    };
    // Takes json rather than a string so that a case can put a number, 42, where the endpoint
    // belongs.
    const auto ready = [](json endpoint) {
        return json{{"cmd", "DISPATCH"},
                    {"data", {{"v", 1}, {"config", {{"api_endpoint", endpoint}, {"environment", "production"}}}}},
                    {"evt", "READY"},
                    {"nonce", nullptr}};
    };
    const std::vector<Case> cases = {
        {ready("//discord.com/api"), ClientType::Stable, "Discord: Info - Connected to Stable\n"},
        {ready("//ptb.discord.com/api"), ClientType::PTB, "Discord: Info - Connected to PTB\n"},
        {ready("//canary.discord.com/api"), ClientType::Canary, "Discord: Info - Connected to Canary\n"},
        {ready("//discordapp.com/api"), ClientType::Unknown, ""},
        {ready("https://discord.com/api"), ClientType::Unknown, ""},
        {ready("//Discord.com/api"), ClientType::Unknown, ""},
        {ready(42), ClientType::Unknown, ""},
        {json{{"data", {{"v", 1}}}}, ClientType::Unknown, ""},
        {json{{"data", {{"config", "//discord.com/api"}}}}, ClientType::Unknown, ""},
        {json::array(), ClientType::Unknown, ""},
    };
    std::string logged;
    Logger.registerLoggingFunction([&](std::string line) { logged += line; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame.dump());
        // Each case compares the whole log, so text left by the previous case would fail it.
        logged.clear();
        EXPECT_EQ(DiscordAPI::ReadyMessageToClientType(c.frame), c.expected);
        EXPECT_EQ(logged, c.log);
    }
    // The registered lambda refers to a local string, so it must be replaced before the test
    // returns; the EXPECT checks let a failing case still get here.
    Logger.registerLoggingFunction(&Log::defaultLogFunction);
}

} // namespace
