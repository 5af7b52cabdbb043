/*
 * Each test starts with a world parsed from the JSON below and played by ScriptedDiscord over fake
 * servers that last as long as the test. connect takes a client the whole way: it opens the
 * socket, waits for READY, has a code issued and exchanged for a token over HTTP, and
 * authenticates with that token. restart swaps the world but keeps the port. settled gives the
 * position from which a test can look for frames caused by its next action.
 */
#pragma once

#include "FakeDiscord.h"
#include "FakeOAuth.h"
#include "FakeWebApi.h"
#include "support/RpcTestClient.h"
#include "ScriptedDiscord.h"
#include "auth/Http.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// A small scripted world on loopback: the fake web API, its OAuth, the fake Discord client on a
// port of the system's choosing, and bare RPC clients authenticated as the world's user.
class WorldFixture : public ::testing::Test {
protected:
    // Objects refer to each other by id, so an id changed in one place must change in the others;
    // 42 is also the user accessToken has a code issued for. Some channels carry limits: 901 has a
    // user_limit of 1 and already holds 78, 902 denies connect and 903 denies view.
    static nlohmann::json fixture() {
        return nlohmann::json::parse(R"({
          "user": {"id": "42", "username": "alice", "avatar": "a11ce", "premium_type": 0},
          "users": [
            {"id": "77", "username": "bob", "global_name": "Bob", "avatar": "b0b"},
            {"id": "78", "username": "carol", "avatar": null, "status": "idle"},
            {"id": "79", "username": "dave", "status": "offline"}
          ],
          "guilds": [
            {"id": "500", "name": "Lab", "icon": "abc", "widget": {"enabled": true, "presence_count": 12},
             "members": [{"user": "42"}, {"user": "77", "nick": "Bobby"}, {"user": "78"}, {"user": "79"}],
             "channels": [
               {"id": "899", "name": "general", "type": 0, "topic": "hello",
                "messages": [{"id": "8001", "author": "77", "content": "hi", "timestamp": "2026-01-01T10:00:00.000Z"}]},
               {"id": "900", "name": "Voice A", "type": 2, "voice_states": [{"user": "77", "self_mute": true}]},
               {"id": "901", "name": "Voice B", "type": 2, "user_limit": 1, "voice_states": [{"user": "78"}]},
               {"id": "902", "name": "Locked", "type": 2, "permissions": {"connect": false}},
               {"id": "903", "name": "Hidden", "type": 0, "permissions": {"view": false}},
               {"id": "904", "name": "Quiet", "type": 2, "permissions": {"soundboard": false}, "widget_visible": false},
               {"id": "905", "name": "Stage", "type": 13}
             ]},
            {"id": "501", "name": "NoIcon", "icon": null, "widget": {"enabled": false}, "members": [{"user": "42"}],
             "channels": [{"id": "910", "name": "chat", "type": 0}, {"id": "911", "name": "Room", "type": 2}]}
          ],
          "private_channels": [{"id": "950", "type": 1, "recipients": ["77"]}],
          "selected_voice_channel": "900",
          "local_settings": {"77": {"volume": 150}},
          "voice_settings": {
            "input": {"available_devices": [{"id": "default", "name": "Default"}, {"id": "mic2", "name": "USB Mic"}],
                      "device_id": "default", "volume": 80},
            "output": {"available_devices": [{"id": "default", "name": "Default"}], "device_id": "default", "volume": 100}
          },
          "voice_connection": {"hostname": "c-lab.discord.media", "ping": 31},
          "soundboard": {"sounds": [
            {"sound_id": "7001", "name": "airhorn2", "guild_id": "500", "volume": 0.8, "emoji_name": "\ud83d\udcef",
             "user_id": "42"},
            {"sound_id": "7002", "name": "elsewhere", "guild_id": "501", "emoji_id": "3001", "user_id": "42"}
          ]}
        })");
    }

    void SetUp() override { restart(ScriptedDiscord::Options{}); }

    // A fresh world behind the same server.
    void restart(ScriptedDiscord::Options options) {
        // The old world must go first: make_unique finishes before the assignment frees the old
        // object, so without this two would be attached to the same discord and oauth for a
        // moment.
        scripted.reset();
        std::string error;
        const auto world = FakeWorld::parse(fixture(), error);
        ASSERT_TRUE(world) << error;
        scripted = std::make_unique<ScriptedDiscord>(discord, oauth, *world, options);
        // The server starts once; on a later restart port is already set, so clients keep the same
        // address.
        if (!port) port = discord.start(-1);
        ASSERT_GT(port, 0);
    }

    std::string accessToken(const std::vector<std::string>& scopes) {
        const std::string code = oauth.issueCode("42", scopes);
        const std::string body = Http::post(web.apiBase() + "/oauth2/token",
                                            Http::formEncode({{"grant_type", "authorization_code"},
                                                              {"code", code},
                                                              {"client_id", oauth.options().clientId},
                                                              {"client_secret", oauth.options().clientSecret}}));
        const auto answer = nlohmann::json::parse(body, nullptr, false);
        return answer.is_object() ? answer.value("access_token", "") : "";
    }

    std::unique_ptr<RpcTestClient> connect(const std::vector<std::string>& scopes = FakeOAuth::pluginScopes()) {
        auto client = std::make_unique<RpcTestClient>(port, oauth.options().clientId);
        // ASSERT cannot be used in a function that returns a value, so these checks are EXPECTs,
        // and a test gets its client even when one of them failed.
        EXPECT_TRUE(client->waitReady());
        const auto answer = client->request("AUTHENTICATE", {{"access_token", accessToken(scopes)}});
        EXPECT_EQ(answer["evt"], nullptr) << answer.dump();
        return client;
    }

    // The position after the answer to a request sent now: Discord writes every event caused
    // before the request ahead of that answer.
    static std::size_t settled(RpcTestClient& client) {
        std::size_t at = 0;
        client.request("GET_VOICE_SETTINGS", nullptr, "", &at);
        // If the answer is frame 5, frames 0 to 5 belong to the past and 6 is returned, ready to
        // be the start position for waitFor or events.
        return at + 1;
    }

    // The order matters: oauth is built on web and discord on oauth, and members are destroyed in
    // reverse, so scripted goes before the servers it was given.
    FakeWebApi web;
    FakeOAuth oauth{web};
    FakeDiscord discord{oauth, FakeDiscord::Options{}};
    std::unique_ptr<ScriptedDiscord> scripted;
    int port = 0;
};
