// The soundboard key: when it is drawn playable, what a press sends, its title and what its
// property inspector hears.
#include "actions/SoundboardAction.h"

#include "images/Renderers.h"
#include "support/VolumeTestSupport.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;
using Strings = std::vector<std::string>;
using U = DiscordManager::UpdateType;
using SoundboardTest = VolumeActionTest;

// Runs a SoundboardAction against a shared DiscordContext and a test manager, and compares the
// exact text of what reaches the host and Discord. A test first sets the premium level and the
// voice channel, then builds the key from its settings, calls it as the host would and reads the
// result. hostFrames(), sent() and payloadsOf() hand out what has gathered since the last read, so
// a bare call to one of them throws away earlier output and the order of reads matters.
const char* const kAction = "com.tavrin.discord.soundboard";

// The settings of a key. Its emoji must stay the one emoji() draws, and its name the title that
// the tests expect.
json sound(const char* server, const char* id = "7001") {
    return {{"sound_id", id}, {"guild_id", server}, {"sound_name", "airhorn2"}, {"emoji_path", "📯"}};
}

// Uses the same renderer as the key, so a comparison proves which arguments the key chose, not how
// the picture looks. The default json type sorts object keys, so the order written here does not
// affect the text.
std::string emoji(bool active) {
    Images::DrawEmojiArgs args;
    args.active = active;
    args.emoji = "📯";
    return json({{"context", "k"}, {"event", "setImage"},
                 {"payload", {{"image", Images::drawEmoji(args)}, {"state", 0}, {"target", 0}}}})
        .dump();
}

std::string title(const std::string& text) {
    return json({{"context", "k"}, {"event", "setTitle"}, {"payload", {{"target", 0}, {"title", text}}}}).dump();
}

TEST_F(SoundboardTest, TheKeyIsDrawnPlayableWhereDiscordLetsItPlay) {
    // Levels 2 and 3 differ on purpose: with sound 501 outside the channel's server 500, level 2
    // plays and 3 does not, so neither "above 0" nor "at least 2" would pass as a test for Nitro.
    const struct {
        const char* what;
        bool inVoice;
        int premium;
        const char* server;
        bool playable;
    } cases[] = {
        {"Discord's own sound, without Nitro", true, 0, "DEFAULT", true},
        {"a sound of the channel's server", true, 0, "500", true},
        {"another server's sound without Nitro", true, 0, "501", false},
        {"another server's sound with Nitro", true, 2, "501", true},
        {"Nitro Basic is not enough", true, 3, "501", false},
        {"out of voice", false, 2, "DEFAULT", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DiscordContext::updateSelf({{"id", "42"}, {"premium_type", c.premium}});
        if (c.inVoice)
            reportChannel({});
        else
            leaveVoice();
        SoundboardAction key(kAction, "k", sound(c.server));
        EXPECT_EQ(key.canPress(), c.playable);
        key.updateIcon(U::Appear);
        EXPECT_EQ(hostFrames(), Strings{emoji(c.playable)});
        // Drawn dimmed or not, a press goes to Discord, whose answer decides.
        key.onKeyUp(json::object());
        // The server goes out as it stands in the settings, "DEFAULT" included, and also in the
        // rows where canPress() is false.
        EXPECT_EQ(sent(), Strings{std::string(R"(PLAY_SOUNDBOARD_SOUND {"args":{"guild_id":")") + c.server +
                                  R"(","sound_id":"7001"}})"});
        EXPECT_TRUE(hostFrames().empty());
    }
}

TEST_F(SoundboardTest, TheFaceIsSentOnlyWhenItChanges) {
    DiscordContext::updateSelf({{"id", "42"}, {"premium_type", 0}});
    reportChannel({});
    SoundboardAction key(kAction, "k", sound("501"));
    key.update(U::Appear | U::Major);
    hostFrames();
    key.update(U::SelectedVoiceChannel | U::Major);
    key.update(U::Soundboard | U::Major);
    // Sound 501 stays unplayable without Nitro through both passes, so the face drawn on appearing
    // still holds.
    EXPECT_EQ(payloadsOf("setImage").size(), 0u) << "the same face twice";
    // Moving the sound to server 500 turns the face from dimmed to playable, and setSettings()
    // alone must send it, with no update() after it.
    key.setSettings(sound("500"));
    EXPECT_EQ(hostFrames(), (Strings{emoji(true), title("airhorn2")}));

    manager->operational = false;
    key.update(U::Soundboard | U::Major);
    std::vector<std::string> faces;
    for (const auto& frame : hostCommands())
        if (frame["event"] != "sendToPropertyInspector") faces.push_back(frame.dump());
    EXPECT_EQ(faces, (Strings{title(""), R"({"context":"k","event":"setImage","payload":{"image":"data:image/png;base64,","state":0,"target":0}})"}))
        << "no title and a blank face without a session";
    // The blank has to replace the remembered face. If the key still held the playable one as
    // shown, it would skip this draw and stay blank.
    manager->operational = true;
    key.update(U::Soundboard | U::Major);
    EXPECT_EQ(payloadsOf("setImage").size(), 1u) << "drawn again after the blank";
}

TEST_F(SoundboardTest, APressWithoutASoundOrSessionShowsTheAlert) {
    reportChannel({});
    const struct {
        const char* what;
        json settings;
        bool operational;
    } cases[] = {
        {"no sound id", {{"guild_id", "DEFAULT"}, {"sound_name", "quack"}}, true},
        {"no server", {{"sound_id", "1"}}, true},
        {"a sound id of another type", {{"sound_id", 1}, {"guild_id", "DEFAULT"}}, true},
        {"no settings", nullptr, true},
        // Commands wait while Discord is away; the sound must not go off minutes later.
        {"no session", sound("DEFAULT", "1"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set on each round, because the manager is shared by all the rows.
        manager->operational = c.operational;
        SoundboardAction key(kAction, "k", c.settings);
        key.onKeyUp(json::object());
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(hostFrames(), Strings{showAlert("k")});
    }
}

TEST_F(SoundboardTest, ThePropertyInspectorGetsTheSoundsTheServerAndThePremiumLevel) {
    DiscordContext::updateSelf({{"id", "42"}, {"premium_type", 2}});
    reportChannel({});
    DiscordContext::updateSoundboardSounds(fixture("soundboard.json"));
    raised();
    // Drops the commands caused by the setup, so the check below sees only what updatePI() asks
    // for.
    sent();
    SoundboardAction key(kAction, "k", sound("500"));
    key.updatePI(U::PropertyInspector);
    json sounds = fixture("soundboard.json");
    const json expected = {{"premiumLevel", 2}, {"serverId", "500"}, {"sounds", sounds}};
    EXPECT_EQ(payloadsOf("sendToPropertyInspector"), std::vector<json>{expected});
    EXPECT_EQ(sent(), Strings{"GET_SOUNDBOARD_SOUNDS null"}) << "the first look asks for a fresh list";
    // A pass without the PropertyInspector flag sends the inspector nothing.
    key.updatePI(U::Mute);
    EXPECT_TRUE(hostFrames().empty());
}

} // namespace
