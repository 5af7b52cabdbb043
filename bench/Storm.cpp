// The storm: the real plug-in executable, launched by the fake host and talking to the scripted
// fake Discord, with 15 keys on the pad while 25 people in the user's voice channel speak at ten
// events a second each, Discord's own mute flips every 0.6 s and a message arrives in the server
// every second. Prints one summary with each figure beside its target:
//  - per key kind, the time from the event leaving the fake Discord to the first command reaching
//    the fake host that shows it (p50/p95/p99), the images per key per second and the identical
//    images sent twice in a row to the same key;
//  - the redraw passes as the host sees them, and the passes that came after each event that took
//    over 60 ms;
//  - the plug-in's CPU time per 1000 frames beside the time to parse those same frames with the
//    JSON library alone, in this process, in the same run, and beside a minimal listener: a program
//    with the same WebSocket and JSON libraries, connected to the same fake Discord with the
//    plug-in's subscriptions, that receives and parses the same events and does nothing else;
//  - resident memory, peak and steady, private (anonymous) and shared (file-backed), beside a
//    minimal program that links and initialises the same libraries and holds a host connection;
//  - an idle minute afterwards (operational, nothing happening): CPU time, context switches and
//    log lines.
// With --soak the storm lasts ten minutes (or --seconds) and the exit status is 1 when private
// memory grows after the first minute. Needs port 6463 free and nothing else named Discord.
//
//   keyloom_storm [--seconds N] [--idle-seconds N] [--soak] [--minimal <program>] [--listener <program>]
#include "StormFigures.h"
#include "support/PluginSession.h"

#include "images/RemoteImages.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const char* const kLab = "500000000000000001";
const char* const kLounge = "600000000000000201";
const char* const kGeneral = "600000000000000101";
const char* const kBob = "280000000000000077";
const char* const kSpeakingRing = "stroke:#24a459";

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double cpuSeconds(pid_t pid) {
    const auto ticks = storm::parseCpuTicks(readFile("/proc/" + std::to_string(pid) + "/stat"));
    return ticks ? static_cast<double>(*ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) : 0;
}

storm::Memory memoryOf(pid_t pid) { return storm::parseStatus(readFile("/proc/" + std::to_string(pid) + "/status")); }

// Context switches of every thread of the process (status of the process itself counts only its
// main thread).
long long contextSwitches(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    long long sum = 0;
    if (DIR* tasks = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            const auto m = storm::parseStatus(readFile(dir + "/" + entry->d_name + "/status"));
            sum += m.voluntarySwitches + m.involuntarySwitches;
        }
        closedir(tasks);
    }
    return sum;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string percentDecoded(const std::string& text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Over this, an event's way to its key is traced in the pass report.
constexpr Clock::duration kLate = 60ms;
// Commands closer together than this belong to one pass, as the host sees them.
constexpr Clock::duration kPassGap = 10ms;

// What a key shows and which events change it.
enum class Kind { VoiceChannel, UserKey, UserDial, ServerStats, Mute, Deafen, VolumeDial };
const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::VoiceChannel: return "voice channel key (dynamic)";
    case Kind::UserKey: return "user volume keys";
    case Kind::UserDial: return "user volume dial";
    case Kind::ServerStats: return "server statistics keys";
    case Kind::Mute: return "mute key";
    case Kind::Deafen: return "deafen key";
    case Kind::VolumeDial: return "volume dial";
    }
    return "?";
}

struct Key {
    Kind kind;
    std::string action;
    std::string context;
    json settings;
    std::string userId;  // the member a user key or dial shows
};

// An event not yet shown by the key it concerns.
struct Pending {
    Clock::time_point at;
    bool wanted = false;
};

struct KeyFigures {
    std::size_t images = 0;      // setImage, setFeedback and setState
    std::size_t duplicates = 0;  // the same command as the one before it for this key
    std::size_t unseen = 0;      // events superseded before any command showed them
    std::vector<double> latencyMs;
    std::map<std::string, std::string> last;  // event name -> last command text
    std::map<std::string, Pending> pending;   // subject (member, "mute", "messages") -> event
    std::string lastFace;                     // server statistics: the face shown before
};

// Digests the frames the fake Discord writes and the commands the fake host receives as they
// happen, keeping of them only the frames' texts (for the parse floor) and each command's time and
// key. Both taps run on the fakes' server threads.
class Digest {
public:
    Digest(std::vector<Key> shownKeys, std::map<std::string, std::string> memberPictures)
        : keys(std::move(shownKeys)), pictures(std::move(memberPictures)), figures(keys.size()) {}

