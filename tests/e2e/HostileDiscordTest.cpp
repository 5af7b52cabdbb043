// What a misbehaving process on Discord's RPC port can send, through the real executable: the
// plug-in keeps its connection and its keys keep following Discord.
#include "support/PluginSession.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

const char* const kMute = "com.tavrin.discord.mute";

std::string regression(const std::string& name) {
    std::ifstream in(testPaths::source("/fuzz/regressions/") + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Members without the object around them: the frame is not JSON, so the parser gives up on its
// first byte and what remains is the work done on the text before parsing.
std::string textWithCodes(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += R"("code":"abcdef",)";
    return text;
}

class HostileDiscord : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.start());
        session.appear(kMute, "mute");
        ASSERT_TRUE(session.stateOf("mute", 0));
    }

    // Discord mutes the user after the frame under test: the key must follow.
    void expectTheMuteKeyFollows() {
        const std::size_t mark = session.host->commandCount();
        ASSERT_EQ(session.scripted.changeVoiceSettings({{"mute", true}}), "");
        const auto on = session.stateOf("mute", 1, mark);
        EXPECT_TRUE(on) << on.report;
        EXPECT_EQ(session.discord.sessions().size(), 1u) << "the connection was lost on the way";
    }

    PluginSession session;
};

// An event whose data nests 100,000 arrays (200 KB) used to end the plug-in on the stack of the
// thread that copied it. It is dropped unread now.
TEST_F(HostileDiscord, DeeplyNestedFramesAreDropped) {
    const std::string frame = regression("rpc_frame/deep_nesting.json");
    ASSERT_GT(frame.size(), 200000u);
    session.discord.sendRaw(frame);
    expectTheMuteKeyFollows();
}

// A frame of 4 MiB with a "code" member every 16 bytes kept the socket thread busy for many
// seconds, masking credentials for a diagnostic line nobody reads; the events behind it waited.
TEST_F(HostileDiscord, AFrameFullOfCodesHoldsUpNothing) {
    session.discord.sendRaw(textWithCodes(4 << 20));
    expectTheMuteKeyFollows();
}

// Three server icons that take 6 s each on a slow content host. They used to be downloaded on the
// connection's thread one after another, so a mute pressed meanwhile went out some 18 s late.
TEST(SlowContentHost, IconsOnTheWayHoldUpNoCommand) {
    PluginSession session;
    FakeWorld::Guild third;
    third.id = "500000000000000009";
    third.name = "Slow Icons";
    third.icon = "9ab9ab9ab9ab9ab9ab9ab9ab9ab9ab09";
    ASSERT_EQ(session.scripted.addGuild(third), "");
    for (const char* guild : {"500000000000000001", "500000000000000003", "500000000000000009"})
        ASSERT_EQ(session.scripted.setPictureTrouble(guild, {6s, 200}), "");
    ASSERT_TRUE(session.start());
    session.appear(kMute, "mute");
    ASSERT_TRUE(session.stateOf("mute", 0));
    ASSERT_TRUE(session.web.waitForRequests("GET", "/cdn/icons/500000000000000001/1ab1ab1ab1ab1ab1ab1ab1ab1ab1ab01.webp",
                                            1, 10s))
        << "the icons were never asked for";

    const auto pressed = std::chrono::steady_clock::now();
    session.press(kMute, "mute");
    const auto sent = session.sent({{"cmd", "SET_VOICE_SETTINGS"}});
    ASSERT_TRUE(sent) << "the mute command waited for the icons: " << sent.report;
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(sent.frame.at - pressed);
    std::printf("mute press to SET_VOICE_SETTINGS behind three 6 s icons: %lld ms\n",
                static_cast<long long>(delay.count()));
    const auto muted = session.stateOf("mute", 1);
    EXPECT_TRUE(muted) << muted.report;
}

} // namespace
