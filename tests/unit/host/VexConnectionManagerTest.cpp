/*
 * Tests both directions of the connection between the plug-in and its host without a network.
 * Outbound calls end in a frame sink that stores the serialised text, and inbound text goes
 * straight into DispatchMessage, which calls a plug-in object that records what it receives. The
 * tests then compare whole frames or whole calls, so an added, missing or renamed member shows up.
 * The last test replaces the recording plug-in with one that throws and follows the log output.
 */
#include "host/VexConnectionManager.h"

#include "support/Log.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using json = nlohmann::json;

namespace {

// googletest creates a new fixture object for each test, so frames and recorded calls start empty.
// Tests that loop over cases have to clear them between rows.
class VexConnectionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // UUID-1 comes back as the context of frames that concern the plug-in as a whole, such as
        // those for global settings. The manager is given the address of plugin, so that object
        // has to live as long as messages are dispatched.
        manager = VexConnectionManager::Create(28196, "UUID-1", "registerPlugin", "{}", &plugin);
        // Takes each frame as finished text. The lambda captures the fixture, so frames may be
        // sent only while the fixture exists.
        manager->SetFrameSink([this](const std::string& frame) { frames.push_back(frame); });
    }

    // Flattens each call into one string of operation, action, context, payload and device,
    // separated by bars, so a single comparison covers the name and all the arguments. A key press
    // without action, payload or device reads "KeyDownForAction||c|null|".
    struct RecordingPlugin : VexBasePlugin {
        std::vector<std::string> calls;
        void record(const std::string& op, const std::string& action, const std::string& context,
                    const json& payload, const std::string& device) {
            calls.push_back(op + "|" + action + "|" + context + "|" + payload.dump() + "|" + device);
        }
// Generates one override per operation. #op turns the method name into the recorded text, so the
// two cannot differ, and override makes the build fail if the base class has no such virtual
// method.
#define RECORD(op)                                                                                                 \
    void op(const std::string& a, const std::string& c, const json& p, const std::string& d) override {             \
        record(#op, a, c, p, d);                                                                                    \
    }
        RECORD(KeyDownForAction)
        RECORD(KeyUpForAction)
        RECORD(TouchTapForAction)
        RECORD(DialDownForAction)
        RECORD(DialUpForAction)
        RECORD(DialRotateForAction)
        RECORD(WillAppearForAction)
        RECORD(WillDisappearForAction)
        RECORD(PropertyInspectorDidAppear)
        RECORD(PropertyInspectorDidDisappear)
        RECORD(ApplicationDidLaunch)
        RECORD(ApplicationDidTerminate)
        RECORD(SystemDidWakeUp)
        RECORD(TitleParametersDidChange)
        RECORD(SendToPlugin)
        RECORD(DidReceiveSettings)
        RECORD(DidReceiveGlobalSettings)
#undef RECORD
        void DeviceDidConnect(const std::string& d, const json& info) override {
            // The device operations have other parameters than the macro produces, so they are
            // written out and record only what they are given.
            calls.push_back("DeviceDidConnect|" + d + "|" + info.dump());
        }
        void DeviceDidDisconnect(const std::string& d) override { calls.push_back("DeviceDidDisconnect|" + d); }
    };

    RecordingPlugin plugin;
    VexConnectionManager* manager = nullptr;
    std::vector<std::string> frames;
};