    void begin(bool keepFrames) {
        std::lock_guard<std::mutex> guard(mutex);
        counting = true;
        keepTexts = keepFrames;
        startedAt = Clock::now();
    }
    void end() {
        std::lock_guard<std::mutex> guard(mutex);
        counting = false;
        endedAt = Clock::now();
    }

    void onFrame(const std::string& text, const json& frame, Clock::time_point at) {
        std::lock_guard<std::mutex> guard(mutex);
        if (!counting) return;
        ++frames;
        if (keepTexts) texts.push_back(text);
        if (!frame.is_object() || !frame.contains("evt") || !frame["evt"].is_string()) return;
        const std::string event = frame["evt"];
        const json& data = frame.contains("data") ? frame["data"] : json();
        if (event == "SPEAKING_START" || event == "SPEAKING_STOP") {
            const std::string user = data.is_object() ? data.value("user_id", "") : "";
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const Key& key = keys[i];
                const bool concerned = (key.kind == Kind::VoiceChannel && pictures.count(user)) ||
                                       ((key.kind == Kind::UserKey || key.kind == Kind::UserDial) && key.userId == user);
                if (concerned) await(figures[i], user, {at, event == "SPEAKING_START"});
            }
        } else if (event == "VOICE_SETTINGS_UPDATE" && data.is_object() && data.contains("mute")) {
            const bool shown = data.value("mute", false) || data.value("deaf", false);
            if (lastMute && *lastMute == shown) return;
            lastMute = shown;
            for (std::size_t i = 0; i < keys.size(); ++i)
                if (keys[i].kind == Kind::Mute) await(figures[i], "mute", {at, shown});
        } else if (event == "MESSAGE_CREATE") {
            for (std::size_t i = 0; i < keys.size(); ++i)
                if (keys[i].kind == Kind::ServerStats) await(figures[i], "messages", {at, true});
        }
    }

    // Returns whether the host keeps the command (only outside the measured run).
    bool onCommand(const FakeHost::Command& command) {
        std::lock_guard<std::mutex> guard(mutex);
        if (!counting) return true;
        const json& c = command.json;
        if (!c.is_object()) return false;
        const std::string event = c.value("event", "");
        if (event == "logMessage") ++logLines;
        if (event != "setImage" && event != "setFeedback" && event != "setState") return false;
        const std::string context = c.value("context", "");
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i].context != context) continue;
            KeyFigures& f = figures[i];
            ++f.images;
            commands.push_back({command.at, i});
            std::string& last = f.last[event];
            if (last == command.text) ++f.duplicates;
            last = command.text;
            shown(keys[i], f, event, c, command.at);
        }
        return false;
    }

    std::size_t logLinesSoFar() const {
        std::lock_guard<std::mutex> guard(mutex);
        return logLines;
    }
    void countLogLines(bool on) {
        std::lock_guard<std::mutex> guard(mutex);
        countingLogs = on;
    }
    // Log lines outside the measured run (the idle minute), from the commands the host keeps.
    bool onIdleCommand(const FakeHost::Command& command) {
        std::lock_guard<std::mutex> guard(mutex);
        if (countingLogs && command.json.is_object()) {
            const std::string event = command.json.value("event", "");
            if (event == "logMessage") ++idleLogs;
            if (event == "setImage" || event == "setFeedback" || event == "setState" || event == "setTitle") ++idleImages;
        }
        return !countingLogs;
    }

    std::vector<Key> keys;
    std::map<std::string, std::string> pictures;  // member id -> their round picture as drawn
    std::vector<KeyFigures> figures;
    std::size_t frames = 0;
    std::vector<std::string> texts;
    std::size_t logLines = 0;
    // Every key command of the measured run, and the events shown late, for the pass report.
    struct Shown {
        Clock::time_point at;
        std::size_t key;
    };
    std::vector<Shown> commands;
    struct Late {
        std::size_t key;
        Clock::time_point event;
        Clock::time_point shown;
    };
    std::vector<Late> late;
    std::size_t idleLogs = 0;
    std::size_t idleImages = 0;
    Clock::time_point startedAt;
    Clock::time_point endedAt;
    mutable std::mutex mutex;

