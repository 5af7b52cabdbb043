// keyloom-simulator: the plug-in with a key pad in the browser and, unless told to use the real
// one, a simulated Discord. Prints the page's address; SIGINT or SIGTERM ends everything it
// started.
#include "DiscordSimulator.h"
#include "HostSimulator.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Returns the exit status for a bad command line, so that main can print the help and leave in one
// statement.
int usage() {
    std::cerr << "usage: keyloom-simulator [options]\n"
                 "  --plugin DIR        the built plug-in folder (default: the build's)\n"
                 "  --manifest FILE     read this manifest instead of the folder's manifest.json\n"
                 "  --executable FILE   launch this instead of the manifest's CodePath\n"
                 "  --state DIR         where the layout and the settings are kept\n"
                 "                      (default: simulator-state beside the plug-in folder)\n"
                 "  --port N            the page's port on 127.0.0.1 (default 7373, 0: any free port)\n"
                 "  --language CODE     the host's language (default en)\n"
                 "  --keys CxR          keys per row and rows (default 5x3); --dials N (default 4)\n"
                 "  --real-discord      use the Discord client on this desktop and Discord's web API\n"
                 "  --world FILE        the simulated Discord's world (default: the simulator's)\n"
                 "  --calm              a world where nothing happens unless asked from the panel\n"
                 "  --talkers N         people who talk in the voice channel (default 3)\n"
                 "  --exit-with-parent  stop as on Ctrl-C when the program that started it ends\n";
    return 2;
}

// "5x3" gives 5 columns and 3 rows. atoi turns a missing number into 0, so "x3" and "5x" fail the
// range check. The outputs are already overwritten by then, which is fine for a caller that exits
// on false.
bool parseKeys(const std::string& text, int& columns, int& rows) {
    const auto x = text.find('x');
    if (x == std::string::npos) return false;
    columns = std::atoi(text.substr(0, x).c_str());
    rows = std::atoi(text.substr(x + 1).c_str());
    return columns >= 1 && columns <= 16 && rows >= 1 && rows <= 16;
}

} // namespace

