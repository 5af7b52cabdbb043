// The audio device, soundboard, volume and user volume keys and dials through the real executable,
// against the scripted fake Discord client: what a key or dial sends, and what the host shows once
// Discord reports back. One plug-in session serves the whole suite; each test sets the part of the
// world it relies on and uses keys of its own.
#include "support/PluginSession.h"

#include "Gallery.h"
#include "discord/DiscordContext.h"
#include "images/AvatarURL.h"
#include "images/Renderers.h"
#include "images/RemoteImages.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <iterator>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

const char* const kDevice = "com.tavrin.discord.setaudiodevice";
const char* const kSoundboard = "com.tavrin.discord.soundboard";
const char* const kDial = "com.tavrin.discord.volumecontrol";
const char* const kVolumeKey = "com.tavrin.discord.volumecontrolbutton";
const char* const kUserKey = "com.tavrin.discord.uservolumecontrolbutton";
const char* const kUserDial = "com.tavrin.discord.uservolumecontroldial";

// Ids that exist in the fake world. kLounge and kSoundFree are voice channels the tests select,
// kLab is a server id that soundboard settings carry as guild_id, and the others are user ids.
const char* const kLounge = "600000000000000201";
const char* const kLab = "500000000000000001";
const char* const kSoundFree = "600000000000000303";
const char* const kBob = "280000000000000077";
const char* const kCarol = "280000000000000078";
const char* const kDave = "280000000000000079";
const char* const kHeidi = "280000000000000083";  // in the Town Hall, never in the user's channel

// What a device key without settings is expected to show, for both of its states. Host pictures
// are compared as whole strings, so this has to match character for character.
const std::string kBlank = "data:image/png;base64,";

// The session is static, so the host's and Discord's logs keep growing from test to test and
// earlier keys stay on the host. That is why waits take a starting index, and why a test that
// reused another's context could match or disturb old traffic. SetUp puts back the voice channel,
// the voice settings and three members' local settings, but not the keys.
class VolumeEndToEnd : public ::testing::Test {
protected:
    // Runs once before the first test. The result of start() is stored, not asserted, so that
    // SetUp can report it for each test. The setenv comes after the plug-in has started: it is for
    // the drawing done in this process, and its last argument 1 replaces a value that was already
    // set.
    static void SetUpTestSuite() {
        session = new PluginSession();
        started = session->start();
        // Faces are drawn here too, from the same assets and the same pictures, to compare with
        // what the plug-in sends.
        setenv("KEYLOOM_DISCORD_CDN_BASE", session->web.cdnBase().c_str(), 1);
        Gallery::loadAssets(testPaths::pluginDir());
    }
    // The marker flag and the member cache describe keys shown in the session being deleted. They
    // are cleared with it, so that a repeated run of the suite shows those keys again in its new
    // session instead of trusting stale state.
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
        markerShown = false;
        userKeys.clear();
    }
    // A fatal failure here makes googletest skip the test body, so no test runs against a
    // half-prepared world. The scripted calls return an empty string when they worked and a text
    // otherwise, which is why they are compared with "".
    void SetUp() override {
        ASSERT_TRUE(started);
        // Every test starts in the lounge with the world's own settings.
        ASSERT_EQ(session->scripted.selectVoiceChannel(kLounge), "");
        // These volumes are on Discord's own scale, which for the input differs from the
        // percentage shown below 100: 80 shown is about 31.6 here. A test that needs a given
        // percentage for the input has to convert it or set its own value.
        ASSERT_EQ(session->scripted.changeVoiceSettings(
                      {{"mute", false}, {"deaf", false}, {"input", {{"volume", 80}, {"device_id", "default"}}},
                       {"output", {{"volume", 100}, {"device_id", "default"}}}}),
                  "");
        // The first two values are the volume and whether we muted the member: Bob starts at 150,
        // Carol is muted at 100, Dave is at 100 and audible. Tests derive their expected numbers
        // from these, such as Bob's 150 - 60 = 90 on the dial.
        ASSERT_EQ(session->scripted.update([](FakeWorld& world) {
            world.localSettings[kBob] = {150, false, 1, 1};
            world.localSettings[kCarol] = {100, true, 1, 1};
            world.localSettings[kDave] = {100, false, 1, 1};
        }), "");
    }

    static FakeHost& host() { return *session->host; }
    // Marks are log lengths, so a mark is the index the next entry will get. Take one before the
    // action under test: a mark taken afterwards may already lie past the answer, and the wait
    // would then run into its timeout.
    static std::size_t hostMark() { return host().commandCount(); }
    static std::size_t discordMark() { return session->discord.frames().size(); }

    static void appear(const char* action, const std::string& context, json settings) {
        session->appear(action, context, std::move(settings));
    }
    static void event(const char* name, const char* action, const std::string& context, json payload = json::object()) {
        session->key(name, action, context, std::move(payload));
    }
    // One tick counts as one step of the dial's configured size, and the sign gives the direction.
    // With a step of 10, ticks of -6 ask for 60 less.
    static void rotate(const char* action, const std::string& context, int ticks) {
        event("dialRotate", action, context, {{"ticks", ticks}, {"pressed", false}});
    }

    // The next command of this kind Discord received at or after `from`; its "args" as sent.
    static FakeDiscord::Wait command(const char* cmd, std::size_t from, json args = json::object()) {
        // Matching is by the parts given, so the default empty args accept the command whatever it
        // carries. Callers use that to find the frame first and then compare its args exactly,
        // which gives a more telling failure than a timeout.
        return session->sent({{"cmd", cmd}, {"args", std::move(args)}}, from);
    }
    // Returns args as text, in the order sent, from the half-open range [from, to). The text keeps
    // the difference between 200 and 200.0, which a comparison of json values would not see, and
    // nlohmann writes object keys sorted, so expected strings list them alphabetically.
    static std::vector<std::string> argsOf(const char* cmd, std::size_t from, std::size_t to = SIZE_MAX) {
        std::vector<std::string> out;
        // A snapshot that waits for nothing: a command still on its way is missed. To show that
        // something was not sent, pass marker() as the end, since it returns once a later command
        // has arrived. The min below also makes the default SIZE_MAX harmless.
        const auto frames = session->discord.frames();
        for (std::size_t i = from; i < std::min(to, frames.size()); ++i)
            if (frames[i].json.value("cmd", "") == cmd) out.push_back(frames[i].json["args"].dump());
        return out;
    }
    // A command the plug-in sends after everything already asked of it: a soundboard press.
    static std::size_t marker() {
        // The marker key appears once per session and is then reused. Later calls just press it,
        // and the flag keeps them from announcing the same context twice.
        if (!markerShown) appear(kSoundboard, "marker", {{"sound_id", "1"}, {"guild_id", "DEFAULT"}});
        markerShown = true;
        // Taken after the key has appeared and right before the press, so that a sound played by
        // an earlier marker or by a test's own key cannot be mistaken for this one.
        const std::size_t from = discordMark();
        session->press(kSoundboard, "marker");
        const auto played = command("PLAY_SOUNDBOARD_SOUND", from);
        EXPECT_TRUE(played) << played.report;
        // Discord records a frame as it arrives and plays the sound after: its answer says the
        // marker's own sound has been counted.
        const auto answer =
            session->discord.waitForSent({{"cmd", "PLAY_SOUNDBOARD_SOUND"}, {"nonce", played.frame.json["nonce"]}}, 5s);
        EXPECT_TRUE(answer) << answer.report;
        // The index of the marker's own frame, meant as the exclusive end of a range: frames
        // before it were sent before the marker. The expectations above are not fatal, so a marker
        // that failed is reported but does not stop the calling test.
        return played.index;
    }

    // The payload is matched by its parts, so it can name just the field that matters, for example
    // the value "60%". Tests that care about the whole feedback compare the returned payload for
    // equality afterwards, because an unexpected extra field would pass this wait.
    static FakeHost::Wait feedback(const std::string& context, const json& payload, std::size_t from) {
        return host().waitFor({{"event", "setFeedback"}, {"context", context}, {"payload", payload}}, 5s, from);
    }
    // The picture is compared as a string with one drawn in this process by the same renderers.
    // That makes the check exact, but it also means that the arguments a test draws with must
    // equal the plug-in's in each field that affects the drawing.
    static FakeHost::Wait image(const std::string& context, const std::string& picture, std::size_t from, int state = 0) {
        return host().waitFor(
            {{"event", "setImage"}, {"context", context}, {"payload", {{"image", picture}, {"state", state}, {"target", 0}}}},
            5s, from);
    }
    static FakeHost::Wait alert(const std::string& context, std::size_t from) { return session->alertOn(context, from); }
    // Every command of this kind the host got for the context at or after `from`.
    static std::vector<json> hostPayloads(const char* event, const std::string& context, std::size_t from) {
        // Looks at what the host has now and does not wait. An empty result says something only if
        // the test has first waited for a later event, such as a marker. Passing 0 as `from`
        // covers the context's whole life, which works because contexts are not shared between
        // tests.
        std::vector<json> out;
        const auto commands = host().commands();
        for (std::size_t i = from; i < commands.size(); ++i)
            if (commands[i].json.value("event", "") == event && commands[i].json.value("context", "") == context)
                out.push_back(commands[i].json["payload"]);
        return out;
    }

    // The text of the plug-in folder's English language file at a JSON pointer, else `fallback`.
    static std::string languageText(const std::string& pointer, const std::string& fallback) {
        // A file that cannot be opened gives an empty stream, and parsing with exceptions switched
        // off turns that into a discarded value instead of a throw. The checks below run in order:
        // at() would throw for a pointer that contains() has not confirmed.
        std::ifstream in(testPaths::pluginDir() + "/en.json");
        const json document = json::parse(in, nullptr, false);
        const json::json_pointer at(pointer);
        return !document.is_discarded() && document.contains(at) && document.at(at).is_string()
                   ? document.at(at).get<std::string>()
                   : fallback;
    }


    // The "user" setting for a member, as the property inspector takes it from the list it gets.
    static std::string userKeyFor(const std::string& userId) {
        // The list is fetched once, on first use, through a user key without settings and a
        // property inspector event. Later calls read the cache and talk to nobody, so the result
        // does not follow members who join or leave afterwards.
        if (userKeys.empty()) {
            appear(kUserKey, "lister", json::object());
            const std::size_t from = hostMark();
            event("propertyInspectorDidAppear", kUserKey, "lister");
            const auto listed = host().waitFor({{"event", "sendToPropertyInspector"}, {"context", "lister"}}, 5s, from);
            EXPECT_TRUE(listed) << listed.report;
            // In the payload's "users" object the member is the key, itself a JSON text. That text
            // is stored unchanged under the id inside it, because it is what goes into a key's
            // "user" setting; writing it out again could alter it.
            for (const auto& [text, value] : listed.command.json["payload"]["users"].items())
                userKeys[json::parse(text)["id"].get<std::string>()] = text;
        }
        const auto found = userKeys.find(userId);
        // A member who was not listed gives an empty string instead of a failure. One test relies
        // on that to show that the user is left out of the list.
        return found == userKeys.end() ? std::string() : found->second;
    }
    // Waits until the plug-in lists this many other people in the user's voice channel.
    static ::testing::AssertionResult allMembersKnown(std::size_t count) {
        // Called for its side effect: on first use it makes the "lister" key appear, and the event
        // below needs that key. The empty id matches nobody and the result is dropped.
        userKeyFor("");
        const std::size_t from = hostMark();
        event("propertyInspectorDidAppear", kUserKey, "lister");
        // A predicate is needed here because matching by parts cannot express the size of an
        // object. Lists of another length are passed over, so an early list that is still
        // incomplete does not end the wait.
        const auto listed = host().waitFor(
            [&](const FakeHost::Command& c) {
                return c.json.value("event", "") == "sendToPropertyInspector" && c.json.value("context", "") == "lister" &&
                       c.json["payload"]["users"].size() == count;
            },
            5s, from);
        if (listed) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << listed.report;
    }
    // Builds the picture from the same user text the key's settings carry, so the avatar address
    // comes from the plug-in's own data. For a member who is not in the list the text is empty and
    // json::parse throws, which fails the test at once. The flags for muted, deafened, speaking
    // and dimmed keep their defaults for the caller to set.
    static Images::DrawVoiceStateArgs pictureOf(const std::string& userId) {
        const json user = json::parse(userKeyFor(userId));
        Images::DrawVoiceStateArgs args;
        args.avatarUrl = DiscordAPI::GetAvatarURL(userId, user.value("avatar", ""), user.value("discriminator", ""));
        return args;
    }
    // Draws a user key's expected face. The count and the font family are fixed here because
    // image() compares whole pictures: if the plug-in drew with other values, each user key face
    // in this suite would stop matching.
    static std::string userFace(bool active, Images::DrawVoiceStateArgs picture, Images::UserActionBadgeType badge) {
        Images::DrawUserArgs args;
        args.active = active;
        args.voiceState = picture;
        args.badge = badge;
        args.count = -1;
        args.fontFamily = "sans-serif";
        return Images::drawUser(args);
    }

    static PluginSession* session;
    static ::testing::AssertionResult started;
    static bool markerShown;
    static std::map<std::string, std::string> userKeys;
};

