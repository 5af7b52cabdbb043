/*
 * Feeds host events straight into the plug-in object and checks two records: the calls its probe
 * actions received and the frames it sent to the host. Taking a record also empties it, so an
 * assertion sees just what happened since the last take. Time moves when a test advances the
 * manual clock, which makes hold ticks and debounced passes exact to the millisecond. Fixtures
 * build on PluginTest: one runs without Discord, one delivers global settings, and one starts with
 * two keys for the debounce tests.
 */
#include "plugin/KeyloomPlugin.h"

#include "ChildProcess.h"
#include "support/ManualScheduler.h"
#include "support/PluginHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

using json = nlohmann::json;
using U = DiscordManager::UpdateType;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

namespace {

// Routes host events through a plug-in object with a hand-driven clock. A process named Discord
// runs for the whole test unless the fixture says otherwise; it is started before the harness, which
// makes the plug-in look at the process table afresh.
class PluginTest : public ::testing::Test {
protected:
    explicit PluginTest(bool withDiscord = true) {
        if (withDiscord) discordProcess.emplace("Discord");
    }

    // Throws away the creation, the first drawing and the frames they caused, so that a test's
    // later expectations list its own effects alone.
    void appear(const std::string& context) {
        harness.appear(context);
        harness.calls.take();
        harness.frames.take();
    }
    Strings calls() { return harness.calls.take(); }
    Strings frames() { return harness.frames.take(); }
    // One full update makes these four steps in this order, all with the same flags; tests count
    // on it when they expect four calls per key and pass.
    static Strings fourSteps(const std::string& context, U type) {
        const std::string t = hex(type);
        return {context + " updateState " + t, context + " updatePI " + t, context + " updateTitle " + t,
                context + " updateIcon " + t};
    }

