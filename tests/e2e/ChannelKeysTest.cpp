// The voice channel, text channel, notifications and server statistics keys through the real
// executable, against the scripted fake Discord client and the fake web API. The faces the host
// should get are drawn here with the same renderers and the same pictures, and compared whole.
#include "support/PluginSession.h"

#include "Gallery.h"
#include "images/RemoteImages.h"
#include "images/Renderers.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

const char* const kVoice = "com.tavrin.discord.channel.voice";
const char* const kText = "com.tavrin.discord.channel.text";
const char* const kNotifications = "com.tavrin.discord.notifications";
const char* const kStats = "com.tavrin.discord.serverstats";

const std::string kLab = "500000000000000001";
const std::string kNoIcon = "500000000000000002";
const std::string kOwls = "500000000000000003";
const std::string kGeneral = "600000000000000101";
const std::string kModerators = "600000000000000103";
const std::string kLounge = "600000000000000201";
const std::string kLocked = "600000000000000204";
const std::string kBackstage = "600000000000000205";
const std::string kChat = "600000000000000301";
const std::string kAlice = "280000000000000042";
const std::string kBob = "280000000000000077";
const std::string kCarol = "280000000000000078";
const std::string kDave = "280000000000000079";
const std::string kErin = "280000000000000080";
const std::string kGrace = "280000000000000082";

// The disc in the middle of every sample avatar and server icon the fake content host draws.
struct Color {
    int r, g, b;
};
const Color kPictureDisc{250, 235, 200};

