// A voice channel key in the dynamic mode while 25 people in its channel talk at a human pace,
// through the real plug-in executable: the faces sent to the host per second, the plug-in's CPU
// time per minute (and, for comparison, in a quiet channel), and the time from Discord writing a
// speaking event to the host receiving the face that shows it. Prints the figures; needs port 6463
// free.
//
//   keyloom_probe_busy_channel [seconds under load, default 60]
#include "StormFigures.h"
#include "support/PluginSession.h"

#include "images/RemoteImages.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const char* const kLab = "500000000000000001";
const char* const kLounge = "600000000000000201";
const char* const kBob = "280000000000000077";

// User and system CPU time of a process so far, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto ticks = storm::parseCpuTicks(text);
    return ticks ? static_cast<double>(*ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) : 0;
}

struct Figures {
    std::vector<double> latencyMs;
};

void report(const char* label, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("%-44s no samples\n", label);
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    std::printf("%-44s n=%zu  min %.1f  median %.1f  p90 %.1f  max %.1f ms\n", label, ms.size(), ms.front(), at(0.5),
                at(0.9), ms.back());
}

bool isFace(const FakeHost::Command& command) {
    return command.json.value("event", "") == "setImage" && command.json.value("context", "") == "members" &&
           command.json["payload"].value("state", -1) == 1;
}