    // Order matters: the harness keeps using the clock, so the clock is declared first and
    // destroyed after it.
    std::optional<FakeDiscordProcess> discordProcess;
    ManualScheduler clock;
    PluginHarness harness{clock};
    KeyloomPlugin& plugin = harness.plugin;
};

class PluginWithoutDiscordTest : public PluginTest {
protected:
    PluginWithoutDiscordTest() : PluginTest(false) {}
};

// --- registry and routing ---------------------------------------------------------------------

TEST_F(PluginTest, AppearCreatesTheActionAndDrawsItOnce) {
    harness.appear("k1", {{"isInMultiAction", false}, {"channel", "42"}});
    // The JSON library sorts object members by key, so "channel" comes before "isInMultiAction"
    // although the test passes them the other way round. The literal frames in the other tests
    // rely on the same ordering.
    Strings expected = {R"(k1 created {"channel":"42","isInMultiAction":false})"};
    for (auto& step : fourSteps("k1", U::Appear | U::Major)) expected.push_back(step);
    EXPECT_EQ(calls(), expected);
    EXPECT_TRUE(frames().empty()) << "settings already right: nothing written back";

    plugin.WillDisappearForAction(PluginHarness::kProbe, "k1", json::object(), "DEV1");
    EXPECT_EQ(calls(), Strings{"k1 destroyed"});
    // Events for a context that never appeared, or whose action is already destroyed, must be
    // ignored without a call or a frame.
    plugin.WillDisappearForAction(PluginHarness::kProbe, "never-seen", json::object(), "DEV1");
    plugin.KeyUpForAction(PluginHarness::kProbe, "k1", json::object(), "DEV1");
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(frames().empty());
}

TEST_F(PluginTest, MultiActionFlagIsWrittenBackWhenMissingOrDifferent) {
    // A missing or non-boolean payload flag counts as false, so both "true" and 1 lead to false
    // being stored. A stored boolean is replaced when it differs, and other settings such as the
    // volume stay. A stored value that is not a boolean, like "yes", is left alone.
    const struct {
        json payloadFlag;  // null: member absent
        json settings;
        json written;      // null: nothing written
    } cases[] = {
        {nullptr, json::object(), {{"isInMultiAction", false}}},
        {true, json::object(), {{"isInMultiAction", true}}},
        {true, {{"volume", 3}}, {{"isInMultiAction", true}, {"volume", 3}}},
        {nullptr, {{"isInMultiAction", false}}, nullptr},
        {false, {{"isInMultiAction", false}}, nullptr},
        {true, {{"isInMultiAction", false}}, {{"isInMultiAction", true}}},
        {false, {{"isInMultiAction", true}}, {{"isInMultiAction", false}}},
        {true, {{"isInMultiAction", "yes"}}, nullptr},
        {"true", json::object(), {{"isInMultiAction", false}}},
        {1, {{"isInMultiAction", true}}, {{"isInMultiAction", false}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payloadFlag.dump() + " " + c.settings.dump());
        // Each row needs a context of its own, because a second appear for a known context creates
        // no action and there would be no "created" call to check.
        const std::string context = "m" + std::to_string(n++);
        json payload = {{"settings", c.settings}};
        // A null flag in the table means that the member is absent, so it must not be put into the
        // payload as a JSON null.
        if (!c.payloadFlag.is_null()) payload["isInMultiAction"] = c.payloadFlag;
        plugin.WillAppearForAction(PluginHarness::kProbe, context, payload, "DEV1");
        const json finalSettings = c.written.is_null() ? c.settings : c.written;
        const Strings sent = frames();
        if (c.written.is_null()) {
            EXPECT_TRUE(sent.empty());
        } else {
            EXPECT_EQ(sent, Strings{json({{"context", context}, {"event", "setSettings"}, {"payload", c.written}}).dump()});
        }
        const Strings made = calls();
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(made[0], context + " created " + finalSettings.dump()) << "the action gets the settings written back";
    }
}

TEST_F(PluginTest, UnknownIdentifiersAndRepeatedAppear) {
    // No factory is registered for this identifier, so no action is made, yet the multi-action
    // flag is still written back to the host.
    plugin.WillAppearForAction("com.example.nothing", "u1", {{"settings", json::object()}}, "DEV1");
    EXPECT_EQ(frames(), Strings{R"({"context":"u1","event":"setSettings","payload":{"isInMultiAction":false}})"});
    EXPECT_TRUE(calls().empty());

    appear("k1");
    plugin.WillAppearForAction(PluginHarness::kProbe, "k1", {{"settings", json::object()}, {"isInMultiAction", true}},
                               "DEV1");
    EXPECT_EQ(frames(), Strings{R"({"context":"k1","event":"setSettings","payload":{"isInMultiAction":true}})"});
    EXPECT_TRUE(calls().empty()) << "the second appear only re-checks the flag";

    // None of these payloads has a "settings" member. Both events must then do nothing at all: no
    // action for "bad", and no new settings for the existing k1.
    for (const json& payload : {json(nullptr), json::array(), json({{"coordinates", json::object()}})}) {
        plugin.WillAppearForAction(PluginHarness::kProbe, "bad", payload, "DEV1");
        plugin.DidReceiveSettings(PluginHarness::kProbe, "k1", payload, "DEV1");
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(frames().empty());
}

TEST_F(PluginTest, InputEventsReachTheirHandlers) {
    appear("k1");
    const json payload = {{"ticks", 2}};
    // The identifier and device are left empty on purpose: these events find their action by
    // context alone.
    plugin.TouchTapForAction("", "k1", payload, "");
    plugin.DialDownForAction("", "k1", payload, "");
    plugin.DialUpForAction("", "k1", payload, "");
    plugin.DialRotateForAction("", "k1", payload, "");
    plugin.TitleParametersDidChange("", "k1", payload, "");
    // The action receives the inner "settings" value and not the payload around it; the other
    // events hand their payload on whole.
    plugin.DidReceiveSettings("", "k1", {{"settings", {{"a", 1}}}}, "");
    EXPECT_EQ(calls(), (Strings{R"(k1 onTouchTap {"ticks":2})", R"(k1 onDialDown {"ticks":2})",
                                R"(k1 onDialUp {"ticks":2})", R"(k1 onDialRotate {"ticks":2})",
                                R"(k1 onTitleParameters {"ticks":2})", R"(k1 setSettings {"a":1})",
                                "k1 updateState 0x40"}));

    plugin.KeyDownForAction("", "k1", payload, "");
    plugin.KeyUpForAction("", "k1", payload, "");
    EXPECT_EQ(calls(), (Strings{R"(k1 onKeyDown {"ticks":2})", R"(k1 onKeyUp {"ticks":2})"}));
    EXPECT_EQ(harness.discord->accessRequests, 1) << "a key press asks for access";

    // An unknown context and an empty one are treated alike: each event is dropped and nothing is
    // sent to the host, not even the alert from ValidateAction.
    for (const char* context : {"nobody", ""}) {
        plugin.TouchTapForAction("", context, payload, "");
        plugin.DialRotateForAction("", context, payload, "");
        plugin.TitleParametersDidChange("", context, payload, "");
        plugin.PropertyInspectorDidAppear("", context, payload, "");
        plugin.DidReceiveSettings("", context, {{"settings", json::object()}}, "");
        plugin.ValidateAction(context, false);
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(frames().empty());
}

TEST_F(PluginTest, PropertyInspectorAndAccess) {
    appear("k1");
    plugin.PropertyInspectorDidAppear("", "k1", json::object(), "");
    EXPECT_EQ(calls(), Strings{"k1 updatePI 0x4"});

    // Without access the inspector is told "unauthorized" in place of the action's own updatePI,
    // so the action hears nothing.
    harness.discord->granted = false;
    harness.discord->clientType = ClientType::Unknown;
    plugin.PropertyInspectorDidAppear("", "k1", json::object(), "");
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(frames(), Strings{R"({"action":"test.probe","context":"k1","event":"sendToPropertyInspector","payload":{"_clientType":"unknown","unauthorized":true}})"});

    // The action is still created while access is missing, but its first drawing is held back:
    // "created" stands without the four update steps.
    harness.appear("k2");
    EXPECT_EQ(calls(), Strings{R"(k2 created {"isInMultiAction":false})"});
    EXPECT_EQ(frames(), Strings{R"({"action":"test.probe","context":"k2","event":"sendToPropertyInspector","payload":{"_clientType":"unknown","unauthorized":true}})"});

    // Only an object whose "grantAccess" is boolean true asks for access. False, another member
    // and an array holding the word are ignored, while a string value throws out of SendToPlugin,
    // so callers must be ready for a JSON exception.
    plugin.SendToPlugin("", "k1", {{"grantAccess", false}}, "");
    plugin.SendToPlugin("", "k1", {{"other", true}}, "");
    plugin.SendToPlugin("", "k1", json::array({"grantAccess"}), "");
    EXPECT_EQ(harness.discord->accessRequests, 0);
    plugin.SendToPlugin("", "k1", {{"grantAccess", true}}, "");
    EXPECT_EQ(harness.discord->accessRequests, 1);
    EXPECT_THROW(plugin.SendToPlugin("", "k1", {{"grantAccess", "yes"}}, ""), json::exception)
        << "the host connection drops such a message";
}

TEST_F(PluginTest, ValidateAndForEveryAction) {
    appear("k1");
    appear("k2");
    plugin.ValidateAction("k1", true);
    plugin.ValidateAction("k2", false);
    EXPECT_EQ(frames(), (Strings{R"({"context":"k1","event":"showOk"})", R"({"context":"k2","event":"showAlert"})"}));

    plugin.UnauthorizeActions();
    Strings sent = frames();
    // Sorted before comparing, so the test does not depend on the order in which the plug-in walks
    // its actions.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (Strings{
                        R"({"action":"test.probe","context":"k1","event":"sendToPropertyInspector","payload":{"unauthorized":true}})",
                        R"({"action":"test.probe","context":"k2","event":"sendToPropertyInspector","payload":{"unauthorized":true}})",
                    }));
    plugin.DisableActions();
    EXPECT_EQ(frames().size(), 8u) << "state, inspector, title and image for each key";
    // Another disconnect round: the faces are disabled already, only the inspectors hear of it.
    plugin.DisableActions();
    sent = frames();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (Strings{
                        R"({"action":"test.probe","context":"k1","event":"sendToPropertyInspector","payload":{"disabled":true}})",
                        R"({"action":"test.probe","context":"k2","event":"sendToPropertyInspector","payload":{"disabled":true}})",
                    }));
}

