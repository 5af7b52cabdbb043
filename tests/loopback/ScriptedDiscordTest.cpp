/*
 * Pins down how the scripted Discord client answers commands and sends events, so that tests of
 * other code can rely on it. Most tests connect an RpcTestClient, subscribe, note a position with
 * settled, then act through a command or directly on scripted, and compare the events recorded
 * after that position. Answers and events share one numbered sequence per client, which makes it
 * possible to check their order. Subscribing can itself send snapshots, so the position has to be
 * taken after the subscriptions; otherwise those count as results of the action.
 */
#include "support/WorldFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Keeps the order of arrival, since the tests compare sequences and not sets. Each event needs a
// string in "evt"; the conversion throws on null.
std::vector<std::string> eventNames(const std::vector<json>& events) {
    std::vector<std::string> names;
    for (const auto& event : events) names.push_back(event["evt"]);
    return names;
}

} // namespace

// The starting world as the tests below use it: the user is alice (42), in voice channel 900 of
// server 500 with the self-muted bob (77). Carol (78) sits in 901, which is full. 899 is a text
// channel, 902 cannot be joined, 903 is hidden, 911 is a voice channel of server 501, and 950
// holds direct messages. Changing any of these breaks expected values in several tests.
class ScriptedDiscordTest : public WorldFixture {};

TEST_F(ScriptedDiscordTest, AnswersHaveTheShapesOfTheRealClient) {
    auto client = connect();
    const std::string cdn = web.cdnBase();
    const json bob = json::parse(R"({"nick":"Bobby","mute":false,"volume":150,"pan":{"left":1,"right":1},
        "voice_state":{"mute":false,"deaf":false,"self_mute":true,"self_deaf":false,"suppress":false},
        "user":{"id":"77","username":"bob","discriminator":"0","global_name":"Bob","avatar":"b0b",
                "avatar_decoration_data":null,"bot":false,"flags":0,"premium_type":0}})");
    const json alice = json::parse(R"({"nick":"alice","mute":false,"volume":100,"pan":{"left":1,"right":1},
        "voice_state":{"mute":false,"deaf":false,"self_mute":false,"self_deaf":false,"suppress":false},
        "user":{"id":"42","username":"alice","discriminator":"0","global_name":null,"avatar":"a11ce",
                "avatar_decoration_data":null,"bot":false,"flags":0,"premium_type":0}})");
    json voiceA = json::parse(R"({"id":"900","name":"Voice A","type":2,"topic":null,"bitrate":64000,"user_limit":0,
        "guild_id":"500","position":1,"messages":[]})");
    // The list elements are objects and not name and value pairs, so this builds an array. Bob
    // comes before alice, and the comparison depends on that order.
    voiceA["voice_states"] = {bob, alice};
    const json settings = json::parse(R"({
        "input":{"available_devices":[{"id":"default","name":"Default"},{"id":"mic2","name":"USB Mic"}],
                 "device_id":"default","volume":80},
        "output":{"available_devices":[{"id":"default","name":"Default"}],"device_id":"default","volume":100},
        "mode":{"type":"VOICE_ACTIVITY","auto_threshold":true,"threshold":-60,"shortcut":[],"delay":20},
        "automatic_gain_control":true,"echo_cancellation":true,"noise_suppression":true,"qos":false,
        "silence_warning":true,"deaf":false,"mute":false})");
    struct Case {
        const char* cmd;
        json args;
        json data;
    };
    // The rows run on one connection and in this order. SET_USER_VOICE_SETTINGS lowers bob's
    // volume from 150 to 120, so it has to come after the rows that expect voiceA with the old
    // value. The sound played in the last row is looked up again at the end of the test.
    const Case cases[] = {
        {"GET_GUILDS", nullptr,
         {{"guilds",
           {{{"id", "500"}, {"name", "Lab"}, {"icon_url", cdn + "/icons/500/abc.webp?size=128"}},
            {{"id", "501"}, {"name", "NoIcon"}, {"icon_url", nullptr}}}}}},
        {"GET_GUILD", {{"guild_id", "500"}},
         {{"id", "500"},
          {"name", "Lab"},
          {"icon_url", cdn + "/icons/500/abc.webp?size=128"},
          {"members", json::array()},
          {"vanity_url_code", nullptr}}},
        // The hidden channel 903 is left out; categories and every other type stay.
        {"GET_CHANNELS", {{"guild_id", "500"}}, json::parse(R"({"channels":[
            {"id":"899","name":"general","type":0},{"id":"900","name":"Voice A","type":2},
            {"id":"901","name":"Voice B","type":2},{"id":"902","name":"Locked","type":2},
            {"id":"904","name":"Quiet","type":2},{"id":"905","name":"Stage","type":13}]})")},
        {"GET_CHANNEL", {{"channel_id", "900"}}, voiceA},
        {"GET_SELECTED_VOICE_CHANNEL", nullptr, voiceA},
        {"GET_CHANNEL", {{"channel_id", "899"}}, json::parse(R"({"id":"899","name":"general","type":0,
            "topic":"hello","guild_id":"500","position":0,"voice_states":[],"messages":[{"id":"8001",
            "blocked":false,"bot":false,"content":"hi","content_parsed":[{"type":"text","content":"hi"}],
            "nick":"Bobby","author_color":"#ffffff","edited_timestamp":null,"timestamp":"2026-01-01T10:00:00.000Z",
            "tts":false,"mentions":[],"mention_everyone":false,"mention_roles":[],"embeds":[],"attachments":[],
            "author":{"id":"77","username":"bob","discriminator":"0","global_name":"Bob","avatar":"b0b","bot":false},
            "pinned":false,"type":0}]})")},
        {"GET_VOICE_SETTINGS", nullptr, settings},
        {"SET_USER_VOICE_SETTINGS", {{"user_id", "77"}, {"volume", 120}, {"pan", {{"left", 0.5}, {"right", 1}}}},
         json::parse(R"({"user_id":"77","pan":{"left":0.5,"right":1},"volume":120,"mute":false})")},
        {"SELECT_TEXT_CHANNEL", {{"channel_id", nullptr}}, nullptr},
        {"PUSH_TO_TALK", {{"active", true}}, nullptr},
        {"PLAY_SOUNDBOARD_SOUND", {{"guild_id", "DEFAULT"}, {"sound_id", "1"}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump());
        const json answer = client->request(c.cmd, c.args);
        ASSERT_FALSE(answer.is_null()) << "no answer";
        // Exactly cmd, evt, data and the nonce; a success still carries evt, as null. An extra
        // member would fail here even when the data is right.
        EXPECT_EQ(answer.size(), 4u) << answer.dump();
        EXPECT_EQ(answer["cmd"], c.cmd);
        EXPECT_EQ(answer["evt"], nullptr);
        EXPECT_EQ(answer["data"], c.data);
    }

    // The soundboard answer is a bare array: Discord's own sounds, then the servers'.
    const json sounds = client->request("GET_SOUNDBOARD_SOUNDS")["data"];
    ASSERT_TRUE(sounds.is_array());
    ASSERT_EQ(sounds.size(), 8u);
    EXPECT_EQ(sounds[0], json::parse(R"({"name":"quack","volume":1,"available":true,"sound_id":"1",
        "guild_id":"DEFAULT","emoji_id":null,"emoji_name":"\ud83e\udd86","user_id":"0"})"));
    EXPECT_EQ(sounds[6], json::parse(R"({"name":"airhorn2","volume":0.8,"available":true,"sound_id":"7001",
        "guild_id":"500","emoji_id":null,"emoji_name":"\ud83d\udcef","user_id":"42"})"));
    // The request named no channel; the sound is recorded for 900, the voice channel the user is
    // in. Exactly one entry is expected.
    EXPECT_EQ(scripted->playedSounds(), (std::vector<json>{{{"sound_id", "1"}, {"guild_id", "DEFAULT"}, {"channel_id", "900"}}}));
}

