// The state model and its handlers, fed with Discord's answers and events.
#include "discord/DiscordContext.h"

#include "discord/DiscordSubscriptionManager.h"
#include "support/Base64.h"
#include "support/TestWebApi.h"
#include "support/DiscordTestSupport.h"

#include <gtest/gtest.h>

using json = nlohmann::json;
using U = DiscordManager::UpdateType;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

// Turns flags into the text form that raised() reports, so an expected list can be compared with
// it directly.
std::string hexOf(U flags) { return flagsText(flags); }

// nlohmann objects iterate in key order, so the result is sorted whatever order the members were
// added in. Anything that is not an object, null included, gives an empty list.
Strings keysOf(const json& object) {
    Strings keys;
    if (object.is_object())
        for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Builds the five frames that subscribe to, or withdraw from, one voice channel, in the order they
// are expected on the wire. Callers compare whole lists, so the order of the events here matters.
// The first frame for SUBSCRIBE and 900 is SUBSCRIBE
// {"args":{"channel_id":"900"},"evt":"VOICE_STATE_CREATE"}.
Strings voiceSubscriptions(const std::string& command, const std::string& channel) {
    Strings frames;
    for (const char* event : {"VOICE_STATE_CREATE", "VOICE_STATE_UPDATE", "VOICE_STATE_DELETE", "SPEAKING_START",
                              "SPEAKING_STOP"})
        frames.push_back(command + R"( {"args":{"channel_id":")" + channel + R"("},"evt":")" + event + R"("})");
    return frames;
}

// Takes the state by value, so the caller's copy keeps its own user id.
json withUser(json state, const std::string& id) {
    state["user"]["id"] = id;
    return state;
}

// Common ground for the state tests. The handlers under test are static and the results are read
// back through static getters, while sent() shows the frames that went out and raised() the
// updates announced to the keys. Both hand over what has gathered since the last call and start
// afresh, so a bare call to either discards what the preparation caused.
class ContextTest : public DiscordStateTest {
protected:
    // The channel-to-server table is filled from a GET_CHANNELS answer, as at start-up.
    void listChannels(const std::string& serverId = "500") {
        manager->asyncRefreshChannels(serverId);
        ASSERT_TRUE(manager->answer(RPC::GET_CHANNELS, fixture("channels_500.json")));
        sent();
        raised();
    }
    // Fills the server table from a GET_GUILDS answer. The icon address is set to null so that no
    // download starts, which would otherwise add a flag of its own when the icon arrives.
    void listServers() {
        manager->asyncRefreshServerList([] {});
        json guilds = fixture("guilds.json");
        guilds["guilds"][0]["icon_url"] = nullptr;
        ASSERT_TRUE(manager->answer(RPC::GET_GUILDS, guilds));
        sent();
        raised();
    }
};

// --- perceived volume ------------------------------------------------------------------------------

TEST(PerceivedVolume, ConvertsBothWaysOnTheCurve) {
    // The pairs fit three formulas: 20 times the value up to 1, then 20 + 40 * log10(value) up to
    // 100, then the value itself. So 0.5 gives 10, 10 gives 20 + 40 * 1 = 60, and 150 stays 150.
    // At 1 both neighbouring formulas give 20, and at 100 both give 100.
    const struct {
        float discord;
        float perceived;
    } cases[] = {{0.0f, 0.0f}, {0.5f, 10.0f}, {1.0f, 20.0f}, {10.0f, 60.0f}, {100.0f, 100.0f}, {150.0f, 150.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.discord);
        EXPECT_FLOAT_EQ(DiscordContext::toPerceivedVolume(c.discord), c.perceived);
        EXPECT_FLOAT_EQ(DiscordContext::toDiscordVolume(c.perceived), c.discord);
    }
    // Continuous where the formulas meet, and monotonic in between.
    EXPECT_LT(DiscordContext::toPerceivedVolume(1.01f), 20.2f);
    EXPECT_LT(DiscordContext::toPerceivedVolume(50.0f), DiscordContext::toPerceivedVolume(99.0f));
}

// --- voice states ----------------------------------------------------------------------------------

TEST(VoiceState, ReadsEveryFieldAndSkipsMembersOfTheWrongType) {
    // There are two sorts of mute in one state: the outer member is read into localMute, while the
    // server's mute and the user's own come from elsewhere in the entry and must not be mixed up
    // with it. This entry has the local and the self mute set but not the server's.
    const DiscordContext::VoiceState anna(fixture("selected_voice_channel.json")["voice_states"][1]);
    EXPECT_TRUE(anna.selfMute);
    EXPECT_FALSE(anna.mute);
    EXPECT_TRUE(anna.localMute) << "the outer \"mute\" is this client's local mute";
    EXPECT_EQ(anna.user.id, "79");
    EXPECT_EQ(anna.user.avatar, "c3d4");
    EXPECT_EQ(anna.nick, "anna");
    EXPECT_FLOAT_EQ(anna.volume, 150.0f);
    EXPECT_FLOAT_EQ(anna.perceivedVolume, 150.0f);
    EXPECT_DOUBLE_EQ(anna.panLeft, 0.5);
    EXPECT_DOUBLE_EQ(anna.panRight, 1.0);

    const DiscordContext::VoiceState ann(fixture("selected_voice_channel.json")["voice_states"][2]);
    EXPECT_TRUE(ann.mute);
    EXPECT_TRUE(ann.deaf);
    EXPECT_EQ(ann.user.discriminator, "1234");

    // Each wrong type falls back to that field's default without stopping the read: null texts
    // become empty, the volume "loud" becomes 0, and a mute of 1 is no boolean, so it reads as
    // false. The id and the bot flag beside them are still taken.
    const DiscordContext::VoiceState odd(json::parse(
        R"({"nick":null,"volume":"loud","mute":1,"user":{"id":"5","avatar":null,"bot":true},"voice_state":[]})"));
    EXPECT_EQ(odd.user.id, "5");
    EXPECT_EQ(odd.user.avatar, "");
    EXPECT_TRUE(odd.user.bot);
    EXPECT_EQ(odd.nick, "");
    EXPECT_FLOAT_EQ(odd.volume, 0.0f);
    EXPECT_FALSE(odd.localMute);

    // An array in place of an object gives a state with an empty user id instead of an exception.
    // Such an id is what the create handler turns away in the next test.
    const DiscordContext::VoiceState none(json::array());
    EXPECT_EQ(none.user.id, "");
}

// Walks one user through a whole visit. The steps share state, so each starts from what the one
// before it left, and their order cannot be changed freely. Speaking events touch users already in
// the channel and never add one, an update carries the speaking indicator over, and a create
// resets it. Deleting raises its flag even for a user who is not there.
TEST_F(ContextTest, VoiceStateEventsAndSpeakingIndicators) {
    const json bob = fixture("voice_state_bob.json");
    // An empty flags list means the event must be dropped silently. The known column says whether
    // user 77 is in the channel after the step, and speaking is compared just when that is so. In
    // the step without a user id the id is the number 77, not the text, which counts as no id.
    const struct {
        const char* what;
        std::function<void()> event;
        Strings flags;
        bool known;
        bool speaking;
    } steps[] = {
        {"create without a user id", [&] { DiscordContext::voiceStateCreate(withUser(bob, "")); }, {}, false, false},
        {"speaking of someone not in the channel", [&] {
             DiscordContext::voiceSpeakingStart({{"channel_id", "900"}, {"user_id", "77"}});
         }, {}, false, false},
        {"create", [&] { DiscordContext::voiceStateCreate(bob); }, {hexOf(U::VoiceStateCreate)}, true, false},
        {"starts speaking", [&] { DiscordContext::voiceSpeakingStart({{"user_id", "77"}}); }, {hexOf(U::SpeakingStart)},
         true, true},
        {"update keeps the indicator", [&] { DiscordContext::voiceStateUpdate(bob); }, {hexOf(U::VoiceStateUpdate)}, true,
         true},
        {"create replaces it", [&] { DiscordContext::voiceStateCreate(bob); }, {hexOf(U::VoiceStateCreate)}, true, false},
        {"starts again", [&] { DiscordContext::voiceSpeakingStart({{"user_id", "77"}}); }, {hexOf(U::SpeakingStart)},
         true, true},
        {"speaking without a user id", [&] { DiscordContext::voiceSpeakingStop({{"user_id", 77}}); }, {}, true, true},
        {"stops speaking", [&] { DiscordContext::voiceSpeakingStop({{"user_id", "77"}}); }, {hexOf(U::SpeakingStop)}, true,
         false},
        {"delete", [&] { DiscordContext::voiceStateDelete(bob); }, {hexOf(U::VoiceStateDelete)}, false, false},
        {"a late stop does not bring the user back", [&] { DiscordContext::voiceSpeakingStop({{"user_id", "77"}}); },
         {}, false, false},
        {"delete of an unknown user", [&] { DiscordContext::voiceStateDelete(bob); }, {hexOf(U::VoiceStateDelete)}, false,
         false},
        {"update of an unknown user inserts", [&] { DiscordContext::voiceStateUpdate(bob); },
         {hexOf(U::VoiceStateUpdate)}, true, false},
        {"connection status", [&] { DiscordContext::voiceConnectionStatus({{"state", "VOICE_CONNECTED"}}); },
         {hexOf(U::VoiceConnectionStatus)}, true, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        clock.advance(1s);
        step.event();
        EXPECT_EQ(raised(), step.flags);
        const auto states = DiscordContext::getActiveVoiceStates();
        ASSERT_EQ(states.count("77"), step.known ? 1u : 0u);
        if (step.known) {
            EXPECT_EQ(states.at("77").speaking, step.speaking);
        }
    }
    EXPECT_EQ(DiscordContext::getActiveVoiceStates().size(), 1u) << "the id-less state was never stored";
    // None of these events may cause a request: the state is kept up to date from the event data
    // alone.
    EXPECT_TRUE(sent().empty());
}

TEST_F(ContextTest, SpeakingRecordsWhenTheIndicatorChanged) {
    DiscordContext::voiceStateCreate(fixture("voice_state_bob.json"));
    clock.advance(5s);
    // The time is taken at the moment speaking starts. The update one second later rebuilds the
    // state from data that knows nothing of speaking, so it has to carry over this time as well as
    // the indicator.
    const auto at = clock.now();
    DiscordContext::voiceSpeakingStart({{"user_id", "77"}});
    clock.advance(1s);
    DiscordContext::voiceStateUpdate(fixture("voice_state_bob.json"));
    EXPECT_EQ(DiscordContext::getActiveVoiceStates().at("77").speakingChangedAt, at);
}

// --- the selected voice channel --------------------------------------------------------------------

TEST_F(ContextTest, SelectedChannelIsStoredSubscribedMovedAndLeft) {
    DiscordContext::updateUserId("42");
    // The same handler takes two shapes of data. A full channel, with its id and voice states, is
    // stored and subscribed to at once; an event that has just channel_id and guild_id makes it
    // withdraw and ask for the full channel. The fixture is the first shape.
    DiscordContext::updateSelectedVoiceChannel(fixture("selected_voice_channel.json"));
    EXPECT_EQ(raised(), Strings{hexOf(U::SelectedVoiceChannel)});
    EXPECT_EQ(sent(), voiceSubscriptions("SUBSCRIBE", "900"));
    EXPECT_EQ(DiscordContext::getCurrentServerId(), "500");
    EXPECT_EQ(DiscordContext::getCurrentVoiceChannelId(), "900");
    EXPECT_EQ(DiscordContext::getActiveVoiceStates().size(), 4u) << "the user's own state included";

    // The same channel again: re-subscribed, nothing changed for the keys.
    DiscordContext::updateSelectedVoiceChannel(fixture("selected_voice_channel.json"));
    EXPECT_TRUE(raised().empty());
    // The withdrawals must come before the new subscriptions. Both name the same channel and
    // events, so the other way round they would cancel what had just been asked for.
    Strings again = voiceSubscriptions("UNSUBSCRIBE", "900");
    for (const auto& s : voiceSubscriptions("SUBSCRIBE", "900")) again.push_back(s);
    EXPECT_EQ(sent(), again);

    // The user moves: the event only withdraws and asks again.
    DiscordContext::updateSelectedVoiceChannel({{"channel_id", "901"}, {"guild_id", "500"}});
    EXPECT_TRUE(raised().empty());
    // No flag is raised at this point, because the new channel's members are not known yet. The
    // keys are told when the answer to the last frame arrives.
    Strings moved = voiceSubscriptions("UNSUBSCRIBE", "900");
    moved.push_back("GET_SELECTED_VOICE_CHANNEL null");
    EXPECT_EQ(sent(), moved);
    json other = fixture("selected_voice_channel.json");
    other["id"] = "901";
    // One state is kept from the fixture's four, so a count of 1 further down shows that the old
    // channel's users were replaced and not merged with the new ones.
    other["voice_states"] = json::array({other["voice_states"][0]});
    ASSERT_TRUE(manager->answer(RPC::GET_SELECTED_VOICE_CHANNEL, other));
    EXPECT_EQ(raised(), Strings{hexOf(U::SelectedVoiceChannel)});
    EXPECT_EQ(sent(), voiceSubscriptions("SUBSCRIBE", "901"));
    EXPECT_EQ(DiscordContext::getCurrentVoiceChannelId(), "901");
    EXPECT_EQ(DiscordContext::getActiveVoiceStates().size(), 1u);

    // The user leaves: the answer is null.
    DiscordContext::updateSelectedVoiceChannel({{"channel_id", nullptr}, {"guild_id", nullptr}});
    // Leaving takes the same path as moving: withdraw, ask, wait for the answer. Null then empties
    // the server, the channel and the users and raises the flag, and no subscription follows.
    ASSERT_TRUE(manager->answer(RPC::GET_SELECTED_VOICE_CHANNEL, nullptr));
    EXPECT_EQ(raised(), Strings{hexOf(U::SelectedVoiceChannel)});
    Strings left = voiceSubscriptions("UNSUBSCRIBE", "901");
    left.push_back("GET_SELECTED_VOICE_CHANNEL null");
    EXPECT_EQ(sent(), left);
    EXPECT_EQ(DiscordContext::getCurrentServerId(), "");
    EXPECT_EQ(DiscordContext::getCurrentVoiceChannelId(), "");
    EXPECT_TRUE(DiscordContext::getActiveVoiceStates().empty());
}

// A call outside a server has a channel but no server, so an empty server id must not be taken to
// mean that the user is in no channel. The two listings of users leave out the user's own id,
// which is why updateUserId comes first.
TEST_F(ContextTest, ADirectCallHasNoServerAndOthersAreListedWithoutTheUser) {
    DiscordContext::updateUserId("42");
    json call = fixture("selected_voice_channel.json");
    call.erase("guild_id");
    DiscordContext::updateSelectedVoiceChannel(call);
    EXPECT_EQ(DiscordContext::getCurrentServerId(), "");
    EXPECT_EQ(DiscordContext::getCurrentVoiceChannelId(), "900");

    // Each key is itself JSON text holding avatar, discriminator and id, hence the escaped quotes.
    // Objects are sorted by key and avatar is the first member in it, so the users come in avatar
    // order: empty, b2c3, c3d4.
    EXPECT_EQ(DiscordContext::getActiveVoiceUsers().dump(),
              R"({"{\"avatar\":\"\",\"discriminator\":\"0\",\"id\":\"77\"}":{"name":"Bob"},)"
              R"("{\"avatar\":\"b2c3\",\"discriminator\":\"1234\",\"id\":\"78\"}":{"name":"Ann"},)"
              R"("{\"avatar\":\"c3d4\",\"discriminator\":\"0\",\"id\":\"79\"}":{"name":"anna"}})");
    // The keys are the name in lower case, a # and the user id, so two users with the same name
    // keep separate entries. As # sorts before letters, ann#78 comes before anna#79.
    Strings byName;
    for (const auto& [key, state] : DiscordContext::getActiveVoiceUsersByName()) byName.push_back(key);
    EXPECT_EQ(byName, (Strings{"ann#78", "anna#79", "bob#77"}));
}

// --- voice settings ----------------------------------------------------------------------------------

TEST_F(ContextTest, VoiceSettingsRaiseOnlyWhatChanged) {
    const json settings = fixture("voice_settings.json");
    // Every variant starts from the unchanged fixture, not from the step before it. That is why
    // the step that mutes also reports the input volume: it goes from 50 back to the fixture's
    // value.
    const auto changed = [&](std::function<void(json&)> change) {
        json copy = settings;
        change(copy);
        return copy;
    };
    // This flag comes with each update, even one that changes nothing; the others are added for
    // values that differ from the stored ones.
    const U always = U::VoiceSettings;
    // Each row is compared with the state the previous row left, so the later rows repeat mute and
    // deaf to keep those two out of the flags. The first read does not report mute, deaf or
    // push-to-talk, because the fixture's values equal the initial ones. In the last row missing
    // members fall back to their defaults instead of keeping the old values, so everything set
    // earlier counts as changed.
    const struct {
        const char* what;
        json data;
        U flags;
    } steps[] = {
        {"first read", settings,
         always | U::InputVolume | U::OutputVolume | U::InputDevice | U::OutputDevice | U::InputDeviceList |
             U::OutputDeviceList},
        {"the same again", settings, always},
        {"input volume only", changed([](json& s) { s["input"]["volume"] = 50; }), always | U::InputVolume},
        {"muted", changed([](json& s) { s["mute"] = true; }), always | U::Mute | U::InputVolume},
        {"deafened", changed([](json& s) {
             s["mute"] = true;
             s["deaf"] = true;
         }),
         always | U::Deaf},
        {"push-to-talk", changed([](json& s) {
             s["mute"] = true;
             s["deaf"] = true;
             s["mode"]["type"] = "PUSH_TO_TALK";
         }),
         always | U::PttMode},
        {"other devices", changed([](json& s) {
             s["mute"] = true;
             s["deaf"] = true;
             s["mode"]["type"] = "PUSH_TO_TALK";
             s["input"]["device_id"] = "usb-mic";
             s["output"]["available_devices"].push_back({{"id", "hdmi"}, {"name", "HDMI"}});
         }),
         always | U::InputDevice | U::OutputDeviceList},
        {"everything missing", json::object(),
         always | U::Mute | U::Deaf | U::PttMode | U::InputVolume | U::OutputVolume | U::InputDevice | U::OutputDevice |
             U::InputDeviceList | U::OutputDeviceList},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        DiscordContext::updateVoiceSettings(step.data);
        // The list must hold one entry: all changes of one update are combined into a single flag
        // value.
        EXPECT_EQ(raised(), Strings{hexOf(step.flags)});
    }

    DiscordContext::updateVoiceSettings(changed([](json& s) {
        s["mute"] = true;
        s["mode"]["type"] = "PUSH_TO_TALK";
    }));
    EXPECT_TRUE(DiscordContext::isMute());
    EXPECT_FALSE(DiscordContext::isDeaf());
    EXPECT_TRUE(DiscordContext::getPttMode());
    // On the curve 80 becomes 20 + 40 * log10(80), about 96.12. The getter gives the perceived
    // volume, not the number Discord sent.
    EXPECT_NEAR(DiscordContext::getInputVolume(), 96.12f, 0.01f) << "80 on Discord's scale";
    EXPECT_FLOAT_EQ(DiscordContext::getOutputVolume(), 100.0f);
    EXPECT_EQ(DiscordContext::getActiveInputDeviceId(), "default");
    EXPECT_EQ(DiscordContext::getAvailableOutputDevices(), settings["output"]["available_devices"]);
}

// --- messages and chatters ---------------------------------------------------------------------------

TEST_F(ContextTest, MessagesAreCountedPerServerWithTheirChatters) {
    // A message names its channel but not its server, so it can be counted once the channel table
    // is filled. The first one comes too early and is dropped for good: after the table is there,
    // the next message brings the count to 1, not 2.
    const json message = fixture("message_create.json");
    DiscordContext::messageCreate(message);
    EXPECT_TRUE(raised().empty()) << "the channel's server is not known yet";
    EXPECT_EQ(DiscordContext::getGuildMessageCount("500"), 0);

    listChannels();
    json anonymous = message;
    // Without an author the message still counts for the server, but there is no chatter to record
    // and no flag is raised.
    anonymous["message"].erase("author");
    DiscordContext::messageCreate(anonymous);
    EXPECT_TRUE(raised().empty());
    EXPECT_EQ(DiscordContext::getGuildMessageCount("500"), 1);
    EXPECT_EQ(DiscordContext::getGuildChatterCount("500"), 0);

    DiscordContext::messageCreate(message);
    json fromAnn = message;
    // Channel 908 belongs to server 500 as well, so both channels add to the same totals: the
    // anonymous message, Bob's and Ann's make three messages from two chatters.
    fromAnn["channel_id"] = "908";
    fromAnn["message"]["author"]["id"] = "78";
    DiscordContext::messageCreate(fromAnn);
    EXPECT_EQ(raised(), (Strings{hexOf(U::MessageCreate), hexOf(U::MessageCreate)}));
    EXPECT_EQ(DiscordContext::getGuildMessageCount("500"), 3);
    EXPECT_EQ(DiscordContext::getGuildChatterCount("500"), 2);
    EXPECT_EQ(DiscordContext::getGuildChatterCount("501"), 0);

    DiscordContext::clearGuildMessageCount("500");
    EXPECT_EQ(DiscordContext::getGuildMessageCount("500"), 0);
    // Edits and deletions leave the counts alone; the zero checked at the end covers these two
    // calls too.
    DiscordContext::messageUpdate(message);
    DiscordContext::messageDelete(message);
    EXPECT_TRUE(raised().empty());
    DiscordContext::messageCreate({{"message", message["message"]}});
    EXPECT_EQ(DiscordContext::getGuildMessageCount("500"), 0) << "no channel id: nothing counted";
}

// Follows two chatters on the test clock, Bob from minute 0 and Ann from minute 10. Each chatter's
// own age decides whether they are counted, and this is worked out on reading. The timer is there
// to tell the keys to read again, and every message moves it to 20 minutes after itself, here
// minute 30.
TEST_F(ContextTest, ChattersExpireAfterTwentyMinutesWithOneTick) {
    listChannels();
    const json message = fixture("message_create.json");
    json fromAnn = message;
    fromAnn["message"]["author"]["id"] = "78";

    DiscordContext::messageCreate(message);  // bob at 0
    clock.advance(10min);
    DiscordContext::messageCreate(fromAnn);  // ann at 10 min
    raised();
    clock.advance(9min);
    EXPECT_EQ(DiscordContext::getGuildChatterCount("500"), 2) << "bob 19 minutes ago still counts";
    clock.advance(1min);
    EXPECT_EQ(DiscordContext::getGuildChatterCount("500"), 2) << "exactly 20 minutes still counts";
    clock.advance(1min);
    EXPECT_EQ(DiscordContext::getGuildChatterCount("500"), 1) << "bob 21 minutes ago is gone";
    EXPECT_TRUE(raised().empty()) << "no tick before 20 minutes after the latest message";
    // The clock stood at 21 minutes, so this brings it to 29:59, one second short of the tick.
    // Bob's expiry in between raised nothing, although a reader would already see the lower count.
    clock.advance(8min + 59s);
    EXPECT_TRUE(raised().empty());
    clock.advance(1s);
    EXPECT_EQ(raised(), Strings{hexOf(U::ChatterExpired)});
    // Keys read the count after the 50 ms debounce, when ann is past the 20 minutes.
    clock.advance(50ms);
    // At the tick itself Ann was exactly 20 minutes old and would still have counted; the 50 ms
    // put her past the limit.
    EXPECT_EQ(DiscordContext::getGuildChatterCount("500"), 0);
    clock.advance(1h);
    EXPECT_TRUE(raised().empty()) << "one tick only";

    // After the tick fired, the next message arms a new one.
    DiscordContext::messageCreate(message);
    raised();
    clock.advance(20min);
    EXPECT_EQ(raised(), Strings{hexOf(U::ChatterExpired)});
}

// --- channel lists and activity ------------------------------------------------------------------------

TEST_F(ContextTest, ChannelListsKeepVoiceAndTextChannelsAndAreReplaced) {
    DiscordContext::updateChannelList("500", fixture("channels_500.json"));
    EXPECT_EQ(raised(), Strings{hexOf(U::ChannelList)});
    EXPECT_EQ(keysOf(DiscordContext::getVoiceChannelList("500")), (Strings{"900", "906"})) << "voice and stage";
    EXPECT_EQ(keysOf(DiscordContext::getTextChannelList("500")), (Strings{"899", "904", "908"}))
        << "text and announcement";
    EXPECT_EQ(DiscordContext::getTextChannel("500", "899")["name"], "general");
    EXPECT_TRUE(DiscordContext::getVoiceChannel("500", "899").is_null());
    // An unknown server gives null like an unknown channel, so callers need one check for both.
    EXPECT_TRUE(DiscordContext::getVoiceChannel("999", "900").is_null());

    // Just the first entry is usable: the second has no type, the third has no id and the fourth
    // is no object. Bad entries are skipped one by one and do not spoil the rest of the list.
    DiscordContext::updateChannelList("500", json::parse(R"({"channels":[{"id":"899","name":"general","type":0},
                                                          {"id":"x"},{"type":0},"junk"]})"));
    EXPECT_EQ(DiscordContext::getTextChannelList("500").size(), 1u) << "the old list is replaced";
    EXPECT_TRUE(DiscordContext::getVoiceChannelList("500").empty());
    EXPECT_EQ(raised(), Strings{hexOf(U::ChannelList)});
}

TEST_F(ContextTest, ChannelDataRecordsTheServersLatestMessageAndMissingChannels) {
    DiscordContext::updateChannelList("500", fixture("channels_500.json"));
    raised();
    const json general = fixture("channel_general.json");
    // Makes a variant of the fixture channel with one message at the given time, or with no
    // messages when the time is empty. Type 0 is a text channel and type 2 a voice channel.
    const auto withMessages = [&](const std::string& id, const std::string& timestamp, int type = 0) {
        json channel = general;
        channel["id"] = id;
        channel["type"] = type;
        channel["messages"] = timestamp.empty() ? json::array() : json::array({{{"timestamp", timestamp}}});
        return channel;
    };
    // The rows build on one another, since the server's latest message so far is remembered across
    // channels. Channel 908 with 1 January does not displace 899, while 950 with 2 January does.
    // Voice channel 951 has a still later message that is ignored, yet it is added to the channel
    // list because it was missing there. Without a type a channel cannot be sorted into a list, so
    // 952 adds nothing.
    const struct {
        const char* what;
        json channel;
        U flags;
        const char* lastActive;
    } steps[] = {
        {"listed channel, newest of three messages", general, U::ChannelMembers, "899"},
        {"older messages elsewhere", withMessages("908", "2026-01-01T09:00:00.000Z"), U::ChannelMembers, "899"},
        {"no messages", withMessages("908", ""), U::ChannelMembers, "899"},
        {"newer, and missing from the list", withMessages("950", "2026-01-02T00:00:00.000Z"),
         U::ChannelMembers | U::ChannelList, "950"},
        {"a voice channel is not scanned", withMessages("951", "2027-01-01T00:00:00.000Z", 2),
         U::ChannelMembers | U::ChannelList, "950"},
        {"no type", json{{"id", "952"}, {"guild_id", "500"}}, U::ChannelMembers, "950"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        DiscordContext::updateChannelMembers(step.channel);
        EXPECT_EQ(raised(), Strings{hexOf(step.flags)});
        EXPECT_EQ(DiscordContext::getLastActiveChannelFromGuild("500"), step.lastActive);
    }
    EXPECT_FALSE(DiscordContext::getTextChannel("500", "950").is_null());
    EXPECT_FALSE(DiscordContext::getVoiceChannel("500", "951").is_null());
    // The id is a number here, and an id that is not text counts as missing.
    DiscordContext::updateChannelMembers({{"id", 899}, {"type", 0}});
    EXPECT_TRUE(raised().empty()) << "no channel id";
    EXPECT_TRUE(sent().empty()) << "the server had entries: no scan";

    // A live message takes over; any scanned channel with messages replaces it again.
    listChannels();
    DiscordContext::messageCreate(fixture("message_create.json"));
    EXPECT_EQ(DiscordContext::getLastActiveChannelFromGuild("500"), "899");
    DiscordContext::updateChannelMembers(withMessages("908", "2020-01-01T00:00:00.000Z"));
    // The 2020 message is far older than the one of 2 January 2026 that won before, and it still
    // takes over. The live message's place is therefore not defended by any earlier timestamp, so
    // a scan after it starts the comparison anew.
    EXPECT_EQ(DiscordContext::getLastActiveChannelFromGuild("500"), "908");
}

// Asking for the last active channel of a server without entries returns an empty text at once and
// requests the server's channels in the background. The second call must not repeat the request,
// or every redraw of a key would send one. Disconnecting forgets which servers were scanned.
TEST_F(ContextTest, AServerIsScannedOncePerConnection) {
    EXPECT_EQ(DiscordContext::getLastActiveChannelFromGuild("500"), "");
    EXPECT_EQ(DiscordContext::getLastActiveChannelFromGuild("500"), "");
    EXPECT_EQ(sent(), Strings{R"(GET_CHANNELS {"args":{"guild_id":"500"}})"});
    manager->disconnect();
    EXPECT_EQ(DiscordContext::getLastActiveChannelFromGuild("500"), "");
    EXPECT_EQ(sent(), Strings{R"(GET_CHANNELS {"args":{"guild_id":"500"}})"}) << "a new connection scans again";
}

// The event's data is not stored. It just prompts a request for the full channel, so no flag is
// raised yet, and without an id there is nothing to ask for.
TEST_F(ContextTest, NewChannelIsAskedFor) {
    DiscordContext::channelCreate({{"id", "901"}, {"name", "Voice B"}, {"type", 2}});
    DiscordContext::channelCreate({{"name", "no id"}});
    EXPECT_EQ(sent(), Strings{R"(GET_CHANNEL {"args":{"channel_id":"901"}})"});
    EXPECT_TRUE(raised().empty());
}

// --- servers, icons and the soundboard -------------------------------------------------------------

class ServerIconTest : public ContextTest {
protected:
    // Icon requests are counted from everything the web server has recorded, so earlier requests
    // are cleared before each test.
    void SetUp() override {
        web.serve("/cdn/icons/500/abc123.webp", {200, png, "image/png"});
        web.clearRequests();
    }
    json guilds() {
        json list = fixture("guilds.json");
        // The address carries a query, but the request is counted under the path alone. The cache,
        // on the other hand, is asked with the whole address, query included.
        list["guilds"][0]["icon_url"] = web.cdnBase() + "/icons/500/abc123.webp?size=128";
        return list;
    }
    std::size_t iconRequests() { return web.countRequests("GET", "/cdn/icons/500/abc123.webp"); }

    FakeWebApi& web = testWebApi();
    // The lengths are given explicitly because the second literal begins with zero bytes; without
    // its 15 it would end up as an empty string. The zeros also show that the image passes through
    // as binary data.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR-pixels", 15);
};

TEST_F(ServerIconTest, ServerListReplacesServersFetchesIconsOnceAndAsksForChannels) {
    DiscordContext::updateServer({{"id", "499"}, {"name", "Gone"}});
    DiscordContext::updateServerList(guilds());
    // The test's manager runs web requests at once; the icon raises its own flag when it comes.
    EXPECT_EQ(raised(), (Strings{hexOf(U::ChannelList), hexOf(U::ServerList)}));
    EXPECT_EQ(sent(), (Strings{R"(GET_CHANNELS {"args":{"guild_id":"500"}})", R"(GET_CHANNELS {"args":{"guild_id":"501"}})"}));
    EXPECT_EQ(keysOf(DiscordContext::getServerList()), (Strings{"500", "501"}))
        << "a server left out of the answer is gone";
    const std::string url = guilds()["guilds"][0]["icon_url"];
    EXPECT_EQ(DiscordContext::getIcon(url), "data:image/png;base64," + base64_encode(png, false));
    EXPECT_EQ(DiscordContext::getServer("500")["name"], "Lab");

    // The list and the status event both carry the same icon address again. Neither may download
    // it, which is also why no ChannelList flag appears among the flags that follow.
    DiscordContext::updateServerList(guilds());
    DiscordContext::updateServerStatus({{"guild", guilds()["guilds"][0]}, {"online", 0}});
    EXPECT_EQ(iconRequests(), 1u) << "an icon URL is fetched once";
    EXPECT_EQ(raised(), (Strings{hexOf(U::ServerList), hexOf(U::ServerStatus)}));

    // A status without its guild object has no server to update and is ignored.
    DiscordContext::updateServerStatus({{"online", 0}});
    EXPECT_TRUE(raised().empty());
}

TEST_F(ServerIconTest, FailedIconDownloadsStoreNothingAndAreTriedAgain) {
    // Both cases must leave the cache empty for a different reason: the 404 has a body, which must
    // not be taken for an image, and the second succeeds but brings no bytes.
    const struct {
        const char* what;
        FakeWebApi::Response response;
    } failures[] = {
        {"404 with Discord's error body", {404, R"({"message":"404: Not Found","code":0})", "application/json"}},
        {"an empty body", {200, "", "image/png"}},
    };
    json server = guilds()["guilds"][0];
    const std::string url = server["icon_url"];
    std::size_t requests = 0;
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.what);
        web.serve("/cdn/icons/500/abc123.webp", failure.response);
        DiscordContext::updateServer(server);
        // Each update sends one more request, because a failure is not remembered for the address.
        // The successful download below is the third.
        EXPECT_EQ(iconRequests(), ++requests);
        EXPECT_EQ(DiscordContext::getIcon(url), "");
    }
    EXPECT_TRUE(raised().empty()) << "a failed download redraws nothing";
    web.serve("/cdn/icons/500/abc123.webp", {200, png, "image/png"});
    DiscordContext::updateServer(server);
    EXPECT_EQ(iconRequests(), ++requests);
    EXPECT_NE(DiscordContext::getIcon(url), "");
    EXPECT_EQ(raised(), Strings{hexOf(U::ChannelList)});
}

