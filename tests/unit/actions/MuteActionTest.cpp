// The mute key: what a press asks for, and the state it shows.
#include "actions/MuteAction.h"

#include "support/ActionTestSupport.h"

#include <gtest/gtest.h>

namespace {

using U = DiscordManager::UpdateType;
using MuteTest = ActionTest;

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
        key.update(U::VoiceSettings | U::Major);
        hostFrames();
        key.onKeyUp(json::parse(c.payload));
        EXPECT_EQ(sent(), Strings{c.frame});
        EXPECT_TRUE(hostFrames().empty()) << "the key waits for Discord's report";
    }
}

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
        {"muted", true, false, U::VoiceSettings | U::Mute | U::Deaf | U::Major, {setState("k", 1)}},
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
    key.updatePI(U::PropertyInspector);
    key.updatePI(U::Deaf);
    EXPECT_EQ(hostFrames(), Strings{R"({"action":"com.tavrin.discord.mute","context":"k",)"
                                    R"("event":"sendToPropertyInspector","payload":{"_clientType":"unknown"}})"});
}

} // namespace