// The started flag begins as a failure, so SetUp refuses to run until SetUpTestSuite has stored a
// real result.
PluginSession* VolumeEndToEnd::session = nullptr;
::testing::AssertionResult VolumeEndToEnd::started = ::testing::AssertionFailure();
bool VolumeEndToEnd::markerShown = false;
std::map<std::string, std::string> VolumeEndToEnd::userKeys;

// The expected face for both the device keys, which pass AudioDeviceAction::None, and the static
// icons of the volume keys, which pass a step or level. `active` false gives the face for a device
// not in use, or for an output that is deafened.
std::string deviceFace(bool active, Images::AudioDeviceAction action, Images::AudioDeviceType type) {
    Images::DrawAudioDeviceArgs args;
    args.active = active;
    args.background = true;
    args.action = action;
    args.type = type;
    return Images::drawAudioDevice(args);
}

// --- the volume dial ------------------------------------------------------------------------------

TEST_F(VolumeEndToEnd, TheVolumeDialStepsClampsAndShowsWhatDiscordReports) {
    // Discord's square root of 10, about 3.16, is shown as 40%. The bar's value is computed with
    // the plug-in's own function rather than written as 40, so that it agrees to the last bit with
    // the float the dial sends.
    const float forty = DiscordContext::toPerceivedVolume(static_cast<float>(std::sqrt(10.0)));
    // The upper bar's gradient when nothing above 100% is filled: the red part ends at 0. At 150%
    // the same string has its stops at 0.500000.
    const std::string flat = "0:#DD0000,0.000000:#DD0000,0.000000:#FFF,1:#FFF";
    // Each case sets the world, shows a dial and, unless ticks is 0, turns it. The output runs to
    // 200 with two bars: up to 100% the first one fills, above that the second shows the excess,
    // so 150% is 50 on indicatorHigh and 200% is 100. The clamped cases are 195 + 10 = 205, sent
    // as 200, and 3 - 5 = -2, sent as 0.
    const struct {
        const char* what;
        const char* device;
        json world;       // the voice settings before, as Discord has them
        json before;      // part of the dial's first feedback
        int step, ticks;  // 0 ticks: no turn
        const char* sent;
        json after;  // the whole feedback once Discord reported the change
    } cases[] = {
        {"output 195, one tick of 10: clamped to 200", "output", {{"output", {{"volume", 195}}}},
         {{"value", {{"value", "195%"}}}}, 10, 1, R"({"output":{"volume":200.0}})",
         json::parse(R"({"icon":{"value":"images/overlays/headphonesBig.svg","opacity":1.0},
            "indicator":{"value":100.0,"opacity":0.0},"indicatorHigh":{"value":100.0,"opacity":1.0,"bar_bg_c":"#DD0000"},
            "value":{"value":"200%","opacity":1.0}})")},
        {"input 3, one tick of -5: clamped to 0", "input", {{"input", {{"volume", 0.15}}}},
         {{"value", {{"value", "3%"}}}}, 5, -1, R"({"input":{"volume":0.0}})",
         {{"icon", {{"value", "images/overlays/microphoneBig.svg"}, {"opacity", 1.0}}},
          {"indicator", {{"value", 0.0}, {"opacity", 1.0}}},
          {"indicatorHigh", {{"value", 0.0}, {"opacity", 0.0}, {"bar_bg_c", flat}}},
          {"value", {{"value", "0%"}, {"opacity", 1.0}}}}},
        {"output 150, not deafened", "output", {{"output", {{"volume", 150}}}}, {{"value", {{"value", "150%"}}}}, 10, 0,
         nullptr,
         json::parse(R"({"icon":{"value":"images/overlays/headphonesBig.svg","opacity":1.0},
            "indicator":{"value":100.0,"opacity":0.0},
            "indicatorHigh":{"value":50.0,"opacity":1.0,"bar_bg_c":"0:#DD0000,0.500000:#DD0000,0.500000:#FFF,1:#FFF"},
            "value":{"value":"150%","opacity":1.0}})")},
        {"input 40 while muted", "input", {{"input", {{"volume", std::sqrt(10.0)}}}, {"mute", true}},
         {{"value", {{"value", "40%"}}}}, 5, 0, nullptr,
         {{"icon", {{"value", "images/overlays/microphoneBigMuted.svg"}, {"opacity", 0.6f}}},
          {"indicator", {{"value", forty}, {"opacity", 0.6f}}},
          {"indicatorHigh", {{"value", 0.0}, {"opacity", 0.0}, {"bar_bg_c", flat}}},
          {"value", {{"value", "40%"}, {"opacity", 0.6f}}}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dial = "dial" + std::to_string(n++);
        // Taken before the world changes, so a feedback that still shows the old volume may come
        // first. The wait below skips it, because it looks for the expected value.
        std::size_t from = hostMark();
        ASSERT_EQ(session->scripted.changeVoiceSettings(c.world), "");
        appear(kDial, dial, {{"device", c.device}, {"volValue", c.step}});
        // A case without a turn has no second feedback to check, so its complete final payload is
        // awaited straight away. With a turn, the start value must be on the dial first: the step
        // is added to the value the plug-in knows, not to the one set in the world.
        const auto shown = feedback(dial, c.ticks ? c.before : c.after, from);
        ASSERT_TRUE(shown) << shown.report;
        if (!c.ticks) {
            // The wait has matched the listed parts already. This comparison adds that nothing
            // else is in the payload.
            EXPECT_EQ(shown.command.json["payload"], c.after);
            continue;
        }
        from = hostMark();
        const std::size_t mark = discordMark();
        rotate(kDial, dial, c.ticks);
        const auto sent = command("SET_VOICE_SETTINGS", mark);
        ASSERT_TRUE(sent) << sent.report;
        // Compared as text, so the volume has to be sent as the decimal 200.0 and not as the
        // integer 200.
        EXPECT_EQ(sent.frame.json["args"].dump(), c.sent);
        const auto after = feedback(dial, c.after, from);
        ASSERT_TRUE(after) << after.report;
        EXPECT_EQ(after.command.json["payload"], c.after);

        // At the end of the range a further tick sends nothing.
        const std::size_t again = discordMark();
        // The same tick again from 200 or from 0 clamps to the value already set. marker() is
        // evaluated before argsOf takes its snapshot, so a command caused by this tick would be
        // inside the range.
        rotate(kDial, dial, c.ticks);
        EXPECT_EQ(argsOf("SET_VOICE_SETTINGS", again, marker()), std::vector<std::string>{});
    }
}

TEST_F(VolumeEndToEnd, PressingOrTappingTheDialTogglesMuteOrDeafen) {
    // The device decides the flag and the event does not: input toggles mute, output toggles
    // deafen. One row uses a tap on the touch strip and the other the release of the dial, so both
    // ways in are covered with two cases.
    const struct {
        const char* device;
        const char* event;
        const char* flag;
        const char* icon;
    } cases[] = {{"input", "touchTap", "mute", "images/overlays/microphoneBigMuted.svg"},
                 {"output", "dialUp", "deaf", "images/overlays/headphonesBigMuted.svg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const std::string dial = std::string("tap-") + c.device;
        std::size_t from = hostMark();
        appear(kDial, dial, {{"device", c.device}, {"volValue", 5}});
        // Full opacity says that the dial knows the device is neither muted nor deafened. Without
        // this wait the first toggle could start from an unknown state.
        ASSERT_TRUE(feedback(dial, {{"icon", {{"opacity", 1.0}}}}, from));
        // On first, then off. The second round leaves the setting as SetUp made it, and it shows
        // that the toggle follows what Discord reported after the first.
        for (const bool on : {true, false}) {
            from = hostMark();
            const std::size_t mark = discordMark();
            event(c.event, kDial, dial);
            ASSERT_TRUE(command("SET_VOICE_SETTINGS", mark, {{c.flag, on}}));
            // The icon for "off" is the muted name without its five letters "Muted":
            // microphoneBigMuted.svg becomes microphoneBig.svg. The opacity is written 0.6f
            // because the plug-in's value is a float; widened to double it is about 0.60000002 and
            // would not equal a plain 0.6.
            const json icon = on ? json{{"value", c.icon}, {"opacity", 0.6f}}
                                 : json{{"value", std::string(c.icon).replace(std::string(c.icon).find("Muted"), 5, "")},
                                        {"opacity", 1.0}};
            const auto shown = feedback(dial, {{"icon", icon}}, from);
            EXPECT_TRUE(shown) << shown.report;
        }
        EXPECT_TRUE(hostPayloads("showAlert", dial, 0).empty()) << "a toggle that worked shows no alert";
    }
}

// A dial turned fast: twenty ticks a second, up past the top, down past the bottom and back. Every
// tick asks for the reported value plus one step (nothing at the ends), and the face ends on
// Discord's final value and never shows an older one after it.
TEST_F(VolumeEndToEnd, AFastTurnedDialSendsEveryStepAndSettlesOnDiscordsValue) {
    struct Turn {
        const char* what;
        const char* action;
        json settings;
        const char* cmd;
        std::function<json(float)> args;  // the command for a perceived volume
        float start, step, top;
    };
    // Goes through the same float conversion as the plug-in and widens afterwards. The expected
    // numbers thus follow Discord's scale below 100, where it departs from the percentage shown.
    const auto perceivedToDiscord = [](float v) { return static_cast<double>(DiscordContext::toDiscordVolume(v)); };
    const Turn turns[] = {
        {"the output volume dial", kDial, {{"device", "output"}, {"volValue", 10}}, "SET_VOICE_SETTINGS",
         [&](float v) { return json{{"output", {{"volume", perceivedToDiscord(v)}}}}; }, 100, 10, 200},
        {"a member's volume dial", kUserDial,
         {{"user_mode", "specific"}, {"user", json({{"avatar", "b0b0c0ffee0000000000000000000077"}, {"discriminator", "0"},
                                                   {"id", kBob}}).dump()},
          {"usernick", "Bobby"}, {"volume", 10}},
         "SET_USER_VOICE_SETTINGS", [&](float v) { return json{{"user_id", kBob}, {"volume", perceivedToDiscord(v)}}; }, 100,
         10, 200},
    };
    // SetUp leaves Bob at 150, but both turns are calculated from 100. The output is at 100
    // already.
    ASSERT_EQ(session->scripted.update([](FakeWorld& world) { world.localSettings[kBob].volume = 100; }), "");
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.what);
        const std::string dial = std::string("fast-") + turn.action;
        std::size_t from = hostMark();
        appear(turn.action, dial, turn.settings);
        ASSERT_TRUE(feedback(dial, {{"value", {{"value", "100%"}}}}, from));

        // Forty ticks of 10 from 100: ten reach 200 and two do nothing, twenty reach 0 and two do
        // nothing, six end at 60. That makes 10 + 20 + 6 = 36 expected commands. Changing these
        // counts also changes the 60% looked for further down.
        std::vector<int> ticks(12, 1);
        ticks.insert(ticks.end(), 22, -1);
        ticks.insert(ticks.end(), 6, 1);
        const std::size_t mark = discordMark();
        from = hostMark();
        std::vector<json> expected;
        float volume = turn.start;
        // The schedule advances by a fixed 50 ms from one starting point instead of sleeping 50 ms
        // after each tick. Time spent sending therefore does not slow the turn; a late tick is
        // followed by the next one sooner.
        auto next = std::chrono::steady_clock::now();
        for (const int tick : ticks) {
            // The rhythm of a hand on the dial, not a wait for anything.
            std::this_thread::sleep_until(next);
            next += 50ms;
            rotate(turn.action, dial, tick);
            // Models the dial: old value plus one step, held between 0 and top. An unchanged value
            // means that no command is expected. The exact float comparison works because the
            // steps and limits are whole numbers.
            const float wanted = std::max(0.0f, std::min(turn.top, volume + tick * turn.step));
            if (wanted != volume) expected.push_back(turn.args(wanted));
            volume = wanted;
        }
        // Closes the range of frames to count. The marker is pressed after the last tick, so by
        // the time its sound arrives the commands for the ticks have arrived as well.
        const std::size_t end = marker();
        std::vector<json> sent;
        const auto frames = session->discord.frames();
        for (std::size_t i = mark; i < end; ++i)
            if (frames[i].json.value("cmd", "") == std::string(turn.cmd)) sent.push_back(frames[i].json["args"]);
        // Fatal, because the loop below indexes both lists with one counter and a shorter
        // `expected` would be read past its end.
        ASSERT_EQ(sent.size(), expected.size()) << json(sent).dump();
        for (std::size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            const json& got = sent[i];
            const json& want = expected[i];
            // The output dial nests its volume under "output", while the member's dial has it at
            // the top level next to the user id. One loop serves both.
            const double gotVolume = got.contains("output") ? got["output"]["volume"].get<double>() : got["volume"].get<double>();
            const double wantVolume =
                want.contains("output") ? want["output"]["volume"].get<double>() : want["volume"].get<double>();
            // The tolerance is a thousandth of the expected volume, but not less than 0.001. At
            // 150 that allows 0.15, and at 0 it still leaves room for rounding, where a purely
            // relative limit would allow none.
            EXPECT_NEAR(gotVolume, wantVolume, 1e-3 * std::max(1.0, wantVolume)) << got.dump();
        }

        // The face settles on the final value, 60% (on the way up from the bottom), and nothing older
        // follows it. Which values the face showed on the way down depends on how the ticks fell into
        // its redraws (under load several share one, and the bottom may pass unseen): the settled
        // value is looked for after the lowest one shown.
        std::size_t lowest = from;
        // Starts above any percentage the dial can show, so the first feedback with a value
        // becomes the lowest so far. The strict comparison below then keeps the earliest of equal
        // lowest values.
        int lowestPercent = 1000;
        const auto commands = host().commands();
        const json::json_pointer shownValue("/payload/value/value");
        for (std::size_t i = from; i < commands.size(); ++i) {
            const json& command = commands[i].json;
            if (command.value("event", "") != "setFeedback" || command.value("context", "") != dial ||
                !command.contains(shownValue) || !command.at(shownValue).is_string())
                continue;
            // atoi stops at the percent sign, so "60%" reads as 60.
            const int percent = std::atoi(command.at(shownValue).get<std::string>().c_str());
            if (percent < lowestPercent) {
                lowestPercent = percent;
                lowest = i;
            }
        }
        EXPECT_LT(lowestPercent, 60) << "the face followed the turn down";
        // The face may pass 60% on the way down too. Starting at the lowest value shown rules that
        // one out, so a match here belongs to the final climb.
        const auto settled = feedback(dial, {{"value", {{"value", "60%"}}}}, lowest);
        ASSERT_TRUE(settled) << settled.report;
        const std::size_t after = hostMark();
        // The tap makes the plug-in redraw the dial once more. After that feedback has come, an
        // older value that was still waiting to be drawn would have reached the host, and the loop
        // below would find it.
        event("touchTap", turn.action, dial);
        ASSERT_TRUE(feedback(dial, json::object(), after));
        // Begins with the settled feedback itself and includes the one caused by the tap, which
        // changes the icon but has to keep the value at 60%.
        for (const auto& payload : hostPayloads("setFeedback", dial, settled.index))
            EXPECT_EQ(payload["value"]["value"], "60%") << "a stale value after the settled one";
        // Leave the world as the other tests expect it.
        event("touchTap", turn.action, dial);
    }
    // Counts feedbacks of the output dial over its whole life. Its turn asks for 36 changes, but
    // several may share a redraw, so more than ten is required and not the full number.
    std::vector<std::string> shown;
    for (const auto& payload : hostPayloads("setFeedback", "fast-" + std::string(kDial), 0))
        shown.push_back(payload["value"]["value"]);
    EXPECT_GT(shown.size(), 10u) << "the dial follows the turn, not only its end";
}

// --- the volume key -------------------------------------------------------------------------------

TEST_F(VolumeEndToEnd, VolumeKeysStepOrSetAndShowTheirIcons) {
    using Images::AudioDeviceAction;
    using Images::AudioDeviceType;
    // `shown` is how the test learns that the plug-in has the new world before it presses. The
    // level icons depend on the share of the device's own range: 100 of 200 is level 4, while 80
    // of 100 and 150 of 200 are both level 5. The cases run in order and lean on each other: the
    // third deafens and the fourth undoes it.
    const struct {
        const char* what;
        json world;
        json shown;  // how a dial on the key's device shows the world once the plug-in has it
        json settings;
        std::string sent;  // "": nothing
        std::string face;
    } cases[] = {
        {"+5 on input 98 sets 100", {{"input", {{"volume", DiscordContext::toDiscordVolume(98)}}}},
         {{"value", {{"value", "98%"}}}},
         {{"device", "input"}, {"mode", "adjust"}, {"icon", "static"}, {"volAdjustValue", 5}}, R"({"input":{"volume":100.0}})",
         deviceFace(true, AudioDeviceAction::IncreaseVolume, AudioDeviceType::Microphone)},
        {"-5 on input 3 sets 0", {{"input", {{"volume", 0.15}}}}, {{"value", {{"value", "3%"}}}},
         {{"device", "input"}, {"mode", "adjust"}, {"icon", "static"}, {"volAdjustValue", -5}}, R"({"input":{"volume":0.0}})",
         deviceFace(true, AudioDeviceAction::DecreaseVolume, AudioDeviceType::Microphone)},
        {"set 100 of 200: level 4, dimmed while deafened", {{"deaf", true}},
         {{"icon", {{"value", "images/overlays/headphonesBigMuted.svg"}}}},
         {{"device", "output"}, {"mode", "set"}, {"volSetValue", 100}}, "",
         deviceFace(false, AudioDeviceAction::Vol4, AudioDeviceType::Headphones)},
        {"set 80 of 100: level 5", {{"deaf", false}}, nullptr, {{"device", "input"}, {"mode", "set"}, {"volSetValue", 80}},
         // 80 on the scale shown is Discord's 31.6.
         R"({"input":{"volume":)" + json(DiscordContext::toDiscordVolume(80)).dump() + "}}",
         deviceFace(true, AudioDeviceAction::Vol5, AudioDeviceType::Microphone)},
        {"set 150 of 200: level 5", json::object(), nullptr, {{"device", "output"}, {"mode", "set"}, {"volSetValue", 150}},
         R"({"output":{"volume":150.0}})", deviceFace(true, AudioDeviceAction::Vol5, AudioDeviceType::Headphones)},
    };
    // Dials that show when the plug-in has Discord's new volumes: the key acts on those.
    appear(kDial, "observe-input", {{"device", "input"}, {"volValue", 1}});
    // Volume keys with static icons do not show the current volume, so they cannot tell when the
    // plug-in has caught up. These two dials can, one for each device.
    appear(kDial, "observe-output", {{"device", "output"}, {"volValue", 1}});
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key = "vkey" + std::to_string(n++);
        std::size_t from = hostMark();
        ASSERT_EQ(session->scripted.changeVoiceSettings(c.world), "");
        // Null means that the result does not depend on the plug-in having seen the change. The
        // last two cases set an absolute volume, which is sent whatever the old one was, as long
        // as it differs.
        if (!c.shown.is_null()) {
            const auto observed = feedback(std::string("observe-") + c.settings["device"].get<std::string>(), c.shown, from);
            ASSERT_TRUE(observed) << observed.report;
        }
        from = hostMark();
        appear(kVolumeKey, key, c.settings);
        // Seeing the face first shows that the plug-in has handled the key's settings, so the
        // press below does not race with its appearance.
        const auto face = image(key, c.face, from);
        ASSERT_TRUE(face) << face.report;

        const std::size_t mark = discordMark();
        session->key("keyDown", kVolumeKey, key);
        // Where the later check for repeated commands begins: at the press if nothing should be
        // sent, otherwise just after the first command, which has been checked by then.
        std::size_t held = mark;
        if (!c.sent.empty()) {
            const auto sent = command("SET_VOICE_SETTINGS", mark);
            ASSERT_TRUE(sent) << sent.report;
            EXPECT_EQ(sent.frame.json["args"].dump(), c.sent);
            held = sent.index + 1;
            // The answer with the same nonce tells that Discord has handled this very command, not
            // another one of the same name.
            ASSERT_TRUE(session->discord.waitForSent({{"cmd", "SET_VOICE_SETTINGS"}, {"nonce", sent.frame.json["nonce"]}}, 5s));
        }
        // Held for two hold ticks, as a person would: they find the target reached and send nothing
        // new. A tick that comes before Discord's answer has reached the plug-in may ask for the same
        // target once more (seen under load); never for another value.
        std::this_thread::sleep_for(450ms);
        // The release ends the repeating hold. It has to come before the marker, or more ticks
        // could still be sent after the range has been closed.
        session->key("keyUp", kVolumeKey, key);
        // Where `sent` is empty this allows no command at all, since the args of a real command do
        // not dump to an empty string.
        for (const auto& again : argsOf("SET_VOICE_SETTINGS", held, marker())) EXPECT_EQ(again, c.sent);
        EXPECT_TRUE(hostPayloads("showAlert", key, 0).empty());
    }
}