// --- held keys --------------------------------------------------------------------------------

TEST_F(PluginTest, OneSecondHoldGivesFiveTicksAndOneLongPress) {
    appear("k1");
    plugin.KeyDownForAction("", "k1", {{"p", 1}}, "");
    calls();
    // Ticks come every 200 ms from the key-down. The fifth, at 1000 ms, is followed by the long
    // press, and the next 400 ms bring ticks six and seven but no further long press.
    clock.advance(199ms);
    EXPECT_TRUE(calls().empty());
    clock.advance(1ms);
    EXPECT_EQ(calls(), Strings{"k1 onKeyHeld 1"});
    clock.advance(800ms);
    EXPECT_EQ(calls(), (Strings{"k1 onKeyHeld 2", "k1 onKeyHeld 3", "k1 onKeyHeld 4", "k1 onKeyHeld 5",
                                "k1 onKeyLongPress"}));
    clock.advance(400ms);
    EXPECT_EQ(calls(), (Strings{"k1 onKeyHeld 6", "k1 onKeyHeld 7"})) << "no second long press";

    plugin.KeyUpForAction("", "k1", json::object(), "");
    EXPECT_EQ(calls(), Strings{"k1 onKeyUp {}"});
    EXPECT_EQ(clock.pending(), 0u) << "the hold tick stops with the last key";
    clock.advance(1000ms);
    EXPECT_TRUE(calls().empty());
}