TEST_F(ServerIconTest, TheIconCacheKeepsTheNewestIconsWithinItsBudget) {
    // Bodies just under the download cap: six of them fit the cache, the seventh pushes the first out.
    const std::string big = png + std::string((1u << 20) - png.size() - 64, 'x');
    std::vector<std::string> urls;
    // Each body is 1,048,576 - 64 = 1,048,512 bytes, which base64 turns into 1,398,016 characters.
    // Six of those come to about 8.4 million. The count of seven depends on the cache's budget and
    // has to follow if that changes.
    for (int i = 0; i < 7; ++i) {
        const std::string path = "/cdn/icons/6" + std::to_string(i) + "/big.png";
        web.serve(path, {200, big, "image/png"});
        // cdnBase() already ends in /cdn, so those four characters are cut from the path.
        urls.push_back(web.cdnBase() + path.substr(4));
        DiscordContext::updateServer({{"id", "6" + std::to_string(i)}, {"icon_url", urls.back()}});
    }
    EXPECT_EQ(DiscordContext::getIcon(urls[0]), "") << "the oldest icon was dropped";
    for (int i = 1; i < 7; ++i) EXPECT_NE(DiscordContext::getIcon(urls[i]), "") << i;

    // A dropped icon is fetched again when its server comes back.
    DiscordContext::updateServer({{"id", "60"}, {"icon_url", urls[0]}});
    // Server 60 was already known, so it is the missing icon and not a new server that starts the
    // download. Its icon is now the newest, and the room for it comes from urls[1], the oldest one
    // left.
    EXPECT_NE(DiscordContext::getIcon(urls[0]), "");
    EXPECT_EQ(DiscordContext::getIcon(urls[1]), "");
}