private:
    static void await(KeyFigures& f, const std::string& subject, Pending event) {
        auto [it, added] = f.pending.emplace(subject, event);
        if (!added) {
            ++f.unseen;  // the previous event of this subject never showed
            it->second = event;
        }
    }
    void resolve(KeyFigures& f, std::map<std::string, Pending>::iterator it, Clock::time_point at) {
        record(f, it->second.at, at);
        f.pending.erase(it);
    }
    void record(KeyFigures& f, Clock::time_point event, Clock::time_point at) {
        f.latencyMs.push_back(ms(at - event));
        if (at - event > kLate) late.push_back({static_cast<std::size_t>(&f - figures.data()), event, at});
    }

    void shown(const Key& key, KeyFigures& f, const std::string& event, const json& c, Clock::time_point at) {
        const json& payload = c.contains("payload") ? c["payload"] : json();
        if (!payload.is_object()) return;
        switch (key.kind) {
        case Kind::Mute: {
            auto it = f.pending.find("mute");
            if (event == "setState" && it != f.pending.end() && (payload.value("state", -1) == 1) == it->second.wanted)
                resolve(f, it, at);
            break;
        }
        case Kind::UserKey:
        case Kind::UserDial: {
            auto it = f.pending.find(key.userId);
            if (it == f.pending.end()) break;
            std::string image;
            if (event == "setImage" && payload["image"].is_string()) image = payload["image"];
            if (event == "setFeedback" && payload["icon"].is_object() && payload["icon"]["value"].is_string())
                image = payload["icon"]["value"];
            if (image.empty()) break;
            const bool speaking = percentDecoded(image).find(kSpeakingRing) != std::string::npos;
            if (speaking == it->second.wanted) resolve(f, it, at);
            break;
        }
        case Kind::VoiceChannel: {
            if (event != "setImage" || !payload["image"].is_string() || f.pending.empty()) break;
            const std::string face = percentDecoded(payload["image"]);
            for (auto it = f.pending.begin(); it != f.pending.end();) {
                const std::string& picture = pictures[it->first];
                const std::size_t found = face.find(picture);
                if (found == std::string::npos) {
                    // The member is not among the three shown: this event cannot show any more.
                    ++f.unseen;
                    it = f.pending.erase(it);
                    continue;
                }
                const std::size_t next = face.find("<image", found);
                const bool speaking =
                    face.substr(found, next == std::string::npos ? std::string::npos : next - found).find(kSpeakingRing) !=
                    std::string::npos;
                if (speaking == it->second.wanted) {
                    record(f, it->second.at, at);
                    it = f.pending.erase(it);
                } else {
                    ++it;
                }
            }
            break;
        }
        case Kind::ServerStats: {
            if (event != "setImage" || !payload["image"].is_string()) break;
            const std::string& face = payload["image"].get_ref<const std::string&>();
            if (face == f.lastFace) break;
            f.lastFace = face;
            auto it = f.pending.find("messages");
            if (it != f.pending.end()) resolve(f, it, at);
            break;
        }
        case Kind::Deafen:
        case Kind::VolumeDial:
            break;  // nothing in the storm changes what they show
        }
    }

    bool counting = false;
    bool keepTexts = false;
    bool countingLogs = false;
    std::optional<bool> lastMute;
};

struct Options {
    int seconds = 60;
    int idleSeconds = 60;
    bool soak = false;
    std::string minimal;
    std::string listener;
};

void printLatency(const char* label, std::vector<double> values, std::size_t unseen) {
    std::sort(values.begin(), values.end());
    if (values.empty()) {
        std::printf("  %-30s no samples (%zu events never shown)\n", label, unseen);
        return;
    }
    std::printf("  %-30s p50 %6.1f  p95 %6.1f  p99 %6.1f  max %6.1f ms; %zu of %zu events shown\n", label,
                *storm::percentile(values, 0.50), *storm::percentile(values, 0.95), *storm::percentile(values, 0.99),
                values.back(), values.size(), values.size() + unseen);
}