// Each row must fail with its exact code and text. Afterwards the events, the selected channel,
// the settings and bob's volume are checked once for the whole table, so a refused command that
// still did part of its work is caught there.
TEST_F(ScriptedDiscordTest, RefusalsCarryDiscordsCodesAndTextsAndChangeNothing) {
    auto client = connect();
    client->request("SUBSCRIBE", nullptr, "VOICE_SETTINGS_UPDATE");
    client->request("SUBSCRIBE", {{"channel_id", "900"}}, "VOICE_STATE_UPDATE");
    // Both subscriptions send a snapshot of their own. Taking the position here keeps those out of
    // the check for events caused by refusals.
    const std::size_t from = settled(*client);
    struct Case {
        const char* cmd;
        json args;
        int code;
        const char* message;
    };
    // Most SELECT_VOICE_CHANNEL rows pass force, because without it the user's present channel is
    // what refuses the move, with 5003, and the later checks on type, space and permission are not
    // reached.
    const Case cases[] = {
        {"GET_GUILD", {{"guild_id", "999"}}, 4003, "Invalid guild id: 999"},
        {"GET_GUILD", {{"guild_id", "500"}, {"extra", 1}}, 4000, "\"extra\" is not allowed"},
        {"GET_GUILDS", {{"x", 1}}, 4000, "\"x\" is not allowed"},
        {"GET_CHANNELS", {{"guild_id", "999"}}, 4003, "Invalid guild id: 999"},
        {"GET_CHANNEL", {{"channel_id", "903"}}, 4005, "Invalid channel id: 903"},
        {"GET_CHANNEL", json::object(), 4000, "\"channel_id\" is required"},
        {"SELECT_VOICE_CHANNEL", {{"channel_id", "911"}}, 5003, "User is already joined to a voice channel."},
        {"SELECT_VOICE_CHANNEL", {{"channel_id", "899"}, {"force", true}}, 4005, "Channel is not a voice channel"},
        {"SELECT_VOICE_CHANNEL", {{"channel_id", "901"}, {"force", true}}, 4005, "Channel is full"},
        {"SELECT_VOICE_CHANNEL", {{"channel_id", "902"}, {"force", true}}, 4006,
         "Connect permission required to join channel"},
        {"SELECT_VOICE_CHANNEL", {{"channel_id", "999"}, {"force", true}}, 4005, "Invalid channel id: 999"},
        {"SELECT_VOICE_CHANNEL", {{"channel_id", ""}, {"force", true}}, 4000,
         "\"channel_id\" is not allowed to be empty"},
        {"SELECT_TEXT_CHANNEL", {{"channel_id", "900"}}, 4005, "Channel is not a text channel"},
        {"SELECT_TEXT_CHANNEL", {{"channel_id", "903"}}, 4005, "No permission to see channel"},
        {"SET_VOICE_SETTINGS", {{"input", {{"volume", 101}}}}, 4000, "\"input.volume\" must be less than or equal to 100"},
        {"SET_VOICE_SETTINGS", {{"output", {{"volume", "loud"}}}}, 4000, "\"output.volume\" must be a number"},
        {"SET_VOICE_SETTINGS", {{"input", {{"device_id", "mic9"}}}}, 4000,
         "\"input.device_id\" must be one of [default, mic2]"},
        {"SET_VOICE_SETTINGS", {{"input", {{"available_devices", json::array()}}}}, 4000,
         "\"input.available_devices\" is not allowed"},
        {"SET_VOICE_SETTINGS", {{"mute", true}, {"mode", {{"type", "ALWAYS"}}}}, 4000,
         "\"mode.type\" must be one of [PUSH_TO_TALK, VOICE_ACTIVITY]"},
        {"SET_USER_VOICE_SETTINGS", {{"user_id", "42"}, {"volume", 50}}, 4010, "Invalid user id: 42"},
        {"SET_USER_VOICE_SETTINGS", {{"user_id", "13"}}, 4010, "Invalid user id: 13"},
        {"SET_USER_VOICE_SETTINGS", {{"user_id", "77"}, {"volume", 201}}, 4000,
         "\"volume\" must be less than or equal to 200"},
        {"SET_USER_VOICE_SETTINGS", {{"user_id", "77"}, {"pan", {{"left", 1}}}}, 4000, "\"pan.right\" is required"},
        {"PUSH_TO_TALK", json::object(), 4000, "\"active\" is required"},
        {"PLAY_SOUNDBOARD_SOUND", {{"guild_id", "500"}, {"sound_id", "1"}}, 4018, "Invalid Sound."},
        // Another server's sound needs Nitro, which this user lacks.
        {"PLAY_SOUNDBOARD_SOUND", {{"guild_id", "501"}, {"sound_id", "7002"}}, 4018, "Invalid Sound."},
        {"NOT_A_COMMAND", json::object(), 4002, "Invalid command: NOT_A_COMMAND"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump());
        const json answer = client->request(c.cmd, c.args);
        EXPECT_EQ(answer["cmd"], c.cmd);
        EXPECT_EQ(answer["evt"], "ERROR");
        EXPECT_EQ(answer["data"], json({{"code", c.code}, {"message", c.message}}));
    }
    // Sent as raw text because the message must lack a nonce. The answer has a null nonce too,
    // which tells it apart from the refusals before it.
    client->sendText(R"({"cmd":"GET_GUILDS","args":{}})");
    const auto noNonce = client->waitFor({{"evt", "ERROR"}, {"nonce", nullptr}}, 5s);
    ASSERT_TRUE(noNonce);
    EXPECT_EQ((*noNonce)["data"], json({{"code", 4000}, {"message", "Payload requires a nonce"}}));

    EXPECT_EQ(client->events(from, settled(*client)), std::vector<json>()) << "a refusal sent an event";
    EXPECT_EQ(client->request("GET_SELECTED_VOICE_CHANNEL")["data"]["id"], "900");
    // One refused row combined a valid mute with an invalid mode. The mute must not have been
    // applied, so the arguments are checked as a whole before anything changes.
    EXPECT_EQ(client->request("GET_VOICE_SETTINGS")["data"]["mute"], false);
    EXPECT_EQ(scripted->world().localSettings.at("77").volume, 150);
}