TEST_F(ServerIconTest, OnlyWebAddressesAreFetched) {
    DiscordContext::updateServer({{"id", "502"}, {"icon_url", "file:///etc/hostname"}});
    EXPECT_EQ(DiscordContext::getIcon("file:///etc/hostname"), "");
    // Just the icon is refused; the server itself is stored as usual. With a file address a
    // download could otherwise read from the local disk.
    EXPECT_FALSE(DiscordContext::getServer("502").is_null());
    EXPECT_TRUE(raised().empty()) << "updateServer raises nothing of its own";
}

TEST_F(ContextTest, SoundboardNamesTheServersAndRefreshesTheListAtMostOnceAMinute) {
    listServers();
    json sounds = fixture("soundboard.json");
    // The second sound belongs to server 500, which listServers() has made known, so its name can
    // be filled in at once.
    const json ownOnly = json::array({sounds[1]});

    DiscordContext::updateSoundboardSounds(ownOnly);
    EXPECT_EQ(raised(), Strings{hexOf(U::Soundboard)});
    EXPECT_EQ(DiscordContext::getSoundboardSounds()[0]["guild_name"], "Lab");
    // Reading the sounds can itself send a request for them, so the frames are dropped before the
    // next check on sent().
    sent();

    // Discord's built-in sounds belong to no server at all: they ask for nothing.
    DiscordContext::updateSoundboardSounds(sounds);
    EXPECT_EQ(raised(), Strings{hexOf(U::Soundboard)});
    EXPECT_TRUE(sent().empty()) << "no second server list for the built-in sounds";
    EXPECT_FALSE(DiscordContext::getSoundboardSounds()[0].contains("guild_name"));
    EXPECT_EQ(DiscordContext::getSoundboardSounds()[1]["guild_name"], "Lab");

    // A sound of a server not listed yet: the list is asked for again, then the sounds.
    sounds.push_back(sounds[1]);
    // Server 502 is not in the guilds fixture either, so the fresh server list will not resolve
    // it. This is the case that could go round for ever: unknown server, new list, new sounds,
    // unknown server again.
    sounds[2]["guild_id"] = "502";
    sounds[2]["sound_id"] = "7002";
    DiscordContext::updateSoundboardSounds(sounds);
    EXPECT_TRUE(raised().empty());
    EXPECT_EQ(sent(), Strings{"GET_GUILDS null"});
    json guilds = fixture("guilds.json");
    guilds["guilds"][0]["icon_url"] = nullptr;
    ASSERT_TRUE(manager->answer(RPC::GET_GUILDS, guilds));
    EXPECT_EQ(sent(), (Strings{R"(GET_CHANNELS {"args":{"guild_id":"500"}})", R"(GET_CHANNELS {"args":{"guild_id":"501"}})",
                               "GET_SOUNDBOARD_SOUNDS null"}));
    raised();
    ASSERT_TRUE(manager->answer(RPC::GET_SOUNDBOARD_SOUNDS, sounds));
    // The minute limit breaks that circle. Instead of asking for the servers again, the sounds are
    // accepted as they are, and the one from server 502 simply has no guild_name.
    EXPECT_EQ(raised(), Strings{hexOf(U::Soundboard)}) << "within the minute: stored without a name";
    const json stored = DiscordContext::getSoundboardSounds();
    EXPECT_FALSE(stored[2].contains("guild_name"));
    EXPECT_EQ(stored[1]["guild_name"], "Lab");

    clock.advance(61s);
    DiscordContext::updateSoundboardSounds(sounds);
    EXPECT_TRUE(raised().empty());
    EXPECT_EQ(sent(), Strings{"GET_GUILDS null"});

    // nlohmann reads these braces as an object with one member. Anything but an array is ignored,
    // and the three sounds stored before stay.
    DiscordContext::updateSoundboardSounds({{"not", "an array"}});
    EXPECT_TRUE(raised().empty());
    EXPECT_EQ(DiscordContext::getSoundboardSounds().size(), 3u);
}

