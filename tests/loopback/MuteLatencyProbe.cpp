// Measures, through the real plug-in object, manager and Communication against the fake Discord
// client on loopback, the time from Discord sending VOICE_SETTINGS_UPDATE to the host receiving
// the mute key's "setState": once with a quiet voice channel and once while 25 people in it start
// and stop talking. Not a test: it prints the figures.
//
//   keyloom_mute_latency [samples] [speaking events per second]
#include "actions/MuteAction.h"
#include "support/LoopbackDiscord.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Keeps the first voice state and adds people - 1 copies of the fourth under new ids. For 25
// people that makes 24 talkers, 1000 to 1023, the same ids Talkers picks from; the two ranges must
// stay in step.
json crowdedChannel(int people) {
    json channel = fixture("selected_voice_channel.json");
    // Copied before the list is replaced on the next line, which would otherwise take the template
    // away.
    const json bob = channel["voice_states"][3];
    channel["voice_states"] = json::array({channel["voice_states"][0]});
    for (int i = 0; i < people - 1; ++i) {
        json member = bob;
        member["user"]["id"] = std::to_string(1000 + i);
        member["nick"] = "Talker " + std::to_string(i);
        channel["voice_states"].push_back(member);
    }
    return channel;
}

struct Figures {
    double min, median, p90, max;
};

// Takes a copy because it sorts. The list must not be empty, which report sees to. Positions are
// rounded down: with 40 samples the median is index 19 (0.5 * 39 = 19.5) and p90 is index 35
// (35.1).
Figures summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
    return {ms.front(), at(0.5), at(0.9), ms.back()};
}

// 25 people starting and stopping to talk at random, at a given number of events a second.
class Talkers {
public:
    // perSecond must be at least 1, as it is divided by; main sees to that. 80 a second gives a
    // spacing of 12500 microseconds.
    Talkers(FakeDiscord& fake, int people, int perSecond)
        : discord(fake), count(people), spacing(std::chrono::microseconds(1000000 / perSecond)) {}
    void start() {
        thread = std::thread([this] { run(); });
    }
    // The thread looks at the flag after its sleep, so the join takes about one spacing at most.
    // The flag is not set again, so a stopped object cannot be restarted.
    void stop() {
        running = false;
        if (thread.joinable()) thread.join();
    }
    long events() const { return sent; }

private:
    void run() {
        // A fixed seed gives the same sequence of talkers on each run, which keeps the figures
        // comparable.
        std::mt19937 random(7);
        // Both bounds are included: for 25 people this draws 0 to 23, hence ids 1000 to 1023.
        std::uniform_int_distribution<int> who(0, count - 2);
        std::vector<bool> speaking(static_cast<std::size_t>(count), false);
        auto next = Clock::now();
        while (running) {
            const int i = who(random);
            speaking[static_cast<std::size_t>(i)] = !speaking[static_cast<std::size_t>(i)];
            discord.dispatch(speaking[static_cast<std::size_t>(i)] ? "SPEAKING_START" : "SPEAKING_STOP",
                             {{"channel_id", "900"}, {"user_id", std::to_string(1000 + i)}});
            ++sent;
            // Each deadline is reckoned from the last deadline, not from the current time, so a
            // late wake-up is made up for and the average rate holds.
            next += spacing;
            std::this_thread::sleep_until(next);
        }
    }
    FakeDiscord& discord;
    int count;
    std::chrono::microseconds spacing;
    std::atomic<bool> running{true};
    std::atomic<long> sent{0};
    std::thread thread;
};

// Borrows the test fixture for its fake client, manager and host, but is run by hand from main.
class Probe : public LoopbackTest {
public:
    // Test declares this pure virtual, so it needs a body before a Probe can be created.
    void TestBody() override {}

    // Calls SetUp and TearDown itself, as no test runner does it here, and turns a failed set-up
    // into exit code 1.
    int run(int samples, int perSecond) {
        SetUp();
        if (HasFatalFailure()) return 1;
        // The crowd has to be in the world before the connection starts, so that the manager's
        // first look at the selected channel finds it.
        world.select(crowdedChannel(25));
        appear("com.tavrin.discord.mute", "mute");
        startConnected();
        if (HasFatalFailure()) return 1;
        // The last of the voice subscriptions marks the end of the start-up, which should not
        // weigh on the quiet figures.
        if (!waitForFrame({{"cmd", "SUBSCRIBE"}, {"evt", "SPEAKING_STOP"}, {"args", {{"channel_id", "900"}}}})) return 1;

        const auto quiet = measure(samples);
        Talkers talkers(discord, 25, perSecond);
        talkers.start();
        // Gives the talking a second to get going before the busy samples begin.
        std::this_thread::sleep_for(1s);
        const auto busy = measure(samples);
        talkers.stop();

        report("quiet channel", quiet);
        report("25 people talking", busy);
        // The count includes that first second as well as the measuring, so it exceeds what was
        // sent during the samples alone.
        std::printf("speaking events sent: %ld (%d a second asked for)\n", talkers.events(), perSecond);
        TearDown();
        return 0;
    }

private:
    std::vector<double> measure(int samples) {
        std::vector<double> ms;
        json settings = world.settings();
        bool muted = false;
        for (int i = 0; i < samples; ++i) {
            // Flipping the value each time makes every report a real change, and it alternates the
            // state waited for.
            muted = !muted;
            settings["mute"] = muted;
            // Only messages after this point count; otherwise the setState of two samples earlier,
            // which looks the same, would end the wait at once.
            const std::size_t from = host->size();
            const auto sentAt = Clock::now();
            discord.dispatch("VOICE_SETTINGS_UPDATE", settings);
            if (!host->waitFor(setState("mute", muted ? 1 : 0), 5s, from)) {
                std::fprintf(stderr, "sample %d: no setState within 5 s\n", i);
                // A sample that timed out is left out of the figures, so the printed number of
                // samples can be lower than the number asked for.
                continue;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sentAt).count());
            // Apart enough that each report starts a burst of its own when the channel is quiet.
            std::this_thread::sleep_for(200ms);
        }
        return ms;
    }
    static void report(const char* what, const std::vector<double>& ms) {
        if (ms.empty()) {
            std::printf("%s: no samples\n", what);
            return;
        }
        const Figures f = summarise(ms);
        std::printf("%s: %zu samples, min %.1f ms, median %.1f ms, p90 %.1f ms, max %.1f ms\n", what, ms.size(), f.min,
                    f.median, f.p90, f.max);
    }
};

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and max raises that to 1. Without arguments it
    // is 40 samples and 80 events a second.
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const int perSecond = argc > 2 ? std::max(1, std::atoi(argv[2])) : 80;
    Probe probe;
    return probe.run(samples, perSecond);
}
