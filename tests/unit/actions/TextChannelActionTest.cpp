// The text channel key: a press switches Discord's channel; the face and title follow the settings.
#include "actions/TextChannelAction.h"

#include "support/ChannelKeysTestSupport.h"

#include <gtest/gtest.h>

namespace {

using U = DiscordManager::UpdateType;

// Checks the text channel key against servers and channels loaded into DiscordContext beforehand.
// A press is judged by the command sent or the alert shown, and a change of settings by the exact
// frames that follow, in order. Each read of the frames or commands empties them, so every check
// covers just the step before it.
const char* const kText = "com.tavrin.discord.channel.text";

// Holds the picture of server 500, which the expected faces are built from.
class TextChannelTest : public ChannelKeyTest {
protected:
    // Server 501 has neither an icon nor a channel list, which gives the empty image and the null
    // channels expected further down.
    void SetUp() override {
        listServers({{{"id", "500"}, {"name", "Lab"}, {"icon_url", servePicture("/icons/500/text.png", 3)}},
                     {{"id", "501"}, {"name", "Bare"}, {"icon_url", nullptr}}});
        listChannels("500", {{{"id", "902"}, {"name", "general"}, {"type", 0}},
                             {{"id", "903"}, {"name", "announcements"}, {"type", 5}}});
        // Fetching the icon here puts it at hand before a key draws. Were it empty, the checks
        // could not tell server 500's face from that of 501.
        icon = DiscordContext::getIcon(DiscordContext::getServer("500")["icon_url"]);
        ASSERT_FALSE(icon.empty());
        sent();
    }
    std::string icon;
};

TEST_F(TextChannelTest, APressSwitchesTheChannelOrAlerts) {
    TextChannelAction key(kText, "t", {{"server", "500"}, {"channel", "902"}});
    key.onKeyUp({{"settings", {{"server", "500"}, {"channel", "902"}}}});
    EXPECT_EQ(sent(), Strings{R"(SELECT_TEXT_CHANNEL {"args":{"channel_id":"902"}})"});
    EXPECT_TRUE(hostFrames().empty()) << "the switch is not awaited";

    // The key itself still has channel 902 in its settings, yet each of these presses alerts: the
    // payload of the press decides, not what the key was built with.
    for (const char* payload : {R"({"settings":{"server":"500"}})", R"({"settings":{"channel":""}})", "{}"}) {
        SCOPED_TRACE(payload);
        key.onKeyUp(json::parse(payload));
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(hostFrames(), Strings{showAlert("t")});
    }
}

TEST_F(TextChannelTest, FaceTitleAndSettingsPageFollowTheSettings) {
    TextChannelAction key(kText, "t", {{"server", "500"}, {"channel", "902"}});
    key.update(U::Appear | U::Major);
    const json page = {{"servers", DiscordContext::getServerList()},
                       {"channels", DiscordContext::getTextChannelList("500")}};
    // The title keeps five letters and a dot, so "general" becomes "gener." and "announcements"
    // becomes "annou.".
    EXPECT_EQ(hostFrames(), (Strings{toInspector(kText, "t", page), setTitle("t", "gener."), setImage("t", icon, 0)}));
    key.update(U::MessageCreate | U::Major);
    EXPECT_TRUE(hostFrames().empty());

    // The steps run on one key, and each lists only what differs from the step before, so they
    // cannot be reordered. The second keeps channel 903 and therefore sends no title; the last
    // returns to server 500 and sends its icon again.
    const struct {
        const char* what;
        json settings;
        Strings frames;
    } steps[] = {
        {"only the channel: the title alone", {{"server", "500"}, {"channel", "903"}}, {setTitle("t", "annou.")}},
        {"a server without an icon: an empty image and its settings page",
         {{"server", "501"}, {"channel", "903"}},
         {setImage("t", "", 0), toInspector(kText, "t", {{"servers", DiscordContext::getServerList()},
                                                         {"channels", nullptr}})}},
        {"no server: nothing changes", {{"channel", "902"}}, {}},
        {"a server but no channel: face and settings page only",
         {{"server", "500"}},
         {setImage("t", icon, 0), toInspector(kText, "t", page)}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        key.setSettings(step.settings);
        EXPECT_EQ(hostFrames(), step.frames);
    }
}

} // namespace
