/*
 * Checks how running Discord clients are counted, how that answer is cached, and how the desktop
 * launcher is started. Fake processes stand for the clients, and a script named gtk-launch in a
 * temporary directory stands for the launcher. That script leaves its findings in a file, which is
 * polled because the launch does not wait for it. The launcher cases change the environment of the
 * whole process and have to restore it before a failed assertion can leave the function.
 */
#include "support/DiscordProcess.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The launcher runs detached and moves its mark into place when done: open it within a deadline
// (left closed past it).
void openLaunchersMark(std::ifstream& in, const std::string& marker) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        // A failed open sets the stream's fail bit and a later successful one clears it, so the
        // same stream can be tried again. The launcher renames its finished file into place, so
        // what opens here is complete.
        in.open(marker);
        if (in) return;
        std::this_thread::sleep_for(10ms);
    }
}

const std::vector<std::string> kAll = {"com.hnc.Discord", "com.hnc.DiscordCanary", "com.hnc.DiscordPTB"};

TEST(ProcessInformation, CountsEachReleaseChannel) {
    // The counts below are absolute, so the case can only run where no real client does.
    ASSERT_EQ(ProcessInformation::count(kAll), 0) << "a Discord client runs on this machine";
    const struct {
        const char* executable;
        const char* bundle;
    } channels[] = {{"Discord", "com.hnc.Discord"}, {"DiscordPTB", "com.hnc.DiscordPTB"},
                    {"DiscordCanary", "com.hnc.DiscordCanary"}};
    for (const auto& channel : channels) {
        SCOPED_TRACE(channel.executable);
        // Lives for one pass of the loop and is gone before the next, which is why the count over
        // all channels stays at 1.
        FakeDiscordProcess process(channel.executable);
        EXPECT_EQ(ProcessInformation::count({channel.bundle}), 1);
        EXPECT_EQ(ProcessInformation::count(kAll), 1);
        // Neither a longer identifier nor the bare executable name matches, though "Discord" does
        // run in the first pass.
        EXPECT_EQ(ProcessInformation::count({"com.hnc.Discord2", "Discord"}), 0) << "exact identifiers only";
    }
    FakeDiscordProcess a("Discord");
    FakeDiscordProcess b("Discord");
    FakeDiscordProcess c("DiscordCanary");
    // Two clients of one channel count separately: a and b on Discord and c on Canary make 3, and
    // stopping a leaves 2.
    EXPECT_EQ(ProcessInformation::count(kAll), 3);
    a.stop();
    EXPECT_EQ(ProcessInformation::count(kAll), 2);
}

// The order of calls and sleeps is the point. The first call stores "no", so a client started
// right after it is not seen until that answer has aged past a second; the stored "yes" then
// outlives the client in the same way.
TEST(DiscordRunning, AnswersFromACacheForOneSecond) {
    EXPECT_FALSE(discordRunning());
    // Held by pointer so that it can be ended in the middle of the case.
    auto ptb = std::make_unique<FakeDiscordProcess>("DiscordPTB");
    EXPECT_FALSE(discordRunning()) << "still the cached answer";
    std::this_thread::sleep_for(1100ms);  // the cache's lifetime is what is under test
    EXPECT_TRUE(discordRunning()) << "only the PTB client runs";
    ptb.reset();
    EXPECT_TRUE(discordRunning()) << "cached for up to a second";
    std::this_thread::sleep_for(1100ms);
    EXPECT_FALSE(discordRunning());
}

