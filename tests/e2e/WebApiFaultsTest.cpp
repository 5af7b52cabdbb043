// The web API and the picture host failing in every way a server can, through the real executable:
// refused connections, errors, garbage, bodies too big to keep, and requests accepted but never
// answered. The plug-in never crashes, the host's presses, hold ticks and redraws never wait for a
// request, and once the token endpoint heals the plug-in signs in.
#include "support/PluginSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>

using json = nlohmann::json;
using namespace std::chrono_literals;
using Fault = FakeWebApi::Fault;

namespace {

const char* const kMute = "com.tavrin.discord.mute";
const char* const kVoice = "com.tavrin.discord.channel.voice";
const char* const kUserKey = "com.tavrin.discord.uservolumecontrolbutton";
const char* const kStats = "com.tavrin.discord.serverstats";
const char* const kUserDial = "com.tavrin.discord.uservolumecontroldial";
const std::string kLab = "500000000000000001";
const std::string kLounge = "600000000000000201";
const std::string kBob = "280000000000000077";

// Longer than any answer to the host takes, far shorter than a request's time-out (15 s).
constexpr auto kPrompt = 2s;

enum class Where { Token, User, Widget, Picture, ApiHostRefused, PictureHostRefused };

struct Case {
    const char* name;
    Where where;
    Fault fault;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const char* prefixOf(Where where) {
    switch (where) {
    case Where::Token: return "/api/oauth2/token";
    case Where::User: return "/api/users/@me";
    case Where::Widget: return "/api/guilds/";
    case Where::Picture: return "/cdn/";
    default: return "";
    }
}

// An address where nothing listens: a server's port, once it is gone.
std::string refusedOrigin() {
    FakeWebApi gone;
    return gone.origin();
}

class WebApiFaults : public ::testing::TestWithParam<Case> {
protected:
    std::chrono::milliseconds since(FakeHost::Clock::time_point start, const FakeHost::Wait& wait) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(wait.command.at - start);
    }