TEST_F(PluginTest, TwoKeysHeldOneReleased) {
    appear("k1");
    appear("k2");
    plugin.KeyDownForAction("", "k1", json::object(), "");
    clock.advance(100ms);
    plugin.KeyDownForAction("", "k2", json::object(), "");
    plugin.KeyDownForAction("", "ghost", json::object(), "");  // no action: nothing to hold
    calls();
    // k2 went down 100 ms after k1 but is counted at the same tick, 200 ms after k1 went down. Its
    // first tick thus comes after 100 ms, and its fifth tick and long press after 900 ms instead
    // of 1000.
    clock.advance(100ms);
    EXPECT_EQ(calls(), (Strings{"k1 onKeyHeld 1", "k2 onKeyHeld 1"})) << "one shared tick";
    plugin.KeyUpForAction("", "k1", json::object(), "");
    calls();
    clock.advance(800ms);
    EXPECT_EQ(calls(), (Strings{"k2 onKeyHeld 2", "k2 onKeyHeld 3", "k2 onKeyHeld 4", "k2 onKeyHeld 5",
                                "k2 onKeyLongPress"}));
    // Were the "ghost" key-down counted as a held key, the tick would still be pending here, since
    // no key-up for it ever arrives.
    plugin.KeyUpForAction("", "k2", json::object(), "");
    EXPECT_EQ(clock.pending(), 0u) << "a key-down without an action holds nothing";
}

// A page switch with a finger on a key: "willDisappear" comes and the key-up never does. The key
// is let go with it, and the tick stops with the last held key, whatever order they go in.
TEST_F(PluginTest, AKeyTakenAwayWhileHeldIsLetGo) {
    appear("k1");
    appear("k2");
    plugin.KeyDownForAction("", "k1", json::object(), "");
    plugin.KeyDownForAction("", "k2", json::object(), "");
    calls();
    // The action must be told letGo while it still exists, so that call comes before "destroyed".
    // The shared tick goes on, now for k2 alone.
    plugin.WillDisappearForAction(PluginHarness::kProbe, "k1", json::object(), "DEV1");
    clock.advance(200ms);
    EXPECT_EQ(calls(), (Strings{"k1 letGo", "k1 destroyed", "k2 onKeyHeld 1"})) << "the other key is still held";
    plugin.WillDisappearForAction(PluginHarness::kProbe, "k2", json::object(), "DEV1");
    EXPECT_EQ(calls(), (Strings{"k2 letGo", "k2 destroyed"}));
    EXPECT_EQ(clock.pending(), 0u) << "nothing held: no hold tick";

    // The same context back on the page is a fresh key, not still held.
    appear("k1");
    clock.advance(1000ms);
    EXPECT_TRUE(calls().empty());
    // A key-up without a key-down before it still reaches the action's handler; it merely has no
    // hold to end.
    plugin.KeyUpForAction("", "k1", json::object(), "");
    EXPECT_EQ(calls(), Strings{"k1 onKeyUp {}"});
    EXPECT_EQ(clock.pending(), 0u);
    plugin.WillDisappearForAction(PluginHarness::kProbe, "k1", json::object(), "DEV1");
    EXPECT_EQ(calls(), Strings{"k1 destroyed"}) << "a key not held is not let go";
}