int main(int argc, char* argv[]) {
    HostSimulator::Options host;
    host.pluginFolder = KEYLOOM_SIM_PLUGIN_DIR;
    host.webFolder = KEYLOOM_SIM_WEB_DIR;
    host.firstStartPlan = KEYLOOM_SIM_FIRST_START;
    DiscordSimulator::Options discord;
    discord.worldFile = KEYLOOM_SIM_WORLD;
    bool real = false;
    // Acted on only after the signals are blocked, so the SIGTERM sent at the parent's end waits
    // for sigwait and takes the normal way out. The getppid() test there catches a parent that had
    // already ended and left this process to pid 1.
    bool exitWithParent = false;
    std::string stateFolder;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // An option that needs a value but comes last matches no branch below and ends in usage().
        const bool hasValue = i + 1 < argc;
        if (option == "--plugin" && hasValue) host.pluginFolder = argv[++i];
        else if (option == "--manifest" && hasValue) host.manifestFile = argv[++i];
        else if (option == "--executable" && hasValue) host.executable = argv[++i];
        else if (option == "--state" && hasValue) stateFolder = argv[++i];
        else if (option == "--port" && hasValue) {
            host.port = std::atoi(argv[++i]);
            // A port named on the command line turns the fallback off, even when it is the default
            // number.
            host.portFallback = false;
            if (host.port < 0 || host.port > 65535) return usage();
        } else if (option == "--language" && hasValue) host.language = argv[++i];
        else if (option == "--keys" && hasValue) {
            if (!parseKeys(argv[++i], host.columns, host.rows)) return usage();
        } else if (option == "--dials" && hasValue) {
            host.dials = std::atoi(argv[++i]);
            if (host.dials < 0 || host.dials > 16) return usage();
        } else if (option == "--real-discord") real = true;
        else if (option == "--world" && hasValue) discord.worldFile = argv[++i];
        else if (option == "--calm") discord.lively = false;
        else if (option == "--talkers" && hasValue) discord.talkers = std::atoi(argv[++i]);
        else if (option == "--exit-with-parent") exitWithParent = true;
        else return usage();
    }
    // A language code names a file of the plug-in folder.
    if (host.language.empty() || host.language.size() > 16 ||
        host.language.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_") != std::string::npos)
        return usage();
    host.pluginFolder = fs::absolute(host.pluginFolder).lexically_normal().string();
    // Normalizing keeps a trailing slash, and the parent_path of "/a/plugin/" is "/a/plugin"
    // itself. Without this line the default state folder would land inside the plug-in folder
    // instead of beside it.
    if (!host.pluginFolder.empty() && host.pluginFolder.back() == '/') host.pluginFolder.pop_back();
    // Real and simulated runs get different default folders, so the saved state of one is not
    // loaded by the other.
    if (stateFolder.empty())
        stateFolder = (fs::path(host.pluginFolder).parent_path() / (real ? "simulator-state-real" : "simulator-state")).string();
    host.stateFolder = stateFolder;

    if (real && !KEYLOOM_SIM_BUILT_WITH_CLIENT_ID && !std::getenv("KEYLOOM_DISCORD_CLIENT_ID")) {
        std::cerr << "The real Discord needs the plug-in's Discord application: configure the build with\n"
                     "-DKEYLOOM_DISCORD_CLIENT_ID=... -DKEYLOOM_DISCORD_CLIENT_SECRET=..., or set the environment\n"
                     "variables of the same names (see the README's section on Discord application credentials).\n";
        return 1;
    }

    // Blocked before any thread starts, so that only sigwait below receives them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A closed terminal sends SIGHUP, which then leads to the same orderly stop as Ctrl-C.
    sigaddset(&signals, SIGHUP);
    // This one is the program's own: the loop thread sends it when it finishes. Unblocked, its
    // default action would end the process without any cleanup.
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A test that dies must not leave a simulator holding Discord's ports.
    if (exitWithParent && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() == 1)) return 1;

    host.print = [](const std::string& line) {
        // Flushed line by line, because stdout is fully buffered when it goes to a pipe and a
        // program reading it would see the lines late.
        std::printf("[simulator] %s\n", line.c_str());
        std::fflush(stdout);
    };
    // Declared in the order they must end in reverse: the host first, then Discord, then the folder.
    std::optional<StateFolder> folder;
    std::unique_ptr<DiscordSimulator> simulated;
    std::unique_ptr<HostSimulator> simulator;
    try {
        folder.emplace(stateFolder);
        if (!real) {
            // A plain pointer into the optional above, so the folder must neither be reset nor
            // emplaced again while the simulated Discord exists.
            discord.state = &*folder;
            simulated = std::make_unique<DiscordSimulator>(discord);
            // The host's options need the simulated Discord's address and environment, so it has
            // to be built before the host is.
            host.discord = simulated.get();
            host.pluginEnvironment = simulated->pluginEnvironment();
        }
        simulator = std::make_unique<HostSimulator>(host);
    } catch (const std::exception& e) {
        std::cerr << "keyloom-simulator: " << e.what() << "\n";
        // Whatever was already built is destroyed on return, in reverse order of declaration.
        return 1;
    }

    std::printf("Keyloom simulator: open %s in your browser (Ctrl-C stops everything)\n", simulator->address().c_str());
    std::printf("  plug-in folder %s\n  state folder   %s\n  Discord        %s\n", host.pluginFolder.c_str(),
                stateFolder.c_str(), real ? "the real client on this desktop" : "simulated");
    std::fflush(stdout);

    // run() occupies a thread of its own, which leaves the main thread free to wait for a signal.
    std::thread loop([&simulator] {
        simulator->run();
        // Wakes the main thread when the loop ends without being asked to.
        kill(getpid(), SIGUSR1);
    });
    int received = 0;
    // Any signal of the set ends the wait, and which one it was makes no difference. One that
    // arrived earlier is still pending because it was blocked, so a loop that ended at once is
    // noticed too.
    sigwait(&signals, &received);
    // Also reached when run() has already returned by itself, so stop() must cope with a loop that
    // is no longer running.
    simulator->stop();
    // The thread uses the simulator by reference, so it must have finished before the reset below
    // destroys it.
    loop.join();
    // Reset by hand, not left to the end of main, so that the last line is printed only after both
    // are gone.
    simulator.reset();
    simulated.reset();
    std::printf("Keyloom simulator: stopped\n");
    return 0;
}
