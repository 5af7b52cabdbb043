#include "rpc/WebsocketClient.h"

#include "auth/Secrets.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace {

TEST(WebsocketClientRepair, LoneSurrogatesOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        // A lone high surrogate becomes the digit zero.
        {R"({"n":"a\ud83d"})", R"({"n":"a\u0030"})"},
        {R"({"n":"a\uD83Dz"})", R"({"n":"a\u0030z"})"},
        // A lone low surrogate too.
        {R"({"n":"\udc00"})", R"({"n":"\u0030"})"},
        // Below the surrogate range: untouched.
        {R"({"n":"\ud7ff\ud83d"})", R"({"n":"\ud7ff\u0030"})"},
        // A valid pair stays, even when a lone escape elsewhere made the frame fail.
        {R"({"a":"\ud83d\ude00","b":"\ud83d"})", R"({"a":"\ud83d\ude00","b":"\u0030"})"},
        // An escaped backslash followed by text that looks like an escape is plain text.
        {R"({"n":"\\ud83d","m":"\ud83d"})", R"({"n":"\\ud83d","m":"\u0030"})"},
        // Too short to hold an escape.
        {R"(\ud83)", R"(\ud83)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(WebsocketClient::repairSurrogates(c.in), c.out);
    }
}

TEST(WebsocketClientRepair, RepairedFrameParsesKeepingValidCharacters) {
    const std::string broken = R"({"a":"\ud83d\ude00","b":"x\ud83dy"})";
    EXPECT_TRUE(json::parse(broken, nullptr, false).is_discarded());
    const json repaired = json::parse(WebsocketClient::repairSurrogates(broken));
    EXPECT_EQ(repaired["a"], "\xF0\x9F\x98\x80");
    EXPECT_EQ(repaired["b"], "x0y");
}

TEST(WebsocketClientUri, QueryInDiscordsOrder) {
    EXPECT_EQ(WebsocketClient::uriForPort(6463),
              "ws://127.0.0.1:6463/?v=1&client_id=" + Secrets::discordClientID() + "&encoding=json");
    EXPECT_STREQ(WebsocketClient::kOrigin, "http://127.0.0.1");
}

TEST(WebsocketClientPorts, DiscordsTenPortsUnlessToldOtherwise) {
    WebsocketClient discord([](WSTask) {});
    EXPECT_EQ(discord.nextPort(), 6463);
    EXPECT_EQ(WebsocketClient::kLastPort, 6472);
    WebsocketClient other([](WSTask) {}, 20000, 20001);
    EXPECT_EQ(other.nextPort(), 20000);
    EXPECT_TRUE(other.hasNextPort());
}

} // namespace