// The order of checks shows in the row that sends "not a boolean" without the write scope: it gets
// 4006 for the scope and not 4000 for the argument. Code 0 marks a row that has to be accepted.
TEST_F(ScriptedDiscordTest, ScopesAreCheckedBeforeArgumentsForCommandsAndEvents) {
    struct Case {
        std::vector<std::string> scopes;
        const char* cmd;
        json args;
        const char* evt;
        int code;  // 0: accepted
        const char* message;
    };
    const std::vector<std::string> readOnly = {"identify", "rpc.voice.read"};
    const std::vector<std::string> writeOnly = {"identify", "rpc.voice.write"};
    const std::vector<std::string> noMessages = {"identify", "rpc", "rpc.voice.read", "rpc.voice.write"};
    const char* scope = "Not authenticated or invalid scope";
    const Case cases[] = {
        {readOnly, "GET_VOICE_SETTINGS", nullptr, "", 0, ""},
        {readOnly, "GET_GUILDS", nullptr, "", 4006, scope},
        {readOnly, "SET_VOICE_SETTINGS", {{"mute", "not a boolean"}}, "", 4006, scope},
        {readOnly, "SUBSCRIBE", nullptr, "VOICE_SETTINGS_UPDATE", 0, ""},
        {readOnly, "SUBSCRIBE", nullptr, "GUILD_CREATE", 4006, scope},
        {readOnly, "SUBSCRIBE", {{"channel_id", "900"}}, "SPEAKING_START", 0, ""},
        {writeOnly, "SET_VOICE_SETTINGS", {{"mute", false}}, "", 0, ""},
        // Push-to-talk and the soundboard need rpc as well as rpc.voice.write.
        {writeOnly, "PUSH_TO_TALK", {{"active", true}}, "", 4006, scope},
        {writeOnly, "PLAY_SOUNDBOARD_SOUND", {{"guild_id", "DEFAULT"}, {"sound_id", "1"}}, "", 4006, scope},
        {noMessages, "SUBSCRIBE", nullptr, "NOTIFICATION_CREATE", 4006, scope},
        {noMessages, "SUBSCRIBE", {{"channel_id", "899"}}, "MESSAGE_CREATE", 4005, "Invalid channel id: 899"},
        {noMessages, "GET_CHANNEL", {{"channel_id", "950"}}, "", 0, ""},
    };
    // One connection per set of scopes, opened when a row first needs it and reused by later rows
    // with the same set.
    std::map<std::vector<std::string>, std::unique_ptr<RpcTestClient>> clients;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.evt + " " + c.args.dump());
        // Has to be a reference: the lookup creates an empty pointer for a new key, and the
        // assignment below must fill that map entry and not a copy.
        auto& client = clients[c.scopes];
        if (!client) client = connect(c.scopes);
        const json answer = client->request(c.cmd, c.args, c.evt);
        if (c.code == 0) {
            EXPECT_EQ(answer["evt"], nullptr) << answer.dump();
        } else {
            EXPECT_EQ(answer["data"], json({{"code", c.code}, {"message", c.message}}));
        }
    }
    // Without messages.read a channel comes without its messages.
    EXPECT_EQ(clients[noMessages]->request("GET_CHANNEL", {{"channel_id", "899"}})["data"]["messages"], json::array());
}

// Covers the life of a subscription: the snapshot on subscribing, refusals, withdrawal, and events
// for later changes. The parts build on each other, as the subscriptions made in the table are
// still active when carol joins and when the server is renamed.
TEST_F(ScriptedDiscordTest, SubscriptionsGetTheirSnapshotsRightAfterTheAnswer) {
    auto client = connect();
    std::size_t answerAt = 0;
    client->request("SUBSCRIBE", nullptr, "VOICE_SETTINGS_UPDATE", &answerAt);
    const auto settings = client->waitFor({{"evt", "VOICE_SETTINGS_UPDATE"}}, 5s);
    ASSERT_TRUE(settings);
    EXPECT_EQ((*settings)["data"], client->request("GET_VOICE_SETTINGS")["data"]);
    // An event answers no request, so its nonce is null and its cmd is DISPATCH.
    EXPECT_EQ((*settings)["nonce"], nullptr);
    EXPECT_EQ((*settings)["cmd"], "DISPATCH");

    struct Case {
        const char* evt;
        json args;
        std::vector<std::string> users;  // VOICE_STATE_* snapshots, in order
        json data;                       // the single snapshot otherwise; null: none
    };
    // The last row repeats the second one and expects nothing, which holds only because the second
    // has already subscribed on this connection. Row order is therefore part of the test.
    const Case cases[] = {
        {"VOICE_STATE_CREATE", {{"channel_id", "900"}}, {}, nullptr},
        {"VOICE_STATE_UPDATE", {{"channel_id", "900"}}, {"77", "42"}, nullptr},
        {"VOICE_STATE_DELETE", {{"channel_id", "900"}}, {}, nullptr},
        // Any voice channel can be watched, not only the user's.
        {"VOICE_STATE_UPDATE", {{"channel_id", "901"}}, {"78"}, nullptr},
        {"SPEAKING_START", {{"channel_id", "900"}}, {}, nullptr},
        {"VOICE_CONNECTION_STATUS", nullptr, {}, {{"state", "VOICE_CONNECTED"}, {"hostname", "c-lab.discord.media"}}},
        {"GUILD_STATUS", {{"guild_id", "500"}}, {},
         {{"guild", {{"id", "500"}, {"name", "Lab"}, {"icon_url", web.cdnBase() + "/icons/500/abc.webp?size=128"}}},
          {"online", 0}}},
        {"CURRENT_USER_UPDATE", nullptr, {}, {{"id", "42"}, {"username", "alice"}}},
        // Subscribing twice is no new subscription: no second snapshot.
        {"VOICE_STATE_UPDATE", {{"channel_id", "900"}}, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.evt) + " " + c.args.dump());
        std::size_t at = 0;
        const json answer = client->request("SUBSCRIBE", c.args, c.evt, &at);
        EXPECT_EQ(answer["data"], json({{"evt", c.evt}}));
        // Starts one past the answer, so a snapshot sent ahead of its answer would be missing from
        // the list and fail the row.
        const auto snapshots = client->events(at + 1, settled(*client));
        std::vector<std::string> users;
        for (const auto& event : snapshots) {
            EXPECT_EQ(event["evt"], c.evt);
            if (event["data"].contains("user")) users.push_back(event["data"]["user"]["id"]);
        }
        // Three kinds of row meet here. With users given, their ids are compared in order; with
        // neither users nor data, no event at all may come; with data, exactly one event has to
        // come.
        if (!c.users.empty() || c.data.is_null()) {
            EXPECT_EQ(users, c.users);
            if (c.users.empty()) {
                EXPECT_TRUE(snapshots.empty());
            }
        } else {
            ASSERT_EQ(snapshots.size(), 1u);
            // The expected data lists only some members. The row for CURRENT_USER_UPDATE names id
            // and username and leaves the rest of the user open.
            EXPECT_TRUE(FakeDiscord::Matches(c.data, snapshots[0]["data"])) << snapshots[0].dump();
        }
    }

    const struct {
        const char* evt;
        json args;
        int code;
        const char* message;
    } refusals[] = {
        {"GUILD_STATUS", json::object(), 4000, "Invalid subscription parameters provided"},
        {"GUILD_STATUS", {{"guild_id", "999"}}, 4003, "Invalid guild id: 999"},
        {"VOICE_STATE_CREATE", {{"channel_id", "899"}}, 4005, "Invalid channel id: 899"},
        {"VOICE_STATE_CREATE", {{"channel_id", "900"}, {"extra", true}}, 4000, "Invalid subscription parameters provided"},
        {"MESSAGE_CREATE", nullptr, 4000, "Invalid subscription parameters provided"},
        {"NOT_AN_EVENT", nullptr, 4004, "Invalid event: NOT_AN_EVENT"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.evt);
        EXPECT_EQ(client->request("SUBSCRIBE", r.args, r.evt)["data"], json({{"code", r.code}, {"message", r.message}}));
    }

    // Withdrawn: the joiner shows up as created only.
    client->request("UNSUBSCRIBE", {{"channel_id", "900"}}, "VOICE_STATE_UPDATE");
    EXPECT_EQ(client->request("UNSUBSCRIBE", {{"channel_id", "900"}}, "VOICE_STATE_UPDATE")["evt"], nullptr)
        << "withdrawing what is not subscribed succeeds silently";
    // Taken after the withdrawal, so events from here on show only what the remaining
    // subscriptions deliver.
    std::size_t from = settled(*client);
    ASSERT_EQ(scripted->join("78", "900"), "");
    EXPECT_EQ(eventNames(client->events(from, settled(*client))), (std::vector<std::string>{"VOICE_STATE_CREATE"}))
        << "carol arrives in 900; her leaving 901 is nothing an UPDATE subscription reports";

    // A change made in code reaches the snapshots it touches.
    from = settled(*client);
    // The GUILD_STATUS subscription for 500 made in the table is what reports the new name. The
    // edit is made on the world itself, with no command that could have announced it.
    ASSERT_EQ(scripted->update([](FakeWorld& world) { world.guild("500")->name = "Lab 2"; }), "");
    const auto renamed = client->events(from, settled(*client));
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0]["data"]["guild"]["name"], "Lab 2");
}

