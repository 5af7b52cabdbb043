// Host events, the timer thread and a Discord-side thread all reach the plug-in object at once.
// Run under ThreadSanitizer, this is the check that its locking is sound.
#include "plugin/KeyloomPlugin.h"

#include "ChildProcess.h"
#include "support/PluginHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using json = nlohmann::json;
using U = DiscordManager::UpdateType;
using namespace std::chrono_literals;

// Two threads share one plugin object. The loop below plays the host, the spawned thread plays the
// Discord side, and the closing check reads the journal once that thread has joined.
TEST(KeyloomPluginThreads, HostTimerAndDiscordThreadsTogether) {
    FakeDiscordProcess discordProcess;
    Timer::Execute();
    PluginHarness harness;
    KeyloomPlugin& plugin = harness.plugin;
    std::atomic<bool> done{false};

    std::thread discordSide([&] {
        const U flags[] = {U::Mute, U::SpeakingStart, U::VoiceStateUpdate, U::InputVolume};
        // Pass 0 satisfies all three modulo tests, so even a short run makes each kind of call
        // once. The remainders differ later, which varies how calls from the two threads overlap.
        for (unsigned i = 0; !done; ++i) {
            plugin.UpdateActions(flags[i % 4]);
            if (i % 50 == 0) plugin.ValidateAction("k" + std::to_string(i % 4), i % 2 == 0);
            if (i % 97 == 0) {
                harness.discord->granted = false;
                plugin.UpdateActions(U::Deaf);
                harness.discord->granted = true;
            }
            if (i % 13 == 0) plugin.StoreTokens({"t" + std::to_string(i)});
            std::this_thread::sleep_for(1ms);
        }
    });

    const auto until = std::chrono::steady_clock::now() + 600ms;
    // Contexts cycle through k0 to k3 while every third pass removes one. So k0 goes at pass 0 and
    // returns at pass 4, whereas k1 appears again at pass 5 without having left.
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        const std::string context = "k" + std::to_string(i % 4);
        harness.appear(context);
        plugin.KeyDownForAction("", context, json::object(), "");
        plugin.DialRotateForAction("", context, {{"ticks", 1}}, "");
        plugin.PropertyInspectorDidAppear("", context, json::object(), "");
        plugin.DidReceiveGlobalSettings("", "", {{"settings", {{"tokens", {"r"}}}}}, "");
        std::this_thread::sleep_for(3ms);
        plugin.KeyUpForAction("", context, json::object(), "");
        if (i % 3 == 0) plugin.WillDisappearForAction("", context, json::object(), "");
    }
    // Must come before the join, since the other thread loops until it sees this flag.
    done = true;
    discordSide.join();

    // An entry counts when its last five characters differ from " 0x11".
    bool settledUpdate = false;
    for (const auto& call : harness.calls.list())
        if (call.find(" updateIcon ") != std::string::npos && call.substr(call.size() - 5) != " 0x11")
            settledUpdate = true;  // not the appearance update: a debounced one
    EXPECT_TRUE(settledUpdate) << "debounced updates reached the actions";
}