TEST_F(PluginTest, AKeyReleasedWhileItsHandlerFailsDoesNotStayHeld) {
    // Inherits the probe's constructors and replaces just the key-up handler, so that an exception
    // leaves the plug-in in the middle of a release.
    struct Failing : ProbeAction {
        using ProbeAction::ProbeAction;
        void onKeyUp(const json&) override { throw std::runtime_error("handler failed"); }
    };
    plugin.AddActionFactory("test.failing", [this](const std::string& a, const std::string& c, const json& s) {
        return new Failing(a, c, s, harness.calls);
    });
    harness.appear("f1", {{"isInMultiAction", false}}, "test.failing");
    plugin.KeyDownForAction("", "f1", json::object(), "");
    // The exception reaches the caller, but the hold must be over all the same. If it were cleared
    // only after a handler that returned normally, the ticks and the long press would go on for a
    // key nobody is pressing.
    EXPECT_THROW(plugin.KeyUpForAction("", "f1", json::object(), ""), std::runtime_error);
    calls();
    clock.advance(1000ms);
    EXPECT_TRUE(calls().empty()) << "no hold ticks or long press after the key-up";
    EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(PluginWithoutDiscordTest, KeysShowTheAlertAndFacesAreDisabled) {
    // The order of these frames counts: all four disable the whole face, and the one at index 1 is
    // the inspector message that goes out alone when the face is already disabled.
    const Strings disabled = {
        R"({"context":"k1","event":"setState","payload":{"state":0}})",
        R"({"action":"test.probe","context":"k1","event":"sendToPropertyInspector","payload":{"disabled":true}})",
        R"({"context":"k1","event":"setTitle","payload":{"target":0,"title":""}})",
        R"({"context":"k1","event":"setImage","payload":{"image":"data:image/png;base64,","state":0,"target":0}})",
    };
    const Strings alert = {R"({"context":"k1","event":"setState","payload":{"state":0}})",
                           R"({"context":"k1","event":"showAlert"})"};
    harness.appear("k1");
    EXPECT_EQ(calls(), Strings{R"(k1 created {"isInMultiAction":false})"});
    EXPECT_EQ(frames(), disabled);

    plugin.KeyDownForAction("", "k1", json::object(), "");
    EXPECT_TRUE(frames().empty()) << "nothing at key-down";
    // Without Discord the alert takes the handler's place, so the action sees neither the press
    // nor the release, and access is not asked for.
    plugin.KeyUpForAction("", "k1", json::object(), "");
    EXPECT_EQ(frames(), alert);
    EXPECT_EQ(harness.discord->accessRequests, 0);

    plugin.TouchTapForAction("", "k1", json::object(), "");
    EXPECT_EQ(frames(), alert);
    plugin.DialRotateForAction("", "k1", json::object(), "");
    EXPECT_EQ(frames(), alert);
    EXPECT_TRUE(calls().empty());

    // Showing an alert changes what the key displays, so the plug-in can no longer count the face
    // as disabled and sends all four frames again. The update after that finds it disabled and
    // tells the inspector alone.
    plugin.PropertyInspectorDidAppear("", "k1", json::object(), "");
    EXPECT_EQ(frames(), disabled) << "the alerts changed the key";
    plugin.UpdateActions(U::Mute);
    EXPECT_EQ(frames(), Strings{disabled[1]}) << "the face is disabled already: only the inspector is told";
    plugin.TitleParametersDidChange("", "k1", {{"title", "x"}}, "");
    EXPECT_EQ(calls(), Strings{R"(k1 onTitleParameters {"title":"x"})"}) << "titles need no Discord";

    // The user may have edited the key on the host: the whole face goes out again.
    plugin.UpdateActions(U::Mute);
    EXPECT_EQ(frames(), disabled);
    clock.advance(100ms);
    EXPECT_TRUE(calls().empty()) << "no debounced update without Discord";
}

// --- global settings and tokens ---------------------------------------------------------------

class GlobalSettingsTest : public PluginTest {
protected:
    // Wraps a delivery as the host sends it; the stored values are expected under a "settings"
    // member, which the caller supplies so that it can also be left out.
    void deliver(const json& payload) { plugin.DidReceiveGlobalSettings("", "PLUGIN-UUID", payload, ""); }
    // Unlike calls() and frames(), this list is not emptied by reading, so its size counts every
    // hand-over since the test began.
    std::vector<Strings> restored() { return harness.discord->restoredLists(); }
};

TEST_F(GlobalSettingsTest, StoredTokensGoToTheConnectionWithoutWaiting) {
    // The connection restores the store on its own thread; the restored list comes back through
    // StoreTokens, which keeps the other members.
    deliver({{"settings", {{"tokens", {"r1", "r2"}}, {"theme", "dark"}}}});
    EXPECT_EQ(restored(), (std::vector<Strings>{{"r1", "r2"}}));
    EXPECT_EQ(harness.discord->starts, 1);
    EXPECT_TRUE(frames().empty()) << "nothing written back before the store answers";
    // The write-back replaces the tokens and keeps "theme", because StoreTokens changes one member
    // of the settings last delivered.
    plugin.StoreTokens({"r1-rotated", "r2-rotated"});
    EXPECT_EQ(frames(), Strings{R"({"context":"PLUGIN-UUID","event":"setGlobalSettings","payload":{"theme":"dark","tokens":["r1-rotated","r2-rotated"]}})"});

    // Whether users already in memory win is the connection's decision: every delivery hands on.
    deliver({{"settings", {{"tokens", {"other"}}}}});
    EXPECT_EQ(restored().size(), 2u);
    EXPECT_EQ(harness.discord->starts, 2) << "start on every delivery";
    // A delivery replaces the remembered settings as a whole: "theme" from the first one is gone,
    // not merged in.
    EXPECT_EQ(plugin.globalSettings(), json({{"tokens", {"other"}}}));
}

TEST_F(GlobalSettingsTest, ShapesOfTheDelivery) {
    deliver({{"settings", {{"tokens", json::array()}}}});
    // An empty token array still hands over one list, an empty one, rather than nothing.
    EXPECT_EQ(restored(), (std::vector<Strings>{{}}));

    // Stored tokens of the wrong shape: the strings are kept, the rest ignored, and the connection
    // starts all the same (the host sends its settings once).
    const struct {
        json tokens;
        Strings kept;
    } shapes[] = {
        {"r1", {"r1"}},
        {nullptr, {}},
        {json::array({1}), {}},
        {json::array({"r1", 2, "r2"}), {"r1", "r2"}},
        {json::array({{{"a", "r1"}}, "r3", nullptr, json::array({"r4"})}), {"r3"}},
        {json::object({{"a", "r1"}}), {}},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.tokens.dump());
        const int starts = harness.discord->starts;
        deliver({{"settings", {{"tokens", shape.tokens}}}});
        EXPECT_EQ(harness.discord->starts, starts + 1);
        const auto lists = restored();
        ASSERT_FALSE(lists.empty());
        EXPECT_EQ(lists.back(), shape.kept);
    }
    EXPECT_EQ(restored().size(), 1u + std::size(shapes));

    deliver({{"settings", "not an object"}});
    EXPECT_EQ(plugin.globalSettings(), json("not an object"));
    // The remembered settings are a string here and cannot take a member, so the write-back starts
    // from a new object holding just the tokens.
    plugin.StoreTokens({"n1"});
    EXPECT_EQ(frames(), Strings{R"({"context":"PLUGIN-UUID","event":"setGlobalSettings","payload":{"tokens":["n1"]}})"});

    const int starts = harness.discord->starts;
    deliver(json::object());
    deliver({{"tokens", {"r"}}});
    EXPECT_EQ(harness.discord->starts, starts) << "no settings member: ignored";
    // Still seven lists, one from the empty array and six from the shapes: neither the string
    // settings nor the two deliveries without "settings" handed any on.
    EXPECT_EQ(restored().size(), 1u + std::size(shapes));
}