// The passes as the host sees them (key commands closer together than kPassGap), and for the
// events that took longest, the passes that came after each: when each began, how many commands it
// brought and over how long.
void printPasses(const Digest& d) {
    struct Pass {
        Clock::time_point first, last;
        std::size_t commands = 0;
    };
    std::vector<Pass> passes;
    for (const auto& c : d.commands) {
        if (passes.empty() || c.at - passes.back().last > kPassGap) passes.push_back({c.at, c.at, 0});
        passes.back().last = c.at;
        ++passes.back().commands;
    }
    if (passes.size() < 2) return;
    std::vector<double> gaps, spreads;
    for (std::size_t i = 0; i < passes.size(); ++i) {
        spreads.push_back(ms(passes[i].last - passes[i].first));
        if (i) gaps.push_back(ms(passes[i].first - passes[i - 1].first));
    }
    std::sort(gaps.begin(), gaps.end());
    std::sort(spreads.begin(), spreads.end());
    auto q = [](const std::vector<double>& v, double at) { return *storm::percentile(v, at); };
    std::printf("\nPasses as the host sees them (key commands less than %lld ms apart): %zu;\n"
                "  start to start   p50 %6.1f  p95 %6.1f  p99 %6.1f  max %6.1f ms\n"
                "  first to last    p50 %6.1f  p95 %6.1f  p99 %6.1f  max %6.1f ms\n",
                static_cast<long long>(kPassGap / 1ms), passes.size(), q(gaps, 0.5), q(gaps, 0.95), q(gaps, 0.99),
                gaps.back(), q(spreads, 0.5), q(spreads, 0.95), q(spreads, 0.99), spreads.back());

    std::vector<Digest::Late> late = d.late;
    std::sort(late.begin(), late.end(),
              [](const Digest::Late& a, const Digest::Late& b) { return a.shown - a.event > b.shown - b.event; });
    std::printf("%zu events took over %lld ms%s\n", late.size(), static_cast<long long>(kLate / 1ms),
                late.empty() ? "" : "; the slowest, with the passes after them (ms after the event: commands in ms):");
    for (std::size_t i = 0; i < late.size() && i < 10; ++i) {
        const auto& l = late[i];
        std::string line;
        for (const Pass& pass : passes) {
            if (pass.last < l.event) continue;
            if (pass.first > l.shown) break;
            char text[64];
            std::snprintf(text, sizeof text, " %+.1f (%zu in %.1f)", ms(pass.first - l.event), pass.commands,
                          ms(pass.last - pass.first));
            line += text;
        }
        std::printf("  %-28s %6.1f ms; passes:%s\n", kindName(d.keys[l.key].kind), ms(l.shown - l.event), line.c_str());
    }
}

// The minimal program's resident memory, connected to a host of its own.
std::optional<storm::Memory> minimalProgramMemory(const std::string& program) {
    FakeHost host;
    FakeHost::Launch launch;
    launch.executable = program;
    host.launch(launch);
    if (!host.waitForConnection(10s)) return std::nullopt;
    std::this_thread::sleep_for(2s);  // settled
    const storm::Memory m = memoryOf(host.plugin().pid());
    host.closeConnection();
    host.plugin().waitForExit(5s);
    return m;
}

// The cost of parsing the frames with the JSON library alone: the fastest of three passes, in
// this thread's CPU seconds.
double parseFloorSeconds(const std::vector<std::string>& texts) {
    double best = 1e9;
    for (int pass = 0; pass < 3; ++pass) {
        const double start = threadCpuSeconds();
        std::size_t members = 0;
        for (const auto& text : texts) members += json::parse(text, nullptr, false).size();
        const double spent = threadCpuSeconds() - start;
        if (members == 0 && !texts.empty()) std::fprintf(stderr, "(no frame parsed)\n");
        best = std::min(best, spent);
    }
    return best;
}

double mb(double kb) { return kb / 1024.0; }

} // namespace

