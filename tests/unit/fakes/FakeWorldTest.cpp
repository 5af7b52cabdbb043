/*
 * Tests how a fake Discord world is read from JSON, checked, and written back, first in process
 * and then through the command-line program. Most cases start from a small fixture built in code
 * and change one part of it, while the default world comes from the source tree. The last test
 * runs the program on both kinds of file and expects the same error text and the same JSON as the
 * in-process calls give.
 */
#include "ChildProcess.h"
#include "FakeWorld.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <fstream>

using json = nlohmann::json;

namespace {

const std::string kDefaultWorld = testPaths::source("/tools/fakediscord/worlds/default.json");

// The parts refer to each other: user 77 wrote message 8001 and sits in voice channel 900, and
// selected_voice_channel puts user 42 there too. The refusal cases address channels by position,
// so the text channel must stay at index 0 and the voice channel at index 1. Each call returns a
// fresh copy that a test may edit.
json smallWorld() {
    return json::parse(R"({
      "user": {"id": "42", "username": "alice"},
      "users": [{"id": "77", "username": "bob"}],
      "guilds": [{"id": "500", "name": "Lab", "channels": [
        {"id": "899", "name": "general", "type": 0,
         "messages": [{"id": "8001", "author": "77", "content": "hi", "timestamp": "2026-01-01T10:00:00.000Z"}]},
        {"id": "900", "name": "Voice A", "type": 2, "voice_states": [{"user": "77"}]}]}],
      "selected_voice_channel": "900"
    })");
}

ChildProcess::Options command(std::vector<std::string> arguments) {
    ChildProcess::Options options;
    options.executable = KEYLOOM_FAKE_DISCORD_EXE;
    options.arguments = std::move(arguments);
    return options;
}

} // namespace

TEST(FakeWorld, TheDefaultWorldLoadsAndSurvivesARoundTrip) {
    std::string error;
    const auto world = FakeWorld::load(kDefaultWorld, error);
    ASSERT_TRUE(world) << error;
    EXPECT_EQ(world->guilds.size(), 3u);
    EXPECT_FALSE(world->selectedVoiceChannel.empty());
    // Discord's own sounds come first, with the placeholder server id.
    ASSERT_GE(world->sounds.size(), 6u);
    EXPECT_EQ(world->sounds[0].name, "quack");
    EXPECT_EQ(world->sounds[0].guildId, "DEFAULT");

    const json written = world->toJson();
    // The two written forms are compared, not the file's own text, so the file may leave out keys
    // that writing fills in.
    const auto again = FakeWorld::parse(written, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->toJson(), written);
}

TEST(FakeWorld, RefusesFixturesThatDoNotHoldTogether) {
    struct Case {
        const char* pointer;  // where the fixture is changed
        json value;
        const char* error;
    };
    const Case cases[] = {
        {"/guilds/0/channels/0/colour", "red", "guilds[0].channels[0].colour is not a known key"},
        {"/guilds/0/channels/0/type", "0", "guilds[0].channels[0].type must be an integer"},
        {"/guilds/0/channels/0/messages/0/author", "99", "message 8001 names unknown author 99"},
        {"/guilds/0/channels/1/voice_states/0/user", "42",
         "the logged-in user joins through selected_voice_channel, not voice_states"},
        {"/guilds/0/channels/1/id", "899", "channel id 899 is used twice"},
        {"/selected_voice_channel", "899", "selected_voice_channel 899 is no voice channel"},
        {"/users/0/status", "away", "users[0].status must be online, idle, dnd or offline"},
        {"/voice_settings", json::parse(R"({"mode":{"type":"ALWAYS"}})"),
         "voice_settings.mode.type must be PUSH_TO_TALK or VOICE_ACTIVITY"},
        {"/user", nullptr, "user must be an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        json fixture = smallWorld();
        // Indexing with a JSON pointer adds a last key that is missing, as for colour, and
        // overwrites one that exists, as for author. The fixture is rebuilt for each case, so one
        // change is tested at a time.
        fixture[json::json_pointer(c.pointer)] = c.value;
        std::string error;
        EXPECT_FALSE(FakeWorld::parse(fixture, error));
        EXPECT_EQ(error, c.error);
    }
    // The unchanged fixture has to parse, or the refusals above could stem from the fixture and
    // not from the change.
    std::string error;
    EXPECT_TRUE(FakeWorld::parse(smallWorld(), error)) << error;
}

TEST(FakeWorld, VoiceStatesShowTheUsersOwnFlagsFromTheVoiceSettings) {
    std::string error;
    json fixture = smallWorld();
    // mute is false on purpose: the self_mute expected below can then only come from deaf.
    fixture["voice_settings"] = {{"deaf", true}, {"mute", false}};
    fixture["local_settings"] = {{"77", {{"volume", 150}, {"mute", true}}}};
    const auto world = FakeWorld::parse(fixture, error);
    ASSERT_TRUE(world) << error;
    const json states = world->rpcVoiceStates(*world->channel("900"));
    // The fixture lists one voice state for the channel, and the logged-in user is added after it
    // because the channel is selected.
    ASSERT_EQ(states.size(), 2u);
    // The local settings for bob show in the outer mute and volume, while the mute inside
    // voice_state stays false.
    EXPECT_EQ(states[0], json::parse(R"({"nick":"bob","mute":true,"volume":150,"pan":{"left":1,"right":1},
        "voice_state":{"mute":false,"deaf":false,"self_mute":false,"self_deaf":false,"suppress":false},
        "user":{"id":"77","username":"bob","discriminator":"0","global_name":null,"avatar":null,
                "avatar_decoration_data":null,"bot":false,"flags":0,"premium_type":0}})"));
    // Deafened means no microphone either; the local volume applies to others only.
    EXPECT_EQ(states[1]["voice_state"], json::parse(R"({"mute":false,"deaf":false,"self_mute":true,"self_deaf":true,"suppress":false})"));
    EXPECT_EQ(states[1]["volume"], 100);
}

TEST(FakeDiscordCommand, LoadsTheWorldFileItIsGiven) {
    TemporaryDirectory folder;
    const std::string broken = folder.path() + "/broken.json";
    json fixture = smallWorld();
    fixture["guilds"][0]["channels"][0]["colour"] = "red";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child process opens it.
    std::ofstream(broken) << fixture.dump();

    ChildProcess refused(command({"--world", broken, "--check"}));
    ASSERT_EQ(refused.waitForExit(std::chrono::seconds(20)), 1);
    // A refused world gives exit code 1 and the same message as the parser, with the file path in
    // front.
    EXPECT_EQ(refused.standardError(), broken + ": guilds[0].channels[0].colour is not a known key\n");

    ChildProcess loaded(command({"--world", kDefaultWorld, "--check"}));
    ASSERT_EQ(loaded.waitForExit(std::chrono::seconds(20)), 0) << loaded.standardError();
    std::string error;
    const auto expected = FakeWorld::load(kDefaultWorld, error);
    ASSERT_TRUE(expected) << error;
    // With --check an accepted world is printed as JSON. Parsing the output first keeps the
    // comparison independent of spacing and key order.
    EXPECT_EQ(json::parse(loaded.standardOutput()), expected->toJson());
}