TEST_F(ContextTest, SoundboardIsAskedForAtMostEveryFiveMinutes) {
    DiscordContext::getSoundboardSounds();
    // The first read asks at once. At 299 seconds the five minutes are not over, so nothing is
    // sent; two seconds later, at 301, the next read asks again.
    clock.advance(299s);
    DiscordContext::getSoundboardSounds();
    EXPECT_EQ(sent(), Strings{"GET_SOUNDBOARD_SOUNDS null"});
    clock.advance(2s);
    DiscordContext::getSoundboardSounds();
    EXPECT_EQ(sent(), Strings{"GET_SOUNDBOARD_SOUNDS null"});
}

// --- widgets, notifications, the user ------------------------------------------------------------------

TEST_F(ContextTest, WidgetsGiveThePresenceCount) {
    // -1 stands for an unknown count and is distinct from 0, which would mean that nobody is
    // online.
    EXPECT_EQ(DiscordContext::getGuildPresenceCount("500"), -1) << "never polled";
    DiscordContext::updateServerWidget("500", fixture("widget_500.json"));
    EXPECT_EQ(DiscordContext::getGuildPresenceCount("500"), 12);
    DiscordContext::updateServerWidget("501", json::parse(R"({"message":"Widget Disabled","code":50004})"));
    EXPECT_EQ(DiscordContext::getGuildPresenceCount("501"), -1);
    // A failed request arrives as an empty JSON text. It replaces the 12 stored before, so an
    // outdated number is not shown, and it raises the flag like a good answer does, which makes
    // three in all.
    DiscordContext::updateServerWidget("500", "");
    EXPECT_EQ(DiscordContext::getGuildPresenceCount("500"), -1) << "a failed request";
    EXPECT_EQ(raised(), Strings(3, hexOf(U::ServerWidget)));
}

