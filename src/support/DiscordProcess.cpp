#include "support/DiscordProcess.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace {
std::atomic<bool> sRunning{false};
// Microseconds on the monotonic clock; zero until the first check or after forgetDiscordRunning().
// A wall clock set back would otherwise freeze the cached answer for as long as it was set back.
std::atomic<std::int64_t> sLastCheckTime{0};
} // namespace

void forgetDiscordRunning() { sLastCheckTime = 0; }

bool discordRunning() {
    static const std::vector<std::string> kDiscordIdentifiers = {"com.hnc.Discord", "com.hnc.DiscordCanary",
                                                                 "com.hnc.DiscordPTB"};

    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const std::int64_t last = sLastCheckTime.load();
    if (last != 0 && now - last <= 1000000) return sRunning.load();

    const bool running = ProcessInformation::count(kDiscordIdentifiers) > 0;
    sRunning = running;
    sLastCheckTime = now;
    return running;
}
