// Process detection and the Discord launcher on Linux: the process table stands in for the
// running-application list, and the desktop's launcher for the application launcher.
#include "support/DiscordProcess.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Each release channel's bundle identifier and the name its executable runs under.
struct Channel {
    const char* bundleIdentifier;
    const char* executable;
};
constexpr Channel kChannels[] = {
    {"com.hnc.Discord", "Discord"},
    {"com.hnc.DiscordPTB", "DiscordPTB"},
    {"com.hnc.DiscordCanary", "DiscordCanary"},
};

const char* executableFor(const std::string& bundleIdentifier) {
    for (const auto& channel : kChannels)
        if (bundleIdentifier == channel.bundleIdentifier) return channel.executable;
    return nullptr;
}

bool readComm(const char* pid, char* out, std::size_t size) {
    char path[300];
    std::snprintf(path, sizeof path, "/proc/%s/comm", pid);
    FILE* file = std::fopen(path, "re");
    if (!file) return false;
    const bool ok = std::fgets(out, static_cast<int>(size), file) != nullptr;
    std::fclose(file);
    if (!ok) return false;
    out[std::strcspn(out, "\n")] = '\0';
    return true;
}

// Our environment without the KEYLOOM_DISCORD_* variables: they hold the application's client
// secret and where the plug-in sends its tokens, which are nothing to Discord or its launcher.
std::vector<char*> childEnvironment() {
    static const char kPrefix[] = "KEYLOOM_DISCORD_";
    std::vector<char*> kept;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, kPrefix, sizeof kPrefix - 1) != 0) kept.push_back(*entry);
    kept.push_back(nullptr);
    return kept;
}

bool spawnDetached(const char* const argv[]) {
    pid_t pid = 0;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    // The launcher (and a Discord it starts) must not inherit our sockets: an inherited host or
    // RPC socket would outlive this process and keep the connection open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> environment = childEnvironment();
    const int rc =
        posix_spawnp(&pid, argv[0], &actions, &attr, const_cast<char* const*>(argv), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    // Reap the launcher when it ends so that no zombie is left behind.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

} // namespace

int ProcessInformation::count(const std::vector<std::string>& bundleIdentifiers) {
    std::vector<const char*> wanted;
    for (const auto& id : bundleIdentifiers) wanted.push_back(executableFor(id));

    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    int total = 0;
    char comm[64];
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        if (!readComm(entry->d_name, comm, sizeof comm)) continue;
        for (const char* name : wanted)
            if (name && std::strcmp(comm, name) == 0) ++total;
    }
    closedir(proc);
    return total;
}

void RaiseDiscordWindow() {
    // The desktop entry first; a Discord executable on the PATH hands itself to the running
    // instance, which then comes to the front.
    static const char* const kGtkLaunch[] = {"gtk-launch", "discord", nullptr};
    static const char* const kDirect[] = {"discord", nullptr};
    if (spawnDetached(kGtkLaunch)) return;
    spawnDetached(kDirect);
}