TEST_F(ContextTest, NotificationsAreCountedPerChannel) {
    const json notification = fixture("notification_create.json");
    DiscordContext::notificationCreate(notification);
    clock.advance(1s);
    const auto at = clock.now();
    json other = notification;
    other["channel_id"] = "777";
    DiscordContext::notificationCreate(other);
    // Without a channel the notification is dropped entirely: it raises no flag, adds nothing to
    // the total and does not become the last notification.
    json noChannel = notification;
    noChannel.erase("channel_id");
    DiscordContext::notificationCreate(noChannel);
    EXPECT_EQ(raised(), Strings(2, hexOf(U::Notification)));

    EXPECT_EQ(DiscordContext::getNotificationCount("899"), 1);
    EXPECT_EQ(DiscordContext::getNotificationCount("777"), 1);
    EXPECT_EQ(DiscordContext::getNotificationCount("123"), 0);
    // An empty channel id asks for the total over all channels.
    EXPECT_EQ(DiscordContext::getNotificationCount(""), 2);
    // The arrival time comes back through this argument. It is the test clock's time at the second
    // notification, one second after the first.
    Timer::Clock::time_point when;
    EXPECT_EQ(DiscordContext::getLastNotification(when), other);
    EXPECT_EQ(when, at);

    DiscordContext::clearNotificationCount();
    EXPECT_EQ(DiscordContext::getNotificationCount(""), 0);
    EXPECT_EQ(DiscordContext::getNotificationCount("899"), 0);
    EXPECT_EQ(DiscordContext::getLastNotification(when), other) << "the last notification stays";
}