TEST_F(VexConnectionManagerTest, OutboundCommandLayouts) {
    // Expected frames are compared as exact text. The JSON library keeps object keys sorted, hence
    // context before event before payload, and "indicator" before "value" although the call passes
    // them the other way round. Calls about one key carry its context, calls about the plug-in
    // carry UUID-1, and logMessage and openUrl carry none. An empty profile name leaves out the
    // payload altogether.
    const struct {
        std::function<void(VexConnectionManager&)> send;
        const char* frame;
    } cases[] = {
        {[](auto& m) { m.SetTitle("Mic", "ctx", 0); },
         R"({"context":"ctx","event":"setTitle","payload":{"target":0,"title":"Mic"}})"},
        {[](auto& m) { m.SetImage("iVBORw0KGgo=", "ctx", 1, 0); },
         R"({"context":"ctx","event":"setImage","payload":{"image":"data:image/png;base64,iVBORw0KGgo=","state":0,"target":1}})"},
        {[](auto& m) { m.ShowAlertForContext("ctx"); }, R"({"context":"ctx","event":"showAlert"})"},
        {[](auto& m) { m.ShowOKForContext("ctx"); }, R"({"context":"ctx","event":"showOk"})"},
        {[](auto& m) { m.SetState(1, "ctx"); }, R"({"context":"ctx","event":"setState","payload":{"state":1}})"},
        {[](auto& m) { m.SetFeedback({{"value", 40}, {"indicator", {{"value", 40}}}}, "ctx"); },
         R"({"context":"ctx","event":"setFeedback","payload":{"indicator":{"value":40},"value":40}})"},
        {[](auto& m) { m.SetFeedbackLayout("layouts/volume.json", "ctx"); },
         R"({"context":"ctx","event":"setFeedbackLayout","payload":{"layout":"layouts/volume.json"}})"},
        {[](auto& m) { m.SendToPropertyInspector("com.tavrin.discord.mute", "ctx", {{"disabled", true}}); },
         R"({"action":"com.tavrin.discord.mute","context":"ctx","event":"sendToPropertyInspector","payload":{"disabled":true}})"},
        {[](auto& m) { m.SwitchToProfile("DEV1", "Streaming"); },
         R"({"context":"UUID-1","device":"DEV1","event":"switchToProfile","payload":{"profile":"Streaming"}})"},
        {[](auto& m) { m.SwitchToProfile("DEV1", ""); }, R"({"context":"UUID-1","device":"DEV1","event":"switchToProfile"})"},
        {[](auto& m) { m.LogMessage("Discord: Info - x\n"); },
         R"({"event":"logMessage","payload":{"message":"Discord: Info - x\n"}})"},
        {[](auto& m) { m.OpenURL("https://example.org/"); },
         R"({"event":"openUrl","payload":{"url":"https://example.org/"}})"},
        {[](auto& m) { m.SetSettings({{"isInMultiAction", false}}, "ctx"); },
         R"({"context":"ctx","event":"setSettings","payload":{"isInMultiAction":false}})"},
        {[](auto& m) { m.SetGlobalSettings({{"tokens", {"r1", "r2"}}}); },
         R"({"context":"UUID-1","event":"setGlobalSettings","payload":{"tokens":["r1","r2"]}})"},
        {[](auto& m) { m.RequestSettings("ctx"); }, R"({"context":"ctx","event":"getSettings"})"},
        {[](auto& m) { m.RequestGlobalSettings(); }, R"({"context":"UUID-1","event":"getGlobalSettings"})"},
        {[](auto& m) { m.SetTitle("Grüße ✓", "ctx", 2); },
         "{\"context\":\"ctx\",\"event\":\"setTitle\",\"payload\":{\"target\":2,\"title\":\"Grüße ✓\"}}"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].frame);
        frames.clear();
        cases[i].send(*manager);
        // Exactly one frame per call is part of the contract, and stopping here also keeps the
        // index below in range.
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], cases[i].frame);
    }
}

