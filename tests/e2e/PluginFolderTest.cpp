// The plug-in folder a host installs, through the real executable: every action the manifest lists
// is one the plug-in creates, and the packaged archive unpacks to a folder the fake host launches the
// plug-in from.
#include "ChildProcess.h"
#include "FakeHost.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

json readJson(const fs::path& file) {
    std::ifstream in(file);
    return in ? json::parse(in, nullptr, false) : json();
}

// The plug-in started by the fake host from `folder`, its global settings delivered without tokens.
// Every key it creates tells its settings page its state when the page opens (disabled, or, while a
// process named Discord runs, the client type it is connecting to); a key it does not create, nothing.
class LaunchedPlugin {
public:
    LaunchedPlugin(const fs::path& folder, const std::string& executable) {
        FakeHost::Launch launch;
        launch.pluginDirectory = folder.string();
        launch.executable = (folder / executable).string();
        host.launch(launch);
    }
    ~LaunchedPlugin() {
        host.closeConnection();
        EXPECT_EQ(host.plugin().waitForExit(10s), 0)
            << host.plugin().describe() << "\nstandard error:\n" << host.plugin().standardError();
    }

    ::testing::AssertionResult registered() {
        if (!host.waitForConnection(10s)) return ::testing::AssertionFailure() << "the plug-in did not connect";
        const auto settings = host.waitFor(json{{"event", "getGlobalSettings"}}, 5s);
        if (!settings) return ::testing::AssertionFailure() << settings.report;
        host.send({{"event", "didReceiveGlobalSettings"}, {"payload", {{"settings", json::object()}}}});
        return ::testing::AssertionSuccess();
    }

    // Shows a key of the action and opens its settings page.
    void open(const std::string& action, const std::string& context) {
        host.send({{"event", "willAppear"}, {"action", action}, {"context", context}, {"device", "DEV1"},
                   {"payload", {{"settings", json::object()}, {"isInMultiAction", false}}}});
        host.send({{"event", "propertyInspectorDidAppear"}, {"action", action}, {"context", context}, {"device", "DEV1"}});
    }

    // Whether the key's page heard from the plug-in, at or after `from`.
    FakeHost::Wait answered(const std::string& context, std::chrono::milliseconds deadline, std::size_t from = 0) {
        return host.waitFor(
            [context](const FakeHost::Command& c) {
                return c.json.value("event", "") == "sendToPropertyInspector" && c.json.value("context", "") == context &&
                       c.json.value("payload", json()).is_object();
            },
            deadline, from);
    }

    FakeHost host;
};

} // namespace

TEST(PluginFolder, EveryActionOfTheManifestIsOneThePluginCreates) {
    const json manifest = readJson(fs::path(testPaths::pluginDir()) / "manifest.json");
    ASSERT_TRUE(manifest.is_object());
    LaunchedPlugin plugin(testPaths::pluginDir(), manifest.value("CodePath", ""));
    ASSERT_TRUE(plugin.registered());

    std::set<std::string> listed;
    for (const json& action : manifest["Actions"]) {
        const std::string uuid = action.value("UUID", "");
        listed.insert(uuid);
        plugin.open(uuid, "key-" + uuid);
    }
    // An identifier the plug-in does not know creates nothing, so its page hears nothing.
    const std::string unknown = "com.tavrin.discord.unknown";
    plugin.open(unknown, "key-unknown");
    const std::string last = "com.tavrin.discord.mute";
    plugin.open(last, "key-last");
    ASSERT_TRUE(plugin.answered("key-last", 10s));

    for (const std::string& uuid : listed) {
        SCOPED_TRACE(uuid);
        EXPECT_TRUE(plugin.answered("key-" + uuid, 0ms)) << "the plug-in does not create " << uuid;
    }
    EXPECT_FALSE(plugin.answered("key-unknown", 0ms));
    EXPECT_EQ(listed.size(), 15u);
}

TEST(PluginFolder, TheArchiveUnpacksToAFolderTheHostLaunches) {
    TemporaryDirectory unpacked;
    {
        ChildProcess::Options tar;
        tar.executable = KEYLOOM_CMAKE_COMMAND;
        tar.arguments = {"-E", "tar", "xf", KEYLOOM_PLUGIN_ARCHIVE};
        tar.workingDirectory = unpacked.path();
        ChildProcess unpack(tar);
        ASSERT_EQ(unpack.waitForExit(60s), 0) << unpack.standardError();
    }
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(unpacked.path())) top.push_back(entry.path().filename().string());
    ASSERT_EQ(top, std::vector<std::string>{KEYLOOM_PLUGIN_FOLDER_NAME});

    const fs::path folder = fs::path(unpacked.path()) / KEYLOOM_PLUGIN_FOLDER_NAME;
    const json manifest = readJson(folder / "manifest.json");
    ASSERT_TRUE(manifest.is_object());
    EXPECT_EQ(fs::path(KEYLOOM_PLUGIN_ARCHIVE).filename().string(),
              manifest.value("UUID", "") + "-" + manifest.value("Version", "") + ".zip");
    const fs::path executable = folder / manifest.value("CodePath", "");
    ASSERT_TRUE(fs::is_regular_file(executable));
    EXPECT_NE(fs::status(executable).permissions() & fs::perms::owner_exec, fs::perms::none);

    LaunchedPlugin plugin(folder, manifest.value("CodePath", ""));
    ASSERT_TRUE(plugin.registered());
    plugin.open("com.tavrin.discord.mute", "key-mute");
    const auto answer = plugin.answered("key-mute", 10s);
    EXPECT_TRUE(answer) << answer.report;
}