// Sends a series of partial settings and follows the full state beside them. Each answer has to be
// the previous state with only the sent members changed, and the events have to match what really
// changed, in the settings and in the user's own voice state.
TEST_F(ScriptedDiscordTest, VoiceSettingsChangeOnlyWhatIsSentAndReportOnlyRealChanges) {
    auto client = connect();
    client->request("SUBSCRIBE", nullptr, "VOICE_SETTINGS_UPDATE");
    client->request("SUBSCRIBE", {{"channel_id", "900"}}, "VOICE_STATE_UPDATE");
    json before = client->request("GET_VOICE_SETTINGS")["data"];
    std::size_t from = settled(*client);

    struct Case {
        json args;
        json changed;                  // members of the settings that change
        json selfVoiceState;           // the user's voice_state afterwards, null: unchanged
    };
    // The rows build on each other. The second repeats the mute of the first and so changes
    // nothing. In the fifth, mute goes off while deaf goes on, yet self_mute stays true; it turns
    // false in the sixth, when deaf ends. Moving a row changes what its neighbours must expect.
    const Case cases[] = {
        {{{"mute", true}}, {{"mute", true}},
         {{"mute", false}, {"deaf", false}, {"self_mute", true}, {"self_deaf", false}, {"suppress", false}}},
        {{{"mute", true}}, json::object(), nullptr},
        {{{"input", {{"volume", 50}}}}, {{"input", {{"volume", 50}}}}, nullptr},
        {{{"output", {{"device_id", "default"}, {"volume", 200}}}}, {{"output", {{"volume", 200}}}}, nullptr},
        {{{"deaf", true}, {"mute", false}}, {{"deaf", true}, {"mute", false}},
         {{"mute", false}, {"deaf", false}, {"self_mute", true}, {"self_deaf", true}, {"suppress", false}}},
        {{{"deaf", false}}, {{"deaf", false}},
         {{"mute", false}, {"deaf", false}, {"self_mute", false}, {"self_deaf", false}, {"suppress", false}}},
        {{{"mode", {{"type", "PUSH_TO_TALK"}, {"delay", 100}}}}, {{"mode", {{"type", "PUSH_TO_TALK"}, {"delay", 100}}}},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        std::size_t at = 0;
        const json answer = client->request("SET_VOICE_SETTINGS", c.args, "", &at);
        json expected = before;
        // A merge patch goes into nested objects: {"input": {"volume": 50}} replaces the 80 and
        // keeps device_id and the device list.
        expected.merge_patch(c.changed);
        EXPECT_EQ(answer["data"], expected);
        const auto events = client->events(at + 1, settled(*client));
        std::vector<json> settingsEvents;
        std::vector<json> selfStates;
        for (const auto& event : events) {
            if (event["evt"] == "VOICE_SETTINGS_UPDATE") settingsEvents.push_back(event["data"]);
            if (event["evt"] == "VOICE_STATE_UPDATE") selfStates.push_back(event["data"]);
        }
        if (c.changed.empty()) {
            EXPECT_TRUE(events.empty()) << "asking for the state in force changes nothing";
        } else {
            // The event carries the complete settings, equal to the answer, and not just the
            // changed members. It must come exactly once, even when a row changes two settings
            // together.
            EXPECT_EQ(settingsEvents, std::vector<json>{expected});
        }
        if (c.selfVoiceState.is_null()) {
            EXPECT_TRUE(selfStates.empty());
        } else {
            ASSERT_EQ(selfStates.size(), 1u);
            EXPECT_EQ(selfStates[0]["user"]["id"], "42");
            EXPECT_EQ(selfStates[0]["voice_state"], c.selfVoiceState);
        }
        // The next row's expectation starts from here; without this line each row would be
        // compared with the state before the first.
        before = expected;
    }
    // Three rows change the voice state: mute on, deaf on and deaf off. Counting from before the
    // loop also catches an update that arrived ahead of its answer, which the per-row range leaves
    // out.
    EXPECT_EQ(client->events(from, client->count(), "VOICE_STATE_UPDATE").size(), 3u);
    EXPECT_EQ(scripted->world().settings.modeType, "PUSH_TO_TALK");
}

// The device list can change without any command from the client, so the settings event is the
// only notice a subscriber gets.
TEST_F(ScriptedDiscordTest, DevicesArePluggedInAndOutWithTheSettingsEvent) {
    auto client = connect();
    client->request("SUBSCRIBE", nullptr, "VOICE_SETTINGS_UPDATE");
    std::size_t from = settled(*client);
    ASSERT_EQ(scripted->apply({{"op", "plug_device"}, {"side", "input"}, {"id", "mic-bt"}, {"name", "Headset"}}), "");
    auto events = client->events(from, settled(*client), "VOICE_SETTINGS_UPDATE");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["data"]["input"]["available_devices"],
              json::parse(R"([{"id":"default","name":"Default"},{"id":"mic2","name":"USB Mic"},{"id":"mic-bt","name":"Headset"}])"));
    // The new device must be selectable at once. This also sets up the next step, where the device
    // in use disappears.
    EXPECT_EQ(client->request("SET_VOICE_SETTINGS", {{"input", {{"device_id", "mic-bt"}}}})["data"]["input"]["device_id"],
              "mic-bt");

    // Unplugged while in use: Discord falls back to the default device.
    from = settled(*client);
    ASSERT_EQ(scripted->unplugDevice("input", "mic-bt"), "");
    events = client->events(from, settled(*client), "VOICE_SETTINGS_UPDATE");
    // The shorter list and the fallback to "default" have to arrive together in one event, so a
    // subscriber never sees a selected device that is missing from the list.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["data"]["input"]["device_id"], "default");
    EXPECT_EQ(events[0]["data"]["input"]["available_devices"].size(), 2u);

    // The scripted operations report refusal as text, with an empty string for success. mic2
    // appears in two rows: it exists as an input, so it cannot be plugged in there again, and as
    // an output it is unknown.
    const struct {
        json op;
        const char* refusal;
    } refusals[] = {
        {{{"op", "unplug_device"}, {"side", "input"}, {"id", "default"}}, "the default device cannot be unplugged"},
        {{{"op", "unplug_device"}, {"side", "output"}, {"id", "mic2"}}, "no output device mic2"},
        {{{"op", "plug_device"}, {"side", "input"}, {"id", "mic2"}}, "device mic2 is plugged in already"},
        {{{"op", "plug_device"}, {"side", "left"}, {"id", "x"}}, "side must be input or output"},
    };
    for (const auto& r : refusals) EXPECT_EQ(scripted->apply(r.op), r.refusal);
}

