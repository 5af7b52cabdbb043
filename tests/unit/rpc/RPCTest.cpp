/*
 * Pins the mapping between wire strings and enum values, the fallbacks for input outside it, and
 * the JSON bodies built for subscriptions. The two name tables drive the round trip: a position
 * cast to the enum must print as the name and be parsed back from it. The subscription tests share
 * a fixture that captures log lines, so they can check what is reported as well as what is
 * returned.
 */
#include "rpc/RPC.h"

#include "support/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using json = nlohmann::json;

namespace {

// The order must follow the enum: index 0 is DISPATCH, index 3 is GET_GUILD and the last,
// PUSH_TO_TALK, is 23. A name added in the middle shifts the expected value of those after it.
const std::vector<std::string> kCommands = {
    "DISPATCH", "AUTHORIZE", "AUTHENTICATE", "GET_GUILD", "GET_GUILDS", "GET_CHANNEL", "GET_CHANNELS",
    "SUBSCRIBE", "UNSUBSCRIBE", "SET_USER_VOICE_SETTINGS", "SELECT_VOICE_CHANNEL", "GET_SELECTED_VOICE_CHANNEL",
    "SELECT_TEXT_CHANNEL", "GET_VOICE_SETTINGS", "SET_VOICE_SETTINGS", "SET_CERTIFIED_DEVICES", "SET_ACTIVITY",
    "SEND_ACTIVITY_JOIN_INVITE", "CLOSE_ACTIVITY_REQUEST", "GET_SOUNDBOARD_SOUNDS", "PLAY_SOUNDBOARD_SOUND",
    "TOGGLE_VIDEO", "TOGGLE_SCREENSHARE", "PUSH_TO_TALK"};

// Also in enum order. The internal events, such as AUTHENTICATED, are absent because they print as
// "NONE" and cannot make the round trip.
const std::vector<std::string> kEvents = {
    "READY", "ERROR", "GUILD_STATUS", "GUILD_CREATE", "CHANNEL_CREATE", "VOICE_CHANNEL_SELECT",
    "VOICE_STATE_CREATE", "VOICE_STATE_UPDATE", "VOICE_STATE_DELETE", "VOICE_SETTINGS_UPDATE",
    "VOICE_CONNECTION_STATUS", "SPEAKING_START", "SPEAKING_STOP", "MESSAGE_CREATE", "MESSAGE_UPDATE",
    "MESSAGE_DELETE", "NOTIFICATION_CREATE", "ACTIVITY_JOIN", "ACTIVITY_SPECTATE", "ACTIVITY_JOIN_REQUEST",
    "VIDEO_STATE_UPDATE", "SCREENSHARE_STATE_UPDATE"};

TEST(RPCVocabulary, WireStringsRoundTripInTableOrder) {
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        SCOPED_TRACE(kCommands[i]);
        EXPECT_EQ(RPC::toString(static_cast<RPC::Command>(i)), kCommands[i]);
        EXPECT_EQ(RPC::toCommand(kCommands[i]), static_cast<RPC::Command>(i));
    }
    for (std::size_t i = 0; i < kEvents.size(); ++i) {
        SCOPED_TRACE(kEvents[i]);
        EXPECT_EQ(RPC::toString(static_cast<RPC::Event>(i)), kEvents[i]);
        EXPECT_EQ(RPC::toEvent(kEvents[i]), static_cast<RPC::Event>(i));
    }
}

TEST(RPCVocabulary, Fallbacks) {
    EXPECT_EQ(RPC::toString(RPC::NONE_COMMAND), "NONE");
    // The command table ends at 23, so 24 is the first value past it.
    EXPECT_EQ(RPC::toString(static_cast<RPC::Command>(24)), "NONE");
    // Parsing falls back to DISPATCH, not NONE_COMMAND, so even "NONE" does not come back as
    // itself. Matching is case-sensitive, as "subscribe" shows.
    EXPECT_EQ(RPC::toCommand("NONE"), RPC::DISPATCH);
    EXPECT_EQ(RPC::toCommand("subscribe"), RPC::DISPATCH);
    EXPECT_EQ(RPC::toEvent("NONE"), RPC::ERROR);
    EXPECT_EQ(RPC::toEvent(""), RPC::ERROR);
    for (const auto internal : {RPC::AUTHENTICATED, RPC::DISCONNECTED, RPC::UNAUTHORIZED, RPC::NONE})
        EXPECT_EQ(RPC::toString(internal), "NONE");
    EXPECT_EQ(RPC::toString(static_cast<RPC::Error>(4001)), "Unknown error");
    EXPECT_EQ(RPC::toString(RPC::INVALID_TOKEN), "Invalid token");
    EXPECT_EQ(RPC::toString(static_cast<RPC::CloseReason>(1000)), "Invalid cliend ID");
    EXPECT_EQ(RPC::toString(RPC::CLOSE_TOKEN_REVOKED), "Token Revoked");
}