bool isSpeaking(const FakeDiscord::Frame& frame) {
    // Answers carry a null "evt".
    if (!frame.json.is_object() || !frame.json.contains("evt") || !frame.json["evt"].is_string()) return false;
    const std::string event = frame.json["evt"];
    return event == "SPEAKING_START" || event == "SPEAKING_STOP";
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Whether the face shows the person whose round picture is `picture`, and with the speaking ring.
enum class Shown { Absent, Silent, Speaking };
Shown shownIn(const std::string& face, const std::string& picture) {
    const std::size_t at = face.find(picture);
    if (at == std::string::npos) return Shown::Absent;
    const std::size_t next = face.find("<image", at);
    const std::string decorations = face.substr(at, next == std::string::npos ? std::string::npos : next - at);
    return decorations.find("stroke:#24a459") != std::string::npos ? Shown::Speaking : Shown::Silent;
}

// For each speaking event written from `sentFrom` on: the time to the first face the host got that
// shows it (the person's picture with the ring on, or off). Faces that still show the person as
// before were drawn before the event arrived; an event whose person drops out of the three shown
// (later changes rank before it) or who changes again before any face showed it counts for
// nothing, and `unseen` counts them.
std::vector<double> eventToFace(PluginSession& session, std::size_t sentFrom, std::size_t hostFrom,
                                std::size_t& unseen) {
    struct Face {
        Clock::time_point at;
        std::string svg;
    };
    std::vector<Face> faces;
    const auto commands = session.host->commands();
    for (std::size_t i = hostFrom; i < commands.size(); ++i)
        if (isFace(commands[i])) faces.push_back({commands[i].at, percentDecoded(commands[i].json["payload"]["image"])});
    const FakeWorld world = session.scripted.world();
    std::map<std::string, std::string> pictures;  // user id -> their round picture as drawn
    std::vector<double> ms;
    const auto sent = session.discord.sentFrames();
    for (std::size_t i = sentFrom; i < sent.size(); ++i) {
        if (!isSpeaking(sent[i])) continue;
        const std::string userId = sent[i].json["data"].value("user_id", "");
        const FakeWorld::User* user = world.user(userId);
        if (!user || !user->avatar) continue;
        std::string& picture = pictures[userId];
        if (picture.empty())
            picture = Images::queryRoundedBase64Image(session.web.cdnBase() + "/avatars/" + userId + "/" +
                                                      *user->avatar + ".webp?size=128");
        const Shown wanted = sent[i].json["evt"] == "SPEAKING_START" ? Shown::Speaking : Shown::Silent;
        // The person's next event, after which this one can no longer show.
        Clock::time_point undone = Clock::time_point::max();
        for (std::size_t j = i + 1; j < sent.size(); ++j)
            if (isSpeaking(sent[j]) && sent[j].json["data"].value("user_id", "") == userId) {
                undone = sent[j].at;
                break;
            }
        bool seen = false;
        for (const auto& face : faces) {
            if (face.at <= sent[i].at) continue;
            if (face.at > undone) break;
            const Shown shown = shownIn(face.svg, picture);
            if (shown == Shown::Absent) break;
            if (shown == wanted) {
                ms.push_back(std::chrono::duration<double, std::milli>(face.at - sent[i].at).count());
                seen = true;
                break;
            }
        }
        unseen += seen ? 0 : 1;
    }
    return ms;
}

} // namespace

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    FakeWorld world = PluginSession::defaultWorld();
    for (auto& member : world.channel(kLounge)->voice) member = FakeWorld::VoiceMember{member.userId};
    PluginSession session(std::move(world));
    if (const auto started = session.start(); !started) {
        std::fprintf(stderr, "the plug-in did not become operational: %s\n", started.message());
        return 1;
    }
    if (!session.sent({{"cmd", "SUBSCRIBE"}, {"evt", "SPEAKING_STOP"}, {"args", {{"channel_id", kLounge}}}})) return 1;
    session.discord.sync();
    session.appear("com.tavrin.discord.channel.voice", "members",
                   {{"server", kLab}, {"channel", kLounge}, {"icon", "dynamic"}});
    if (!session.host->waitFor({{"event", "setImage"}, {"context", "members"}, {"payload", {{"state", 1}}}}, 10s)) return 1;
    const pid_t pid = session.host->plugin().pid();

    // One person at a time in a quiet channel: a speaking event to its face.
    std::vector<double> quiet;
    for (int i = 0; i < 30; ++i) {
        const std::size_t sent = session.discord.sentFrames().size();
        const std::size_t hostMark = session.host->commandCount();
        session.scripted.speak(kBob, i % 2 == 0);
        const auto face = session.host->waitFor({{"event", "setImage"}, {"context", "members"}}, 5s, hostMark);
        if (!face) break;
        const auto frames = session.discord.sentFrames();
        for (std::size_t j = sent; j < frames.size(); ++j)
            if (isSpeaking(frames[j])) {
                quiet.push_back(std::chrono::duration<double, std::milli>(face.command.at - frames[j].at).count());
                break;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(120 + (i % 5) * 41));  // spread the samples
    }

    // Idle: the channel quiet, nothing happening.
    const double idleStart = cpuSeconds(pid);
    std::this_thread::sleep_for(20s);
    const double idlePerMinute = (cpuSeconds(pid) - idleStart) * 60.0 / 20.0;

    // 25 people talking.
    session.scripted.startTalking(25);
    std::this_thread::sleep_for(3s);  // every talker has started and every picture is in
    const std::size_t sentFrom = session.discord.sentFrames().size();
    const std::size_t hostFrom = session.host->commandCount();
    const auto loadStart = Clock::now();
    const double busyStart = cpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double busyCpu = cpuSeconds(pid) - busyStart;
    const double elapsed = std::chrono::duration<double>(Clock::now() - loadStart).count();
    session.scripted.stopTalking();

    std::vector<Clock::time_point> faces;
    const auto commands = session.host->commands();
    for (std::size_t i = hostFrom; i < commands.size(); ++i)
        if (isFace(commands[i])) faces.push_back(commands[i].at);
    std::size_t busiest = 0;
    for (std::size_t i = 0; i < faces.size(); ++i)
        busiest = std::max<std::size_t>(busiest, std::lower_bound(faces.begin() + i, faces.end(), faces[i] + 1s) -
                                                     (faces.begin() + i));
    std::size_t speakingEvents = 0;
    const auto sent = session.discord.sentFrames();
    for (std::size_t i = sentFrom; i < sent.size(); ++i) speakingEvents += isSpeaking(sent[i]) ? 1 : 0;

    std::printf("25 people talking for %.0f s: %zu speaking events (%.1f/s), %zu faces sent (%.1f/s, busiest second %zu)\n",
                elapsed, speakingEvents, speakingEvents / elapsed, faces.size(), faces.size() / elapsed, busiest);
    std::printf("plug-in CPU time per minute: %.2f s while they talk, %.2f s in a quiet channel\n",
                busyCpu * 60.0 / elapsed, idlePerMinute);
    report("speaking event to its face, quiet channel", quiet);
    std::size_t unseen = 0;
    report("speaking event to its face, 25 talking", eventToFace(session, sentFrom, hostFrom, unseen));
    std::printf("%zu speaking events never showed: their person left the three shown, or changed again, first\n",
                unseen);
    return 0;
}