// Goes through three states in turn: voice activity mode, push-to-talk mode, and push-to-talk
// while muted. The command itself succeeds with null data in the first two, so only the speaking
// events and pushToTalkActive tell whether it had an effect.
TEST_F(ScriptedDiscordTest, PushToTalkTransmitsInPushToTalkModeOnly) {
    auto client = connect();
    client->request("SUBSCRIBE", {{"channel_id", "900"}}, "SPEAKING_START");
    client->request("SUBSCRIBE", {{"channel_id", "900"}}, "SPEAKING_STOP");
    std::size_t from = settled(*client);
    EXPECT_EQ(client->request("PUSH_TO_TALK", {{"active", true}})["data"], nullptr);
    EXPECT_TRUE(client->events(from, settled(*client)).empty()) << "voice activity mode ignores push-to-talk";
    EXPECT_FALSE(scripted->pushToTalkActive());

    client->request("SET_VOICE_SETTINGS", {{"mode", {{"type", "PUSH_TO_TALK"}}}});
    // Taken after the mode change, so the two events expected below come from pressing and
    // releasing alone.
    from = settled(*client);
    EXPECT_EQ(client->request("PUSH_TO_TALK", {{"active", true}})["data"], nullptr);
    EXPECT_TRUE(scripted->pushToTalkActive());
    EXPECT_EQ(client->request("PUSH_TO_TALK", {{"active", false}})["data"], nullptr);
    const auto events = client->events(from, settled(*client));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["evt"], "SPEAKING_START");
    EXPECT_EQ(events[0]["data"], json({{"channel_id", "900"}, {"user_id", "42"}}));
    EXPECT_EQ(events[1]["evt"], "SPEAKING_STOP");

    // A muted microphone does not transmit.
    client->request("SET_VOICE_SETTINGS", {{"mute", true}});
    // The key was released before the mute, so the mute has no running speech to stop, and the
    // press after it has to stay silent.
    from = settled(*client);
    client->request("PUSH_TO_TALK", {{"active", true}});
    EXPECT_TRUE(client->events(from, settled(*client)).empty());
}

// In the other tests the settings event follows the answer. This option turns the order round, for
// code that must cope with either.
TEST_F(ScriptedDiscordTest, SettingsEventMayComeBeforeTheAnswer) {
    // Comes before connect, so that the client joins the server that has the option set.
    restart([] {
        ScriptedDiscord::Options options;
        options.settingsEventFirst = true;
        return options;
    }());
    auto client = connect();
    client->request("SUBSCRIBE", nullptr, "VOICE_SETTINGS_UPDATE");
    const std::size_t from = settled(*client);
    std::size_t answerAt = 0;
    client->request("SET_VOICE_SETTINGS", {{"mute", true}}, "", &answerAt);
    std::size_t eventAt = 0;
    // The search starts at the position taken after the subscription, so the first snapshot cannot
    // be mistaken for the event caused by the mute.
    ASSERT_TRUE(client->waitFor({{"evt", "VOICE_SETTINGS_UPDATE"}, {"data", {{"mute", true}}}}, 5s, from, &eventAt));
    EXPECT_LT(eventAt, answerAt);
}

