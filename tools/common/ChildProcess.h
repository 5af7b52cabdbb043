#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A child process started without a shell, with its standard output and error captured in files.
class ChildProcess {
public:
    struct Options {
        std::string executable;
        std::vector<std::string> arguments;  // without the program name
        std::string workingDirectory;        // empty: inherit
        std::vector<std::pair<std::string, std::string>> environment;  // added to or replacing ours
        std::string argv0;                   // empty: the executable path
    };

    // Throws std::runtime_error when the process cannot be started.
    explicit ChildProcess(const Options& options);
    ~ChildProcess();  // kills and reaps a child that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return childPid; }
    // Exit status (128 + signal number for a signalled end), or empty at the deadline.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    bool running();
    void signal(int signalNumber);
    std::string standardOutput() const;
    std::string standardError() const;
    // What the process is doing, for a test's failure report: its exit status, or each thread's
    // name, scheduler state and the kernel function it waits in.
    std::string describe();

private:
    bool reap(bool block);

    pid_t childPid = -1;
    int pidFd = -1;
    std::optional<int> exitStatus;
    std::string outPath;
    std::string errPath;
};

// A process whose executable name is one of Discord's ("Discord", "DiscordPTB",
// "DiscordCanary"): a link of that name to a small stand-in program, so the process table shows a
// Discord client. The stand-in dies with the process that started it.
class FakeDiscordProcess {
public:
    explicit FakeDiscordProcess(const std::string& name = "Discord");
    ~FakeDiscordProcess();
    void stop();

private:
    std::string directory;
    std::string link;
    std::optional<ChildProcess> process;
};

// A fresh private directory under the system's temporary folder, removed with its contents.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& path() const { return dir; }

private:
    std::string dir;
};
