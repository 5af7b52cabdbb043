// The voice channel key: joining and leaving, the members it shows and in which order, the server
// icon, the title and what its settings page hears.
#include "actions/VoiceChannelAction.h"

#include "images/AvatarURL.h"
#include "images/RemoteImages.h"
#include "images/Renderers.h"
#include "support/ChannelKeysTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using json = nlohmann::json;
using U = DiscordManager::UpdateType;
using VoiceState = DiscordContext::VoiceState;
using namespace std::chrono_literals;

const char* const kVoice = "com.tavrin.discord.channel.voice";

// Builds one entry of a channel's member list. The two mutes sit in different places: localMute
// fills the outer "mute", while flags become the "voice_state" object with the server's and the
// member's own switches. The nick, user name and avatar are derived from the id, so "11" gets
// "N11", "u11" and "a11", and the avatar address can be rebuilt from the id alone.
json person(const std::string& id, const json& flags = json::object(), bool localMute = false) {
    return {{"nick", "N" + id},
            {"mute", localMute},
            {"volume", 100},
            {"voice_state", flags},
            {"user", {{"id", id}, {"username", "u" + id}, {"discriminator", "0"}, {"avatar", "a" + id}}}};
}

// The report that puts the user in channel 900. One member has to be passed as json::array({...}),
// because plain braces around a single json value may copy that value instead of wrapping it in a
// list.
json lounge(const json& people) {
    return {{"id", "900"}, {"guild_id", "500"}, {"name", "Lounge Room"}, {"type", 2}, {"voice_states", people}};
}

class VoiceChannelTest : public ChannelKeyTest {
protected:
    // Fills the server and channel lists before a test builds its first key, as the titles, icons
    // and settings pages expected below are drawn from them.
    void SetUp() override {
        // Server 500 has an icon and 501 has none, which gives the tests both outcomes of the icon
        // lookup.
        listServers({{{"id", "500"}, {"name", "Lab"}, {"icon_url", iconUrl}}, {{"id", "501"}, {"name", "Bare"}}});
        // In Discord's API type 2 is a voice channel and type 0 a text channel, so the list mixes
        // two voice channels with one that is not.
        listChannels("500", {{{"id", "900"}, {"name", "Lounge Room"}, {"type", 2}},
                             {{"id", "901"}, {"name", "AFK"}, {"type", 2}},
                             {{"id", "902"}, {"name", "general"}, {"type", 0}}});
        DiscordContext::updateUserId("10");
        // Reading the sent commands also empties the list, so a test starts with none left over
        // from this set-up.
        sent();
        // Faces are drawn only from pictures at hand: these are, so every face here is drawn at once.
        for (const char* id : {"10", "11", "12", "13"})
            Images::queryRoundedBase64Image(DiscordAPI::GetAvatarURL(id, std::string("a") + id, "0"));
    }
    // Key settings on server 500. The icon is "server" for the server's icon or "dynamic" for the
    // members picture, and the channel defaults to the one lounge() reports.
    static json settings(const std::string& icon, const std::string& channel = "900") {
        return {{"server", "500"}, {"channel", channel}, {"icon", icon}};
    }
    // The drawing arguments expected for one member, with the same avatar address that person()
    // leads to. The four flags are in the order speaking, muted by us, muted by them, deafened.
    static Images::DrawVoiceStateArgs picture(const std::string& id, bool speaking, bool byUs, bool byThem, bool deaf) {
        Images::DrawVoiceStateArgs p;
        p.avatarUrl = DiscordAPI::GetAvatarURL(id, "a" + id, "0");
        p.speaking = speaking;
        p.mutedByUs = byUs;
        p.mutedByThem = byThem;
        p.deafened = deaf;
        return p;
    }
    // Renders the expected members picture with the production renderer, so the tests compare
    // which arguments the key chose and not how they are drawn. The first argument counts the
    // people in the channel, not those speaking: four silent members give 4. A slot without a
    // member is passed as {}.
    static std::string members(int talking, Images::DrawVoiceStateArgs a, Images::DrawVoiceStateArgs b,
                               Images::DrawVoiceStateArgs c, const std::string& font = "sans-serif") {
        Images::DrawVoiceActivityArgs args;
        args.active = true;
        args.connectionQuality = -1;
        args.talkingCount = talking;
        args.user1 = std::move(a);
        args.user2 = std::move(b);
        args.user3 = std::move(c);
        args.fontFamily = font;
        return Images::drawVoiceActivity(args);
    }

