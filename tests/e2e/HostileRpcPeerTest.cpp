// Peers on Discord's RPC ports that do not behave like Discord, through the real executable: one
// that hands out a code nobody asked for, one that refuses every connection, one that never speaks.
#include "support/PluginSession.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

const char* const kMute = "com.tavrin.discord.mute";

std::size_t countOf(const std::vector<FakeDiscord::Frame>& frames, const std::string& command) {
    return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [&](const FakeDiscord::Frame& frame) {
        return frame.json.is_object() && frame.json.value("cmd", "") == command;
    }));
}

// An AUTHORIZE answer with another account's code, while signed in: exchanging it would store that
// account's tokens beside the user's and sign the plug-in in as that account.
TEST(HostileRpcPeer, ACodeNobodyAskedForIsNeverExchanged) {
    PluginSession session;
    ASSERT_TRUE(session.start());
    session.appear(kMute, "mute");
    ASSERT_TRUE(session.stateOf("mute", 0));
    session.oauth.addUser("666", "mallory");
    const std::string code = session.oauth.issueCode("666", PluginSession::kScopes);
    session.discord.sendRaw(
        json{{"cmd", "AUTHORIZE"}, {"data", {{"code", code}}}, {"evt", nullptr}, {"nonce", "not-ours"}}.dump());

    // Frames are handled in order: once the key follows the next event, the code has been seen.
    const std::size_t mark = session.host->commandCount();
    ASSERT_EQ(session.scripted.changeVoiceSettings({{"mute", true}}), "");
    const auto on = session.stateOf("mute", 1, mark);
    ASSERT_TRUE(on) << on.report;

    for (const auto& request : session.web.requests())
        EXPECT_EQ(request.body.find("authorization_code"), std::string::npos) << "the code was exchanged";
    EXPECT_EQ(countOf(session.discord.frames(), "AUTHENTICATE"), 1u) << "signed in again";
    for (const auto& command : session.host->commands()) {
        if (command.json.value("event", "") != "setGlobalSettings") continue;
        EXPECT_LE(command.json["payload"]["tokens"].size(), 1u) << "another account's token was stored";
    }
}

// Discord closes with 4000 when it cannot check the client id (no network). The plug-in used to
// come back ten times a second; it waits 1, 2, 4, ... seconds now, and connects once the peer lets
// it in.
TEST(HostileRpcPeer, APeerThatRefusesEveryConnectionIsAskedLessAndLessOften) {
    PluginSession session;
    session.discord.setNetworkDown(true);
    ASSERT_TRUE(session.launch());
    session.deliverStoredToken();
    ASSERT_TRUE(session.discord.waitForSessions(4, 20s)) << session.discord.sessions().size() << " connections";
    const auto sessions = session.discord.sessions();
    // The last one may not have been refused yet.
    for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(sessions[i].closeCode, 4000);
    const auto gap = [&](std::size_t i) { return sessions[i + 1].openedAt - sessions[i].openedAt; };
    EXPECT_GE(gap(0), 900ms);
    EXPECT_GE(gap(1), 1900ms);
    EXPECT_GE(gap(2), 3900ms);

    session.discord.setNetworkDown(false);
    const auto operational = session.logged("OPERATIONAL");
    EXPECT_TRUE(operational) << operational.report;
}

// Something on the first port that takes the socket and never sends READY used to hold the plug-in
// there for good; Discord on the next port was never found.
TEST(HostileRpcPeer, ASilentListenerOnTheFirstPortIsPassedOver) {
    PluginSession session;
    FakeDiscord::Options quiet;
    quiet.sendsReady = false;
    FakeDiscord silent(session.oauth, quiet);
    ASSERT_EQ(silent.start(FakeDiscord::kFirstPort), FakeDiscord::kFirstPort) << "is something else on 6463?";
    ASSERT_TRUE(session.launch(FakeDiscord::kFirstPort + 1));
    session.deliverStoredToken();
    ASSERT_TRUE(silent.waitForSessions(1, 10s));
    const auto operational = session.logged("OPERATIONAL");
    ASSERT_TRUE(operational) << operational.report;
    const auto listened = silent.sessions();
    ASSERT_EQ(listened.size(), 1u);
    EXPECT_FALSE(listened[0].open) << "the silent socket was left open";
}

} // namespace