TEST(RaiseDiscordWindow, StartsTheDesktopLauncherWithoutAShell) {
    TemporaryDirectory bin;
    const std::string marker = bin.path() + "/launched";
    const std::string launcher = bin.path() + "/gtk-launch";
    // An open descriptor of ours (a socket, in the plug-in) must not reach the launcher.
    const int ours = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    // Numbers 0 to 2 are the standard streams, which the launcher may have open in its own right.
    // Only a number from 3 up can show that a descriptor was passed on.
    ASSERT_GE(ours, 3);
    // The script looks for the descriptor under its own /proc entry, writes its name, arguments
    // and finding to a .tmp file, and renames that, so a reader does not meet a half-written line.
    std::ofstream(launcher) << "#!/bin/sh\nleak=; [ -e /proc/$$/fd/" << ours << " ] && leak=' leaked'\n"
                            << "echo \"$0 $*$leak\" > \"" << marker << ".tmp\" && mv \"" << marker << ".tmp\" \""
                            << marker << "\"\n";
    chmod(launcher.c_str(), 0755);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The directory goes first so that this gtk-launch is found before an installed one. The old
    // path stays behind it because the script needs mv.
    setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);

    RaiseDiscordWindow();

    std::ifstream in;
    openLaunchersMark(in, marker);
    // Comes before the assertion, which returns from the function on failure and would leave the
    // changed PATH to later cases.
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(in) << "the launcher did not run";
    std::string line;
    std::getline(in, line);
    // The launcher was found through PATH and got one argument, "discord". An inherited descriptor
    // would have added " leaked" to the line.
    EXPECT_EQ(line, launcher + " discord");
    close(ours);
}

// The launcher (and a Discord it starts) gets our environment without the KEYLOOM_DISCORD_*
// variables: the client secret and where tokens go are ours alone.
TEST(RaiseDiscordWindow, TheLauncherGetsNoKeyloomDiscordVariables) {
    // Here the script writes out its whole environment, again by way of a .tmp file and a rename.
    TemporaryDirectory bin;
    const std::string marker = bin.path() + "/environment";
    const std::string launcher = bin.path() + "/gtk-launch";
    std::ofstream(launcher) << "#!/bin/sh\nenv > \"" << marker << ".tmp\" && mv \"" << marker << ".tmp\" \"" << marker
                            << "\"\n";
    chmod(launcher.c_str(), 0755);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
    // The first three names begin with KEYLOOM_DISCORD_ and must be held back.
    // KEYLOOM_LOG_DIAGNOSTICS shares only the shorter KEYLOOM_ and must get through, which shows
    // where the prefix ends.
    const std::vector<std::pair<const char*, const char*>> ours = {
        {"KEYLOOM_DISCORD_CLIENT_SECRET", "s3cret-value"},
        {"KEYLOOM_DISCORD_CLIENT_ID", "1234"},
        {"KEYLOOM_DISCORD_API_BASE", "http://127.0.0.1:1/api"},
        {"KEYLOOM_LOG_DIAGNOSTICS", "1"},
    };
    for (const auto& [name, value] : ours) setenv(name, value, 1);

    RaiseDiscordWindow();

    std::ifstream in;
    openLaunchersMark(in, marker);
    setenv("PATH", oldPath.c_str(), 1);
    // Removed before the assertion for the same reason as PATH: later cases run in this process
    // and would inherit them.
    for (const auto& variable : ours) unsetenv(variable.first);
    ASSERT_TRUE(in) << "the launcher did not run";
    std::vector<std::string> held;
    bool diagnostics = false;
    bool path = false;
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 looks only at the start of the line, so this is a prefix test.
        if (line.rfind("KEYLOOM_DISCORD_", 0) == 0) held.push_back(line);
        diagnostics = diagnostics || line == "KEYLOOM_LOG_DIAGNOSTICS=1";
        path = path || line.rfind("PATH=" + bin.path(), 0) == 0;
    }
    EXPECT_EQ(held, std::vector<std::string>{});
    EXPECT_TRUE(diagnostics) << "only KEYLOOM_DISCORD_* are held back";
    EXPECT_TRUE(path) << "the rest of the environment is passed on";
}

TEST(RaiseDiscordWindow, NeverFailsWithoutALauncher) {
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // With no gtk-launch to be found, the call has to return quietly.
    setenv("PATH", "/nonexistent", 1);
    EXPECT_NO_THROW(RaiseDiscordWindow());
    setenv("PATH", oldPath.c_str(), 1);
}

} // namespace
