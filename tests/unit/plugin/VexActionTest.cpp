/*
 * Drives single actions through their calls and compares what they send to the host, as exact JSON
 * frames, and which steps or requests they log in the harness journal. Discord's state is faked by
 * setting fields such as clientType and operational just before a call. Taking frames or journal
 * entries also empties them, so each expectation covers only what happened since the previous
 * take, and the order of the checks matters. One probe action exposes the update steps, while a
 * templated key supplies the request for the three button behaviours.
 */
#include "plugin/VexMultiStateAction.h"
#include "plugin/VexPushToAction.h"
#include "plugin/VexSingleStateAction.h"
#include "support/PluginHarness.h"

#include <gtest/gtest.h>

using json = nlohmann::json;
using U = DiscordManager::UpdateType;

namespace {

// A key whose request answers as the test says and is recorded with the pressed flag it saw.
template <typename Base>
class Key : public Base {
public:
    // The fixed context "K" is what the key tests expect in their frames. The journal is held by
    // reference and has to outlive the key.
    Key(Journal& journal) : Base("test.key", "K", json::object()), calls(journal) {}
    bool request(const json&) override {
        // Logged before the answer is returned, so a refused request still leaves an entry.
        calls.add(std::string("request") + (pressedFlag() ? " pressed" : ""));
        return answer;
    }
    // Has no general definition, only one specialization per base, because the push-to base is
    // where the pressed member is read. Using Key with another base needs a further
    // specialization, or the link fails.
    bool pressedFlag();
    bool answer = true;
    Journal& calls;
};
template <>
bool Key<VexPushToAction>::pressedFlag() { return pressed; }
template <>
bool Key<VexMultiStateAction>::pressedFlag() { return false; }
template <>
bool Key<VexSingleStateAction>::pressedFlag() { return false; }

// GoogleTest builds a new fixture for each test, so changes to the fake Discord do not carry over
// to the next one.
class VexActionTest : public ::testing::Test {
protected:
    PluginHarness harness;
    std::vector<std::string> frames() { return harness.frames.take(); }
};

// Stable sends the payload as it is and sends nothing for null. The other client types add
// _clientType, so even a null payload yields a frame. Whole strings can be compared because
// nlohmann::json keeps object keys sorted, which puts _clientType ahead of mode.
TEST_F(VexActionTest, SetPIByClientType) {
    ProbeAction action("com.tavrin.discord.mute", "ctx", json::object(), harness.calls);
    const struct {
        ClientType type;
        json payload;
        std::vector<std::string> sent;
    } cases[] = {
        {ClientType::Stable, nullptr, {}},
        {ClientType::Stable,
         {{"mode", 1}},
         {R"({"action":"com.tavrin.discord.mute","context":"ctx","event":"sendToPropertyInspector","payload":{"mode":1}})"}},
        {ClientType::PTB,
         nullptr,
         {R"({"action":"com.tavrin.discord.mute","context":"ctx","event":"sendToPropertyInspector","payload":{"_clientType":"ptb"}})"}},
        {ClientType::Canary,
         {{"mode", 1}},
         {R"({"action":"com.tavrin.discord.mute","context":"ctx","event":"sendToPropertyInspector","payload":{"_clientType":"canary","mode":1}})"}},
        {ClientType::Unknown,
         {{"disabled", true}},
         {R"({"action":"com.tavrin.discord.mute","context":"ctx","event":"sendToPropertyInspector","payload":{"_clientType":"unknown","disabled":true}})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.dump() + " type " + std::to_string(static_cast<int>(c.type)));
        harness.discord->clientType = c.type;
        action.setPI(c.payload);
        EXPECT_EQ(frames(), c.sent);
    }
}

TEST_F(VexActionTest, UpdateRunsTheFourStepsOnlyWhenSettledOrAskedFor) {
    ProbeAction action("a", "ctx", json::object(), harness.calls);
    // Drops whatever was logged before the first update, so the emptiness check below concerns
    // that update alone.
    harness.calls.take();

    action.update(U::Mute);
    EXPECT_TRUE(harness.calls.take().empty()) << "a minor update reaches only actions that asked";

    action.update(U::Mute | U::Major);
    // Order is part of the contract: state, property inspector, title, icon. Each step receives
    // the whole combined mask, not just the Mute part.
    EXPECT_EQ(harness.calls.take(), (std::vector<std::string>{"ctx updateState 0x2000001", "ctx updatePI 0x2000001",
                                                              "ctx updateTitle 0x2000001",
                                                              "ctx updateIcon 0x2000001"}));

    // One request covers several minor updates: two updates times four steps gives the 8 entries
    // below. The Major update then runs its own 4 and ends the request.
    action.getMinorUpdates();
    action.update(U::InputVolume);
    action.update(U::OutputVolume);
    EXPECT_EQ(harness.calls.take().size(), 8u);
    action.update(U::Major);
    EXPECT_EQ(harness.calls.take().size(), 4u);
    action.update(U::InputVolume);
    EXPECT_TRUE(harness.calls.take().empty()) << "the settled update cleared the request";
}

TEST_F(VexActionTest, DisableUnauthorizeValidateAndTitles) {
    // A type other than Stable makes _clientType show up in the disabled and unauthorized
    // payloads, which shows that both carry the client type too.
    harness.discord->clientType = ClientType::Unknown;
    ProbeAction action("a", "ctx", json::object(), harness.calls);
    action.disable();
    EXPECT_EQ(frames(), (std::vector<std::string>{
                            R"({"context":"ctx","event":"setState","payload":{"state":0}})",
                            R"({"action":"a","context":"ctx","event":"sendToPropertyInspector","payload":{"_clientType":"unknown","disabled":true}})",
                            R"({"context":"ctx","event":"setTitle","payload":{"target":0,"title":""}})",
                            R"({"context":"ctx","event":"setImage","payload":{"image":"data:image/png;base64,","state":0,"target":0}})",
                        }));
    action.unauthorize();
    action.validate(true);
    action.validate(false);
    // The byte 0xC3 opens a two-byte UTF-8 sequence, but "(" (0x28) is no continuation byte, so
    // nlohmann::json throws when it serializes the title. The expected list therefore goes
    // straight from showAlert to setFeedbackLayout, and the later calls still work.
    action.setTitle(std::string("\xc3("), 0);  // not UTF-8: swallowed
    action.setFeedbackLayout("layouts/a.json");
    action.setFeedback({{"value", 5}});
    EXPECT_EQ(frames(), (std::vector<std::string>{
                            R"({"action":"a","context":"ctx","event":"sendToPropertyInspector","payload":{"_clientType":"unknown","unauthorized":true}})",
                            R"({"context":"ctx","event":"showOk"})",
                            R"({"context":"ctx","event":"showAlert"})",
                            R"({"context":"ctx","event":"setFeedbackLayout","payload":{"layout":"layouts/a.json"}})",
                            R"({"context":"ctx","event":"setFeedback","payload":{"value":5}})",
                        }));
}

TEST_F(VexActionTest, DefaultUpdatePISendsNothingOnStable) {
    // Leaves updatePI as VexAction defines it, where ProbeAction would log the step. The frame
    // counts match those of a null payload in the setPI table: none for Stable, one for PTB.
    struct Plain : VexAction {
        using VexAction::VexAction;
        bool request(const json&) override { return true; }
    } plain("a", "ctx", json::object());
    plain.updatePI(U::PropertyInspector);
    EXPECT_TRUE(frames().empty());
    harness.discord->clientType = ClientType::PTB;
    plain.updatePI(U::PropertyInspector);
    EXPECT_EQ(frames().size(), 1u);
}

// Success is silent and failure gives one alert. Both releases reach the request, hence two
// journal entries.
TEST_F(VexActionTest, SingleStateKeyAlertsWhenTheRequestFails) {
    Key<VexSingleStateAction> key(harness.calls);
    key.onKeyUp(json::object());
    EXPECT_TRUE(frames().empty());
    key.answer = false;
    key.onKeyUp(json::object());
    EXPECT_EQ(frames(), std::vector<std::string>{R"({"context":"K","event":"showAlert"})"});
    EXPECT_EQ(harness.calls.take().size(), 2u);
}

// Success sends no setState. A failure sets the key to state 0 before alerting, so it does not
// keep showing a change that never took place.
TEST_F(VexActionTest, MultiStateKey) {
    Key<VexMultiStateAction> key(harness.calls);
    key.onKeyUp(json::object());
    EXPECT_EQ(harness.calls.take(), std::vector<std::string>{"request"});
    EXPECT_TRUE(frames().empty());

    key.answer = false;
    key.onKeyUp(json::object());
    EXPECT_EQ(harness.calls.take(), std::vector<std::string>{"request"});
    EXPECT_EQ(frames(), (std::vector<std::string>{R"({"context":"K","event":"setState","payload":{"state":0}})",
                                                  R"({"context":"K","event":"showAlert"})"}));

    // The answer is still false here and the frames equal those of a refused request, so the empty
    // journal is what tells the two cases apart.
    harness.discord->operational = false;
    key.onKeyUp(json::object());
    EXPECT_TRUE(harness.calls.take().empty()) << "no request while not operational";
    EXPECT_EQ(frames(), (std::vector<std::string>{R"({"context":"K","event":"setState","payload":{"state":0}})",
                                                  R"({"context":"K","event":"showAlert"})"}));
}

// The pressed flag is already set when the press makes its request and cleared again before the
// release makes its own. That is how one request method can tell the two apart.
TEST_F(VexActionTest, PushToKeyRequestsAtDownAndUp) {
    Key<VexPushToAction> key(harness.calls);
    key.onKeyDown(json::object());
    key.onKeyUp(json::object());
    EXPECT_EQ(harness.calls.take(), (std::vector<std::string>{"request pressed", "request"}));
    EXPECT_EQ(frames(), (std::vector<std::string>{R"({"context":"K","event":"setState","payload":{"state":1}})",
                                                  R"({"context":"K","event":"setState","payload":{"state":0}})"}));

    // A refused press makes the release skip its request, yet the key still returns to state 0.
    // The whole press and release gives a single alert.
    key.answer = false;
    key.onKeyDown(json::object());
    key.onKeyUp(json::object());
    EXPECT_EQ(harness.calls.take(), std::vector<std::string>{"request pressed"}) << "no second request";
    EXPECT_EQ(frames(), (std::vector<std::string>{R"({"context":"K","event":"setState","payload":{"state":1}})",
                                                  R"({"context":"K","event":"setState","payload":{"state":0}})",
                                                  R"({"context":"K","event":"showAlert"})"}));

    // Restoring the answer leaves the operational flag as the only cause of failure. State 1 is
    // never sent this time, unlike after a refused request, and the pair again alerts once.
    key.answer = true;
    harness.discord->operational = false;
    key.onKeyDown(json::object());
    key.onKeyUp(json::object());
    EXPECT_TRUE(harness.calls.take().empty());
    EXPECT_EQ(frames(), (std::vector<std::string>{R"({"context":"K","event":"setState","payload":{"state":0}})",
                                                  R"({"context":"K","event":"showAlert"})"}));
}

} // namespace
