// Runs the plug-in against the fake host and prints every command the host receives.
//
//   keyloom-fake-host --plugin <plug-in folder> [--script steps.json] [--quiet-after-script]
//
// A script is a JSON array of steps, run in order:
//   {"send": {...host event...}}             send an event to the plug-in
//   {"expect": {...pattern...}, "within": ms} wait for a command containing the pattern
//   {"pause": ms}                             let time pass
//   {"discord": "start"|"stop"}               start or end a process named Discord
//   {"say": "text"}                           print a line
// After the script the host closes the socket and waits for the plug-in to exit.
#include "FakeHost.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct Printer {
    FakeHost& host;
    FakeHost::Clock::time_point start = FakeHost::Clock::now();
    std::size_t shown = 0;

    long elapsed(FakeHost::Clock::time_point at) const {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(at - start).count());
    }
    void flush() {
        const auto all = host.commands();
        for (; shown < all.size(); ++shown) {
            std::string text = all[shown].text;
            if (text.size() > 240) text = text.substr(0, 240) + "... (" + std::to_string(text.size()) + " bytes)";
            std::printf("%7ldms  host <- %s\n", elapsed(all[shown].at), text.c_str());
        }
        std::fflush(stdout);
    }
    void sent(const json& event) {
        flush();
        std::printf("%7ldms  host -> %s\n", elapsed(FakeHost::Clock::now()), event.dump().c_str());
        std::fflush(stdout);
    }
    void say(const std::string& text) {
        flush();
        std::printf("%7ldms  -- %s\n", elapsed(FakeHost::Clock::now()), text.c_str());
        std::fflush(stdout);
    }
};

int usage() {
    std::fprintf(stderr, "usage: keyloom-fake-host --plugin <folder> [--executable <name>] [--script <steps.json>]\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    std::string folder, script, executable = "KeyloomDiscord";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--plugin") && i + 1 < argc) folder = argv[++i];
        else if (!std::strcmp(argv[i], "--script") && i + 1 < argc) script = argv[++i];
        else if (!std::strcmp(argv[i], "--executable") && i + 1 < argc) executable = argv[++i];
        else return usage();
    }
    if (folder.empty()) return usage();

    json steps = json::array();
    if (!script.empty()) {
        std::ifstream in(script);
        steps = json::parse(in, nullptr, false);
        if (!steps.is_array()) {
            std::fprintf(stderr, "%s: not a JSON array of steps\n", script.c_str());
            return 2;
        }
    }

    FakeHost host;
    Printer printer{host};
    FakeHost::Launch launch;
    launch.pluginDirectory = folder;
    launch.executable = folder + "/" + executable;
    printer.say("fake host listening on 127.0.0.1:" + std::to_string(host.port()) + ", launching " +
                launch.executable);
    host.launch(launch);
    if (!host.waitForConnection(10s)) {
        printer.say("the plug-in did not connect");
        return 1;
    }

    std::optional<FakeDiscordProcess> discord;
    int failures = 0;
    for (const auto& step : steps) {
        if (step.contains("send")) {
            printer.sent(step["send"]);
            host.send(step["send"]);
        } else if (step.contains("expect")) {
            const auto within = std::chrono::milliseconds(step.value("within", 2000));
            auto found = host.waitFor(step["expect"], within);
            if (!found) {
                ++failures;
                printer.say("expected, not received: " + step["expect"].dump());
            }
        } else if (step.contains("pause")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step["pause"].get<int>()));
        } else if (step.contains("discord")) {
            if (step["discord"] == "start") discord.emplace("Discord");
            else discord.reset();
            printer.say(std::string("Discord process ") + (discord ? "started" : "ended"));
        } else if (step.contains("say")) {
            printer.say(step["say"].get<std::string>());
        }
        printer.flush();
    }

    printer.say("closing the host socket");
    host.closeConnection();
    const auto status = host.plugin().waitForExit(10s);
    printer.flush();
    printer.say(status ? "plug-in exited with status " + std::to_string(*status) : "plug-in did not exit");
    const std::string errors = host.plugin().standardError();
    if (!errors.empty()) std::printf("plug-in standard error:\n%s", errors.c_str());
    return (status == 0 && failures == 0) ? 0 : 1;
}