    // A member initializer runs before SetUp, so the picture is already served when SetUp puts its
    // address in the server list.
    const std::string iconUrl = servePicture("/icons/500/lab.png", 7);
};

TEST_F(VoiceChannelTest, APressJoinsOrLeavesAsAsked) {
    // Leaving is the same command without a channel_id.
    const std::string join = R"(SELECT_VOICE_CHANNEL {"args":{"channel_id":"900","force":true}})";
    const std::string leave = R"(SELECT_VOICE_CHANNEL {"args":{"force":true}})";
    // The state in the payload outranks what the key knows of the channel, and userDesiredState
    // outranks state: with 0 and 1 given together, the 0 wins and the key joins. A 0 asks to join
    // and a 1 to leave. With neither given, the reported channel decides, so a press while in 900
    // leaves it. A channel that is missing or is a number instead of text is refused.
    const struct {
        const char* payload;
        bool inChannel;
        std::string command;  // empty: refused with state 0 and the alert
    } cases[] = {
        {R"({"settings":{"channel":"900"}})", false, join},
        {R"({"settings":{"channel":"900"}})", true, leave},
        {R"({"settings":{"channel":"900"},"userDesiredState":1})", false, leave},
        {R"({"settings":{"channel":"900"},"userDesiredState":0,"state":1})", true, join},
        {R"({"settings":{"channel":"900"},"state":0})", true, join},
        {R"({"settings":{"channel":"900"},"state":1})", false, leave},
        {R"({"settings":{}})", false, ""},
        {R"({"settings":{"channel":900}})", false, ""},
        {"null", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        VoiceChannelAction key(kVoice, "v", settings("server"));
        // Both branches must have the type json. A null report means that the user is in no voice
        // channel.
        DiscordContext::updateSelectedVoiceChannel(c.inChannel ? lounge(json::array({person("10")})) : json(nullptr));
        // Major marks the settled pass after a burst of updates; the same flags without it stand
        // for a pass while the burst still runs.
        key.update(U::SelectedVoiceChannel | U::Major);
        // Drops what the update itself sent and drew, so that the checks below see the effects of
        // the press alone.
        sent();
        hostFrames();
        key.onKeyUp(json::parse(c.payload));
        if (c.command.empty()) {
            EXPECT_TRUE(sent().empty());
            EXPECT_EQ(hostFrames(), (Strings{setState("v", 0), showAlert("v")}));
        } else {
            EXPECT_EQ(sent(), Strings{c.command});
            EXPECT_TRUE(hostFrames().empty()) << "the key follows Discord's report";
        }
    }
}

// chooseMembers needs no key and no session: it takes the states by id and returns three ids, with
// an empty id for a slot that is not filled.
TEST_F(VoiceChannelTest, ThreeMembersAreChosenSpeakersFirst) {
    const auto t0 = clock.now();
    // id -> (speaking, seconds after t0 of the last change; -1: never changed)
    using Fixture = std::vector<std::tuple<std::string, bool, int>>;
    // Two orders meet here. Speakers go by the earliest start, so a start at 1s precedes one at
    // 3s, while quiet members go by the latest change, so 2s precedes 1s. A speaker among four or
    // more still has to beat the third slot's change: with changes at 5, 6 and 7 a start at 2 is
    // older than the 5 and is passed over, but a start at 8 takes the first slot.
    const struct {
        const char* what;
        Fixture members;
        std::array<std::string, 3> shown;
    } cases[] = {
        {"one member", {{"a", false, -1}}, {"a", "", ""}},
        {"two quiet, the latest change first", {{"a", false, 1}, {"b", false, 2}}, {"b", "a", ""}},
        {"a speaker before the quiet", {{"a", false, 5}, {"b", true, 1}}, {"b", "a", ""}},
        {"speakers by how long they speak", {{"a", true, 3}, {"b", true, 1}, {"c", false, 9}}, {"b", "a", "c"}},
        {"four quiet: the three latest changes, the latest first",
         {{"a", false, 1}, {"b", false, 4}, {"c", false, 2}, {"d", false, 3}},
         {"b", "d", "c"}},
        {"nobody ever spoke: the last three ids", {{"a", false, -1}, {"b", false, -1}, {"c", false, -1}, {"d", false, -1}},
         {"c", "b", "a"}},
        {"a speaker whose start is older than the third slot's change is passed over",
         {{"a", false, 5}, {"b", false, 6}, {"c", false, 7}, {"d", true, 2}},
         {"c", "b", "a"}},
        {"a speaker that starts after the others' changes comes first",
         {{"a", false, 5}, {"b", false, 6}, {"c", false, 7}, {"d", true, 8}, {"e", false, 1}},
         {"d", "c", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, VoiceState> states;
        for (const auto& [id, speaking, at] : c.members) {
            // Indexing creates the entry, so a member who is quiet and never changed is in the map
            // as well.
            VoiceState& state = states[id];
            state.speaking = speaking;
            // A member marked -1 keeps the default time of a fresh VoiceState.
            if (at >= 0) state.speakingChangedAt = t0 + std::chrono::seconds(at);
        }
        EXPECT_EQ(VoiceChannelAction::chooseMembers(states), c.shown);
    }
}

// Follows one key through a whole stay in a channel. The steps build on each other: each expects
// only the frames that differ from what the step before left on the key.
TEST_F(VoiceChannelTest, TheMembersFaceFollowsTheChannel) {
    DiscordContext::updateSelectedVoiceChannel(lounge({person("10"), person("11", {{"mute", true}}),
                                                       person("12", {{"self_mute", true}, {"self_deaf", true}}),
                                                       person("13", json::object(), true)}));
    VoiceChannelAction key(kVoice, "v", settings("dynamic"));

    // A key placed in a quiet channel shows its members at once.
    key.update(U::Appear | U::Major);
    // How the flags map to the picture: a server mute (11) and a local mute (13) both count as
    // muted by us, while a member's own mute (12) counts as muted by them.
    const auto n10 = picture("10", false, false, false, false);
    const auto n11 = picture("11", false, true, false, false);
    const auto n12 = picture("12", false, false, true, true);
    const auto n13 = picture("13", false, true, false, false);
    Strings frames = hostFrames();
    // Stops the test here when the count is wrong, since the lines below index into the frames.
    // Frame 1 is not compared.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], setState("v", 1));
    // A long name is cut to five characters and a dot, while a short one such as "AFK" stays
    // whole.
    EXPECT_EQ(frames[2], setTitle("v", "Loung."));
    // Nobody has spoken yet, so the slots hold 12, 11 and 10. Member 13 is not drawn but is part
    // of the count of 4. The picture goes to state 1, the state of a key whose channel is joined.
    EXPECT_EQ(frames[3], setImage("v", members(4, n12, n11, n10), 1));

    key.update(U::VoiceStateUpdate | U::Major);
    key.update(U::InputVolume | U::Major);
    EXPECT_TRUE(hostFrames().empty()) << "nothing changed on the face";

    // 13 speaks: a speaker goes first, shown on the pass that hears it, before its burst settles.
    advance(1s);
    DiscordContext::voiceSpeakingStart({{"channel_id", "900"}, {"user_id", "13"}});
    key.update(U::SpeakingStart);
    // Copied from the quiet picture, so the local mute stays: a muted member who speaks still
    // takes a speaker's place.
    auto speaking13 = n13;
    speaking13.speaking = true;
    // Member 13 takes the first slot and pushes the others down by one, so 10 is no longer drawn.
    EXPECT_EQ(hostFrames(), Strings{setImage("v", members(4, speaking13, n12, n11), 1)});
    key.update(U::SpeakingStart | U::Major);
    EXPECT_TRUE(hostFrames().empty()) << "the settled pass sends no face already shown";

    // Suppressed (a stage's audience): muted and deafened by the server.
    DiscordContext::voiceStateUpdate(person("11", {{"suppress", true}}));
    key.update(U::VoiceStateUpdate | U::Major);
    EXPECT_EQ(hostFrames(), Strings{setImage("v", members(4, speaking13, n12, picture("11", false, true, false, true)), 1)});

    // The font of the title reaches the count.
    key.onTitleParameters({{"titleParameters", {{"fontFamily", "Futura"}}}});
    frames = hostFrames();
    ASSERT_EQ(frames.size(), 1u);
    // The picture's text is part of the frame, so the font name can be found in it without
    // rendering the picture again.
    EXPECT_NE(frames[0].find("Futura"), std::string::npos);
    key.onTitleParameters({{"titleParameters", {{"fontFamily", "Futura"}}}});
    EXPECT_TRUE(hostFrames().empty()) << "an unchanged font draws nothing";
    key.onTitleParameters({{"titleParameters", {{"fontFamily", ""}}}});
    EXPECT_EQ(hostFrames(),
              Strings{setImage("v", members(4, speaking13, n12, picture("11", false, true, false, true)), 1)})
        << "an empty font is the default one";

    // Leaving: state 0, the members picture cleared once, the server icon; a pass before the burst
    // settles leaves the state and icon to the settled one.
    DiscordContext::updateSelectedVoiceChannel(nullptr);
    // The channel is already gone from the context here, but the pass is not settled yet.
    key.update(U::SelectedVoiceChannel);
    EXPECT_TRUE(hostFrames().empty()) << "a key that may have left its channel draws no members";
    key.update(U::SelectedVoiceChannel | U::Major);
    const std::string icon = DiscordContext::getIcon(iconUrl);
    // An empty icon would turn the last check of this test into a comparison with a cleared image.
    ASSERT_FALSE(icon.empty());
    frames = hostFrames();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0], setState("v", 0));
    // The two states have separate images. The members picture belongs to state 1 and is cleared
    // there before the icon is set on state 0.
    EXPECT_EQ(frames[3], setImage("v", "", 1));
    EXPECT_EQ(frames[4], setImage("v", icon, 0));
}

// Members whose pictures look alike (one picture at two addresses, or two failed downloads) draw
// the same face from different states: the key is not sent the picture it already shows.
TEST_F(VoiceChannelTest, AFaceThatLooksTheSameIsNotSentAgain) {
    for (const std::string id : {"14", "15"}) {
        // The same picture number at two addresses makes the avatars of 14 and 15 look alike
        // although their addresses differ.
        servePicture("/avatars/" + id + "/a" + id + ".webp", 9);
        ASSERT_FALSE(Images::queryRoundedBase64Image(DiscordAPI::GetAvatarURL(id, "a" + id, "0")).empty());
    }
    DiscordContext::updateSelectedVoiceChannel(lounge(json::array({person("14")})));
    VoiceChannelAction key(kVoice, "v", settings("dynamic"));
    key.update(U::Appear | U::Major);
    // Built from member 15 while 14 is in the channel; the two match because the finished picture
    // holds the same image for both.
    const std::string quiet = setImage("v", members(1, picture("15", false, false, false, false), {}, {}), 1);
    ASSERT_EQ(hostFrames().back(), quiet);

    DiscordContext::voiceStateDelete(person("14"));
    DiscordContext::voiceStateCreate(person("15"));
    // Who is shown has changed, so a comparison of member states would draw again. Only a
    // comparison of the finished pictures keeps the key silent.
    key.update(U::VoiceStateDelete | U::VoiceStateCreate);
    EXPECT_TRUE(hostFrames().empty()) << "another member, the same picture";

    DiscordContext::voiceSpeakingStart({{"channel_id", "900"}, {"user_id", "15"}});
    key.update(U::SpeakingStart);
    EXPECT_EQ(hostFrames(), Strings{setImage("v", members(1, picture("15", true, false, false, false), {}, {}), 1)});
    DiscordContext::voiceSpeakingStop({{"channel_id", "900"}, {"user_id", "15"}});
    key.update(U::SpeakingStop | U::Major);
    // The quiet picture is sent a second time: the comparison is with the picture now on the key,
    // not with those it has shown before.
    EXPECT_EQ(hostFrames(), Strings{quiet});

    // Leaving clears the members picture; coming back shows it again, though it looks as before.
    DiscordContext::updateSelectedVoiceChannel(nullptr);
    key.update(U::SelectedVoiceChannel | U::Major);
    EXPECT_EQ(hostFrames().size(), 5u);
    DiscordContext::updateSelectedVoiceChannel(lounge(json::array({person("15")})));
    key.update(U::SelectedVoiceChannel | U::Major);
    const Strings back = hostFrames();
    ASSERT_FALSE(back.empty());
    // The clearing on leaving also has to forget the last picture. Otherwise this one would count
    // as already shown and the key would stay blank.
    EXPECT_EQ(back.back(), quiet);
}

TEST_F(VoiceChannelTest, AFaceWaitsForItsPicturesWithoutHoldingUpItsKey) {
    // Member 14 is not among the avatars fetched in SetUp, so this picture is not at hand when the
    // key first draws.
    const std::string slow = DiscordAPI::GetAvatarURL("14", "a14", "0");
    // The fake host routes by path alone, so the origin in front and the query from the '?' on are
    // cut off. The second argument of substr is a length, hence the subtraction.
    contentHost().route("GET", slow.substr(contentHost().origin().size(), slow.find('?') - contentHost().origin().size()),
                        [](const FakeWebApi::Request&) {
                            // The delay keeps the picture away while the first frames are counted.
                            // The reply is no picture at all, so the face must also follow a
                            // download that yields nothing to draw.
                            std::this_thread::sleep_for(300ms);
                            return FakeWebApi::Response{200, "not a picture", "text/plain"};
                        });
    DiscordContext::updateSelectedVoiceChannel(lounge(json::array({person("14")})));
    auto& key = place<VoiceChannelAction>(kVoice, "v", settings("dynamic"));
    key.update(U::Appear | U::Major);
    EXPECT_EQ(hostFrames().size(), 3u) << "state, settings page and title; the face did not wait for its picture";

    // Once the picture is in, the face follows on its own.
    const std::string face = members(1, picture("14", false, false, false, false), {}, {});
    // The test calls no further update on the key, so the face has to come from the finished
    // download. Five seconds is only the upper limit of the wait, far above the 300ms delay.
    EXPECT_TRUE(host->waitFor(setImage("v", face, 1), 5s));
}

TEST_F(VoiceChannelTest, TheServerIconTitleAndSettingsPage) {
    VoiceChannelAction key(kVoice, "v", settings("server"));
    const std::string icon = DiscordContext::getIcon(iconUrl);
    key.update(U::Appear | U::Major);
    // The expected settings page: the server list and the voice channels of the server chosen in
    // the settings.
    const json page = {{"servers", DiscordContext::getServerList()},
                       {"channels", DiscordContext::getVoiceChannelList("500")}};
    EXPECT_EQ(hostFrames(), (Strings{setState("v", 0), toInspector(kVoice, "v", page), setTitle("v", "Loung."),
                                     setImage("v", icon, 0)}));
    // A second redraw sends the icon again, after clearing the state-1 image.
    key.updateIcon(U::Refresh);
    EXPECT_EQ(hostFrames(), (Strings{setImage("v", "", 1), setImage("v", icon, 0)}));

    // A server without an icon, a channel Discord does not list: no image, an empty title.
    VoiceChannelAction bare(kVoice, "b", {{"server", "501"}, {"channel", "999"}});
    bare.update(U::ChannelList | U::Major);
    EXPECT_EQ(hostFrames(), (Strings{toInspector(kVoice, "b", {{"servers", DiscordContext::getServerList()},
                                                               {"channels", nullptr}}),
                                     setTitle("b", "")}));
}

TEST_F(VoiceChannelTest, SettingsRedrawAndMoveThePoller) {
    DiscordContext::updateSelectedVoiceChannel(lounge(json::array({person("10")})));
    {
        VoiceChannelAction key(kVoice, "v", settings("server"));
        // Constructing the key is enough to register its channel with the poller; no update is
        // needed.
        EXPECT_EQ(DiscordManager::Poller::channels().at("900").refCount, 1);
        key.update(U::Appear | U::Major);
        hostFrames();

        // Only the icon mode: state, icon, settings page and title again; the poller stays.
        key.setSettings(settings("dynamic"));
        // setSettings redraws by itself, so these frames come without a call to update().
        Strings frames = hostFrames();
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[0], setState("v", 1));
        EXPECT_EQ(frames[1], setImage("v", members(1, picture("10", false, false, false, false), {}, {}), 1));
        EXPECT_EQ(frames[3], setTitle("v", "Loung."));
        EXPECT_EQ(DiscordManager::Poller::channels().at("900").refCount, 1);

        // Back to the server icon while the members picture shows: cleared once.
        key.setSettings(settings("server"));
        frames = hostFrames();
        // Only the first frames have a fixed meaning here, so the count is a lower bound that
        // keeps the indexing valid.
        ASSERT_GE(frames.size(), 3u);
        EXPECT_EQ(frames[1], setImage("v", "", 1));
        EXPECT_EQ(frames[2], setImage("v", DiscordContext::getIcon(iconUrl), 0));

        // Another channel: the poller follows it, the key is no longer in its channel.
        key.setSettings(settings("server", "901"));
        // The last user of a channel removes its entry; it is not left behind with a count of 0.
        EXPECT_EQ(DiscordManager::Poller::channels().count("900"), 0u);
        EXPECT_EQ(DiscordManager::Poller::channels().at("901").refCount, 1);
        frames = hostFrames();
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(frames[0], setTitle("v", "AFK"));
        // The user is still in 900 while the key now stands for 901, so the state falls back to 0.
        EXPECT_EQ(frames[1], setState("v", 0));
    }
    // The key was destroyed at the end of the block above, and its destructor gives up the polling
    // of 901.
    EXPECT_EQ(DiscordManager::Poller::channels().count("901"), 0u) << "a removed key polls nothing";
}

TEST_F(VoiceChannelTest, WithoutASessionTheFaceIsClearedAndAPressAlerts) {
    DiscordContext::updateSelectedVoiceChannel(lounge(json::array({person("10")})));
    VoiceChannelAction key(kVoice, "v", settings("dynamic"));
    key.update(U::Appear | U::Major);
    hostFrames();
    sent();
    // Stands for a lost session: the channel data stays in the context, but the key must no longer
    // show or use it.
    manager->operational = false;
    key.updateIcon(U::SpeakingStart);
    EXPECT_EQ(hostFrames(), Strings{setImage("v", "", 0)});
    key.onKeyUp({{"settings", settings("dynamic")}});
    EXPECT_TRUE(sent().empty());
    // The press is refused in the same way as one with bad settings, although its settings are
    // valid.
    EXPECT_EQ(hostFrames(), (Strings{setState("v", 0), showAlert("v")}));
}

} // namespace