    PluginSession session;
};

TEST_P(WebApiFaults, NeitherCrashesNorHoldsUpTheKeys) {
    const Case c = GetParam();
    const std::string prefix = prefixOf(c.where);
    if (c.where == Where::ApiHostRefused) session.environmentOverrides["KEYLOOM_DISCORD_API_BASE"] = refusedOrigin() + "/api";
    if (c.where == Where::PictureHostRefused)
        session.environmentOverrides["KEYLOOM_DISCORD_CDN_BASE"] = refusedOrigin() + "/cdn";
    if (!prefix.empty()) session.web.setFault(prefix, c.fault);
    // Without a token from the web API the plug-in cannot sign in while the fault lasts.
    const bool signsIn = c.where != Where::Token && c.where != Where::ApiHostRefused;

    ASSERT_TRUE(session.launch());
    session.deliverStoredToken();
    session.appear(kMute, "mute");
    session.appear(kStats, "lab", {{"server", kLab}, {"select-messages", "display"}, {"select-users", "online"}});
    session.appear(kVoice, "lounge", {{"server", kLab}, {"channel", kLounge}, {"icon", "server"}});
    const json bob = {{"id", kBob}, {"username", "bob"}, {"avatar", "b0b0c0ffee0000000000000000000077"}};
    session.appear(kUserKey, "bob-up", {{"user", bob.dump()}, {"mode", "adjust"}, {"volAdjustValue", 5}});
    session.appear(kUserDial, "bob-dial", {{"user_mode", "specific"}, {"user", bob.dump()}, {"usernick", "Bobby"}, {"volume", 10}});
    if (signsIn) {
        const auto operational = session.logged("OPERATIONAL");
        ASSERT_TRUE(operational) << operational.report;
    }
    if (!prefix.empty()) {
        ASSERT_TRUE(session.web.waitForRequestsUnder(prefix, 1, 15s)) << prefix << " was never asked";
    }
    // A key placed now is drawn at once.
    auto start = FakeHost::Clock::now();
    std::size_t mark = session.host->commandCount();
    session.appear(kMute, "mute2");
    const auto drawn = session.host->waitFor({{"event", "setState"}, {"context", "mute2"}}, kPrompt, mark);
    EXPECT_TRUE(drawn) << "a key that appeared was not drawn in time: " << drawn.report;

    mark = session.host->commandCount();
    start = FakeHost::Clock::now();
    session.press(kMute, "mute");
    if (signsIn) {
        // Discord mutes the user and the key follows, while the server keeps the plug-in waiting.
        const auto muted = session.host->waitFor({{"event", "setState"}, {"context", "mute"}, {"payload", {{"state", 1}}}},
                                                 kPrompt, mark);
        ASSERT_TRUE(muted) << "the press waited for the web API: " << muted.report;
        std::printf("%s: press to mute shown in %lld ms\n", c.name, static_cast<long long>(since(start, muted).count()));

        // Held, Bob's key raises his volume at every hold tick.
        const std::size_t sent = session.discord.frames().size();
        session.key("keyDown", kUserKey, "bob-up");
        std::size_t ticks = 0;
        for (std::size_t from = sent; ticks < 3; ++ticks) {
            const auto step = session.discord.waitFor(json{{"cmd", "SET_USER_VOICE_SETTINGS"}}, kPrompt, from);
            if (!step) break;
            from = step.index + 1;
        }
        session.key("keyUp", kUserKey, "bob-up");
        EXPECT_EQ(ticks, 3u) << "the hold ticks waited for the web API";
    } else {
        const auto alert = session.alertOn("mute", mark);
        EXPECT_TRUE(alert) << "the press got no answer: " << alert.report;
        if (alert) {
            EXPECT_LT(since(start, alert), kPrompt);
        }
    }
    EXPECT_EQ(session.host->plugin().waitForExit(0ms), std::nullopt) << "the plug-in ended";

    // The token endpoint heals: the plug-in signs in.
    if (prefix.empty()) return;
    if (!signsIn) {
        const auto early = session.host->waitFor(
            json{{"event", "logMessage"}, {"payload", {{"message", "Discord: Info - OPERATIONAL\n"}}}}, 0ms);
        EXPECT_FALSE(early) << "signed in while the token endpoint failed: the case tested nothing";
    }
    session.web.setFault(prefix, Fault::None);
    if (c.where == Where::Token) {
        const auto operational = session.logged("OPERATIONAL");
        EXPECT_TRUE(operational) << "no sign-in once the token endpoint healed: " << operational.report;
    }
    // A widget is read at most once in five minutes and a picture that failed is tried again within
    // the hour: by design, neither is asked again at once when its server heals.
}

const Case kCases[] = {
    {"token_500", Where::Token, Fault::ServerError},
    {"token_garbage", Where::Token, Fault::Garbage},
    {"token_huge", Where::Token, Fault::HugeBody},
    {"token_silent", Where::Token, Fault::Silent},
    {"user_500", Where::User, Fault::ServerError},
    {"user_garbage", Where::User, Fault::Garbage},
    {"user_huge", Where::User, Fault::HugeBody},
    {"user_silent", Where::User, Fault::Silent},
    {"widget_500", Where::Widget, Fault::ServerError},
    {"widget_garbage", Where::Widget, Fault::Garbage},
    {"widget_huge", Where::Widget, Fault::HugeBody},
    {"widget_silent", Where::Widget, Fault::Silent},
    {"picture_500", Where::Picture, Fault::ServerError},
    {"picture_garbage", Where::Picture, Fault::Garbage},
    {"picture_huge", Where::Picture, Fault::HugeBody},
    {"picture_silent", Where::Picture, Fault::Silent},
    {"api_host_refused", Where::ApiHostRefused, Fault::None},
    {"picture_host_refused", Where::PictureHostRefused, Fault::None},
};

INSTANTIATE_TEST_SUITE_P(Endpoints, WebApiFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

} // namespace
