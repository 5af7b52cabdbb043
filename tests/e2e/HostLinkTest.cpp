// The real plug-in executable, started from its folder, against the fake host.
#include "FakeHost.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

FakeHost::Launch pluginLaunch() {
    FakeHost::Launch launch;
    launch.pluginDirectory = testPaths::pluginDir();
    launch.executable = testPaths::pluginExe();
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
        ChildProcess plugin({testPaths::pluginExe(), arguments, testPaths::pluginDir(), {}, {}});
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

namespace {

// A host event nested 100,000 deep (200 KB) used to end the process on the stack of the thread
// that copied its payload. Frames nested past the bound are dropped unread; one just within it is
// handled as before.
TEST_F(HostLinkTest, DeeplyNestedFramesAreDroppedAndThePluginKeepsServing) {
    start();
    ASSERT_TRUE(host.waitFor(json{{"event", "getGlobalSettings"}}, 5s));
    std::ifstream file(testPaths::source("/fuzz/regressions/host_message/deep_nesting.json"), std::ios::binary);
    const std::string deep{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_GT(deep.size(), 200000u);
    host.sendText(deep);

    // Settings `levels` objects deep, inside the message (level 1) and its payload (level 2).
    const auto nested = [](int levels) {
        json value = "bottom";
        for (int i = 0; i < levels; ++i) value = json{{"n", value}};
        return value;
    };
    const int within = 32 - 2;
    host.sendEvent("willAppear", "com.example.unknown", "past", {{"settings", nested(within + 1)}});
    host.sendEvent("willAppear", "com.example.unknown", "within", {{"settings", nested(within)}});
    probe(host, "after");

    ASSERT_TRUE(host.waitFor(json{{"event", "setSettings"}, {"context", "after"}}, 5s));
    json expected = nested(within);
    expected["isInMultiAction"] = false;
    const auto answer = host.waitFor(json{{"event", "setSettings"}, {"context", "within"}}, 1s);
    ASSERT_TRUE(answer) << answer.report;
    EXPECT_EQ(answer.command.json["payload"], expected);
    for (const auto& command : host.commands())
        EXPECT_NE(command.json.value("context", ""), "past")
            << "a frame past the bound was handled: " << command.text.substr(0, 300);
    EXPECT_TRUE(host.plugin().running());
}

// The host link takes frames of up to 32,000,000 bytes, as the README says. One byte more closes
// it, and the process ends as it does whenever the host link ends.
TEST_F(HostLinkTest, AFrameOverTheSizeLimitEndsTheProcessWithStatusZero) {
    start();
    ASSERT_TRUE(host.waitFor(json{{"event", "getGlobalSettings"}}, 5s));
    host.sendText(std::string(32000001, ' '));
    const auto status = host.plugin().waitForExit(20s);
    ASSERT_TRUE(status) << "still running after a frame over the limit";
    EXPECT_EQ(*status, 0);
}

} // namespace