// Follows the user through four steps: a forced move from 900 to 911, selecting 911 again,
// leaving, and a return to 900 from Discord's side. Each step starts where the one before left the
// user, and each has its own exact sequence of events.
TEST_F(ScriptedDiscordTest, SelectingAVoiceChannelMovesTheUserWithItsEvents) {
    auto client = connect();
    client->request("SUBSCRIBE", nullptr, "VOICE_CHANNEL_SELECT");
    client->request("SUBSCRIBE", nullptr, "VOICE_CONNECTION_STATUS");
    // Both channels are watched because a move shows in two places: the departure is reported for
    // 900 and the arrival for 911.
    for (const char* channel : {"900", "911"})
        for (const char* evt : {"VOICE_STATE_CREATE", "VOICE_STATE_UPDATE", "VOICE_STATE_DELETE"})
            client->request("SUBSCRIBE", {{"channel_id", channel}}, evt);
    std::size_t from = settled(*client);

    std::size_t at = 0;
    const json moved = client->request("SELECT_VOICE_CHANNEL", {{"channel_id", "911"}, {"force", true}}, "", &at);
    EXPECT_EQ(moved["data"]["id"], "911");
    ASSERT_EQ(moved["data"]["voice_states"].size(), 1u);
    EXPECT_EQ(moved["data"]["voice_states"][0]["user"]["id"], "42");
    EXPECT_TRUE(client->events(from, at).empty()) << "events follow the answer";
    auto events = client->events(at + 1, settled(*client));
    // The order is fixed: the selection first, then the departure from 900, then the creation and
    // update in 911, and the connection status last. The loop below checks that the three voice
    // state events concern the user and nobody else.
    EXPECT_EQ(eventNames(events), (std::vector<std::string>{"VOICE_CHANNEL_SELECT", "VOICE_STATE_DELETE",
                                                            "VOICE_STATE_CREATE", "VOICE_STATE_UPDATE",
                                                            "VOICE_CONNECTION_STATUS"}));
    EXPECT_EQ(events[0]["data"], json({{"channel_id", "911"}, {"guild_id", "501"}}));
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(events[i]["data"]["user"]["id"], "42");

    from = settled(*client);
    EXPECT_EQ(client->request("SELECT_VOICE_CHANNEL", {{"channel_id", "911"}})["data"]["id"], "911")
        << "selecting the channel the user is in needs no force";
    EXPECT_TRUE(client->events(from, settled(*client)).empty());
    EXPECT_EQ(client->request("GET_SELECTED_VOICE_CHANNEL")["data"]["id"], "911");

    from = settled(*client);
    // A missing channel_id means leaving the voice channel. The answer is null and both ids in the
    // selection event are null; since no channel is entered, there is no creation or update.
    EXPECT_EQ(client->request("SELECT_VOICE_CHANNEL", {{"force", true}})["data"], nullptr);
    events = client->events(from, settled(*client));
    EXPECT_EQ(eventNames(events),
              (std::vector<std::string>{"VOICE_CHANNEL_SELECT", "VOICE_STATE_DELETE", "VOICE_CONNECTION_STATUS"}));
    EXPECT_EQ(events[0]["data"], json({{"channel_id", nullptr}, {"guild_id", nullptr}}));
    EXPECT_EQ(events[2]["data"], json::parse(R"({"state":"DISCONNECTED","hostname":null,"pings":[],
        "average_ping":0,"last_ping":0})"));
    EXPECT_EQ(client->request("GET_SELECTED_VOICE_CHANNEL")["data"], nullptr);

    // The user acting in Discord itself sends the same events.
    from = settled(*client);
    // No deletion is expected this time, because the user was in no voice channel before the call.
    ASSERT_EQ(scripted->selectVoiceChannel("900"), "");
    EXPECT_EQ(eventNames(client->events(from, settled(*client))),
              (std::vector<std::string>{"VOICE_CHANNEL_SELECT", "VOICE_STATE_CREATE", "VOICE_STATE_UPDATE",
                                        "VOICE_CONNECTION_STATUS"}));
}

// Without a timeout these unknown ids are refused with 4003 or 4005. With one, the server waits
// for the id to appear and then gives a code of its own: 5001 for the channel commands, 5002 for
// the server.
TEST_F(ScriptedDiscordTest, WaitingForAnUnknownChannelOrServerTimesOut) {
    auto client = connect();
    struct Case {
        const char* cmd;
        json args;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"SELECT_VOICE_CHANNEL", {{"channel_id", "999"}, {"timeout", 0.2}, {"force", true}}, 5001,
         "Request to select voice channel timed out."},
        {"SELECT_TEXT_CHANNEL", {{"channel_id", "999"}, {"timeout", 0.2}}, 5001,
         "Request to select text channel timed out."},
        {"GET_GUILD", {{"guild_id", "999"}, {"timeout", 0.2}}, 5002, "Request to get guild timed out."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        const auto start = std::chrono::steady_clock::now();
        const json answer = client->request(c.cmd, c.args);
        // The requests ask for 200 ms. Checking for 150 leaves room for timer differences while
        // still telling a real wait from an immediate refusal.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
        EXPECT_EQ(answer["data"], json({{"code", c.code}, {"message", c.message}}));
    }
}