int main(int argc, char* argv[]) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--seconds") options.seconds = std::max(5, std::atoi(value().c_str()));
        else if (arg == "--idle-seconds") options.idleSeconds = std::max(0, std::atoi(value().c_str()));
        else if (arg == "--soak") options.soak = true;
        else if (arg == "--minimal") options.minimal = value();
        else if (arg == "--listener") options.listener = value();
        else {
            std::fprintf(stderr,
                         "usage: %s [--seconds N] [--idle-seconds N] [--soak] [--minimal <program>] [--listener <program>]\n",
                         argv[0]);
            return 2;
        }
    }
    if (options.soak) {
        bool secondsGiven = false;
        for (int i = 1; i < argc; ++i) secondsGiven |= std::string(argv[i]) == "--seconds";
        if (!secondsGiven) options.seconds = 600;
    }
    {
        // Built beside this tool.
        std::string self = readFile("/proc/self/cmdline").c_str();
        char path[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        if (n > 0) self.assign(path, static_cast<std::size_t>(n));
        const std::string here = self.substr(0, self.rfind('/') + 1);
        if (options.minimal.empty()) options.minimal = here + "keyloom_minimal_program";
        if (options.listener.empty()) options.listener = here + "keyloom_minimal_listener";
    }

    FakeWorld world = PluginSession::defaultWorld();
    for (auto& member : world.channel(kLounge)->voice) member = FakeWorld::VoiceMember{member.userId};
    // Everything the fake Discord writes is digested as it goes out; the taps are set once the
    // keys are known.
    std::function<void(const std::string&, const json&, Clock::time_point)> frameTap;
    std::mutex tapMutex;
    // The minimal listener's socket: its frames are counted, not digested.
    std::atomic<int> listenerSession{-1};
    std::atomic<bool> countingListener{false};
    std::atomic<std::size_t> listenerFrames{0};
    FakeDiscord::Options discordOptions;
    discordOptions.recordSent = false;
    discordOptions.onSent = [&](int socket, const std::string& text, const json& frame, Clock::time_point at) {
        if (socket == listenerSession) {
            if (countingListener) ++listenerFrames;
            return;
        }
        std::lock_guard<std::mutex> guard(tapMutex);
        if (frameTap) frameTap(text, frame, at);
    };
    PluginSession session(std::move(world), discordOptions);
    if (!session.start()) {
        std::fprintf(stderr, "the plug-in did not become operational\n");
        return 1;
    }
    const pid_t pid = session.host->plugin().pid();

    // Fill the channel to 25 (the talkers stay in it), then choose the members the keys show.
    if (const std::string refused = session.scripted.startTalking(25); !refused.empty()) {
        std::fprintf(stderr, "no talkers: %s\n", refused.c_str());
        return 1;
    }
    session.scripted.stopTalking();
    const FakeWorld filled = session.scripted.world();
    std::vector<const FakeWorld::User*> members;
    std::map<std::string, std::string> pictures;
    for (const auto& member : filled.channel(kLounge)->voice) {
        const FakeWorld::User* user = filled.user(member.userId);
        if (!user || !user->avatar || user->id == filled.self.id) continue;
        members.push_back(user);
        pictures[user->id] = Images::queryRoundedBase64Image(session.web.cdnBase() + "/avatars/" + user->id + "/" +
                                                             *user->avatar + ".webp?size=128");
    }
    if (members.size() < 8) {
        std::fprintf(stderr, "only %zu members with pictures in the channel\n", members.size());
        return 1;
    }
    // The channel key's faces are read by finding each member's picture in them; the fake's
    // pictures repeat (a few colours), and a picture two members share cannot tell which of them a
    // ring belongs to, so those members are left out of the channel key's figures.
    std::map<std::string, int> pictureUses;
    for (const auto& entry : pictures) ++pictureUses[entry.second];
    const std::size_t withPictures = pictures.size();
    for (auto it = pictures.begin(); it != pictures.end();)
        it = pictureUses[it->second] > 1 ? pictures.erase(it) : std::next(it);
    const std::size_t told = pictures.size();
    auto userText = [](const FakeWorld::User& u) {
        return json({{"avatar", *u.avatar}, {"discriminator", "0"}, {"id", u.id}}).dump();
    };
    const auto& bob = *filled.user(kBob);
    std::vector<Key> keys = {
        {Kind::VoiceChannel, "com.tavrin.discord.channel.voice", "voice",
         {{"server", kLab}, {"channel", kLounge}, {"icon", "dynamic"}}, ""},
        {Kind::Mute, "com.tavrin.discord.mute", "mute", json::object(), ""},
        {Kind::Deafen, "com.tavrin.discord.deafen", "deafen", json::object(), ""},
        {Kind::VolumeDial, "com.tavrin.discord.volumecontrol", "dial", {{"device", "output"}, {"volValue", 1}}, ""},
        {Kind::UserDial, "com.tavrin.discord.uservolumecontroldial", "userdial",
         {{"user_mode", "specific"}, {"user", userText(bob)}, {"usernick", "Bobby"}, {"volume", 1}}, kBob},
        {Kind::ServerStats, "com.tavrin.discord.serverstats", "stats-active",
         {{"server", kLab}, {"select-messages", "display"}, {"select-users", "active"}}, ""},
        {Kind::ServerStats, "com.tavrin.discord.serverstats", "stats-online",
         {{"server", kLab}, {"select-messages", "display"}, {"select-users", "online"}}, ""},
    };
    // Eight user volume keys in every mode and image kind, each showing another member.
    const json userModes[] = {
        {{"mode", "mute"}, {"muteType", "toggle"}},
        {{"mode", "mute"}, {"muteType", "mute"}},
        {{"mode", "set"}, {"volSetValue", 100}},
        {{"mode", "adjust"}, {"volAdjustValue", 5}, {"icon", "static"}},
        {{"mode", "adjust"}, {"volAdjustValue", -5}, {"icon", "static"}},
        {{"mode", "adjust"}, {"volAdjustValue", 5}, {"icon", "dynamic_h"}},
        {{"mode", "adjust"}, {"volAdjustValue", -5}, {"icon", "dynamic_h"}},
        {{"mode", "adjust"}, {"volAdjustValue", 5}, {"icon", "dynamic_v"}},
    };
    std::size_t nextMember = 0;
    for (const json& mode : userModes) {
        const FakeWorld::User* user = members[nextMember++ % members.size()];
        if (user->id == kBob) user = members[nextMember++ % members.size()];
        json settings = mode;
        settings["user"] = userText(*user);
        keys.push_back({Kind::UserKey, "com.tavrin.discord.uservolumecontrolbutton",
                        "user" + std::to_string(nextMember), settings, user->id});
    }

    Digest digest(keys, pictures);
    for (const Key& key : keys) session.appear(key.action, key.context, key.settings);
    if (!session.host->waitFor({{"event", "setImage"}, {"context", "voice"}, {"payload", {{"state", 1}}}}, 10s) ||
        !session.stateOf("mute", 0)) {
        std::fprintf(stderr, "the keys did not show\n");
        return 1;
    }
    std::this_thread::sleep_for(3s);  // every picture is in and every key drawn
    const storm::Memory startup = memoryOf(pid);

    // The minimal listener, with the plug-in's access token and subscriptions, for the CPU floor.
    // Subscribed after the plug-in, it is written each event after the plug-in's copy has gone out.
    std::optional<ChildProcess> listener;
    {
        json subscriptions = json::array();
        std::set<int> before;
        for (const auto& socket : session.discord.sessions()) {
            before.insert(socket.id);
            if (socket.open && socket.authenticated)
                for (const json& subscription : socket.subscriptions) subscriptions.push_back(subscription);
        }
        const auto tokens = session.oauth.issued().accessTokens;
        if (!tokens.empty() && !subscriptions.empty()) {
            listener.emplace(ChildProcess::Options{options.listener,
                                                   {"-port", std::to_string(session.discord.port()), "-client",
                                                    session.oauth.options().clientId, "-token", tokens.back(),
                                                    "-subscriptions", subscriptions.dump()},
                                                   {}, {}, {}});
            // Set up once its socket holds every subscription (a setup step, before anything is timed).
            for (auto deadline = Clock::now() + 10s; Clock::now() < deadline && listenerSession < 0;
                 std::this_thread::sleep_for(50ms))
                for (const auto& socket : session.discord.sessions())
                    if (!before.count(socket.id) && socket.open && socket.subscriptions.size() == subscriptions.size())
                        listenerSession = socket.id;
        }
        if (listenerSession < 0) {
            std::fprintf(stderr, "the minimal listener did not subscribe: %s\n",
                         listener ? listener->standardError().c_str() : "nothing to subscribe to");
            listener.reset();
        }
    }

    {
        std::lock_guard<std::mutex> guard(tapMutex);
        frameTap = [&](const std::string& text, const json& frame, Clock::time_point at) { digest.onFrame(text, frame, at); };
    }
    session.host->setTap([&](const FakeHost::Command& command) { return digest.onCommand(command); });

    // The storm.
    ScriptedDiscord::TalkPace pace;  // ten events a second each: 100 ms a turn on average
    pace.burstMin = 50ms;
    pace.burstMax = 150ms;
    pace.pauseMin = 50ms;
    pace.pauseMax = 150ms;
    digest.begin(true);
    const double cpuStart = cpuSeconds(pid);
    const long long switchesStart = contextSwitches(pid);
    const double listenerCpuStart = listener ? cpuSeconds(listener->pid()) : 0;
    countingListener = true;
    session.scripted.startTalking(25, pace, 7);
    std::atomic<bool> raging{true};
    std::thread flipper([&] {
        bool mute = true;
        auto next = Clock::now();
        while (raging) {
            next += 600ms;
            session.scripted.changeVoiceSettings({{"mute", mute}});
            mute = !mute;
            std::this_thread::sleep_until(next);
        }
    });
    std::thread writer([&] {
        auto next = Clock::now();
        for (int i = 0; raging; ++i) {
            next += 1s;
            session.scripted.message(kGeneral, kBob, "message " + std::to_string(i));
            std::this_thread::sleep_until(next);
        }
    });
    std::vector<double> anonKb;
    std::vector<storm::Memory> samples;
    const auto stormStart = Clock::now();
    for (int s = 1; s <= options.seconds; ++s) {
        std::this_thread::sleep_until(stormStart + std::chrono::seconds(s));
        samples.push_back(memoryOf(pid));
        anonKb.push_back(static_cast<double>(samples.back().anonKb));
        if (options.soak && s % 60 == 0)
            std::fprintf(stderr, "  %d min: private %.2f MB, shared %.2f MB\n", s / 60, mb(samples.back().anonKb),
                         mb(samples.back().sharedKb()));
    }
    digest.end();
    const double stormCpu = cpuSeconds(pid) - cpuStart;
    const long long stormSwitches = contextSwitches(pid) - switchesStart;
    const double listenerCpu = listener ? cpuSeconds(listener->pid()) - listenerCpuStart : 0;
    countingListener = false;
    const double stormSeconds = std::chrono::duration<double>(digest.endedAt - digest.startedAt).count();
    listener.reset();  // its socket is dropped; the fake forgets its subscriptions
    raging = false;
    flipper.join();
    writer.join();
    session.scripted.stopTalking();
    const storm::Memory afterStorm = memoryOf(pid);

    // The idle minute: operational, nothing happening.
    session.host->setTap([&](const FakeHost::Command& command) { return digest.onIdleCommand(command); });
    std::this_thread::sleep_for(3s);  // the last debounced pass and redraws of the storm are over
    digest.countLogLines(true);
    const double idleCpuStart = cpuSeconds(pid);
    const long long idleSwitchesStart = contextSwitches(pid);
    std::this_thread::sleep_for(std::chrono::seconds(options.idleSeconds));
    const double idleCpu = cpuSeconds(pid) - idleCpuStart;
    const long long idleSwitches = contextSwitches(pid) - idleSwitchesStart;
    digest.countLogLines(false);
    const storm::Memory idle = memoryOf(pid);

    const auto floorMemory = minimalProgramMemory(options.minimal);
    const double parseFloor = parseFloorSeconds(digest.texts);

    // ---- Summary ----
    std::lock_guard<std::mutex> guard(digest.mutex);
    const double perThousand = digest.frames ? 1000.0 / static_cast<double>(digest.frames) : 0;
    std::printf("\nStorm: %d s, 25 members at 10 events/s each, Discord's mute flipping every 0.6 s, a message a second;"
                " %zu frames from Discord (%.0f/s)\n",
                options.seconds, digest.frames, static_cast<double>(digest.frames) / stormSeconds);
    std::printf("\nEvent to the command that shows it (target: p99 within 10 ms of the 50 ms debounce, <= 60 ms);"
                " an event not shown was\nfollowed by its member's next event (or, on the channel key, its member was"
                " not among the three shown) before any command\nshowed it. The channel key's figures are of the %zu of"
                " %zu members whose picture no other member shares:\n",
                told, withPictures);
    std::map<Kind, std::vector<std::size_t>> byKind;
    for (std::size_t i = 0; i < digest.keys.size(); ++i) byKind[digest.keys[i].kind].push_back(i);
    for (const auto& [kind, indexes] : byKind) {
        std::vector<double> all;
        std::size_t unseen = 0;
        for (const std::size_t i : indexes) {
            all.insert(all.end(), digest.figures[i].latencyMs.begin(), digest.figures[i].latencyMs.end());
            unseen += digest.figures[i].unseen;
        }
        if (kind == Kind::Deafen || kind == Kind::VolumeDial)
            std::printf("  %-30s nothing it shows changes in the storm\n", kindName(kind));
        else
            printLatency(kindName(kind), all, unseen);
    }
    printPasses(digest);
    std::printf("\nImages per key per second and identical images sent twice in a row (target: no repeats):\n");
    for (const auto& [kind, indexes] : byKind) {
        std::size_t images = 0, duplicates = 0, busiest = 0;
        for (const std::size_t i : indexes) {
            images += digest.figures[i].images;
            duplicates += digest.figures[i].duplicates;
            busiest = std::max(busiest, digest.figures[i].images);
        }
        std::printf("  %-30s %zu key(s): %6.1f images/s per key (busiest %6.1f), %zu repeated\n", kindName(kind),
                    indexes.size(), static_cast<double>(images) / static_cast<double>(indexes.size()) / stormSeconds,
                    static_cast<double>(busiest) / stormSeconds, duplicates);
    }
    const double cpuPerThousandMs = stormCpu * perThousand * 1000.0;
    const double floorPerThousandMs = parseFloor * perThousand * 1000.0;
    std::printf("\nCPU: plug-in %.2f s in %.0f s (%.1f %% of one core), %.1f ms per 1000 frames; JSON parse floor of the same"
                " frames %.2f ms per 1000: %.1f x (target: <= 3 x); %lld context switches (%.0f/s)\n",
                stormCpu, stormSeconds, 100.0 * stormCpu / stormSeconds, cpuPerThousandMs, floorPerThousandMs,
                floorPerThousandMs > 0 ? cpuPerThousandMs / floorPerThousandMs : 0.0, stormSwitches,
                static_cast<double>(stormSwitches) / stormSeconds);
    if (listenerSession >= 0 && listenerFrames > 0) {
        const double listenerPerThousandMs = listenerCpu * 1000.0 / static_cast<double>(listenerFrames) * 1000.0;
        std::printf("  minimal listener (same WebSocket and JSON libraries, the plug-in's subscriptions, parses each"
                    " frame, nothing else):\n  %.2f s for %zu frames, %.1f ms per 1000 frames: the plug-in is %.1f x of it\n",
                    listenerCpu, listenerFrames.load(), listenerPerThousandMs,
                    listenerPerThousandMs > 0 ? cpuPerThousandMs / listenerPerThousandMs : 0.0);
    } else {
        std::printf("  minimal listener: not measured\n");
    }

    std::vector<double> steadyAnon, steadyShared, steadyTotal;
    for (std::size_t i = samples.size() / 2; i < samples.size(); ++i) {
        steadyAnon.push_back(static_cast<double>(samples[i].anonKb));
        steadyShared.push_back(static_cast<double>(samples[i].sharedKb()));
        steadyTotal.push_back(static_cast<double>(samples[i].rssKb));
    }
    double peakAnon = 0;
    for (const auto& m : samples) peakAnon = std::max(peakAnon, static_cast<double>(m.anonKb));
    std::printf("\nResident memory (MB; private = anonymous, shared = file-backed and shared memory):\n");
    std::printf("  start-up peak (before the storm)  %6.2f total (target: down to the steady figure)\n", mb(startup.peakKb));
    std::printf("  peak over the run                 %6.2f total, private %.2f at most in the samples\n",
                mb(afterStorm.peakKb), mb(peakAnon));
    std::printf("  steady (second half of the storm) %6.2f total = %.2f private (target: <= 4) + %.2f shared\n",
                mb(storm::median(steadyTotal)), mb(storm::median(steadyAnon)), mb(storm::median(steadyShared)));
    std::printf("  idle after the storm              %6.2f total = %.2f private + %.2f shared\n", mb(idle.rssKb),
                mb(idle.anonKb), mb(idle.sharedKb()));
    if (floorMemory)
        std::printf("  minimal program (same libraries)  %6.2f total = %.2f private + %.2f shared: the plug-in (steady) is"
                    " %+.2f above it (target: <= 3)\n",
                    mb(floorMemory->rssKb), mb(floorMemory->anonKb), mb(floorMemory->sharedKb()),
                    mb(storm::median(steadyTotal) - static_cast<double>(floorMemory->rssKb)));
    else
        std::printf("  minimal program %s did not connect\n", options.minimal.c_str());

    std::printf("\nIdle, operational, %d s: CPU %.3f s (%.3f %%, target < 0.1 %%), %lld context switches (%.1f/s), %zu log"
                " lines, %zu key commands\n",
                options.idleSeconds, idleCpu, options.idleSeconds ? 100.0 * idleCpu / options.idleSeconds : 0.0,
                idleSwitches, options.idleSeconds ? static_cast<double>(idleSwitches) / options.idleSeconds : 0.0,
                digest.idleLogs, digest.idleImages);

    int status = 0;
    if (options.soak) {
        // 16 pages: the allocator's arenas (one per thread of the plug-in) round their use up to
        // whole pages and keep freed chunks for reuse, so a flat program moves by a few pages
        // between samples; a leak of one byte per frame (250 a second) passes this in five minutes.
        const double toleranceKb = 64;
        const storm::Growth g = storm::privateGrowth(anonKb);
        if (!g.enoughSamples) {
            std::printf("\nSoak: fewer than 120 samples, no verdict\n");
            status = 1;
        } else {
            std::printf("\nSoak, private memory sampled every second for %zu s: first minute %.0f kB, last minute %.0f kB,"
                        " growth %+.0f kB (tolerance %.0f kB), trend %+.1f kB/min: %s\n",
                        anonKb.size(), g.firstMinuteKb, g.lastMinuteKb, g.growthKb, toleranceKb, g.slopeKbPerMinute,
                        g.grew(toleranceKb) ? "GROWS" : "flat");
            status = g.grew(toleranceKb) ? 1 : 0;
        }
    }
    std::fflush(stdout);
    return status;
}