TEST(RPCVocabulary, ErrorCodes) {
    // Pairs of input and expected code. Known codes map to themselves and gaps fall back to 1000:
    // 5004 is kept, while 5005 just past it, 4001 between two known codes and -1 all give 1000.
    const std::vector<std::pair<int, int>> cases = {{1000, 1000}, {4000, 4000}, {4001, 1000}, {4002, 4002},
                                                    {4010, 4010}, {4011, 1000}, {4018, 1000}, {0, 1000},
                                                    {5000, 5000}, {5004, 5004}, {5005, 1000}, {-1, 1000}};
    for (const auto& [code, expected] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(RPC::toError(code), expected);
    }
}

TEST(RPCVocabulary, IncomingFrameFields) {
    // A missing or non-string "cmd" is told apart from an unfamiliar one: the first gives
    // NONE_COMMAND, the second DISPATCH.
    EXPECT_EQ(RPC::_command(json::array()), RPC::NONE_COMMAND);
    EXPECT_EQ(RPC::_command(json{{"cmd", 4}}), RPC::NONE_COMMAND);
    EXPECT_EQ(RPC::_command(json{{"cmd", "GET_GUILD"}}), RPC::GET_GUILD);
    EXPECT_EQ(RPC::_command(json{{"cmd", "NEW_THING"}}), RPC::DISPATCH);
    // Events follow the same split: null or absent gives NONE, an unfamiliar name gives ERROR.
    EXPECT_EQ(RPC::_event(json{{"evt", nullptr}}), RPC::NONE);
    EXPECT_EQ(RPC::_event(json::object()), RPC::NONE);
    EXPECT_EQ(RPC::_event(json{{"evt", "SPEAKING_START"}}), RPC::SPEAKING_START);
    EXPECT_EQ(RPC::_event(json{{"evt", "SOMETHING_NEW"}}), RPC::ERROR);
}

class SubscriptionPayload : public ::testing::Test {
protected:
    void SetUp() override {
        Logger.registerLoggingFunction([this](std::string line) { logged.push_back(std::move(line)); });
    }
    // The logging lambda holds the fixture's pointer, so it has to be replaced before the fixture
    // is destroyed.
    void TearDown() override { Logger.registerLoggingFunction(&Log::defaultLogFunction); }
    std::vector<std::string> logged;
};

TEST_F(SubscriptionPayload, BodiesAsSent) {
    struct Case {
        RPC::Event event;
        std::string extra;
        std::string expected;
    };
    // Channel events accept an empty id and still send it, and GUILD_CREATE drops its extra text.
    // READY and NONE have no "args" key at all, which differs from "args" being null. The json
    // type sorts keys, so "args" comes before "evt" and the text comparison is stable.
    const std::vector<Case> cases = {
        {RPC::VOICE_SETTINGS_UPDATE, "", R"({"args":null,"evt":"VOICE_SETTINGS_UPDATE"})"},
        {RPC::GUILD_CREATE, "ignored", R"({"args":null,"evt":"GUILD_CREATE"})"},
        {RPC::VOICE_STATE_CREATE, "", R"({"args":{"channel_id":""},"evt":"VOICE_STATE_CREATE"})"},
        {RPC::SPEAKING_START, "900", R"({"args":{"channel_id":"900"},"evt":"SPEAKING_START"})"},
        {RPC::MESSAGE_DELETE, "899", R"({"args":{"channel_id":"899"},"evt":"MESSAGE_DELETE"})"},
        {RPC::GUILD_STATUS, "500", R"({"args":{"guild_id":"500"},"evt":"GUILD_STATUS"})"},
        {RPC::READY, "x", R"({"evt":"READY"})"},
        {RPC::NONE, "", R"({"evt":"NONE"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(RPC::subscriptionPayload(c.event, c.extra).dump(), c.expected);
    }
    EXPECT_TRUE(logged.empty());
}

TEST_F(SubscriptionPayload, FailuresAreLogged) {
    // Unlike a channel event, GUILD_STATUS refuses an empty id and returns null.
    EXPECT_TRUE(RPC::subscriptionPayload(RPC::GUILD_STATUS, "").is_null());
    EXPECT_EQ(RPC::subscriptionPayload(RPC::AUTHENTICATED, "x").dump(), R"({"evt":"NONE"})");
    // Fatal on a mismatch, because the lines below index both entries.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "Discord: Error - subscriptionPayload missing extraInfo (GUILD_STATUS)\n");
    EXPECT_EQ(logged[1], "Discord: Warn - Payload for 'NONE' event not implemented\n");
}

} // namespace