TEST_F(PluginTest, StoreTokensWithoutGlobalSettings) {
    // Storing before any delivery must work too, and an empty list is written as an empty array
    // instead of being left out, which clears tokens the host may hold.
    plugin.StoreTokens({});
    EXPECT_EQ(frames(), Strings{R"({"context":"PLUGIN-UUID","event":"setGlobalSettings","payload":{"tokens":[]}})"});
}

// --- debounced updates ------------------------------------------------------------------------

class DebounceTest : public PluginTest {
protected:
    // k2 appears last and is therefore harness.lastCreated, the action these tests switch to minor
    // updates or hook into.
    void SetUp() override {
        appear("k1");
        appear("k2");
    }
    // The update values each action received, in order, from the calls of its first update step.
    Strings updates(const std::string& context) {
        Strings out;
        for (const auto& call : harness.calls.list())
            if (call.rfind(context + " updateState ", 0) == 0) out.push_back(call.substr(context.size() + 13));
        return out;
    }
    // Makes 32 requests within one burst, so that the next burst sees their spacing.
    void fillRing() {
        // All 32 requests fall at one instant and merge into a single burst. Its pass runs within
        // the 50 ms below, so the caller's next request is 50 ms plus its own wait away from them.
        for (int i = 0; i < 32; ++i) plugin.UpdateActions(U::VoiceSettings);
        clock.advance(50ms);
        harness.calls.take();
    }
};

TEST_F(DebounceTest, AQuietRequestSettlesAfterOnePass) {
    plugin.UpdateActions(U::VoiceSettings | U::Mute);
    clock.advance(20ms);
    plugin.UpdateActions(U::Deaf);
    // The wait counts from the first request and is not restarted by the second: 20 + 29 is 49 ms,
    // still quiet, and the pass comes at 50 with the flags of both requests joined.
    clock.advance(29ms);
    EXPECT_TRUE(calls().empty());
    clock.advance(1ms);
    const Strings expected = {hex(U::VoiceSettings | U::Mute | U::Deaf | U::Major)};
    EXPECT_EQ(updates("k1"), expected);
    EXPECT_EQ(updates("k2"), expected);
    EXPECT_EQ(calls().size(), 8u);
    EXPECT_EQ(clock.pending(), 0u) << "the burst is over";
    clock.advance(500ms);
    EXPECT_TRUE(calls().empty());
}