// Runs the scripted actions of other people one after the other and checks, for each, the refusal
// text, the events and part of the last event's data. A second client that watches another channel
// has to stay without events throughout.
TEST_F(ScriptedDiscordTest, PeopleJoinSpeakGetMutedAndLeave) {
    auto client = connect();
    auto elsewhere = connect();
    for (const char* evt : {"VOICE_STATE_CREATE", "VOICE_STATE_UPDATE", "VOICE_STATE_DELETE", "SPEAKING_START",
                            "SPEAKING_STOP"})
        client->request("SUBSCRIBE", {{"channel_id", "900"}}, evt);
    elsewhere->request("SUBSCRIBE", {{"channel_id", "911"}}, "SPEAKING_START");
    const std::size_t elsewhereFrom = settled(*elsewhere);
    std::size_t from = settled(*client);

    struct Step {
        std::function<std::string()> act;
        const char* refusal;                    // "" when done
        std::vector<std::string> events;        // what the channel's subscriber gets
        json last;                              // members the last event's data holds
    };
    // The steps share one world, so order matters. Carol has to join before she can speak.
    // Speaking twice sends a single start. Muting her while she speaks sends the stop first and
    // then the update. After she leaves, speaking is refused for a different reason than while she
    // was muted.
    const Step steps[] = {
        {[&] { return scripted->join("78", "900"); }, "", {"VOICE_STATE_CREATE", "VOICE_STATE_UPDATE"},
         {{"nick", "carol"}, {"user", {{"id", "78"}, {"avatar", nullptr}}}}},
        {[&] { return scripted->speak("78", true); }, "", {"SPEAKING_START"},
         {{"channel_id", "900"}, {"user_id", "78"}}},
        {[&] { return scripted->speak("78", true); }, "", {}, nullptr},
        {[&] { return scripted->setVoiceFlags("78", {{"mute", true}}); }, "", {"SPEAKING_STOP", "VOICE_STATE_UPDATE"},
         {{"voice_state", {{"mute", true}, {"self_mute", false}}}}},
        {[&] { return scripted->speak("78", true); }, "user 78 is muted", {}, nullptr},
        {[&] { return scripted->setVoiceFlags("78", {{"loud", true}}); }, "\"loud\" is not allowed", {}, nullptr},
        {[&] { return scripted->leave("78"); }, "", {"VOICE_STATE_DELETE"}, {{"user", {{"id", "78"}}}}},
        {[&] { return scripted->speak("78", true); }, "user 78 is not in the user's voice channel", {}, nullptr},
        {[&] { return scripted->join("13", "900"); }, "unknown user 13", {}, nullptr},
        {[&] { return scripted->speak("77", false); }, "", {}, nullptr},
        {[&] { return scripted->speak("42", true); }, "", {"SPEAKING_START"}, {{"user_id", "42"}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.refusal);
        EXPECT_EQ(step.act(), step.refusal);
        const std::size_t to = settled(*client);
        const auto events = client->events(from, to);
        // Each step begins where the last one ended, so an event that arrives without being
        // expected is charged to the step that caused it.
        from = to;
        EXPECT_EQ(eventNames(events), step.events);
        if (!events.empty()) {
            // Checks only the last event of a step and only the members listed. The names of all
            // its events have been compared already.
            EXPECT_TRUE(FakeDiscord::Matches(step.last, events.back()["data"])) << events.back().dump();
        }
    }
    EXPECT_TRUE(elsewhere->events(elsewhereFrom, settled(*elsewhere)).empty())
        << "speaking events carry their channel and reach only its subscribers";
    EXPECT_EQ(client->request("GET_CHANNEL", {{"channel_id", "901"}})["data"]["voice_states"], json::array())
        << "carol left Voice B when she joined Voice A";
}

// A message sends its channel event to subscribers of that channel, and a notification if it
// concerns the user. The tests vary the two conditions separately to show that neither depends on
// the other.
TEST_F(ScriptedDiscordTest, MessagesAndNotificationsReachTheirSubscribers) {
    auto client = connect();
    for (const char* evt : {"MESSAGE_CREATE", "MESSAGE_UPDATE", "MESSAGE_DELETE"})
        client->request("SUBSCRIBE", {{"channel_id", "899"}}, evt);
    client->request("SUBSCRIBE", nullptr, "NOTIFICATION_CREATE");
    std::size_t from = settled(*client);

    std::string id;
    // The call returns the refusal text and writes the new message's id through the pointer. Later
    // steps edit and delete that message by this id.
    ASSERT_EQ(scripted->message("899", "77", "look <@42>", &id), "");
    std::size_t to = settled(*client);
    auto events = client->events(from, to);
    from = to;
    // The text mentions the user as <@42>, which is why a notification follows the message event;
    // the same author without a mention causes only the first.
    ASSERT_EQ(eventNames(events), (std::vector<std::string>{"MESSAGE_CREATE", "NOTIFICATION_CREATE"}));
    EXPECT_EQ(events[0]["data"]["channel_id"], "899");
    const json message = events[0]["data"]["message"];
    EXPECT_EQ(message["id"], id);
    EXPECT_EQ(message["content"], "look <@42>");
    EXPECT_EQ(message["author"]["id"], "77");
    EXPECT_EQ(message["mentions"][0]["id"], "42");
    // The notification repeats the whole message and adds what a pop-up shows. The title is put
    // together from the author's nickname, the channel and the server.
    EXPECT_EQ(events[1]["data"], json({{"channel_id", "899"},
                                       {"message", message},
                                       {"icon_url", web.cdnBase() + "/avatars/77/b0b.png"},
                                       {"title", "Bobby (#general, Lab)"},
                                       {"body", "look <@42>"}}));
    EXPECT_EQ(client->request("GET_CHANNEL", {{"channel_id", "899"}})["data"]["messages"].back(), message);

    struct Step {
        std::function<std::string()> act;
        std::vector<std::string> events;
    };
    // Channel 910 is not subscribed, so its mention arrives as a notification alone. A direct
    // message notifies without any mention, but the user's own sends nothing at all.
    const Step steps[] = {
        {[&] { return scripted->message("899", "77", "no mention"); }, {"MESSAGE_CREATE"}},
        {[&] { return scripted->message("910", "77", "<@42> in another channel"); }, {"NOTIFICATION_CREATE"}},
        {[&] { return scripted->message("950", "77", "a direct message"); }, {"NOTIFICATION_CREATE"}},
        {[&] { return scripted->message("950", "42", "my own direct message"); }, {}},
        {[&] { return scripted->editMessage("899", id, "look again"); }, {"MESSAGE_UPDATE"}},
        {[&] { return scripted->deleteMessage("899", id); }, {"MESSAGE_DELETE"}},
        {[&] { return scripted->notify("899", "78", "a reminder"); }, {"NOTIFICATION_CREATE"}},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(step.act(), "");
        to = settled(*client);
        EXPECT_EQ(eventNames(client->events(from, to)), step.events);
        from = to;
    }
    const auto all = client->events(0, client->count());
    // The deletion and the reminder are the last two steps and send one event each, so they are
    // the last two entries. A step added after them would shift these indexes. A deletion carries
    // just the id of the message.
    EXPECT_EQ(all[all.size() - 2]["data"], json({{"channel_id", "899"}, {"message", {{"id", id}}}}));
    EXPECT_EQ(all.back()["data"]["title"], "carol (#general, Lab)");
    EXPECT_EQ(all.back()["data"]["icon_url"], web.cdnBase() + "/embed/avatars/0.png") << "carol has no avatar";
    EXPECT_EQ(scripted->message("900", "77", "x"), "channel 900 takes no messages");
}

// A new server brings its channels along without announcing them: exactly two events are expected,
// although channel 920 arrives inside the server. Channel 921 is announced because it is added by
// itself.
TEST_F(ScriptedDiscordTest, NewServersAndChannelsAreAnnouncedAndListed) {
    auto client = connect();
    client->request("SUBSCRIBE", nullptr, "GUILD_CREATE");
    client->request("SUBSCRIBE", nullptr, "CHANNEL_CREATE");
    std::size_t from = settled(*client);

    ASSERT_EQ(scripted->apply(json::parse(R"({"op":"add_guild","guild":{"id":"502","name":"New Place",
        "channels":[{"id":"920","name":"welcome","type":0}]}})")),
              "");
    ASSERT_EQ(scripted->apply(json::parse(R"({"op":"add_channel","guild":"502",
        "channel":{"id":"921","name":"Voice X","type":2}})")),
              "");
    const auto events = client->events(from, settled(*client));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["evt"], "GUILD_CREATE");
    EXPECT_EQ(events[0]["data"], json({{"id", "502"}, {"name", "New Place"}}));
    EXPECT_EQ(events[1]["evt"], "CHANNEL_CREATE");
    EXPECT_EQ(events[1]["data"], json({{"id", "921"}, {"name", "Voice X"}, {"type", 2}}));

    // Events and lists have different shapes. The creation event holds only id and name, while the
    // list also has icon_url, null for a server without an icon.
    EXPECT_EQ(client->request("GET_GUILDS")["data"]["guilds"].back(),
              json({{"id", "502"}, {"name", "New Place"}, {"icon_url", nullptr}}));
    EXPECT_EQ(client->request("GET_CHANNELS", {{"guild_id", "502"}})["data"]["channels"],
              json::parse(R"([{"id":"920","name":"welcome","type":0},{"id":"921","name":"Voice X","type":2}])"));
    // The id is taken by the channel added above, so the operation is refused and the id stays
    // unique.
    EXPECT_EQ(scripted->apply(json::parse(R"({"op":"add_channel","guild":"502","channel":{"id":"921","type":0}})")),
              "channel id 921 is empty or taken");
    EXPECT_EQ(scripted->apply({{"op", "dance"}}), "unknown operation dance");
}