TEST_F(VolumeEndToEnd, AFaderPairFollowsTheVolume) {
    ASSERT_EQ(session->scripted.changeVoiceSettings({{"output", {{"volume", 150}}}}), "");
    // emptyPercent is the unfilled part of a range that runs to 200: 150 leaves 25, 140 leaves 30.
    // The pair shares one fader, so both keys get the same number and differ in which half they
    // draw.
    const auto fader = [](double empty, bool vertical, bool increase) {
        Images::DrawFaderArgs args;
        args.active = true;
        args.emptyPercent = empty;
        args.vertical = vertical;
        args.increaseHalf = increase;
        args.color = "#111";
        args.handle = Images::FaderHandleType::Headphones;
        return Images::drawFader(args);
    };
    // The second round can start from the same figures because the first one ends where it began,
    // at 150.
    for (const char* icon : {"dynamic_v", "dynamic_h"}) {
        SCOPED_TRACE(icon);
        const bool vertical = std::string(icon) == "dynamic_v";
        const std::string up = std::string("up-") + icon, down = std::string("down-") + icon;
        std::size_t from = hostMark();
        appear(kVolumeKey, up, {{"device", "output"}, {"mode", "adjust"}, {"icon", icon}, {"volAdjustValue", 9}});
        appear(kVolumeKey, down, {{"device", "output"}, {"mode", "adjust"}, {"icon", icon}, {"volAdjustValue", -10}});
        // Both faces must be there before the next mark is taken. Otherwise one of these pictures
        // at 25 could later pass for the redraw after the volume returned to 150.
        ASSERT_TRUE(image(up, fader(25, vertical, true), from));
        ASSERT_TRUE(image(down, fader(25, vertical, false), from));

        from = hostMark();
        // One mark serves both presses, since their volumes, 140 and 150, tell the commands apart.
        const std::size_t mark = discordMark();
        session->press(kVolumeKey, down);
        ASSERT_TRUE(command("SET_VOICE_SETTINGS", mark, {{"output", {{"volume", 140.0}}}}));
        // Besides checking the faces, this makes sure that the plug-in knows about 140 before the
        // second press. That press steps up from the known volume, and from a stale 150 it would
        // ask for something else.
        EXPECT_TRUE(image(up, fader(30, vertical, true), from));
        EXPECT_TRUE(image(down, fader(30, vertical, false), from));
        session->press(kVolumeKey, up);
        ASSERT_TRUE(command("SET_VOICE_SETTINGS", mark, {{"output", {{"volume", 150.0}}}}));
        EXPECT_TRUE(image(up, fader(25, vertical, true), from));
    }
}

