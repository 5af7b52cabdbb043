// How closely the volume dials follow a turn, through the real plug-in executable: the time from the
// fake host sending a dial tick to the host receiving the dial's feedback with the new value, and
// from the fake Discord client writing its report of the change to that feedback. For the output
// volume dial and for a member's volume dial; ticks one at a time (a few hundred milliseconds apart)
// and in a fast turn (twenty a second); in a quiet voice channel and while 25 people in it talk.
// Prints the figures; needs port 6463 free.
//
//   keyloom_bench_dial_latency [ticks per run]
#include "support/PluginSession.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kBob = "280000000000000077";

struct Dial {
    const char* name;
    const char* action;
    const char* context;
    json settings;
    const char* reportEvent;  // the event that carries Discord's report of the change
    const char* reportReply;  // the answer that carries it too, when the plug-in reads the answer
};

struct Samples {
    std::vector<double> tickToFeedback;
    std::vector<double> reportToFeedback;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The value a feedback shows, as a number ("117%" -> 117); nothing for other texts.
std::optional<int> shown(const FakeHost::Command& command, const std::string& context) {
    const json& f = command.json;
    if (!f.is_object() || f.value("event", "") != "setFeedback" || f.value("context", "") != context) return std::nullopt;
    const json value = f["payload"]["value"]["value"];
    if (!value.is_string()) return std::nullopt;
    return std::atoi(value.get<std::string>().c_str());
}

// Turns the dial `ticks` times one step up, then as far down, `gap` apart, and times each tick.
void run(PluginSession& session, const Dial& dial, int ticks, std::chrono::milliseconds gap, Samples& out) {
    struct Tick {
        Clock::time_point sent;
        int wanted;
        int direction;
    };
    std::vector<Tick> sentTicks;
    const std::size_t hostMark = session.host->commandCount();
    const std::size_t discordMark = session.discord.sentFrames().size();
    int volume = 100;
    auto next = Clock::now();
    for (int i = 0; i < 2 * ticks; ++i) {
        const int direction = i < ticks ? 1 : -1;
        std::this_thread::sleep_until(next);
        next += gap;
        volume += direction;
        sentTicks.push_back({Clock::now(), volume, direction});
        session.key("dialRotate", dial.action, dial.context, {{"ticks", direction}, {"pressed", false}});
    }
    // The last value shown is the end of the turn: 100 again.
    if (!session.host->waitFor(
            [&](const FakeHost::Command& c) { return shown(c, dial.context) == 100; }, std::chrono::seconds(5),
            hostMark + 1)) {
        std::fprintf(stderr, "%s: the turn did not settle\n", dial.name);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last redraw passes
    const auto commands = session.host->commands();
    const auto reports = session.discord.sentFrames();
    for (const Tick& tick : sentTicks) {
        // The first feedback at or past the tick's value (a later report may have been drawn at once).
        std::optional<Clock::time_point> feedbackAt;
        for (std::size_t i = hostMark; i < commands.size(); ++i) {
            const auto value = shown(commands[i], dial.context);
            if (!value || commands[i].at < tick.sent) continue;
            if ((tick.direction > 0 && *value >= tick.wanted) || (tick.direction < 0 && *value <= tick.wanted)) {
                feedbackAt = commands[i].at;
                break;
            }
        }
        if (!feedbackAt) continue;
        out.tickToFeedback.push_back(ms(*feedbackAt - tick.sent));
        // Discord's first report of that value.
        for (std::size_t i = discordMark; i < reports.size(); ++i) {
            const json& frame = reports[i].json;
            if (!frame.is_object() || reports[i].at < tick.sent) continue;
            const bool reply = dial.reportReply && frame["cmd"] == dial.reportReply && frame["evt"].is_null();
            if (frame["evt"] != dial.reportEvent && !reply) continue;
            const json& data = frame["data"];
            const double reported = data.contains("output") ? data["output"]["volume"].get<double>()
                                                            : data.value("volume", -1.0);
            if (static_cast<int>(std::lround(reported)) != tick.wanted) continue;
            if (reports[i].at <= *feedbackAt) out.reportToFeedback.push_back(ms(*feedbackAt - reports[i].at));
            break;
        }
    }
}

void report(const std::string& label, std::vector<double> values) {
    if (values.empty()) {
        std::printf("%-58s no samples\n", label.c_str());
        return;
    }
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))]; };
    std::printf("%-58s n=%-3zu min %5.1f  median %5.1f  p90 %5.1f  max %5.1f ms\n", label.c_str(), values.size(),
                values.front(), at(0.5), at(0.9), values.back());
}

} // namespace

int main(int argc, char* argv[]) {
    const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    PluginSession session;
    if (!session.start()) {
        std::fprintf(stderr, "the plug-in did not become operational\n");
        return 1;
    }
    session.scripted.update([](FakeWorld& world) { world.localSettings[kBob].volume = 100; });
    const std::string bob = json({{"avatar", "b0b0c0ffee0000000000000000000077"}, {"discriminator", "0"}, {"id", kBob}}).dump();
    const Dial dials[] = {
        {"output volume dial", "com.tavrin.discord.volumecontrol", "dial", {{"device", "output"}, {"volValue", 1}},
         "VOICE_SETTINGS_UPDATE", "SET_VOICE_SETTINGS"},
        {"member volume dial", "com.tavrin.discord.uservolumecontroldial", "userdial",
         {{"user_mode", "specific"}, {"user", bob}, {"usernick", "Bobby"}, {"volume", 1}}, "VOICE_STATE_UPDATE", nullptr},
    };
    for (const Dial& dial : dials) {
        session.appear(dial.action, dial.context, dial.settings);
        // Turned only once the dial shows what Discord reported.
        if (!session.host->waitFor({{"event", "setFeedback"}, {"context", dial.context}, {"payload", {{"value", {{"value", "100%"}}}}}},
                                   std::chrono::seconds(5)))
            return 1;
    }

    for (const bool talking : {false, true}) {
        if (talking) {
            session.scripted.startTalking(25);
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        for (const Dial& dial : dials) {
            for (const auto gap : {std::chrono::milliseconds(400), std::chrono::milliseconds(50)}) {
                Samples samples;
                run(session, dial, ticks, gap, samples);
                const std::string label = std::string(dial.name) + (gap.count() > 100 ? ", single ticks" : ", fast turn") +
                                          (talking ? ", 25 talking" : ", quiet");
                report(label + ": tick -> feedback", samples.tickToFeedback);
                report(label + ": report -> feedback", samples.reportToFeedback);
            }
        }
    }
    session.scripted.stopTalking();
    return 0;
}