TEST_F(VexConnectionManagerTest, SetImageDataUrlRule) {
    // Text that begins with one of the accepted image types is sent unchanged. Other text is taken
    // as bare base64 data and gets the PNG prefix in front of it whole, even when it already
    // starts with "data:". The match is case-sensitive, so image/PNG counts as other text, and an
    // empty image still sends the prefix alone.
    const struct {
        std::string image;
        std::string sent;
    } cases[] = {
        {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
        {"data:image/jpg;base64,AAAA", "data:image/jpg;base64,AAAA"},
        {"data:image/jpeg;base64,AAAA", "data:image/jpeg;base64,AAAA"},
        {"data:image/svg+xml;base64,PHN2Zz4=", "data:image/svg+xml;base64,PHN2Zz4="},
        {"data:image/svg+xml;charset=utf8,%3Csvg%3E", "data:image/svg+xml;charset=utf8,%3Csvg%3E"},
        {"data:image/svg+xml,<svg/>", "data:image/svg+xml,<svg/>"},
        {"data:image/webp;base64,UklG", "data:image/webp;base64,UklG"},
        {"data:image/gif;base64,R0lG", "data:image/png;base64,data:image/gif;base64,R0lG"},
        {"data:image/PNG;base64,AAAA", "data:image/png;base64,data:image/PNG;base64,AAAA"},
        {"iVBORw0KGgo=", "data:image/png;base64,iVBORw0KGgo="},
        {"", "data:image/png;base64,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        frames.clear();
        manager->SetImage(c.image, "ctx", 0, 0);
        ASSERT_EQ(frames.size(), 1u);
        // The frame is parsed because only the image member matters here; the full layout is
        // compared in the test above.
        EXPECT_EQ(json::parse(frames[0])["payload"]["image"], c.sent);
    }
}

TEST_F(VexConnectionManagerTest, NothingIsSentForAProfileSwitchWithoutDevice) {
    // An empty device suppresses the frame, unlike an empty profile, which still sends one without
    // a payload.
    manager->SwitchToProfile("", "Streaming");
    EXPECT_TRUE(frames.empty());
}

TEST_F(VexConnectionManagerTest, InvalidUtf8ThrowsToTheCaller) {
    // The byte 0xff cannot occur in UTF-8, and the JSON library throws when it serialises such a
    // string. That happens before the sink is called, so no partial frame gets out and the caller
    // has to handle the exception.
    EXPECT_THROW(manager->SetTitle(std::string("bad \xff title"), "ctx", 0), json::exception);
    EXPECT_TRUE(frames.empty());
}

TEST_F(VexConnectionManagerTest, InboundEventsReachTheirOperations) {
    // Each row pairs the event name in the host's message with the operation it must reach. Key,
    // dial, touch and appearance events gain the suffix ForAction, while the others keep their
    // name with a capital first letter.
    const char* forwarded[][2] = {
        {"keyDown", "KeyDownForAction"},
        {"keyUp", "KeyUpForAction"},
        {"touchTap", "TouchTapForAction"},
        {"dialDown", "DialDownForAction"},
        {"dialUp", "DialUpForAction"},
        {"dialRotate", "DialRotateForAction"},
        {"willAppear", "WillAppearForAction"},
        {"willDisappear", "WillDisappearForAction"},
        {"propertyInspectorDidAppear", "PropertyInspectorDidAppear"},
        {"propertyInspectorDidDisappear", "PropertyInspectorDidDisappear"},
        {"applicationDidLaunch", "ApplicationDidLaunch"},
        {"applicationDidTerminate", "ApplicationDidTerminate"},
        {"systemDidWakeUp", "SystemDidWakeUp"},
        {"titleParametersDidChange", "TitleParametersDidChange"},
        {"sendToPlugin", "SendToPlugin"},
        {"didReceiveSettings", "DidReceiveSettings"},
        {"didReceiveGlobalSettings", "DidReceiveGlobalSettings"},
    };
    for (const auto& [event, operation] : forwarded) {
        SCOPED_TRACE(event);
        plugin.calls.clear();
        // Each event gets the same members, whether or not it needs them, so one expected text
        // fits all rows and only the operation name varies.
        manager->DispatchMessage(json({{"event", event},
                                       {"action", "com.tavrin.discord.mute"},
                                       {"context", "ctx"},
                                       {"device", "DEV"},
                                       {"payload", {{"settings", json::object()}}}})
                                     .dump());
        ASSERT_EQ(plugin.calls.size(), 1u);
        EXPECT_EQ(plugin.calls[0], std::string(operation) + R"(|com.tavrin.discord.mute|ctx|{"settings":{}}|DEV)");
    }
}

TEST_F(VexConnectionManagerTest, InboundMembersOfTheWrongShape) {
    // A member of the wrong type does not stop the call: a string member becomes empty, and a
    // payload or deviceInfo that is no object becomes null. So context 5, action null and device
    // {} arrive as "KeyDownForAction|||null|". The message is dropped when the event is unknown or
    // absent, when the root is no object, or when the text is not complete JSON.
    const struct {
        const char* frame;
        const char* call;  // empty: nothing reaches the plug-in
    } cases[] = {
        {R"({"event":"keyDown","context":"c"})", "KeyDownForAction||c|null|"},
        {R"({"event":"keyDown","context":"c","payload":[1,2]})", "KeyDownForAction||c|null|"},
        {R"({"event":"keyDown","context":5,"action":null,"device":{},"payload":"x"})", "KeyDownForAction|||null|"},
        {R"({"event":"deviceDidConnect","device":"D","deviceInfo":{"type":7}})", R"(DeviceDidConnect|D|{"type":7})"},
        {R"({"event":"deviceDidConnect","device":"D","deviceInfo":"pad"})", "DeviceDidConnect|D|null"},
        {R"({"event":"deviceDidDisconnect","device":"D"})", "DeviceDidDisconnect|D"},
        {R"({"event":"dialPress","context":"c"})", ""},
        {R"({"event":"somethingNew","context":"c"})", ""},
        {R"({})", ""},
        {R"([1,2,3])", ""},
        {R"("keyDown")", ""},
        {R"({"event":"keyDown",)", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        plugin.calls.clear();
        manager->DispatchMessage(c.frame);
        // Reads the first character, which is the terminating zero for the empty string.
        if (*c.call) {
            ASSERT_EQ(plugin.calls.size(), 1u);
            EXPECT_EQ(plugin.calls[0], c.call);
        } else {
            EXPECT_TRUE(plugin.calls.empty());
        }
    }
}

TEST_F(VexConnectionManagerTest, AHandlerExceptionCostsOneMessage) {
    // Key down throws because it asks for a payload member that the message does not have. Key up
    // only counts, which shows whether later messages still get through.
    struct Throwing : VexBasePlugin {
        int keyUps = 0;
        void KeyDownForAction(const std::string&, const std::string&, const json& payload,
                              const std::string&) override {
            (void)payload.at("missing").get<bool>();
        }
        void KeyUpForAction(const std::string&, const std::string&, const json&, const std::string&) override {
            ++keyUps;
        }
    } throwing;
    auto* m = VexConnectionManager::Create(1, "U", "r", "{}", &throwing);
    std::vector<std::string> diagnostics;
    // Logger is shared by the whole process, and this function holds a reference to a local
    // vector, so it must be replaced before the test returns.
    Logger.registerLoggingFunction([&](std::string line) { diagnostics.push_back(std::move(line)); });
    // A shared_ptr made from nullptr with a deleter still runs that deleter, so this acts as a
    // scope guard. It is declared after diagnostics and therefore destroyed first, which restores
    // the default function while the vector still exists.
    std::shared_ptr<void> restore(nullptr, [](void*) { Logger.registerLoggingFunction(&Log::defaultLogFunction); });

    // The exception from the handler must end inside DispatchMessage. The payload holds a marker
    // text, so a log line that quoted the payload would fail the comparison below.
    EXPECT_NO_THROW(m->DispatchMessage(R"({"event":"keyDown","payload":{"secret":"s3cr3t"}})"));
    m->DispatchMessage(R"({"event":"keyUp"})");
    EXPECT_EQ(throwing.keyUps, 1);
    // Truncated text cannot be parsed, so its log line has no event name to give.
    m->DispatchMessage(R"({"event":"keyDown",)");
    // An event without a handler is logged at Debug and not at Warn, unlike the two failures
    // before it.
    m->DispatchMessage(R"({"event":"somethingNew","payload":{"secret":"s3cr3t"}})");
    // Each dropped message is named with the reason, and nothing of its payload.
    EXPECT_EQ(diagnostics,
              (std::vector<std::string>{
                  "Discord: Warn - Dropped host message \"keyDown\": [json.exception.out_of_range.403] key 'missing' not found\n",
                  "Discord: Warn - Dropped a host message: not JSON\n",
                  "Discord: Debug - Dropped host message \"somethingNew\": no handler\n"}));
}

} // namespace