TEST_F(ContextTest, TheUserAndThePremiumLevel) {
    DiscordContext::updateUserId("42");
    DiscordContext::updateSelf(json::parse(R"({"id":"42","username":"alice","premium_type":2})"));
    EXPECT_EQ(DiscordContext::getUserPremiumLevel(), 2);
    // The failed request leaves the user id in place, since the voice listings need it to leave
    // the user out, but the premium level falls back to 0.
    DiscordContext::updateSelf("");  // a failed request
    EXPECT_EQ(DiscordContext::getUserId(), "42");
    EXPECT_EQ(DiscordContext::getUserPremiumLevel(), 0);
    // A level given as text is not converted and reads as 0, while the new id beside it is taken.
    DiscordContext::updateSelf(json::parse(R"({"id":"43","premium_type":"2"})"));
    EXPECT_EQ(DiscordContext::getUserId(), "43");
    EXPECT_EQ(DiscordContext::getUserPremiumLevel(), 0);
    EXPECT_TRUE(raised().empty());
}

// Names are counted in characters, not bytes. A name of more than five is cut to five and gets a
// dot, so "Gamers" becomes "Gamer." while "Games" stays. Six game pads are 24 bytes of UTF-8; the
// result keeps the first 20 bytes, five whole characters, and cutting by bytes would split one.
TEST(Shortname, KeepsFiveCharactersAndNeverCutsOne) {
    const struct {
        const char* name;
        const char* shortname;
    } cases[] = {
        {"", ""},
        {"Lab", "Lab"},
        {"Games", "Games"},
        {"Gamers", "Gamer."},
        {"Keyloom Lab", "Keylo."},
        {"Café au lait", "Café ."},
        {"日本語のサーバー", "日本語のサ."},
        {"🎮🎮🎮🎮🎮🎮", "🎮🎮🎮🎮🎮."},
        {"éé", "éé"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DiscordContext::getShortname(c.name), c.shortname);
    }
}