bool showsColor(const std::string& pngPath, Color c) {
    std::ifstream in(pngPath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto png = Images::read_png_rgba(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    for (std::size_t i = 0; i + 3 < png.dataSize; i += 4) {
        const unsigned char* p = png.pixels + i;
        if (p[3] > 200 && std::abs(p[0] - c.r) <= 14 && std::abs(p[1] - c.g) <= 14 && std::abs(p[2] - c.b) <= 14)
            return true;
    }
    return false;
}

class ChannelKeysEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Gallery::loadAssets(testPaths::pluginDir()); }

    // The world of a test; the default one unless a test changes it before starting.
    ::testing::AssertionResult start(FakeWorld world = PluginSession::defaultWorld()) {
        session.emplace(std::move(world));
        return session->start();
    }

    FakeHost& host() { return *session->host; }
    std::size_t hostMark() { return host().commandCount(); }
    std::size_t discordMark() { return session->discord.frames().size(); }

    FakeHost::Wait image(const std::string& context, const std::string& picture, int state, std::size_t from,
                         std::chrono::milliseconds deadline = 5s) {
        auto wait = host().waitFor(
            {{"event", "setImage"}, {"context", context}, {"payload", {{"image", picture}, {"state", state}}}}, deadline,
            from);
        if (!wait) wait.report = "wanted " + readable(picture) + "\nlast " + readable(lastImage(context, state));
        return wait;
    }
    std::string lastImage(const std::string& context, int state) {
        std::string last;
        for (const auto& command : commandsFor(context))
            if (command.json["event"] == "setImage" && command.json["payload"]["state"] == state)
                last = command.json["payload"]["image"];
        return last;
    }
    // A face as text, embedded pictures shortened to their length.
    static std::string readable(const std::string& face) {
        std::string out;
        for (std::size_t i = 0; i < face.size(); ++i) {
            if (face[i] == '%' && i + 2 < face.size()) {
                out.push_back(static_cast<char>(std::stoi(face.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                out.push_back(face[i]);
            }
        }
        std::string shortened;
        for (std::size_t at = 0;;) {
            const std::size_t picture = out.find("base64,", at);
            shortened += out.substr(at, picture == std::string::npos ? std::string::npos : picture + 7 - at);
            if (picture == std::string::npos) break;
            std::size_t end = picture + 7;
            while (end < out.size() && (std::isalnum(static_cast<unsigned char>(out[end])) || out[end] == '+' ||
                                        out[end] == '/' || out[end] == '='))
                ++end;
            const std::size_t length = end - picture - 7;
            shortened += "<" + std::to_string(length) + " bytes:" + out.substr(picture + 7, std::min<std::size_t>(length, 12)) + ">";
            at = end;
        }
        return shortened;
    }
    // Every command for the key from `from` on.
    std::vector<FakeHost::Command> commandsFor(const std::string& context, std::size_t from = 0) {
        std::vector<FakeHost::Command> out;
        const auto all = host().commands();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].json.value("context", "") == context) out.push_back(all[i]);
        return out;
    }
    // A point in the plug-in's handling of host events: a key of no known action appears, and the
    // plug-in writes its settings back. Events sent before it have been handled once it shows.
    std::size_t handled() {
        const std::string marker = "marker-" + std::to_string(++markers);
        session->appear("com.tavrin.discord.unknown", marker);
        const auto wait = host().waitFor({{"event", "setSettings"}, {"context", marker}}, 5s);
        EXPECT_TRUE(wait) << wait.report;
        return wait.index;
    }
    // Waits until the plug-in has subscribed the event and the fake has taken the subscription:
    // events sent before that would go to nobody. The fake takes a request on its server thread
    // before it does anything queued after it.
    ::testing::AssertionResult followed(const std::string& event, const json& args) {
        const auto subscribed = session->sent({{"cmd", "SUBSCRIBE"}, {"evt", event}, {"args", args}});
        if (!subscribed) return ::testing::AssertionFailure() << subscribed.report;
        session->discord.sync();
        return ::testing::AssertionSuccess();
    }
    void disappear(const std::string& action, const std::string& context) {
        session->key("willDisappear", action, context, {{"settings", json::object()}});
    }

    std::string cdn() { return session->scripted.cdnBase(); }
    // The avatar the plug-in asks for: the user's picture as WebP at 128 pixels.
    std::string avatar(const std::string& userId) {
        const FakeWorld world = session->scripted.world();
        return cdn() + "/avatars/" + userId + "/" + *world.user(userId)->avatar + ".webp?size=128";
    }
    // One member as the voice channel face draws him.
    Images::DrawVoiceStateArgs member(const std::string& userId, bool speaking, bool muted = false) {
        Images::DrawVoiceStateArgs args;
        args.avatarUrl = avatar(userId);
        args.speaking = speaking;
        args.mutedByUs = muted;
        return args;
    }

    std::optional<PluginSession> session;
    int markers = 0;
};

// ---- voice and text channel keys ----------------------------------------------------------------

TEST_F(ChannelKeysEndToEnd, VoiceChannelKeysJoinAndLeave) {
    ASSERT_TRUE(start());
    const json lounge = {{"server", kLab}, {"channel", kLounge}, {"icon", "server"}};
    const json backstage = {{"server", kLab}, {"channel", kBackstage}};
    session->appear(kVoice, "lounge", lounge);
    session->appear(kVoice, "back", backstage);
    ASSERT_TRUE(session->stateOf("lounge", 1)) << "the user sits in the lounge";
    ASSERT_TRUE(session->stateOf("back", 0));
    EXPECT_TRUE(host().waitFor({{"event", "setTitle"}, {"context", "back"}, {"payload", {{"title", "Backs."}}}}, 5s));
    const auto icon = host().waitFor({{"event", "setImage"}, {"context", "lounge"}, {"payload", {{"state", 0}}}}, 5s);
    ASSERT_TRUE(icon) << icon.report;
    EXPECT_EQ(icon.command.json["payload"]["image"].get<std::string>().rfind("data:image/webp;base64,UklGR", 0), 0u)
        << "the server's icon as the content host serves it";

    // A press with the host's state 0 joins, with state 1 leaves.
    std::size_t mark = hostMark();
    std::size_t sent = discordMark();
    session->press(kVoice, "back", {{"settings", backstage}, {"state", 0}});
    ASSERT_TRUE(session->sent({{"cmd", "SELECT_VOICE_CHANNEL"}, {"args", {{"channel_id", kBackstage}, {"force", true}}}}, sent));
    ASSERT_TRUE(session->stateOf("back", 1, mark));
    ASSERT_TRUE(session->stateOf("lounge", 0, mark));
    EXPECT_EQ(session->scripted.world().selectedVoiceChannel, kBackstage);

    mark = hostMark();
    sent = discordMark();
    session->press(kVoice, "back", {{"settings", backstage}, {"state", 1}});
    ASSERT_TRUE(session->sent({{"cmd", "SELECT_VOICE_CHANNEL"}, {"args", {{"force", true}}}}, sent));
    ASSERT_TRUE(session->stateOf("back", 0, mark));
    EXPECT_EQ(session->scripted.world().selectedVoiceChannel, "");

    // In a multi-action the wanted state decides: 0 joins, 1 leaves whatever channel the user is in.
    mark = hostMark();
    session->press(kVoice, "lounge", {{"settings", lounge}, {"isInMultiAction", true}, {"userDesiredState", 0}});
    ASSERT_TRUE(session->stateOf("lounge", 1, mark));
    mark = hostMark();
    sent = discordMark();
    session->press(kVoice, "back", {{"settings", backstage}, {"isInMultiAction", true}, {"userDesiredState", 1}});
    ASSERT_TRUE(session->sent({{"cmd", "SELECT_VOICE_CHANNEL"}, {"args", {{"force", true}}}}, sent));
    ASSERT_TRUE(session->stateOf("lounge", 0, mark));

    // A channel the user may not join: the key shows the alert. No channel chosen: the same, at once.
    const json locked = {{"server", kLab}, {"channel", kLocked}};
    session->appear(kVoice, "locked", locked);
    session->appear(kVoice, "unset", {{"server", kLab}});
    mark = hostMark();
    session->press(kVoice, "locked", {{"settings", locked}, {"state", 0}});
    EXPECT_TRUE(session->alertOn("locked", mark));
    session->press(kVoice, "unset", {{"settings", {{"server", kLab}}}, {"state", 0}});
    EXPECT_TRUE(session->alertOn("unset", mark));
    EXPECT_TRUE(session->stateOf("unset", 0, mark));
}

TEST_F(ChannelKeysEndToEnd, TextChannelKeysSwitchTheChannel) {
    ASSERT_TRUE(start());
    const json general = {{"server", kLab}, {"channel", kGeneral}};
    const json hidden = {{"server", kLab}, {"channel", kModerators}};
    session->appear(kText, "general", general);
    session->appear(kText, "hidden", hidden);
    ASSERT_TRUE(host().waitFor({{"event", "setTitle"}, {"context", "general"}, {"payload", {{"title", "gener."}}}}, 5s));
    ASSERT_TRUE(host().waitFor({{"event", "setImage"}, {"context", "general"}}, 5s));

    std::size_t mark = hostMark();
    session->press(kText, "general", {{"settings", general}});
    ASSERT_TRUE(session->sent({{"cmd", "SELECT_TEXT_CHANNEL"}, {"args", {{"channel_id", kGeneral}}}}));
    ASSERT_TRUE(session->discord.waitForSent({{"cmd", "SELECT_TEXT_CHANNEL"}}, 5s));
    EXPECT_EQ(session->scripted.world().selectedTextChannel, kGeneral);
    // A channel the user cannot see: Discord refuses, the key shows the alert.
    session->press(kText, "hidden", {{"settings", hidden}});
    EXPECT_TRUE(session->alertOn("hidden", mark));
    for (const auto& command : commandsFor("general", mark))
        EXPECT_NE(command.json["event"], "showAlert") << "the switch worked";
}

// ---- the members face -----------------------------------------------------------------------------

// Everyone in the lounge can speak, and everyone has a picture of their own. The user has muted
// Carol on this client (the default world's local settings): her picture carries the badge.
FakeWorld talkativeLounge() {
    FakeWorld world = PluginSession::defaultWorld();
    for (auto& member : world.channel(kLounge)->voice) member = FakeWorld::VoiceMember{member.userId};
    world.user(kCarol)->avatar = "ca401ca401ca401ca401ca401ca40078";
    return world;
}

TEST_F(ChannelKeysEndToEnd, TheMembersFaceFollowsWhoSpeaks) {
    ASSERT_TRUE(start(talkativeLounge()));
    const auto face = [&](int talking, Images::DrawVoiceStateArgs a, Images::DrawVoiceStateArgs b,
                          Images::DrawVoiceStateArgs c) {
        Images::DrawVoiceActivityArgs args;
        args.active = true;
        args.talkingCount = talking;
        args.user1 = std::move(a);
        args.user2 = std::move(b);
        args.user3 = std::move(c);
        args.fontFamily = "sans-serif";
        return Images::drawVoiceActivity(args);
    };

    ASSERT_TRUE(followed("SPEAKING_STOP", {{"channel_id", kLounge}}));
    session->appear(kVoice, "members", {{"server", kLab}, {"channel", kLounge}, {"icon", "dynamic"}});
    // Nobody has spoken: the last three ids of the five people (the user included), the latest first.
    std::string expected = face(5, member(kCarol, false, true), member(kBob, false), member(kAlice, false));
    auto shown = image("members", expected, 1, 0);
    ASSERT_TRUE(shown) << shown.report;

    // One, two, three and four people speak, in this order. A speaker whose start is later than the
    // change of the third shown takes that place: Grace replaces Dave.
    const struct {
        const char* what;
        std::function<std::string()> act;
        std::function<std::string()> face;
    } steps[] = {
        {"Bob speaks", [&] { return session->scripted.speak(kBob, true); },
         [&] { return face(5, member(kBob, true), member(kCarol, false, true), member(kAlice, false)); }},
        {"Carol speaks too", [&] { return session->scripted.speak(kCarol, true); },
         [&] { return face(5, member(kBob, true), member(kCarol, true, true), member(kAlice, false)); }},
        {"Dave joins in", [&] { return session->scripted.speak(kDave, true); },
         [&] { return face(5, member(kBob, true), member(kCarol, true, true), member(kDave, true)); }},
        {"Grace as the fourth", [&] { return session->scripted.speak(kGrace, true); },
         [&] { return face(5, member(kBob, true), member(kCarol, true, true), member(kGrace, true)); }},
        // Bob's stop is the latest change: he stays in view, and Grace, who still speaks, is passed
        // over because her start is older than it.
        {"Bob stops", [&] { return session->scripted.speak(kBob, false); },
         [&] { return face(5, member(kCarol, true, true), member(kDave, true), member(kBob, false)); }},
        {"the server mutes Dave", [&] { return session->scripted.setVoiceFlags(kDave, {{"mute", true}}); },
         [&] { return face(5, member(kCarol, true, true), member(kDave, false, true), member(kBob, false)); }},
        {"Erin joins", [&] { return session->scripted.join(kErin, kLounge); },
         [&] { return face(6, member(kCarol, true, true), member(kDave, false, true), member(kBob, false)); }},
        {"Bob leaves", [&] { return session->scripted.leave(kBob); },
         [&] { return face(5, member(kCarol, true, true), member(kGrace, true), member(kDave, false, true)); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const std::size_t mark = hostMark();
        ASSERT_EQ(step.act(), "");
        expected = step.face();
        shown = image("members", expected, 1, mark);
        ASSERT_TRUE(shown) << shown.report;
    }

    // What a person sees: the members' pictures, drawn.
    TemporaryDirectory folder;
    const auto pngs = Gallery::write({{"members", expected}}, folder.path());
    ASSERT_EQ(pngs.size(), 1u);
    EXPECT_TRUE(showsColor(pngs[0], kPictureDisc)) << "no avatar drawn";
}

// Speaking events for people who are not in the channel: a stranger, and a stop that comes after
// its speaker left (the real client sends those). They used to add nameless members to the face.
TEST_F(ChannelKeysEndToEnd, SpeakingEventsOfPeopleNotInTheChannelAddNobody) {
    ASSERT_TRUE(start(talkativeLounge()));
    const auto face = [&](Images::DrawVoiceStateArgs a, Images::DrawVoiceStateArgs b, Images::DrawVoiceStateArgs c) {
        Images::DrawVoiceActivityArgs args;
        args.active = true;
        args.talkingCount = 5;
        args.user1 = std::move(a);
        args.user2 = std::move(b);
        args.user3 = std::move(c);
        args.fontFamily = "sans-serif";
        return Images::drawVoiceActivity(args);
    };
    ASSERT_TRUE(followed("SPEAKING_STOP", {{"channel_id", kLounge}}));
    session->appear(kVoice, "members", {{"server", kLab}, {"channel", kLounge}, {"icon", "dynamic"}});
    auto shown = image("members", face(member(kCarol, false, true), member(kBob, false), member(kAlice, false)), 1, 0);
    ASSERT_TRUE(shown) << shown.report;

    const std::size_t mark = hostMark();
    for (const auto& [event, user] : {std::pair<const char*, const char*>{"SPEAKING_START", "280000000000000999"},
                                      {"SPEAKING_STOP", "280000000000000998"}})
        session->discord.sendRaw(json({{"cmd", "DISPATCH"}, {"evt", event},
                                       {"data", {{"channel_id", kLounge}, {"user_id", user}}}}).dump());
    ASSERT_EQ(session->scripted.speak(kBob, true), "");
    shown = image("members", face(member(kBob, true), member(kCarol, false, true), member(kAlice, false)), 1, mark);
    EXPECT_TRUE(shown) << "the same five people, Bob speaking: " << shown.report;
}

TEST_F(ChannelKeysEndToEnd, ASlowPictureHoldsUpNoOtherKey) {
    ASSERT_TRUE(start(talkativeLounge()));
    // Bob's picture takes three seconds; the user's own fails.
    ASSERT_EQ(session->scripted.setPictureTrouble(kBob, {3000ms, 200}), "");
    ASSERT_EQ(session->scripted.setPictureTrouble(kAlice, {0ms, 404}), "");
    session->appear("com.tavrin.discord.mute", "mute");
    ASSERT_TRUE(session->stateOf("mute", 0));

    const std::size_t mark = hostMark();
    session->appear(kVoice, "members", {{"server", kLab}, {"channel", kLounge}, {"icon", "dynamic"}});
    session->press("com.tavrin.discord.mute", "mute");
    const auto muted = session->stateOf("mute", 1, mark);
    ASSERT_TRUE(muted) << muted.report;

    // The members as they are once the user is muted too; the failed picture is left empty.
    Images::DrawVoiceActivityArgs args;
    args.active = true;
    args.talkingCount = 5;
    args.user1.avatarUrl = avatar(kCarol);
    args.user1.mutedByUs = true;
    args.user2.avatarUrl = avatar(kBob);
    args.user3.avatarUrl = avatar(kAlice);
    args.user3.mutedByThem = true;
    args.fontFamily = "sans-serif";
    const std::string face = Images::drawVoiceActivity(args);
    EXPECT_NE(face.find("data:image/webp;base64,%22"), std::string::npos);
    ASSERT_TRUE(image("members", face, 1, mark, 10s));
    const auto first = host().waitFor({{"event", "setImage"}, {"context", "members"}, {"payload", {{"state", 1}}}}, 1s, mark);
    ASSERT_TRUE(first);
    EXPECT_LT(muted.index, first.index) << "the mute key waited for a picture download";
}

TEST_F(ChannelKeysEndToEnd, ABusyChannelSendsEachFaceOnceAndNoMoreThanTheDebounceLets) {
    ASSERT_TRUE(start(talkativeLounge()));
    ASSERT_TRUE(followed("SPEAKING_STOP", {{"channel_id", kLounge}}));
    session->appear(kVoice, "members", {{"server", kLab}, {"channel", kLounge}, {"icon", "dynamic"}});
    const json face = {{"event", "setImage"}, {"context", "members"}, {"payload", {{"state", 1}}}};
    ASSERT_TRUE(host().waitFor(face, 5s));

    // 25 people talk on and off at a human pace (bursts of 0.3 to 3 s, pauses of 0.2 to 4 s).
    std::size_t from = hostMark();
    ASSERT_EQ(session->scripted.startTalking(25), "");
    std::vector<FakeHost::Command> faces;
    while (faces.size() < 25) {
        const auto next = host().waitFor(face, 10s, from);
        ASSERT_TRUE(next) << faces.size() << " faces, then none";
        faces.push_back(next.command);
        from = next.index + 1;
    }
    session->scripted.stopTalking();

    for (std::size_t i = 1; i < faces.size(); ++i)
        EXPECT_NE(faces[i].json["payload"]["image"], faces[i - 1].json["payload"]["image"]) << "face " << i;
    // One settled update per 50 ms debounce pass at most: 20 faces a second, one more for the
    // jitter of the two sockets at the ends of a second.
    std::size_t busiest = 0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        std::size_t within = 0;
        for (std::size_t j = i; j < faces.size() && faces[j].at - faces[i].at < 1s; ++j) ++within;
        busiest = std::max(busiest, within);
    }
    EXPECT_LE(busiest, 21u);
    RecordProperty("busiest_second_faces", static_cast<int>(busiest));
    const double seconds = std::chrono::duration<double>(faces.back().at - faces.front().at).count();
    RecordProperty("faces_per_second_x10", static_cast<int>(10 * (faces.size() - 1) / seconds));
}

// ---- notifications ------------------------------------------------------------------------------

std::string bell(int count) {
    Images::DrawNotificationsArgs args;
    args.active = true;
    args.count = count;
    args.fontFamily = "sans-serif";
    return Images::drawNotifications(args);
}

std::string sender(const std::string& iconUrl, int count) {
    Images::DrawUserArgs args;
    args.active = true;
    args.voiceState.avatarUrl = iconUrl;
    args.badge = Images::UserActionBadgeType::Count;
    args.count = count;
    args.fontFamily = "sans-serif";
    return Images::drawUser(args);
}

TEST_F(ChannelKeysEndToEnd, NotificationsBlinkThenShowTheSenderForFiveSeconds) {
    ASSERT_TRUE(start());
    for (const char* key : {"bell", "blinker", "gone"}) session->appear(kNotifications, key);
    for (const char* key : {"bell", "blinker", "gone"}) ASSERT_TRUE(image(key, bell(0), 0, 0)) << key;

    // Nothing to open yet: the count blinks, hidden first, shown last. A key taken away in the
    // middle of its blink hears nothing more.
    std::size_t mark = hostMark();
    session->press(kNotifications, "bell");
    session->press(kNotifications, "blinker");
    ASSERT_TRUE(image("blinker", bell(-1), 0, mark));
    disappear(kNotifications, "blinker");
    const std::size_t blinkerGone = handled();
    FakeHost::Wait tenth;
    std::vector<std::string> blink;
    for (std::size_t from = mark; blink.size() < 10;) {
        tenth = host().waitFor({{"event", "setImage"}, {"context", "bell"}}, 5s, from);
        ASSERT_TRUE(tenth) << tenth.report;
        blink.push_back(tenth.command.json["payload"]["image"]);
        from = tenth.index + 1;
    }
    for (std::size_t step = 0; step < blink.size(); ++step)
        EXPECT_EQ(blink[step], bell(step % 2 == 0 ? -1 : 0)) << "step " << step;
    EXPECT_TRUE(commandsFor("blinker", blinkerGone).empty());
    for (const auto& command : commandsFor("bell", mark))
        EXPECT_NE(command.json["event"], "showOk") << "nothing was opened";

    // A notification: the sender's face with the channel's count, on both remaining keys.
    const FakeWorld world = session->scripted.world();
    const std::string bob = world.avatarUrl(*world.user(kBob), cdn());
    mark = hostMark();
    ASSERT_EQ(session->scripted.notify(kGeneral, kBob, "the new keys arrived"), "");
    const auto first = image("bell", sender(bob, 1), 0, mark);
    ASSERT_TRUE(first) << first.report;
    ASSERT_TRUE(image("gone", sender(bob, 1), 0, mark));
    // The second key goes away during the five seconds.
    disappear(kNotifications, "gone");
    const std::size_t gone = handled();

    // Another notification a moment later keeps the sender's face up for five seconds from then on.
    EXPECT_FALSE(image("bell", bell(1), 0, mark, 1500ms)) << "the bell came back too early";
    mark = hostMark();
    const std::size_t written = session->discord.sentFrames().size();
    const std::string erin = world.avatarUrl(*world.user(kErin), cdn());
    ASSERT_EQ(session->scripted.notify(kChat, kErin, "anyone around?"), "");
    const auto notified = session->discord.waitForSent({{"evt", "NOTIFICATION_CREATE"}}, 5s, written);
    ASSERT_TRUE(notified) << notified.report;
    const auto second = image("bell", sender(erin, 1), 0, mark);
    ASSERT_TRUE(second) << second.report;
    const auto back = image("bell", bell(2), 0, mark, 8s);
    ASSERT_TRUE(back) << back.report;
    EXPECT_GE(back.command.at - notified.frame.at, 5000ms) << "five seconds from the second notification";
    EXPECT_TRUE(commandsFor("gone", gone).empty()) << "the removed key's five seconds reached the host";

    // A press opens the channel of the last notification, raises Discord and clears the count.
    mark = hostMark();
    const std::size_t sent = discordMark();
    session->press(kNotifications, "bell");
    ASSERT_TRUE(session->sent({{"cmd", "SELECT_TEXT_CHANNEL"}, {"args", {{"channel_id", kChat}}}}, sent));
    EXPECT_TRUE(host().waitFor({{"event", "showOk"}, {"context", "bell"}}, 5s, mark));
    EXPECT_TRUE(image("bell", bell(0), 0, mark));
}

// ---- server statistics --------------------------------------------------------------------------

class ServerStatsEndToEnd : public ChannelKeysEndToEnd {
protected:
    std::string serverFace(const std::string& guildId, int messages, int users, bool loading = false) {
        const FakeWorld world = session->scripted.world();
        const FakeWorld::Guild& guild = *world.guild(guildId);
        Images::DrawServerArgs args;
        args.active = true;
        args.loading = loading;
        args.iconUrl = world.iconUrl(guild, cdn());
        args.acronym = guildId == kLab ? "KL" : guildId == kNoIcon ? "NIC" : "NO";
        args.notificationCount = messages;
        args.userCount = users;
        args.fontFamily = "sans-serif";
        return Images::drawServer(args);
    }
    static json settings(const std::string& server, const std::string& messages, const std::string& users) {
        return {{"server", server}, {"select-messages", messages}, {"select-users", users}};
    }
};

TEST_F(ServerStatsEndToEnd, MessagesChattersAndTheWidget) {
    ASSERT_TRUE(start());
    session->appear(kStats, "lab", settings(kLab, "display", "active"));
    session->appear(kStats, "online", settings(kLab, "nothing", "online"));
    session->appear(kStats, "closed", settings(kNoIcon, "nothing", "online"));
    ASSERT_TRUE(image("lab", serverFace(kLab, 0, 0), 0, 0));
    // The settings page writes the settings: the widgets are read at once.
    session->key("didReceiveSettings", kStats, "online", {{"settings", settings(kLab, "nothing", "online")}});
    session->key("didReceiveSettings", kStats, "closed", {{"settings", settings(kNoIcon, "nothing", "online")}});
    EXPECT_TRUE(image("online", serverFace(kLab, -1, 12), 0, 0));
    // A server whose widget is off: no number, and the settings page says why.
    session->key("propertyInspectorDidAppear", kStats, "closed");
    const auto warning = host().waitFor(
        {{"event", "sendToPropertyInspector"}, {"context", "closed"}, {"payload", {{"warning", "widget-not-enabled"}}}}, 5s);
    EXPECT_TRUE(warning) << warning.report;
    EXPECT_TRUE(image("closed", serverFace(kNoIcon, -1, -1), 0, 0));

    // Messages in the server's text channels, once they are followed.
    ASSERT_TRUE(followed("MESSAGE_CREATE", {{"channel_id", kGeneral}}));
    std::size_t mark = hostMark();
    ASSERT_EQ(session->scripted.message(kGeneral, kBob, "morning"), "");
    ASSERT_EQ(session->scripted.message(kGeneral, kCarol, "hi"), "");
    ASSERT_EQ(session->scripted.message(kGeneral, kBob, "coffee?"), "");
    const std::string busy = serverFace(kLab, 3, 2);
    const auto counted = image("lab", busy, 0, mark);
    ASSERT_TRUE(counted) << counted.report;

    TemporaryDirectory folder;
    const auto pngs = Gallery::write({{"server", busy}}, folder.path());
    ASSERT_EQ(pngs.size(), 1u);
    EXPECT_TRUE(showsColor(pngs[0], kPictureDisc)) << "no server icon drawn";

    // The channel of the latest message is known: a press opens it at once and clears the count.
    mark = hostMark();
    const std::size_t sent = discordMark();
    session->press(kStats, "lab");
    ASSERT_TRUE(session->sent({{"cmd", "SELECT_TEXT_CHANNEL"}, {"args", {{"channel_id", kGeneral}}}}, sent));
    EXPECT_TRUE(host().waitFor({{"event", "showOk"}, {"context", "lab"}}, 5s, mark));
    EXPECT_TRUE(image("lab", serverFace(kLab, 0, 2), 0, mark));
}

TEST_F(ServerStatsEndToEnd, APressWaitsForTheScanOfTheServersChannels) {
    ASSERT_TRUE(start());
    session->appear(kStats, "noicon", settings(kNoIcon, "nothing", "nothing"));
    session->appear(kStats, "owls", settings(kOwls, "nothing", "nothing"));
    session->appear(kStats, "unknown", settings("599999999999999999", "nothing", "nothing"));
    session->appear(kStats, "staying", settings(kLab, "nothing", "nothing"));
    session->appear(kStats, "leaving", settings(kLab, "nothing", "nothing"));
    ASSERT_TRUE(image("noicon", serverFace(kNoIcon, -1, -1), 0, 0));
    ASSERT_TRUE(image("owls", serverFace(kOwls, -1, -1), 0, 0));
    ASSERT_TRUE(image("staying", serverFace(kLab, -1, -1), 0, 0));
    ASSERT_TRUE(image("leaving", serverFace(kLab, -1, -1), 0, 0));

    // Nothing known about the server yet: the key shows that it is loading while the server's
    // channels are read one by one (held here, so that the scan cannot end before the face shows),
    // then opens the one with the latest message.
    std::size_t mark = hostMark();
    std::size_t sent = discordMark();
    session->discord.holdCommand("GET_CHANNEL");
    session->press(kStats, "noicon");
    const auto loading = image("noicon", serverFace(kNoIcon, -1, -1, true), 0, mark);
    ASSERT_TRUE(loading) << loading.report;
    ASSERT_TRUE(session->sent({{"cmd", "GET_CHANNEL"}, {"args", {{"channel_id", kChat}}}}, sent));
    session->discord.releaseCommand("GET_CHANNEL");
    ASSERT_TRUE(session->sent({{"cmd", "SELECT_TEXT_CHANNEL"}, {"args", {{"channel_id", kChat}}}}, sent));
    EXPECT_TRUE(host().waitFor({{"event", "showOk"}, {"context", "noicon"}}, 5s, mark));
    EXPECT_TRUE(image("noicon", serverFace(kNoIcon, -1, -1), 0, mark)) << "the loading state ended";

    // A server without any message: the scan finds nothing, the key shows the alert.
    mark = hostMark();
    sent = discordMark();
    session->discord.holdCommand("GET_CHANNEL");
    session->press(kStats, "owls");
    ASSERT_TRUE(image("owls", serverFace(kOwls, -1, -1, true), 0, mark));
    ASSERT_TRUE(session->sent({{"cmd", "GET_CHANNEL"}}, sent));
    session->discord.releaseCommand("GET_CHANNEL");
    EXPECT_TRUE(session->alertOn("owls", mark));
    EXPECT_TRUE(image("owls", serverFace(kOwls, -1, -1), 0, mark));

    // A server Discord does not know: the alert at once.
    session->press(kStats, "unknown");
    EXPECT_TRUE(session->alertOn("unknown", mark));

    // The server without messages pressed again: its scan has ended, the alert at once, and it is
    // not scanned again.
    mark = hostMark();
    sent = discordMark();
    session->press(kStats, "owls");
    EXPECT_TRUE(session->alertOn("owls", mark));
    EXPECT_FALSE(session->discord.waitFor({{"cmd", "GET_CHANNELS"}, {"args", {{"guild_id", kOwls}}}}, 300ms, sent).ok);

    // Two keys wait for the same scan, which Discord is slow to answer; one is taken away
    // meanwhile and hears nothing of its end.
    mark = hostMark();
    sent = discordMark();
    session->discord.holdCommand("GET_CHANNEL");
    session->press(kStats, "staying");
    session->press(kStats, "leaving");
    ASSERT_TRUE(image("staying", serverFace(kLab, -1, -1, true), 0, mark));
    ASSERT_TRUE(image("leaving", serverFace(kLab, -1, -1, true), 0, mark));
    disappear(kStats, "leaving");
    const std::size_t gone = handled();
    ASSERT_TRUE(session->sent({{"cmd", "GET_CHANNEL"}}, sent));
    session->discord.releaseCommand("GET_CHANNEL");
    EXPECT_TRUE(host().waitFor({{"event", "showOk"}, {"context", "staying"}}, 5s, mark));
    EXPECT_TRUE(commandsFor("leaving", gone).empty());
}

} // namespace
