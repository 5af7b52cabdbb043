// Time from the fake Discord client writing VOICE_SETTINGS_UPDATE to the fake host receiving the
// mute key's "setState", through the real plug-in executable: in a quiet voice channel, and while
// 25 people in it talk at a human pace. Prints the figures; needs port 6463 free.
//
//   keyloom_bench_e2e_latency [samples]
#include "support/PluginSession.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// One sample per mute toggle; returns milliseconds.
std::vector<double> measure(PluginSession& session, int samples) {
    std::vector<double> ms;
    bool mute = true;
    for (int i = 0; i < samples; ++i, mute = !mute) {
        const std::size_t sentMark = session.discord.sentFrames().size();
        const std::size_t hostMark = session.host->commandCount();
        if (!session.scripted.changeVoiceSettings({{"mute", mute}}).empty()) break;
        const auto shown = session.stateOf("mute", mute ? 1 : 0, hostMark);
        if (!shown) {
            std::fprintf(stderr, "sample %d: no setState\n", i);
            break;
        }
        const auto sent = session.discord.sentFrames();
        for (std::size_t j = sentMark; j < sent.size(); ++j) {
            if (!sent[j].json.is_object() || sent[j].json["evt"] != "VOICE_SETTINGS_UPDATE") continue;
            ms.push_back(std::chrono::duration<double, std::milli>(shown.command.at - sent[j].at).count());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + (i % 7) * 37));  // spread the samples
    }
    return ms;
}

void report(const char* label, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("%-34s no samples\n", label);
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    std::printf("%-34s n=%zu  min %.1f  median %.1f  p90 %.1f  max %.1f ms\n", label, ms.size(), ms.front(),
                at(0.5), at(0.9), ms.back());
}

} // namespace

int main(int argc, char* argv[]) {
    const int samples = argc > 1 ? std::atoi(argv[1]) : 40;
    PluginSession session;
    if (!session.start()) {
        std::fprintf(stderr, "the plug-in did not become operational\n");
        return 1;
    }
    session.appear("com.tavrin.discord.mute", "mute");
    if (!session.stateOf("mute", 0)) return 1;

    report("quiet voice channel", measure(session, samples));
    session.scripted.startTalking(25);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    report("25 people talking", measure(session, samples));
    session.scripted.stopTalking();
    return 0;
}
