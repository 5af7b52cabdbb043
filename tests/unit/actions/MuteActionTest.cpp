// The mute key: what a press asks for, and the state it shows.
#include "actions/MuteAction.h"

#include "actions/DeafenAction.h"
#include "actions/PushToTalkToggleAction.h"

#include "support/ActionTestSupport.h"

#include <gtest/gtest.h>

namespace {

using U = DiscordManager::UpdateType;
using MuteTest = ActionTest;

// userDesiredState comes before state, and with either of them the shown state does not count. A
// number equal to 0 asks for mute, so 0.0 does as well, while the boolean false is not taken as 0
// and sends mute false. With an empty or null payload the key asks for the opposite of what it
// shows: unmuted gives mute true, muted gives mute false.
TEST_F(MuteTest, APressAsksForTheWantedStateOrTheOppositeOfTheShownOne) {
    const struct {
        const char* payload;
        bool shown;
        const char* frame;
    } cases[] = {
        {R"({"state":0})", true, R"(SET_VOICE_SETTINGS {"args":{"mute":true}})"},
        {R"({"state":1})", false, R"(SET_VOICE_SETTINGS {"args":{"mute":false}})"},
        {R"({"userDesiredState":0,"state":0})", false, R"(SET_VOICE_SETTINGS {"args":{"mute":true}})"},
        {R"({"userDesiredState":1,"state":0})", false, R"(SET_VOICE_SETTINGS {"args":{"mute":false}})"},
        {R"({"userDesiredState":0.0})", false, R"(SET_VOICE_SETTINGS {"args":{"mute":true}})"},
        {R"({"userDesiredState":false})", false, R"(SET_VOICE_SETTINGS {"args":{"mute":false}})"},
        {"{}", false, R"(SET_VOICE_SETTINGS {"args":{"mute":true}})"},
        {"{}", true, R"(SET_VOICE_SETTINGS {"args":{"mute":false}})"},
        {"null", true, R"(SET_VOICE_SETTINGS {"args":{"mute":false}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        MuteAction key("com.tavrin.discord.mute", "k", json::object());
        reportSettings(c.shown, false, false);
        // The key must first show the reported state, since the last three rows depend on it.
        // Emptying the recorder afterwards leaves only what the press itself causes for the check
        // below.
        key.update(U::VoiceSettings | U::Major);
        hostFrames();
        key.onKeyUp(json::parse(c.payload));
        EXPECT_EQ(sent(), Strings{c.frame});
        EXPECT_TRUE(hostFrames().empty()) << "the key waits for Discord's report";
    }
}

// One key goes through the steps in order, so each expectation depends on what was shown before.
// Deafness alone gives 1; being muted instead is still 1, so nothing is sent. The fourth step
// reports neither, but its flag does not concern the key, which keeps 1, and that is why the last
// step sends 0.
TEST_F(MuteTest, ShowsMutedWhileMutedOrDeafened) {
    MuteAction key("com.tavrin.discord.mute", "k", json::object());
    const struct {
        const char* what;
        bool mute;
        bool deaf;
        U flags;
        Strings frames;
    } steps[] = {
        {"appears unmuted", false, false, U::Appear | U::Major, {setState("k", 0)}},
        {"deafened only", false, true, U::VoiceSettings | U::Deaf | U::Major, {setState("k", 1)}},
        {"muted: the key already shows it", true, false, U::VoiceSettings | U::Mute | U::Deaf | U::Major, {}},
        {"a change of no interest", false, false, U::SpeakingStart | U::Major, {}},
        {"a voice settings report", false, false, U::VoiceSettings | U::Major, {setState("k", 0)}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        reportSettings(step.mute, step.deaf, false);
        key.update(step.flags);
        EXPECT_EQ(hostFrames(), step.frames);
    }
}

// The same payload sends mute true while the manager is operational, as the first row of the press
// table shows; here state 0 goes out before the alert.
TEST_F(MuteTest, NotOperationalMeansNoCommandStateZeroAndTheAlert) {
    MuteAction key("com.tavrin.discord.mute", "k", json::object());
    manager->operational = false;
    key.onKeyUp(json::parse(R"({"state":0})"));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(hostFrames(), (Strings{setState("k", 0), showAlert("k")}));
}

TEST_F(MuteTest, ThePropertyInspectorHearsOnlyTheClientType) {
    MuteAction key("com.tavrin.discord.mute", "k", json::object());
    key.updatePI(U::Mute);
    EXPECT_TRUE(hostFrames().empty()) << "a Stable client: nothing to say";
    manager->operational = false;
    // The two updates from here on must yield one message between them, not one each.
    key.updatePI(U::PropertyInspector);
    key.updatePI(U::Deaf);
    EXPECT_EQ(hostFrames(), Strings{R"({"action":"com.tavrin.discord.mute","context":"k",)"
                                    R"("event":"sendToPropertyInspector","payload":{"_clientType":"unknown"}})"});
}

// The keys that show one state of the voice settings follow the passes of a burst that are not yet
// settled: while members keep speaking, a burst goes on pass after pass, and a key that waited for
// its settled pass showed the old state for up to a third of a second.
TEST_F(MuteTest, StateKeysFollowEveryPassOfABurst) {
    const struct {
        const char* what;
        std::unique_ptr<VexAction> key;
        U flag;
        bool mute, deaf, ptt;
    } cases[] = {
        {"mute", std::make_unique<MuteAction>("com.tavrin.discord.mute", "k", json::object()), U::VoiceSettings, true,
         false, false},
        {"deafen", std::make_unique<DeafenAction>("com.tavrin.discord.deafen", "k", json::object()), U::Deaf, false,
         true, false},
        {"push-to-talk mode", std::make_unique<PushToTalkToggleAction>("com.tavrin.discord.pushtotalktoggle", "k",
                                                                       json::object()),
         U::PttMode, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The voice settings are shared by the cases, so each one starts by reporting everything
        // off, which puts the key at 0 and makes the later 1 a real change.
        reportSettings(false, false, false);
        c.key->update(U::Appear | U::Major);
        EXPECT_EQ(hostFrames(), Strings{setState("k", 0)});
        c.key->update(U::SpeakingStart | U::VoiceStateUpdate);
        EXPECT_TRUE(hostFrames().empty()) << "a pass without the key's state sends nothing";
        reportSettings(c.mute, c.deaf, c.ptt);
        // The flags lack Major here, unlike in the tests above, so the key has to react to its own
        // flag in an unsettled pass.
        c.key->update(c.flag | U::SpeakingStop);
        EXPECT_EQ(hostFrames(), Strings{setState("k", 1)}) << "the change shows before the burst settles";
    }
}

} // namespace