// --- losing the connection -----------------------------------------------------------------------

TEST_F(ContextTest, ClearEmptiesEverythingAndWithdrawsTheSelectedChannel) {
    // Every kind of state is filled first, so that the empty values checked below can come from
    // the disconnect alone and not from never having been set.
    listServers();
    listChannels();
    DiscordContext::updateUserId("42");
    DiscordContext::updateSelectedVoiceChannel(fixture("selected_voice_channel.json"));
    DiscordContext::updateVoiceSettings(fixture("voice_settings.json"));
    DiscordContext::messageCreate(fixture("message_create.json"));
    DiscordContext::notificationCreate(fixture("notification_create.json"));
    DiscordContext::updateServerWidget("500", fixture("widget_500.json"));
    sent();
    raised();

    manager->disconnect();
    // The subscriptions of the selected channel are withdrawn before the channel is forgotten, as
    // its id is needed for these frames.
    EXPECT_EQ(sent(), voiceSubscriptions("UNSUBSCRIBE", "900"));
    EXPECT_TRUE(DiscordContext::getServerList().is_null());
    EXPECT_TRUE(DiscordContext::getTextChannelList("500").is_null());
    EXPECT_EQ(DiscordContext::getCurrentVoiceChannelId(), "");
    EXPECT_TRUE(DiscordContext::getActiveVoiceStates().empty());
    EXPECT_EQ(DiscordContext::getUserId(), "");
    EXPECT_FLOAT_EQ(DiscordContext::getInputVolume(), 0.0f);
    EXPECT_EQ(DiscordContext::getGuildMessageCount("500"), 0);
    EXPECT_EQ(DiscordContext::getGuildChatterCount("500"), 0);
    EXPECT_EQ(DiscordContext::getNotificationCount(""), 0);
    EXPECT_EQ(DiscordContext::getGuildPresenceCount("500"), -1);
    // The manager's own lookup tables must go too. Otherwise a message after reconnecting could be
    // counted for a server through an outdated channel entry.
    EXPECT_EQ(manager->getGuildIdFromChannelId("899"), "");
    EXPECT_EQ(manager->getGuildNameFromId("500"), "");
    EXPECT_TRUE(DiscordSubscriptionManager::table().empty());

    // A chatter timer armed before still fires once.
    clock.advance(20min);
    // Disconnecting does not cancel the timer that the message armed. The late tick is harmless to
    // the counts, which are already empty; it just makes the keys read them once more.
    EXPECT_EQ(raised(), Strings{hexOf(U::ChatterExpired)});
}

} // namespace