// Goes through the ways a test can disturb one command: failing it, dropping a request, and
// holding its answers back. After each one the command, or another one, is shown to work normally.
TEST_F(ScriptedDiscordTest, InjectedFailuresAndSilenceApplyToTheirCommandOnly) {
    auto client = connect();
    // The last argument is how many requests fail. With 1, the second request is answered as
    // usual; the -1 used further down lasts until clearInjections.
    discord.failCommand("SET_VOICE_SETTINGS", 5000, "Something broke", 1);
    EXPECT_EQ(client->request("SET_VOICE_SETTINGS", {{"mute", true}})["data"],
              json({{"code", 5000}, {"message", "Something broke"}}));
    EXPECT_EQ(client->request("SET_VOICE_SETTINGS", {{"mute", true}})["data"]["mute"], true) << "only once";

    ASSERT_EQ(scripted->apply({{"op", "ignore"}, {"command", "GET_GUILDS"}}), "");
    client->sendText(R"({"cmd":"GET_GUILDS","nonce":"lost"})");
    // Waiting here gives a stray answer the time to arrive, so the zero timeout on the next line
    // is enough to show that none came.
    settled(*client);
    EXPECT_FALSE(client->waitFor({{"nonce", "lost"}}, 0ms)) << "the ignored request was answered before a later one";
    EXPECT_EQ(client->request("GET_GUILDS")["data"]["guilds"].size(), 2u) << "only the next one is ignored";

    discord.failCommand("GET_CHANNEL", 4005, "Invalid channel id: 899", -1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client->request("GET_CHANNEL", {{"channel_id", "899"}})["evt"], "ERROR");
    discord.clearInjections();
    EXPECT_EQ(client->request("GET_CHANNEL", {{"channel_id", "899"}})["evt"], nullptr);

    // Held answers go out, in order, when released; other commands are answered meanwhile.
    ASSERT_EQ(scripted->apply({{"op", "hold"}, {"command", "GET_CHANNEL"}}), "");
    client->sendText(R"({"cmd":"GET_CHANNEL","args":{"channel_id":"899"},"nonce":"first"})");
    // Both requests are sent as raw text with chosen nonces, because request waits for an answer,
    // and these must remain open while GET_GUILDS is served.
    client->sendText(R"({"cmd":"GET_CHANNEL","args":{"channel_id":"900"},"nonce":"second"})");
    EXPECT_EQ(client->request("GET_GUILDS")["data"]["guilds"].size(), 2u);
    EXPECT_FALSE(client->waitFor({{"nonce", "first"}}, 0ms)) << "answered while held";
    ASSERT_EQ(scripted->apply({{"op", "release"}, {"command", "GET_CHANNEL"}}), "");
    std::size_t first = 0;
    std::size_t second = 0;
    // The positions in the client's sequence, and not the order of these two waits, prove that the
    // first request was answered first.
    ASSERT_TRUE(client->waitFor({{"nonce", "first"}, {"data", {{"id", "899"}}}}, 5s, 0, &first));
    ASSERT_TRUE(client->waitFor({{"nonce", "second"}, {"data", {{"id", "900"}}}}, 5s, 0, &second));
    EXPECT_LT(first, second);
}

// Checks a crowd that talks by itself. As the timing varies, the test does not expect a fixed
// sequence. It waits until each talker was heard, then looks for rules that hold in any sequence:
// starts and stops alternate per person, and nobody is left speaking.
TEST_F(ScriptedDiscordTest, TalkersSpeakInTurnsInTheUsersChannel) {
    auto client = connect();
    client->request("SUBSCRIBE", {{"channel_id", "900"}}, "SPEAKING_START");
    client->request("SUBSCRIBE", {{"channel_id", "900"}}, "SPEAKING_STOP");
    client->request("SUBSCRIBE", {{"channel_id", "900"}}, "VOICE_STATE_CREATE");
    const std::size_t from = settled(*client);

    ScriptedDiscord::TalkPace quick;
    // Bursts and pauses between 5 and 30 ms let everyone have several turns within the time
    // allowed.
    quick.burstMin = quick.pauseMin = 5ms;
    quick.burstMax = quick.pauseMax = 30ms;
    // Asking for 25 adds 24 people, which together with bob and the user makes the 26 voice states
    // checked next.
    ASSERT_EQ(scripted->startTalking(25, quick, 7), "");
    EXPECT_EQ(client->request("GET_CHANNEL", {{"channel_id", "900"}})["data"]["voice_states"].size(), 26u)
        << "24 talkers join bob and the user";

    // Every talker who may speak is heard within a few of their cycles.
    std::set<std::string> heard;
    std::size_t seen = from;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Stops as soon as all 24 were heard, or after ten seconds. A wait that finds nothing goes
    // back to this condition, so a silent channel ends the loop and fails the count below.
    while (heard.size() < 24 && std::chrono::steady_clock::now() < deadline) {
        std::size_t index = 0;
        const auto next = client->waitFor({{"evt", "SPEAKING_START"}}, 1s, seen, &index);
        if (!next) continue;
        heard.insert((*next)["data"]["user_id"].get<std::string>());
        // Moves past the event just found. Otherwise each wait would return the same start again.
        seen = index + 1;
    }
    EXPECT_EQ(heard.size(), 24u) << "bob is self-muted and never heard; the 24 talkers are";
    EXPECT_EQ(heard.count("77"), 0u);

    scripted->stopTalking();
    const auto events = client->events(from, settled(*client));
    std::map<std::string, std::string> last;
    for (const auto& event : events) {
        // Joining events have no user_id at the top of their data; they are counted separately at
        // the end.
        if (event["evt"] == "VOICE_STATE_CREATE") continue;
        const std::string user = event["data"]["user_id"];
        EXPECT_EQ(event["data"]["channel_id"], "900");
        // The first event of a person is compared with the empty string that the map creates, so
        // it passes. From then on, a repeated start or stop is an error.
        EXPECT_NE(last[user], event["evt"].get<std::string>()) << "two " << event["evt"] << " in a row for " << user;
        last[user] = event["evt"];
    }
    // Someone may be in the middle of a burst when talking is stopped. That burst has to be closed
    // with a stop, or a listener would show the person as speaking for good.
    for (const auto& [user, evt] : last) EXPECT_EQ(evt, "SPEAKING_STOP") << user << " still speaks after the end";
    EXPECT_EQ(client->events(from, client->count(), "VOICE_STATE_CREATE").size(), 24u);
}

// Builds RpcTestClient directly and not through connect, because here the connection itself is
// under test and one attempt has to fail.
TEST_F(ScriptedDiscordTest, ConnectionsAreRefusedWithoutNetworkAndThrottled) {
    discord.setNetworkDown(true);
    {
        RpcTestClient refused(port, oauth.options().clientId);
        // A missing network shows as a connection that is closed with code 4000, and not as one
        // that stays silent.
        ASSERT_TRUE(refused.waitClosed());
        EXPECT_EQ(refused.remoteCloseCode(), 4000);
    }
    discord.setNetworkDown(false);
    // Allows one connection per 400 ms, so the second client must wait for the next interval.
    discord.setConnectionThrottle(1, 400ms);
    RpcTestClient first(port, oauth.options().clientId);
    ASSERT_TRUE(first.waitReady());
    // Measured from the moment the first client is ready, by which time part of the 400 ms may
    // have passed. The lower limit of 250 ms allows for that.
    const auto start = std::chrono::steady_clock::now();
    RpcTestClient second(port, oauth.options().clientId);
    ASSERT_TRUE(second.waitReady());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms) << "the second connection was let in at once";
}
