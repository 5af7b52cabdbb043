// The real plug-in executable, started from its folder, against the fake host.
#include "FakeHost.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

FakeHost::Launch pluginLaunch() {
    FakeHost::Launch launch;
    launch.pluginDirectory = KEYLOOM_PLUGIN_DIR;
    launch.executable = KEYLOOM_PLUGIN_EXE;
    return launch;
}

class HostLinkTest : public ::testing::Test {
protected:
    void start(FakeHost::Launch launch = pluginLaunch()) {
        host.launch(launch);
        ASSERT_TRUE(host.waitForConnection(10s)) << host.plugin().standardOutput();
    }
    FakeHost host;
};

TEST_F(HostLinkTest, RegistersThenAsksForGlobalSettings) {
    start();
    const auto& launch = host.launchOptions();
    auto registration = host.waitFor([](const auto&) { return true; }, 5s);
    ASSERT_TRUE(registration) << registration.report;
    EXPECT_EQ(registration.index, 0u);
    EXPECT_EQ(registration.command.text,
              json({{"event", launch.registerEvent}, {"uuid", launch.pluginUUID}}).dump());

    auto request = host.waitFor([](const auto&) { return true; }, 5s, 1);
    ASSERT_TRUE(request) << request.report;
    EXPECT_EQ(request.command.text,
              R"({"context":")" + launch.pluginUUID + R"(","event":"getGlobalSettings"})");
}

TEST_F(HostLinkTest, OptionsInAnyOrder) {
    auto launch = pluginLaunch();
    launch.arguments = std::vector<std::string>{"-info", launch.info, "-registerEvent", "registerOther",
                                                "-pluginUUID", "ABC", "-port", std::to_string(host.port())};
    start(launch);
    auto registration = host.waitFor(json{{"event", "registerOther"}, {"uuid", "ABC"}}, 5s);
    EXPECT_TRUE(registration) << registration.report;
}

TEST_F(HostLinkTest, ClosingTheSocketEndsTheProcessWithStatusZero) {
    start();
    ASSERT_TRUE(host.waitFor(json{{"event", "getGlobalSettings"}}, 5s));
    const auto closedAt = std::chrono::steady_clock::now();
    host.closeConnection();
    const auto status = host.plugin().waitForExit(5s);
    ASSERT_TRUE(status) << "still running 5 s after the close";
    EXPECT_EQ(*status, 0);
    const auto took = std::chrono::steady_clock::now() - closedAt;
    // Generous: the point is that nothing waits out a time-out (the WebSocket close handshake's
    // is 5 s).
    EXPECT_LT(took, 3s) << "exit took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
}

TEST(HostLink, NoHostListeningEndsWithStatusZero) {
    auto launch = pluginLaunch();
    // A port nobody listens on: take a free one from a fake host that is then gone.
    int port = 0;
    {
        FakeHost gone;
        port = gone.port();
    }
    ChildProcess plugin({launch.executable,
                         {"-port", std::to_string(port), "-pluginUUID", "U", "-registerEvent", "r", "-info", "{}"},
                         launch.pluginDirectory, {}, {}});
    EXPECT_EQ(plugin.waitForExit(10s), 0);
}

TEST(HostLink, RejectedCommandLinesExitOneWithoutOutput) {
    const std::vector<std::vector<std::string>> rejected = {
        {},
        {"-port", "1234", "-pluginUUID", "U", "-registerEvent", "r", "-info"},
        {"-port", "1234", "-pluginUUID", "U", "-registerEvent", "r", "-info", "{}", "x"},
        {"-port", "0", "-pluginUUID", "U", "-registerEvent", "r", "-info", "{}"},
        {"-port", "letters", "-pluginUUID", "U", "-registerEvent", "r", "-info", "{}"},
        {"-port", "1234", "-pluginUUID", "", "-registerEvent", "r", "-info", "{}"},
        {"-port", "1234", "-pluginUUID", "U", "-registerEvent", "", "-info", "{}"},
        {"-port", "1234", "-pluginUUID", "U", "-registerEvent", "r", "-info", ""},
    };
    for (const auto& arguments : rejected) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        ChildProcess plugin({KEYLOOM_PLUGIN_EXE, arguments, KEYLOOM_PLUGIN_DIR, {}, {}});
        EXPECT_EQ(plugin.waitForExit(10s), 1);
        EXPECT_EQ(plugin.standardOutput(), "");
        EXPECT_EQ(plugin.standardError(), "");
    }
}

} // namespace

namespace {

// A frame the plug-in answers: a key with no "isInMultiAction" in its settings gets it written
// back, whatever its action identifier.
void probe(FakeHost& host, const std::string& context) {
    host.sendEvent("willAppear", "com.example.unknown", context, {{"settings", json::object()}});
}

TEST_F(HostLinkTest, BadFramesAreDroppedAndThePluginKeepsServing) {
    start();
    ASSERT_TRUE(host.waitFor(json{{"event", "getGlobalSettings"}}, 5s));
    host.sendText("{ this is not json");
    host.sendBinary(R"({"event":"willAppear","context":"binary","payload":{"settings":{}}})");
    host.sendText(R"([1,2,3])");
    host.sendText(R"({"event":42,"context":["x"],"payload":"text"})");
    host.sendText(R"({"event":"sendToPlugin","payload":{"grantAccess":"yes"}})");
    host.sendText(R"({"event":"willAppear","context":"odd","payload":{"settings":[1]}})");
    host.sendText(R"({"event":"keyDown","context":"nobody"})");
    host.sendText(R"({"event":"keyUp","context":"nobody"})");
    probe(host, "after");

    const auto answer = host.waitFor(
        json{{"event", "setSettings"}, {"context", "after"}, {"payload", {{"isInMultiAction", false}}}}, 5s);
    ASSERT_TRUE(answer) << answer.report;
    for (const auto& command : host.commands()) {
        EXPECT_NE(command.json.value("context", ""), "binary") << "a binary frame was handled";
        EXPECT_NE(command.json.value("context", ""), "odd") << "settings that are no object were written back";
    }
    EXPECT_TRUE(host.plugin().running());
}

} // namespace
