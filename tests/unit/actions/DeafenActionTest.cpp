// The deafen key: what a press asks for, and the state it shows.
#include "actions/DeafenAction.h"

#include "support/ActionTestSupport.h"

#include <gtest/gtest.h>

namespace {

using U = DiscordManager::UpdateType;
using DeafenTest = ActionTest;

// userDesiredState wins over state, and a 0 in the one that counts asks for deaf, a 1 for not
// deaf. The third row has 0 against a state of 1 and sends deaf true. The empty payload falls back
// on what the key shows: deaf is shown, so deaf false is sent.
TEST_F(DeafenTest, APressAsksForTheWantedStateOrTheOppositeOfTheShownOne) {
    const struct {
        const char* payload;
        bool shown;
        const char* frame;
    } cases[] = {
        {R"({"state":0})", true, R"(SET_VOICE_SETTINGS {"args":{"deaf":true}})"},
        {R"({"state":1})", false, R"(SET_VOICE_SETTINGS {"args":{"deaf":false}})"},
        {R"({"userDesiredState":0,"state":1})", true, R"(SET_VOICE_SETTINGS {"args":{"deaf":true}})"},
        {R"({"userDesiredState":1})", false, R"(SET_VOICE_SETTINGS {"args":{"deaf":false}})"},
        {"{}", true, R"(SET_VOICE_SETTINGS {"args":{"deaf":false}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        DeafenAction key("com.tavrin.discord.deafen", "d", json::object());
        reportSettings(false, c.shown, false);
        key.update(U::Deaf | U::Major);
        hostFrames();
        key.onKeyUp(json::parse(c.payload));
        EXPECT_EQ(sent(), Strings{c.frame});
    }
}

TEST_F(DeafenTest, FollowsDeafnessOnly) {
    DeafenAction key("com.tavrin.discord.deafen", "d", json::object());
    reportSettings(true, false, false);
    key.update(U::VoiceSettings | U::Mute | U::Major);
    EXPECT_TRUE(hostFrames().empty()) << "mute is not the deafen key's business";
    key.update(U::Appear | U::Major);
    reportSettings(true, true, false);
    key.update(U::VoiceSettings | U::Deaf | U::Major);
    // The recorder was last emptied before Appear, so both frames are here in order: 0 for not
    // deaf on appearing, then 1 once deafness is reported. Mute stays on throughout.
    EXPECT_EQ(hostFrames(), (Strings{setState("d", 0), setState("d", 1)}));
}

} // namespace