TEST_F(DebounceTest, SustainedActivityRunsEightPassesWithMinorUpdates) {
    fillRing();
    clock.advance(100ms);  // 150 ms after the first of the 32: under 350 ms
    harness.lastCreated->getMinorUpdates();  // k2 is a dial being turned
    plugin.UpdateActions(U::InputVolume);
    clock.advance(60ms);
    plugin.UpdateActions(U::Mute);
    clock.advance(340ms);  // passes at +50, +100, ..., +400
    // The first pass carries InputVolume, the second Mute, which was requested at +60. Passes
    // three to seven have nothing new and give 0, and the eighth repeats all flags of the burst
    // with Major. k1 takes no minor updates, so it sees the eighth alone.
    EXPECT_EQ(updates("k1"), Strings{hex(U::InputVolume | U::Mute | U::Major)}) << "only the settled pass";
    EXPECT_EQ(updates("k2"), (Strings{hex(U::InputVolume), hex(U::Mute), "0", "0", "0", "0", "0",
                                      hex(U::InputVolume | U::Mute | U::Major)}));
    EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(DebounceTest, ModerateActivityRunsTwoPasses) {
    fillRing();
    clock.advance(500ms);  // 550 ms after the first of the 32: between 350 and 700 ms
    harness.lastCreated->getMinorUpdates();
    plugin.UpdateActions(U::OutputVolume);
    // Two passes, at +50 and +100: the first is minor and reaches k2 alone, the second is settled,
    // adds Major and reaches both keys.
    clock.advance(100ms);
    EXPECT_EQ(updates("k2"), (Strings{hex(U::OutputVolume), hex(U::OutputVolume | U::Major)}));
    EXPECT_EQ(updates("k1"), Strings{hex(U::OutputVolume | U::Major)});

    calls();
    // With this wait the 32 early requests lie more than 700 ms back, so they no longer make the
    // activity look sustained.
    clock.advance(1000ms);
    plugin.UpdateActions(U::Deaf);
    clock.advance(50ms);
    EXPECT_EQ(updates("k1"), Strings{hex(U::Deaf | U::Major)}) << "old requests: one pass again";
}

TEST_F(DebounceTest, LosingAccessAbandonsTheBurst) {
    plugin.UpdateActions(U::Mute);
    harness.discord->granted = false;
    // Access is checked at this request: both inspectors are told, and the Mute still waiting from
    // before is dropped together with its timer.
    plugin.UpdateActions(U::Deaf);
    EXPECT_EQ(frames().size(), 2u) << "both keys unauthorised";
    clock.advance(200ms);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(clock.pending(), 0u);

    harness.discord->granted = true;
    plugin.UpdateActions(U::Deaf);
    clock.advance(50ms);
    EXPECT_EQ(updates("k1"), Strings{hex(U::Deaf | U::Major)}) << "a fresh burst, without the abandoned flags";
}

TEST_F(DebounceTest, DiscordEndingAbandonsTheBurst) {
    plugin.UpdateActions(U::Mute);
    // The process must end and the remembered answer must go as well, or the next request could
    // still be judged by Discord having been found running.
    discordProcess.reset();
    forgetDiscordRunning();
    plugin.UpdateActions(U::Deaf);
    EXPECT_EQ(frames().size(), 8u) << "both keys disabled";
    clock.advance(200ms);
    EXPECT_TRUE(calls().empty());
}

// A change reported while the settled pass is running must not be lost: it gets a pass of its own.
TEST_F(DebounceTest, ChangesDuringTheLastPassAreDeliveredNext) {
    // The flag limits the hook to one request. Without it every settled pass would ask for another
    // and the burst would never end.
    bool once = true;
    harness.lastCreated->onIcon = [&](U type) {
        if (once && (type & U::Major)) {
            once = false;
            plugin.UpdateActions(U::SpeakingStart);
        }
    };
    plugin.UpdateActions(U::Mute);
    clock.advance(50ms);
    EXPECT_EQ(updates("k2"), Strings{hex(U::Mute | U::Major)});
    clock.advance(50ms);
    // The second pass carries SpeakingStart and not Mute, so the new burst begins with the flags
    // of the late request alone.
    EXPECT_EQ(updates("k2"), (Strings{hex(U::Mute | U::Major), hex(U::SpeakingStart | U::Major)}));
    EXPECT_EQ(clock.pending(), 0u);
}

// A pass that takes its time to draw must not push the next one back: passes begin 50 ms apart,
// counted from each one's start, and one that took longer than that is followed at once.
TEST_F(DebounceTest, PassesBeginFiftyMillisecondsApartHoweverLongTheyDraw) {
    struct Case {
        std::chrono::milliseconds drawing;
        // With 20 ms of drawing the starts stay 50 ms apart. With 70 ms the next pass is already
        // due when one ends, so they follow every 70 ms: 50, 120, 190 and so on up to 540.
        std::vector<long> starts;  // ms after the request
    };
    for (const Case& c : {Case{20ms, {50, 100, 150, 200, 250, 300, 350, 400}},
                          Case{70ms, {50, 120, 190, 260, 330, 400, 470, 540}}}) {
        SCOPED_TRACE(c.drawing.count());
        fillRing();
        clock.advance(100ms);
        harness.lastCreated->getMinorUpdates();
        std::vector<long> starts;
        const auto requested = clock.now();
        // Hooked in after fillRing, so that its own pass is neither recorded nor slowed. The
        // elapse inside stands for the time the drawing takes.
        harness.lastCreated->onIcon = [&](U) {
            starts.push_back(static_cast<long>((clock.now() - requested) / 1ms));
            clock.elapse(c.drawing);
        };
        plugin.UpdateActions(U::InputVolume);
        clock.advance(1000ms);
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(clock.pending(), 0u);
        // The hook refers to variables of this loop round, so it must be gone before the round
        // ends; the next fillRing would otherwise call it.
        harness.lastCreated->onIcon = nullptr;
    }
}

// A change reported while the settled pass draws starts the next burst, whose pass begins 50 ms
// after the start of the one it interrupted, not 50 ms after that one's end.
TEST_F(DebounceTest, AChangeDuringALongLastPassWaitsFromThatPassesStart) {
    std::vector<long> starts;
    const auto requested = clock.now();
    harness.lastCreated->onIcon = [&](U) {
        starts.push_back(static_cast<long>((clock.now() - requested) / 1ms));
        // Only the first pass is slow and makes a request. It starts at 50, asks at 70 and ends at
        // 80; the next one starts at 100, not at 120 or 130 as it would if counted from the
        // request or the end.
        if (starts.size() == 1) {
            clock.elapse(20ms);
            plugin.UpdateActions(U::SpeakingStart);
            clock.elapse(10ms);
        }
    };
    plugin.UpdateActions(U::Mute);
    clock.advance(200ms);
    EXPECT_EQ(starts, (std::vector<long>{50, 100}));
    EXPECT_EQ(updates("k2"), (Strings{hex(U::Mute | U::Major), hex(U::SpeakingStart | U::Major)}));
}

TEST_F(DebounceTest, DebouncedUpdateWithoutABurstDoesNothing) {
    // Stands for a pass that runs when no request is waiting: with no burst open, no action may be
    // updated.
    plugin.DebouncedUpdate();
    EXPECT_TRUE(calls().empty());
}

// --- timers that outlive their action or the plug-in ---------------------------------------------

TEST_F(PluginTest, ActionTimersReachOnlyLiveActions) {
    appear("k1");
    int runs = 0;
    clock.setTimeout(100, plugin.ForAction("k1", [&](VexAction& a) {
        EXPECT_EQ(a.getContext(), "k1");
        ++runs;
    }));
    // The context is looked up when the timer runs, not when it is set, so wrapping one that is
    // unknown is allowed and the callback is then skipped.
    clock.setTimeout(100, plugin.ForAction("k2", [&](VexAction&) { ++runs; }));
    clock.advance(100ms);
    EXPECT_EQ(runs, 1) << "k2 never appeared";

    clock.setTimeout(100, plugin.ForAction("k1", [&](VexAction&) { ++runs; }));
    // The action goes while its timer is pending. The callback takes a reference to the action, so
    // it must not run once that action is destroyed.
    plugin.WillDisappearForAction("", "k1", json::object(), "");
    clock.advance(100ms);
    EXPECT_EQ(runs, 1) << "k1 is gone";
}

TEST(PluginLifetime, TimersFiringAfterThePluginIsGoneDoNothing) {
    // Discord has to appear to be running, or UpdateActions would open no burst and one of the
    // three timers under test would be missing.
    FakeDiscordProcess discordProcess;
    ManualScheduler clock;
    int runs = 0;
    {
        PluginHarness harness(clock);
        harness.appear("k1");
        harness.plugin.KeyDownForAction("", "k1", json::object(), "");
        harness.plugin.UpdateActions(U::Mute);
        clock.setTimeout(10, harness.plugin.ForAction("k1", [&](VexAction&) { ++runs; }));
    }
    // The clock outlives the harness and still holds the hold tick, the debounced pass and the
    // action timer. Each must notice that the plug-in is gone before touching it; the count checks
    // the action timer, and the other two must simply run out without harm.
    clock.advance(1000ms);
    EXPECT_EQ(runs, 0);
}

} // namespace