// --- the audio device key -------------------------------------------------------------------------

TEST_F(VolumeEndToEnd, AudioDeviceKeysSwitchDevicesAndShowWhetherTheyAreInUse) {
    using Images::AudioDeviceType;
    // SetUp has put both devices on "default". The first key asks for the input that is already in
    // use and one new output, so just the output is sent. The cases run in sequence, and the last
    // one moves the output on from spk-usb.
    const struct {
        const char* what;
        json settings;
        AudioDeviceType type;
        std::vector<std::string> sent;
        json world;  // what Discord has in use afterwards
    } cases[] = {
        {"both, the input already in use", {{"mode", "both"}, {"input", "default"}, {"output", "spk-usb"}},
         AudioDeviceType::HeadphonesAndMicrophone, {R"({"output":{"device_id":"spk-usb"}})"}, nullptr},
        {"input", {{"mode", "input"}, {"input", "mic-usb"}}, AudioDeviceType::Microphone,
         {R"({"input":{"device_id":"mic-usb"}})"}, nullptr},
        {"output", {{"mode", "output"}, {"output", "spk-builtin"}}, AudioDeviceType::Headphones,
         {R"({"output":{"device_id":"spk-builtin"}})"}, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key = "device" + std::to_string(n++);
        std::size_t from = hostMark();
        appear(kDevice, key, c.settings);
        // State 1 stands for "not in use" and state 0 for "in use". Both pictures are handed to
        // the host up front, the active one for state 0 and the dimmed one for state 1.
        ASSERT_TRUE(session->stateOf(key, 1, from)) << "the chosen devices are not in use yet";
        EXPECT_TRUE(image(key, deviceFace(true, Images::AudioDeviceAction::None, c.type), from, 0));
        EXPECT_TRUE(image(key, deviceFace(false, Images::AudioDeviceAction::None, c.type), from, 1));

        from = hostMark();
        const std::size_t mark = discordMark();
        session->press(kDevice, key);
        // The state changes once Discord has reported the new device, so this wait also proves
        // that the answer came back. Collecting the commands comes after it, and the comparison
        // with the complete list would show a superfluous one.
        const auto state = session->stateOf(key, 0, from);
        ASSERT_TRUE(state) << state.report;
        EXPECT_EQ(argsOf("SET_VOICE_SETTINGS", mark, marker()), c.sent);
        EXPECT_TRUE(hostPayloads("showAlert", key, 0).empty());
    }
    // The user picks another microphone in Discord itself: the input key shows 1 again.
    const std::size_t from = hostMark();
    // "device1" is the key of the second case, the one for mic-usb. The change does not come from
    // a key, so it tests that the state follows Discord's reports and not the plug-in's own
    // presses.
    ASSERT_EQ(session->scripted.changeVoiceSettings({{"input", {{"device_id", "mic-builtin"}}}}), "");
    EXPECT_TRUE(session->stateOf("device1", 1, from));
}

TEST_F(VolumeEndToEnd, AudioDeviceKeysWithoutAChoiceShowTheAlert) {
    std::size_t from = hostMark();
    appear(kDevice, "nodevice", json::object());
    // A key with no settings at all is blank in both states and rests in state 0, unlike a key
    // with a choice, which shows 1 while its device is not in use.
    ASSERT_TRUE(image("nodevice", kBlank, from, 0));
    ASSERT_TRUE(image("nodevice", kBlank, from, 1));
    ASSERT_TRUE(session->stateOf("nodevice", 0, from));
    appear(kDevice, "emptyinput", {{"mode", "input"}});

    for (const char* key : {"nodevice", "emptyinput"}) {
        SCOPED_TRACE(key);
        from = hostMark();
        const std::size_t mark = discordMark();
        session->press(kDevice, key);
        EXPECT_TRUE(alert(key, from));
        // Alerts look the same for both keys, so the commands tell them apart: "nodevice" is
        // stopped inside the plug-in, "emptyinput" is turned down by Discord.
        const auto sent = argsOf("SET_VOICE_SETTINGS", mark, marker());
        // An empty choice still goes to Discord, which refuses it.
        EXPECT_EQ(sent, std::string(key) == "emptyinput" ? std::vector<std::string>{R"({"input":{"device_id":""}})"}
                                                          : std::vector<std::string>{});
    }
}

TEST_F(VolumeEndToEnd, TheAudioDevicePropertyInspectorListsTheDevicesAndFollowsNewOnes) {
    appear(kDevice, "devicepi", {{"mode", "input"}, {"input", "mic-usb"}});
    std::size_t from = hostMark();
    event("propertyInspectorDidAppear", kDevice, "devicepi");
    const auto listed = host().waitFor({{"event", "sendToPropertyInspector"}, {"context", "devicepi"}}, 5s, from);
    ASSERT_TRUE(listed) << listed.report;
    // The expected lists are read from the fake world instead of being written out here, so adding
    // a device to that world does not break the test.
    const json settings = session->scripted.world().toJson()["voice_settings"];
    EXPECT_EQ(listed.command.json["payload"], json({{"inputs", settings["input"]["available_devices"]},
                                                    {"outputs", settings["output"]["available_devices"]}}));

    // A headset is plugged in.
    from = hostMark();
    // No further inspector event is sent: the open inspector has to be updated by the change
    // alone. The expected list is read after the device was plugged in and thus contains it.
    ASSERT_EQ(session->scripted.plugDevice("input", "mic-bt", "Bluetooth Headset"), "");
    const auto updated = host().waitFor(
        {{"event", "sendToPropertyInspector"}, {"context", "devicepi"},
         {"payload", {{"inputs", session->scripted.world().toJson()["voice_settings"]["input"]["available_devices"]}}}},
        5s, from);
    EXPECT_TRUE(updated) << updated.report;
    // The device list belongs to the shared world and SetUp does not restore it, so the headset
    // has to be removed here.
    ASSERT_EQ(session->scripted.unplugDevice("input", "mic-bt"), "");
}

// --- the soundboard key ---------------------------------------------------------------------------

TEST_F(VolumeEndToEnd, SoundboardKeysPlayInVoiceAndShowDiscordsRefusals) {
    // The expected face of a soundboard key. The emoji is given as its UTF-8 bytes, and an empty
    // path is a valid case, used by the "retired" sound.
    const auto emoji = [](bool active, const std::string& path) {
        Images::DrawEmojiArgs args;
        args.active = active;
        args.emoji = path;
        return Images::drawEmoji(args);
    };
    // A copy of the world for the last part of the test, where the inspector's sound list is
    // compared with it.
    const FakeWorld world = session->scripted.world();
    // The refusal code is what Discord's answer must carry in its data; 0 means that the sound
    // plays. Even for the refused sounds the command goes out with the server and the sound as
    // configured, so the plug-in does not filter them beforehand.
    const struct {
        const char* what;
        const char* server;
        const char* sound;
        const char* name;
        const char* emojiPath;
        int refusal;  // 0: played
    } cases[] = {
        {"Discord's own sound", "DEFAULT", "1", "quack", "\xF0\x9F\xA6\x86", 0},
        {"a sound of the channel's server", kLab, "800000000000000001", "airhorn2", "\xF0\x9F\x93\xAF", 0},
        {"another server's sound, with Nitro", "500000000000000003", "800000000000000003", "owl hoot",
         "\xF0\x9F\xA6\x89", 0},
        {"a sound Discord does not know", "DEFAULT", "999", "gone", "\xF0\x9F\xA6\x86", 4018},
        {"a sound no longer available", kLab, "800000000000000004", "retired", "", 4018},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key = "sound" + std::to_string(n++);
        std::size_t from = hostMark();
        appear(kSoundboard, key, {{"sound_id", c.sound}, {"guild_id", c.server}, {"sound_name", c.name}, {"emoji_path", c.emojiPath}});
        EXPECT_TRUE(image(key, emoji(true, c.emojiPath), from));
        EXPECT_TRUE(host().waitFor({{"event", "setTitle"}, {"context", key}, {"payload", {{"title", c.name}}}}, 5s, from));

        // A count from before the press, because the list covers the whole session and includes
        // sounds played by markers.
        const std::size_t played = session->scripted.playedSounds().size();
        from = hostMark();
        const std::size_t mark = discordMark();
        session->press(kSoundboard, key);
        const auto sent = command("PLAY_SOUNDBOARD_SOUND", mark);
        ASSERT_TRUE(sent) << sent.report;
        EXPECT_EQ(sent.frame.json["args"], json({{"guild_id", c.server}, {"sound_id", c.sound}}));
        const auto answer = session->discord.waitForSent({{"cmd", "PLAY_SOUNDBOARD_SOUND"}, {"nonce", sent.frame.json["nonce"]}}, 5s);
        ASSERT_TRUE(answer) << answer.report;
        if (c.refusal) {
            // The code comes from Discord's answer and the alert from the plug-in, so together
            // they show that the refusal was passed on to the user.
            EXPECT_EQ(answer.frame.json["data"]["code"], c.refusal);
            EXPECT_TRUE(alert(key, from));
        } else {
            // This has to come before marker(), which plays a sound of its own and would make the
            // count one higher.
            EXPECT_EQ(session->scripted.playedSounds().size(), played + 1);
            marker();
            EXPECT_TRUE(hostPayloads("showAlert", key, from).empty());
        }
    }

    // A channel where the soundboard is off, and no voice channel at all: the key is drawn dimmed
    // out of voice, and Discord refuses both.
    const struct {
        // "sound0", the first key above, is used for both places. It played in the lounge, so a
        // refusal here is due to the place and not to the sound.
        const char* channel;
        int refusal;
    } places[] = {{kSoundFree, 4006}, {"", 4005}};
    for (const auto& place : places) {
        SCOPED_TRACE(place.refusal);
        std::size_t from = hostMark();
        ASSERT_EQ(session->scripted.selectVoiceChannel(place.channel), "");
        // The face goes dim for being out of voice. A channel without soundboard does not dim it,
        // so there is no new picture to wait for in the first round.
        if (!*place.channel) {
            EXPECT_TRUE(image("sound0", emoji(false, "\xF0\x9F\xA6\x86"), from));
        }
        from = hostMark();
        const std::size_t mark = discordMark();
        session->press(kSoundboard, "sound0");
        const auto sent = command("PLAY_SOUNDBOARD_SOUND", mark);
        ASSERT_TRUE(sent);
        const auto answer = session->discord.waitForSent({{"cmd", "PLAY_SOUNDBOARD_SOUND"}, {"nonce", sent.frame.json["nonce"]}}, 5s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer.frame.json["data"]["code"], place.refusal);
        EXPECT_TRUE(alert("sound0", from));
    }

    // The property inspector gets Discord's sounds with their servers' names.
    ASSERT_EQ(session->scripted.selectVoiceChannel(kLounge), "");
    std::size_t from = hostMark();
    event("propertyInspectorDidAppear", kSoundboard, "sound0");
    const auto inspector = host().waitFor({{"event", "sendToPropertyInspector"}, {"context", "sound0"}, {"payload", {{"serverId", kLab}}}}, 5s, from);
    ASSERT_TRUE(inspector) << inspector.report;
    json sounds = json::array();
    for (const auto& sound : world.sounds) {
        json entry = world.rpcSound(sound);
        // guild() gives null when the world has no server with that id, and the entry then has no
        // guild_name. Discord's own sounds fall into this group.
        if (const auto* guild = world.guild(sound.guildId)) entry["guild_name"] = guild->name;
        sounds.push_back(entry);
    }
    // Full equality, so the order of the sounds counts as well as their contents.
    EXPECT_EQ(inspector.command.json["payload"], json({{"premiumLevel", 2}, {"serverId", kLab}, {"sounds", sounds}}));
}

// --- the user volume key and dial -----------------------------------------------------------------

TEST_F(VolumeEndToEnd, TheUserKeyListsTheChannelsMembersForItsPropertyInspector) {
    const FakeWorld world = session->scripted.world();
    for (const char* id : {kBob, kCarol, kDave, "280000000000000082"}) {
        // The setting text must hold what is needed to draw the member later: id, avatar and
        // discriminator. A member without an avatar has an empty text there, not null.
        const json key = json::parse(userKeyFor(id));
        EXPECT_EQ(key["id"], id);
        const auto* user = world.user(id);
        EXPECT_EQ(key["avatar"], user->avatar.value_or(""));
        EXPECT_EQ(key["discriminator"], user->discriminator);
    }
    EXPECT_EQ(userKeyFor(world.self.id), "") << "the user is not listed";
}

TEST_F(VolumeEndToEnd, UserKeysMuteStepAndSetAMember) {
    using Badge = Images::UserActionBadgeType;
    // Two kinds of mute are kept apart. `mutedByUs` is changed by the key, while `mutedByThem` is
    // Carol's own and stays, so after the unmute her face still shows hers.
    Images::DrawVoiceStateArgs carolMuted = pictureOf(kCarol);
    carolMuted.mutedByUs = true;
    carolMuted.mutedByThem = true;
    Images::DrawVoiceStateArgs carolAudible = pictureOf(kCarol);
    carolAudible.mutedByThem = true;
    Images::DrawVoiceStateArgs bobMuted = pictureOf(kBob);
    bobMuted.mutedByUs = true;
    // The badge shows how things stand: Mute while we have the member muted, Unmute while we do
    // not. The last two cases share Dave and run in order, first 100 to 106 and then to 180. An
    // upward step lands one above the plain sum here, as in the fader tests, where 9 added to 140
    // gives 150.
    const struct {
        const char* what;
        const char* user;
        json settings;
        std::string before;
        const char* sent;
        std::string after;  // "" when the face stays
    } cases[] = {
        {"toggle unmutes a muted member", kCarol, {{"mode", "mute"}, {"muteType", "toggle"}},
         userFace(true, carolMuted, Badge::Mute), R"({"mute":false,"user_id":"280000000000000078"})",
         userFace(true, carolAudible, Badge::Unmute)},
        {"mute", kBob, {{"mode", "mute"}, {"muteType", "mute"}}, userFace(true, pictureOf(kBob), Badge::Unmute),
         R"({"mute":true,"user_id":"280000000000000077"})", userFace(true, bobMuted, Badge::Mute)},
        {"+5 raises 100 to 106", kDave, {{"mode", "adjust"}, {"volAdjustValue", 5}, {"icon", "static"}},
         "", R"({"user_id":"280000000000000079","volume":106.0})", ""},
        {"set", kDave, {{"mode", "set"}, {"volSetValue", 180}}, "", R"({"user_id":"280000000000000079","volume":180.0})", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key = "ukey" + std::to_string(n++);
        json settings = c.settings;
        // The user text is added at run time because it comes from the running plug-in and cannot
        // be part of the table.
        settings["user"] = userKeyFor(c.user);
        std::size_t from = hostMark();
        appear(kUserKey, key, settings);
        if (!c.before.empty()) {
            EXPECT_TRUE(image(key, c.before, from));
        }
        // For cases without a `before` face this is the sign that the key has been set up.
        // Pressing earlier would race with its appearance.
        ASSERT_TRUE(host().waitFor({{"event", "setImage"}, {"context", key}}, 5s, from));
        from = hostMark();
        const std::size_t mark = discordMark();
        session->press(kUserKey, key);
        const auto sent = command("SET_USER_VOICE_SETTINGS", mark);
        ASSERT_TRUE(sent) << sent.report;
        EXPECT_EQ(sent.frame.json["args"].dump(), c.sent);
        if (!c.after.empty()) {
            const auto after = image(key, c.after, from);
            EXPECT_TRUE(after) << after.report;
        }
        marker();
        EXPECT_TRUE(hostPayloads("showAlert", key, 0).empty());
    }
    // The frames show what was asked for; this shows that Discord's side took it over. It reads
    // the fake world after the last marker, when the earlier commands have been handled.
    const FakeWorld world = session->scripted.world();
    EXPECT_EQ(world.localSettings.at(kDave).volume, 180);
    EXPECT_FALSE(world.localSettings.at(kCarol).mute);
    EXPECT_TRUE(world.localSettings.at(kBob).mute);
}

TEST_F(VolumeEndToEnd, AUserFaderPairHasTheMembersPictureAsItsHandle) {
    // The same arithmetic as for the output fader, 100 minus half the volume: Bob's 150 leaves 25
    // empty, and 160 leaves 20. The picture is a parameter because it changes while he speaks.
    const auto fader = [](double empty, bool increase, Images::DrawVoiceStateArgs picture) {
        Images::DrawFaderArgs args;
        args.active = true;
        args.emptyPercent = empty;
        args.vertical = false;
        args.increaseHalf = increase;
        args.handle = Images::FaderHandleType::ProfilePicture;
        args.voiceState = picture;
        return Images::drawFader(args);
    };
    std::size_t from = hostMark();
    appear(kUserKey, "bob-up", {{"user", userKeyFor(kBob)}, {"mode", "adjust"}, {"icon", "dynamic_h"}, {"volAdjustValue", 9}});
    appear(kUserKey, "bob-down", {{"user", userKeyFor(kBob)}, {"mode", "adjust"}, {"icon", "dynamic_h"}, {"volAdjustValue", -10}});
    ASSERT_TRUE(image("bob-up", fader(25, true, pictureOf(kBob)), from));
    ASSERT_TRUE(image("bob-down", fader(25, false, pictureOf(kBob)), from));
    from = hostMark();
    const std::size_t mark = discordMark();
    session->press(kUserKey, "bob-up");
    // A step of 9 from 150 is sent as 160. Pressing one key has to redraw both, since they show
    // halves of one fader.
    ASSERT_TRUE(command("SET_USER_VOICE_SETTINGS", mark, {{"user_id", kBob}, {"volume", 160.0}}));
    EXPECT_TRUE(image("bob-up", fader(20, true, pictureOf(kBob)), from));
    EXPECT_TRUE(image("bob-down", fader(20, false, pictureOf(kBob)), from));
    // Bob speaks: the handle gets its ring.
    Images::DrawVoiceStateArgs speaking = pictureOf(kBob);
    speaking.speaking = true;
    // A new mark, because the next face differs from the last one in nothing but the speaking ring
    // and must arrive after Bob starts to speak.
    from = hostMark();
    ASSERT_EQ(session->scripted.speak(kBob, true), "");
    EXPECT_TRUE(image("bob-down", fader(20, false, speaking), from));
    // Speaking is part of the shared world and SetUp does not reset it, so it is switched off for
    // the tests that follow.
    ASSERT_EQ(session->scripted.speak(kBob, false), "");
}

TEST_F(VolumeEndToEnd, TheUserDialTurnsTapsAndShowsTheMember) {
    // The title's word comes from the plug-in's language file when it has one, so rewording that
    // file does not break the test. "Bobby" is the nickname from the settings below.
    const std::string title = languageText("/Localization/Volume", "Volume") + ": Bobby";
    std::size_t from = hostMark();
    appear(kUserDial, "udial", {{"user_mode", "specific"}, {"user", userKeyFor(kBob)}, {"usernick", "Bobby"}, {"volume", 10}});
    // With a specific member the carousel has a current picture and no next one. In mode "any" it
    // has both.
    Images::DrawUserCarouselArgs bob;
    bob.current = pictureOf(kBob);
    // Bob at 150%: the lower bar is full but hidden, and the upper one is visible at 50. The turn
    // below brings him under 100, where visibility switches back to the lower bar.
    const json before = {{"icon", {{"value", Images::drawUserCarousel(bob)}, {"opacity", 1.0}}},
                         {"indicator", {{"value", 100.0}, {"opacity", 0.0}}},
                         {"indicatorHigh", {{"value", 50.0}, {"opacity", 1.0}, {"bar_bg_c", "0:#DD0000,0.500000:#DD0000,0.500000:#FFF,1:#FFF"}}},
                         {"value", {{"value", "150%"}, {"opacity", 1.0}}},
                         {"title", {{"value", title}, {"opacity", 1.0}}}};
    const auto shown = feedback("udial", before, from);
    ASSERT_TRUE(shown) << shown.report;
    EXPECT_EQ(shown.command.json["payload"], before);

    from = hostMark();
    std::size_t mark = discordMark();
    // Six ticks down at 10 each take 150 to 90, sent as one command.
    rotate(kUserDial, "udial", -6);
    const auto sent = command("SET_USER_VOICE_SETTINGS", mark);
    ASSERT_TRUE(sent) << sent.report;
    // 90 is below 100, where Discord's own scale differs from the one shown.
    EXPECT_NEAR(sent.frame.json["args"]["volume"].get<double>(), DiscordContext::toDiscordVolume(90), 1e-4);
    EXPECT_TRUE(feedback("udial", {{"value", {{"value", "90%"}}}, {"indicator", {{"opacity", 1.0}}}}, from));

    // A tap mutes Bob here: the picture dims with our badge.
    from = hostMark();
    mark = discordMark();
    event("touchTap", kUserDial, "udial");
    ASSERT_TRUE(command("SET_USER_VOICE_SETTINGS", mark, {{"mute", true}, {"user_id", kBob}}));
    // The expected picture is altered step by step alongside the world: the tap sets our mute and
    // dims the member on the dial.
    bob.current.mutedByUs = true;
    bob.current.dimmed = true;
    EXPECT_TRUE(feedback("udial", {{"icon", {{"value", Images::drawUserCarousel(bob)}}}}, from));
    event("touchTap", kUserDial, "udial");
    // Unmuting puts Bob back, and waiting for the command keeps it from mixing with his departure
    // below.
    ASSERT_TRUE(command("SET_USER_VOICE_SETTINGS", mark, {{"mute", false}, {"user_id", kBob}}));

    // Bob leaves: "N/A" for him.
    from = hostMark();
    ASSERT_EQ(session->scripted.leave(kBob), "");
    // Someone who is absent has no volume to show, so the value becomes "N/A". The dial still
    // belongs to him and does not switch to another member.
    EXPECT_TRUE(feedback("udial", {{"value", {{"value", "N/A"}}}, {"indicatorHigh", {{"bar_bg_c", "#DD0000"}}}}, from));
    from = hostMark();
    // There is nobody to adjust, so the turn has to end in an alert.
    event("dialRotate", kUserDial, "udial", {{"ticks", 1}});
    EXPECT_TRUE(alert("udial", from));
    from = hostMark();
    // He rejoins at 90% because our volume for him is kept in the local settings and is not lost
    // when he leaves. Rejoining also restores the channel for later tests, which SetUp does not
    // do.
    ASSERT_EQ(session->scripted.join(kBob, kLounge), "");
    EXPECT_TRUE(feedback("udial", {{"value", {{"value", "90%"}}}}, from)) << "Bob is back";
}

TEST_F(VolumeEndToEnd, InModeAnyTheDialGoesRoundTheChannel) {
    const char* const kGrace = "280000000000000082";
    // How each member of the lounge is drawn as the one the dial controls, and as the preview: Carol
    // is muted here and on her side, Dave by the server, Grace mutes and deafens herself.
    const auto current = [&](const std::string& id) {
        // Dave shows as muted on the main picture although it was the server that muted him, and
        // he is not dimmed. The preview leaves that mute out and has no dimming at all, which is
        // why there are two functions.
        Images::DrawVoiceStateArgs args = pictureOf(id);
        args.mutedByUs = id == kCarol || id == kDave;
        args.mutedByThem = id == kCarol || id == kGrace;
        args.deafened = id == kGrace;
        args.dimmed = id == kCarol || id == kGrace;
        return args;
    };
    const auto preview = [&](const std::string& id) {
        Images::DrawVoiceStateArgs args = pictureOf(id);
        args.mutedByUs = id == kCarol;
        args.mutedByThem = id == kCarol || id == kGrace;
        args.deafened = id == kGrace;
        return args;
    };
    // Name order: Bobby, Carol, dave, Grace, and round again.
    const struct {
        const char* current;
        const char* next;
        const char* name;
    } round[] = {{kBob, kCarol, "Bobby"}, {kCarol, kDave, "Carol"}, {kDave, kGrace, "dave"}, {kGrace, kBob, "Grace"},
                 {kBob, kCarol, "Bobby"}};
    const std::string volume = languageText("/Localization/Volume", "Volume");
    // Another test lets Bob leave and come back, so the plug-in might still be rebuilding its
    // list. Showing the dial before the four are known could start it on somebody other than Bob.
    ASSERT_TRUE(allMembersKnown(4));
    std::size_t from = hostMark();
    appear(kUserDial, "anydial", {{"user_mode", "any"}, {"volume", 5}});
    // The first row is what the dial shows on its own and needs no press. The next three are
    // reached by pressing, and the fifth shows that Grace is followed by Bobby again.
    for (std::size_t i = 0; i < std::size(round); ++i) {
        SCOPED_TRACE(round[i].name);
        if (i > 0) {
            from = hostMark();
            event("dialUp", kUserDial, "anydial");
        }
        Images::DrawUserCarouselArgs carousel;
        carousel.current = current(round[i].current);
        carousel.next = preview(round[i].next);
        // Title and picture are awaited in one feedback, so a title for one member together with
        // the carousel of another does not count.
        const auto shown = feedback("anydial",
                                    {{"title", {{"value", volume + ": " + round[i].name}}},
                                     {"icon", {{"value", Images::drawUserCarousel(carousel)}}}},
                                    from);
        ASSERT_TRUE(shown) << shown.report;
    }

    // Out of voice the dial rests.
    from = hostMark();
    ASSERT_EQ(session->scripted.selectVoiceChannel(""), "");
    const json idle = {{"icon", {{"value", "images/icons/userVolumeControl.svg"}, {"opacity", 1.0}}},
                       {"indicator", {{"value", 0}, {"opacity", 1.0}}},
                       {"indicatorHigh", {{"value", 0}, {"opacity", 0}}},
                       {"value", {{"value", "N/A"}, {"opacity", 1.0}}},
                       {"title", {{"value", languageText("/com.tavrin.discord.uservolumecontroldial/Name", "UVC")}, {"opacity", 1.0}}}};
    const auto rest = feedback("anydial", idle, from);
    ASSERT_TRUE(rest) << rest.report;
    // Compared as text because json equality treats 0 and 0.0 as the same number. Here the bars
    // must be sent as 0 while the visible opacities are 1.0.
    EXPECT_EQ(rest.command.json["payload"].dump(), idle.dump()) << "whole numbers where the layout expects them";
}

TEST_F(VolumeEndToEnd, KeysForSomeoneNotInTheChannelShowTheAlert) {
    // Heidi is not in the list the plug-in offers, so userKeyFor would return nothing. Her setting
    // is written by hand in the same form, as if it had been saved while she was present.
    const std::string heidi = json({{"avatar", ""}, {"discriminator", "1337"}, {"id", kHeidi}}).dump();
    std::size_t from = hostMark();
    appear(kUserKey, "heidi", {{"user", heidi}, {"mode", "set"}, {"volSetValue", 50}});
    // Not in the channel: drawn dimmed, without decorations.
    Images::DrawVoiceStateArgs picture;
    // With no avatar the address has to be worked out from the id and the discriminator, the same
    // inputs the key's settings contain.
    picture.avatarUrl = DiscordAPI::GetAvatarURL(kHeidi, "", "1337");
    EXPECT_TRUE(image("heidi", userFace(false, picture, Images::UserActionBadgeType::AudioSet), from));
    from = hostMark();
    const std::size_t mark = discordMark();
    session->press(kUserKey, "heidi");
    EXPECT_TRUE(alert("heidi", from));
    // The plug-in has to turn the press down itself. An alert alone would not show that, because
    // one also appears when Discord refuses a command.
    EXPECT_TRUE(argsOf("SET_USER_VOICE_SETTINGS", mark, marker()).empty());
}

// --- settings that are missing, of the wrong type or unknown ----------------------------------------

TEST_F(VolumeEndToEnd, BadSettingsShowTheAlertAndSendNothing) {
    // Each row breaks one thing: a missing field, a wrong type such as "5" for 5, a fraction, or
    // an unknown word. "press" is not an event of the host but stands for a full press and
    // release, handled in the loop.
    const struct {
        const char* action;
        json settings;
        const char* event;
        json payload;
    } cases[] = {
        {kDial, {{"device", "microphone"}, {"volValue", 5}}, "dialRotate", {{"ticks", 1}}},
        {kDial, {{"device", "input"}, {"volValue", 2.5}}, "dialRotate", {{"ticks", 1}}},
        {kDial, {{"device", "input"}, {"volValue", "5"}}, "dialRotate", {{"ticks", 1}}},
        {kDial, {{"device", "input"}}, "dialRotate", {{"ticks", 1}}},
        {kDial, {{"device", "input"}, {"volValue", 5}}, "dialRotate", {{"ticks", "1"}}},
        {kDial, {{"device", 1}}, "touchTap", json::object()},
        {kVolumeKey, {{"device", "input"}, {"mode", "adjust"}}, "press", json::object()},
        {kVolumeKey, {{"device", "input"}, {"mode", "set"}, {"volSetValue", "50"}}, "press", json::object()},
        {kVolumeKey, {{"device", "input"}, {"mode", "fade"}, {"volAdjustValue", 5}}, "press", json::object()},
        {kVolumeKey, {{"device", nullptr}, {"mode", "adjust"}, {"volAdjustValue", 5}}, "press", json::object()},
        {kUserKey, {{"user", "not json"}, {"mode", "adjust"}, {"volAdjustValue", 5}}, "press", json::object()},
        {kUserKey, {{"user", json({{"id", kBob}}).dump()}, {"mode", "adjust"}}, "press", json::object()},
        {kUserKey, {{"user", json({{"id", kBob}}).dump()}, {"mode", "set"}, {"volSetValue", json::array()}}, "press",
         json::object()},
        {kUserKey, {{"mode", "mute"}}, "press", json::object()},
        {kUserDial, {{"user_mode", "specific"}, {"user", json({{"id", kBob}}).dump()}}, "dialRotate", {{"ticks", 1}}},
        {kUserDial, {{"user_mode", "everyone"}, {"volume", 5}}, "dialRotate", {{"ticks", 1}}},
        {kUserDial, {{"user_mode", "specific"}, {"user", 77}, {"volume", 5}}, "touchTap", json::object()},
        {kSoundboard, {{"sound_id", "1"}}, "press", json::object()},
        {kSoundboard, {{"sound_id", 1}, {"guild_id", "DEFAULT"}}, "press", json::object()},
        {kDevice, {{"mode", "headphones"}, {"output", "spk-usb"}}, "press", json::object()},
        {kDevice, {{"mode", "output"}, {"output", 3}}, "press", json::object()},
    };
    // One mark for the whole table: the alerts are checked row by row, the commands once at the
    // end with a single marker.
    const std::size_t mark = discordMark();
    int n = 0;
    for (const auto& c : cases) {
        const std::string key = "bad" + std::to_string(n++);
        SCOPED_TRACE(key + " " + c.settings.dump());
        appear(c.action, key, c.settings);
        // Taken after the key has appeared, so that the alert found belongs to the press or turn.
        const std::size_t from = hostMark();
        // Keys get a whole press, so that none is left held.
        if (std::string(c.event) == "press")
            session->press(c.action, key);
        else
            event(c.event, c.action, key, c.payload);
        EXPECT_TRUE(alert(key, from));
    }
    const std::size_t end = marker();
    const auto frames = session->discord.frames();
    for (std::size_t i = mark; i < end; ++i) {
        const std::string cmd = frames[i].json.value("cmd", "");
        // The commands that would change something in Discord: names starting with SET_, and
        // playing a sound. Other traffic, such as requests for information, may go on in the
        // meantime and is ignored.
        const bool command = cmd.rfind("SET_", 0) == 0 || cmd == "PLAY_SOUNDBOARD_SOUND";
        // The one empty output device choice ("output": 3 reads as "") goes to Discord, which refuses it.
        const bool emptyChoice = cmd == "SET_VOICE_SETTINGS" && frames[i].json["args"] == json({{"output", {{"device_id", ""}}}});
        EXPECT_TRUE(!command || emptyChoice) << frames[i].text;
    }
    // A wrong type that escaped as an exception could end the process after the last alert. This
    // tells such an end apart from a plug-in that handled the lot.
    EXPECT_TRUE(host().plugin().running()) << "the plug-in is still there";
}

// --- faces as a person sees them ----------------------------------------------------------------------

struct Color {
    int r, g, b;
};
const Color kAvatarFace{250, 235, 200};  // the disc in the middle of every sample avatar

Images::DecodedPng readPng(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the file as raw bytes; binary mode and the stream buffer iterators keep whitespace and
    // line ends as they are.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Images::read_png_rgba(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// True as soon as one nearly opaque pixel lies within 14 of the colour on each channel. The margin
// absorbs scaling and blending: for the avatar's red of 250, values from 236 up count. Translucent
// pixels are skipped because their colour depends on what lies beneath.
bool shows(const Images::DecodedPng& png, Color c) {
    for (std::size_t i = 0; i + 3 < png.dataSize; i += 4) {
        const unsigned char* p = png.pixels + i;
        if (p[3] > 200 && std::abs(p[0] - c.r) <= 14 && std::abs(p[1] - c.g) <= 14 && std::abs(p[2] - c.b) <= 14) return true;
    }
    return false;
}

// Counts distinct combinations of colour and opacity and ignores fully transparent pixels. An
// empty picture gives 0 and a plain area 1, so the test's minimum of 3 asks for some actual
// drawing.
std::size_t colours(const Images::DecodedPng& png) {
    std::set<unsigned> seen;
    for (std::size_t i = 0; i + 3 < png.dataSize; i += 4) {
        const unsigned char* p = png.pixels + i;
        if (p[3]) seen.insert(unsigned(p[0]) << 24 | unsigned(p[1]) << 16 | unsigned(p[2]) << 8 | p[3]);
    }
    return seen.size();
}

TEST_F(VolumeEndToEnd, TheFacesTheHostGetsRenderWithTheirPictures) {
    // `avatar` is checked both ways: the member's colour has to be found on the faces marked true
    // and must be absent from the others. The table therefore also catches a picture that turns up
    // where it does not belong.
    const struct {
        const char* name;
        const char* action;
        json settings;
        bool avatar;
    } faces[] = {
        {"device-both", kDevice, {{"mode", "both"}, {"input", "mic-usb"}, {"output", "spk-usb"}}, false},
        {"volume-set", kVolumeKey, {{"device", "output"}, {"mode", "set"}, {"volSetValue", 150}}, false},
        {"fader-up", kVolumeKey, {{"device", "output"}, {"mode", "adjust"}, {"icon", "dynamic_v"}, {"volAdjustValue", 5}}, false},
        {"fader-down", kVolumeKey, {{"device", "output"}, {"mode", "adjust"}, {"icon", "dynamic_v"}, {"volAdjustValue", -5}}, false},
        {"user-mute", kUserKey, {{"user", userKeyFor(kBob)}, {"mode", "mute"}}, true},
        // At 150 the handle, Bob's picture, sits on the upper half of the fader.
        {"user-fader-up", kUserKey, {{"user", userKeyFor(kBob)}, {"mode", "adjust"}, {"icon", "dynamic_v"}, {"volAdjustValue", 5}}, true},
        {"user-dial", kUserDial, {{"user_mode", "any"}, {"volume", 5}}, true},
    };
    std::vector<Gallery::Face> received;
    for (const auto& face : faces) {
        SCOPED_TRACE(face.name);
        const std::size_t from = hostMark();
        appear(face.action, std::string("face-") + face.name, face.settings);
        const bool dial = std::string(face.action) == kUserDial;
        // A key sends its face with setImage, but the dial sends it as the icon of a feedback. For
        // the dial the wait asks for 150%, Bob's volume, so a first feedback without a member is
        // not taken for the face.
        const auto sent = dial ? feedback(std::string("face-") + face.name, {{"value", {{"value", "150%"}}}}, from)
                               : host().waitFor({{"event", "setImage"}, {"context", std::string("face-") + face.name}}, 5s, from);
        ASSERT_TRUE(sent) << sent.report;
        const json& payload = sent.command.json["payload"];
        received.push_back({face.name, (dial ? payload["icon"]["value"] : payload["image"]).get<std::string>()});
    }
    // The directory lives until the end of the test, and the PNG files are read back within that
    // time.
    TemporaryDirectory folder;
    const auto pngs = Gallery::write(received, folder.path());
    // The loop below pairs picture i with row i of the table, so a face that was not rendered
    // would shift the names or run past the end.
    ASSERT_EQ(pngs.size(), received.size());
    for (std::size_t i = 0; i < pngs.size(); ++i) {
        SCOPED_TRACE(faces[i].name);
        const Images::DecodedPng png = readPng(pngs[i]);
        ASSERT_EQ(png.width, 144);
        EXPECT_GE(colours(png), 3u) << "a blank face";
        EXPECT_EQ(shows(png, kAvatarFace), faces[i].avatar) << "the member's picture";
    }
    // With this variable set to a folder, the same faces are written there as well, so that they
    // can be looked at after the temporary ones are gone.
    if (const char* keep = std::getenv("KEYLOOM_KEEP_FACES")) Gallery::write(received, keep);
}

// --- without Nitro ----------------------------------------------------------------------------------

// Another server's sound needs Nitro: the key is drawn dimmed, a press still asks, and Discord's
// refusal shows the alert.
TEST(SoundboardWithoutNitro, AnotherServersSoundIsDimmedAndRefused) {
    // A session of its own, because the shared one runs with a user who has Nitro. The premium
    // type is changed before the world is moved into the session, so the plug-in sees it from the
    // start.
    FakeWorld world = PluginSession::defaultWorld();
    world.self.premiumType = 0;
    PluginSession session(std::move(world));
    ASSERT_TRUE(session.start());
    // Each session serves pictures from its own address. The variable is therefore set again,
    // replacing the one left by the shared session.
    setenv("KEYLOOM_DISCORD_CDN_BASE", session.web.cdnBase().c_str(), 1);
    Gallery::loadAssets(testPaths::pluginDir());
    Images::DrawEmojiArgs dimmed;
    dimmed.active = false;
    dimmed.emoji = "\xF0\x9F\xA6\x89";
    std::size_t from = session.host->commandCount();
    session.appear(kSoundboard, "owl",
                   {{"sound_id", "800000000000000003"}, {"guild_id", "500000000000000003"}, {"sound_name", "owl hoot"},
                    {"emoji_path", dimmed.emoji}});
    EXPECT_TRUE(session.host->waitFor({{"event", "setImage"}, {"context", "owl"}, {"payload", {{"image", Images::drawEmoji(dimmed)}}}},
                                      5s, from));
    from = session.host->commandCount();
    const std::size_t mark = session.discord.frames().size();
    session.press(kSoundboard, "owl");
    // Just the server is named, which is enough to recognise the owl's command, since no other key
    // has been shown in this session.
    ASSERT_TRUE(session.sent({{"cmd", "PLAY_SOUNDBOARD_SOUND"}, {"args", {{"guild_id", "500000000000000003"}}}}, mark));
    const auto alert = session.alertOn("owl", from);
    EXPECT_TRUE(alert) << alert.report;
    // Checked after the alert, when Discord's refusal has come back. The list must be completely
    // empty, which works here because this test uses no marker.
    EXPECT_TRUE(session.scripted.playedSounds().empty());
}

} // namespace
