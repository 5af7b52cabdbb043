#pragma once

// The whole plug-in end to end: the real executable in its folder, launched by the fake host, with
// the scripted fake Discord client (default world), the fake web API and a process named Discord.
// One object per test; it signs the plug-in in with a stored token and waits for OPERATIONAL.

#include "ChildProcess.h"
#include "FakeDiscord.h"
#include "FakeHost.h"
#include "FakeOAuth.h"
#include "FakeWebApi.h"
#include "FakeWorld.h"
#include "ScriptedDiscord.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

class PluginSession {
public:
    static FakeWorld defaultWorld() {
        std::string error;
        std::optional<FakeWorld> world =
            FakeWorld::load(testPaths::source("/tools/fakediscord/worlds/default.json"), error);
        if (!world) ADD_FAILURE() << error;
        return world.value_or(FakeWorld{});
    }

    explicit PluginSession(FakeWorld world = defaultWorld(), FakeDiscord::Options options = {})
        : discord(oauth, std::move(options)), scripted(discord, oauth, std::move(world)) {}

    ~PluginSession() {
        if (!host) return;
        host->closeConnection();
        // A plug-in that ends any other way than with status 0 (a sanitizer's report, a crash)
        // fails the test that drove it.
        EXPECT_EQ(host->plugin().waitForExit(std::chrono::seconds(10)), 0)
            << host->plugin().describe() << "\n" << host->plugin().standardError();
    }

    // Starts the plug-in and waits until it asked for its global settings; the fake Discord client
    // listens on `discordPort`.
    ::testing::AssertionResult launch(int discordPort = FakeDiscord::kFirstPort) {
        if (discord.start(discordPort) != discordPort)
            return ::testing::AssertionFailure() << "is something else listening on " << discordPort << "?";
        host = std::make_unique<FakeHost>();
        FakeHost::Launch launch;
        launch.pluginDirectory = testPaths::pluginDir();
        launch.executable = testPaths::pluginExe();
        launch.environment = {{"KEYLOOM_DISCORD_API_BASE", web.apiBase()},
                              {"KEYLOOM_DISCORD_CDN_BASE", web.cdnBase()},
                              {"KEYLOOM_DISCORD_CLIENT_ID", oauth.options().clientId},
                              {"KEYLOOM_DISCORD_CLIENT_SECRET", oauth.options().clientSecret}};
        for (auto& [name, value] : launch.environment)
            if (const auto it = environmentOverrides.find(name); it != environmentOverrides.end()) value = it->second;
        host->launch(launch);
        if (!host->waitForConnection(std::chrono::seconds(10)))
            return ::testing::AssertionFailure() << "the plug-in did not connect to the host; it is "
                                                 << host->plugin().describe() << "\nstandard error:\n"
                                                 << host->plugin().standardError();
        if (!host->waitFor(nlohmann::json{{"event", "getGlobalSettings"}}, std::chrono::seconds(5)))
            return ::testing::AssertionFailure() << "no getGlobalSettings";
        return ::testing::AssertionSuccess();
    }

    // The host's answer to getGlobalSettings, with a stored token of the world's user.
    void deliverStoredToken() {
        const std::string token = oauth.issueRefreshToken(scripted.world().self.id, kScopes);
        host->send({{"event", "didReceiveGlobalSettings"}, {"payload", {{"settings", {{"tokens", {token}}}}}}});
    }

    // Starts the plug-in, hands it a stored token of the world's user and waits until it is
    // operational. Returns false (with a report) when it does not get there.
    ::testing::AssertionResult start() {
        const auto launched = launch();
        if (!launched) return launched;
        deliverStoredToken();
        const auto operational = logged("OPERATIONAL");
        if (!operational) return ::testing::AssertionFailure() << operational.report;
        return ::testing::AssertionSuccess();
    }

    FakeHost::Wait logged(const std::string& state, std::size_t from = 0) {
        return host->waitFor(
            nlohmann::json{{"event", "logMessage"}, {"payload", {{"message", "Discord: Info - " + state + "\n"}}}},
            std::chrono::seconds(15), from);
    }

    void appear(const std::string& action, const std::string& context, nlohmann::json settings = nlohmann::json::object(),
                bool inMultiAction = false) {
        host->send({{"event", "willAppear"},
                    {"action", action},
                    {"context", context},
                    {"device", "DEV1"},
                    {"payload", {{"settings", settings}, {"isInMultiAction", inMultiAction}}}});
    }
    void key(const std::string& event, const std::string& action, const std::string& context,
             nlohmann::json payload = nlohmann::json::object()) {
        host->send({{"event", event}, {"action", action}, {"context", context}, {"device", "DEV1"}, {"payload", payload}});
    }
    void press(const std::string& action, const std::string& context, nlohmann::json payload = nlohmann::json::object()) {
        key("keyDown", action, context, payload);
        key("keyUp", action, context, payload);
    }

    // The host command, at or after `from`, that sets this key's state.
    FakeHost::Wait stateOf(const std::string& context, int state, std::size_t from = 0) {
        return host->waitFor({{"event", "setState"}, {"context", context}, {"payload", {{"state", state}}}},
                             std::chrono::seconds(5), from);
    }
    // Whether the key shows `state`: the last setState it was sent says so, or one that does
    // arrives in time. (An update that leaves a key's state as it is sends it nothing.)
    FakeHost::Wait showsState(const std::string& context, int state) {
        const auto all = host->commands();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->json.value("event", "") != "setState" || it->json.value("context", "") != context) continue;
            if (it->json["payload"].value("state", -1) != state) break;
            FakeHost::Wait shown;
            shown.ok = true;
            shown.index = static_cast<std::size_t>(all.rend() - it) - 1;
            shown.command = *it;
            return shown;
        }
        return stateOf(context, state, all.size());
    }
    FakeHost::Wait alertOn(const std::string& context, std::size_t from = 0) {
        return host->waitFor({{"event", "showAlert"}, {"context", context}}, std::chrono::seconds(5), from);
    }
    // The command the plug-in sent to Discord, at or after `from`.
    FakeDiscord::Wait sent(const nlohmann::json& pattern, std::size_t from = 0) {
        return discord.waitFor(pattern, std::chrono::seconds(5), from);
    }

    static inline const std::vector<std::string> kScopes = {"identify", "rpc.voice.read", "rpc.voice.write",
                                                            "rpc", "rpc.notifications.read", "messages.read"};

    // Values that replace the launch environment's (the web API's or the picture host's address).
    std::map<std::string, std::string> environmentOverrides;
    FakeWebApi web;
    FakeOAuth oauth{web};
    FakeDiscord discord;
    ScriptedDiscord scripted;
    std::optional<FakeDiscordProcess> discordProcess{std::in_place, "Discord"};
    std::unique_ptr<FakeHost> host;
};
