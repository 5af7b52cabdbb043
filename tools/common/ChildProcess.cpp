/*
 * Starts child processes with posix_spawn, sends their output to temporary files and collects
 * their exit status exactly once. The constructor prepares files, arguments and environment;
 * afterwards reap is the one place that calls waitpid, and waitForExit, running, describe and the
 * destructor go through it. Once the status is stored, no signal is sent to that process id again.
 * FakeDiscordProcess builds on this with a named link, and TemporaryDirectory ties a directory to
 * an object's lifetime.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

// mkstemp replaces the six X characters in place, so the returned string is the real name. The
// empty file stays on disk, which lets the child open it later without O_CREAT.
std::string makeTempFile(const char* tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string("keyloom-") + tag + "-XXXXXX")).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    return pattern;
}

// A file that cannot be opened gives an empty string, not an error; describe relies on this for
// /proc entries that vanish while it reads.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Our environment with the extra variables winning: PATH=/bin here and an extra PATH of /x give
// the single entry PATH=/x. Entries that are not replaced keep their order, and the extras follow
// them.
std::vector<std::string> mergedEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> result;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An entry without '=' gives npos here, which equals no name's length, so such an entry is
        // kept.
        const auto eq = entry.find('=');
        bool replaced = false;
        for (const auto& [name, value] : extra)
            if (entry.compare(0, eq, name) == 0 && eq == name.size()) replaced = true;
        if (!replaced) result.push_back(entry);
    }
    for (const auto& [name, value] : extra) result.push_back(name + "=" + value);
    return result;
}

// The pointers borrow the strings' buffers, so the vector passed in must stay alive and unchanged
// until the spawn is done. The closing null pointer marks the end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

ChildProcess::ChildProcess(const Options& options) {
    outPath = makeTempFile("out");
    errPath = makeTempFile("err");

    // Made absolute here: a relative path would otherwise be looked up from the child's new
    // working directory.
    const std::string executable = std::filesystem::absolute(options.executable).string();
    std::vector<std::string> argvStrings;
    argvStrings.push_back(options.argv0.empty() ? executable : options.argv0);
    argvStrings.insert(argvStrings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> envStrings = mergedEnvironment(options.environment);
    auto argv = pointers(argvStrings);
    auto envp = pointers(envStrings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Reading standard input gives end of file at once, so a child cannot hang waiting for input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_TRUNC, 0);
    // Nothing else of ours crosses over: an inherited listening socket of a fake would keep
    // accepting connections in the child after the fake closed its own copy.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The directory changes in the child alone; this process keeps its own.
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    // posix_spawn does not search PATH, and it returns the error number instead of setting errno,
    // so rc itself goes to strerror.
    const int rc = posix_spawn(&childPid, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + options.executable + ": " + std::strerror(rc));
    // Gives -1 where the kernel has no pidfd support; waitForExit then polls in short sleeps.
    pidFd = static_cast<int>(syscall(SYS_pidfd_open, childPid, 0));
}

// The blocking reap after SIGKILL leaves no zombie behind, and the output files go last, so the
// captured text must be read before the object is destroyed.
ChildProcess::~ChildProcess() {
    if (!exitStatus) {
        ::kill(childPid, SIGKILL);
        reap(true);
    }
    if (pidFd >= 0) close(pidFd);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
}

// Stores the exit status the first time the child is found to have ended; later calls just report
// that. The early return matters because the kernel may give a collected process id to another
// process. An exit code of 3 is stored as 3, an end by SIGKILL (9) as 128 + 9 = 137.
bool ChildProcess::reap(bool block) {
    if (exitStatus) return true;
    int status = 0;
    const pid_t r = waitpid(childPid, &status, block ? 0 : WNOHANG);
    if (r != childPid) return false;
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (reap(false)) return exitStatus;
    if (pidFd >= 0) {
        // A pidfd becomes readable when its process ends, so poll sleeps until the end or the
        // timeout, and the blocking reap after it has nothing left to wait for. A timeout of zero
        // just looks.
        pollfd fd{pidFd, POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(timeout.count()));
        if (ready > 0) reap(true);
        return exitStatus;
    }
    // Without pidfd support: fall back to short waits until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(false) && std::chrono::steady_clock::now() < deadline) usleep(5000);
    return exitStatus;
}

bool ChildProcess::running() { return !reap(false); }

void ChildProcess::signal(int signalNumber) {
    // A child that ended but was not yet collected still owns its id, so the signal cannot reach a
    // stranger.
    if (!exitStatus) ::kill(childPid, signalNumber);
}

// May be called while the child runs; it then returns what has been written so far.
std::string ChildProcess::standardOutput() const { return readFile(outPath); }
std::string ChildProcess::standardError() const { return readFile(errPath); }

std::string ChildProcess::describe() {
    if (reap(false)) return "exited with status " + std::to_string(*exitStatus);
    std::ostringstream out;
    out << "running (pid " << childPid << ")";
    const std::filesystem::path tasks = "/proc/" + std::to_string(childPid) + "/task";
    // With the error code, a task directory that is already gone gives an empty loop instead of an
    // exception.
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        // The state is the first field after the parenthesised name, which may itself hold spaces.
        const std::string stat = readFile((task.path() / "stat").string());
        // The last ')' is taken because a thread name may contain one. In "12 (a b) S" it is at
        // index 7, and the state is two further on, at index 9.
        const auto close = stat.rfind(')');
        const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
        out << "\n  thread " << task.path().filename().string() << " " << name << ": " << state << ", waits in "
            << readFile((task.path() / "wchan").string());
    }
    return out.str();
}

// Linux names a process after the last part of the path it was started by, so the link's name
// becomes the process name. That name is cut at 15 characters: a longer one would never match the
// comparison below, and the constructor would throw after five seconds.
FakeDiscordProcess::FakeDiscordProcess(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / "keyloom-discord-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    directory = pattern;
    link = directory + "/" + name;
    // The stand-in ends with the test that started it, even when the test is killed.
    std::filesystem::create_symlink(KEYLOOM_DISCORD_STANDIN, link);
    process.emplace(ChildProcess::Options{link, {std::to_string(getpid())}, {}, {}, {}});
    // The spawning call returns once the child has left our memory, which the kernel allows a
    // moment before the new program's name shows in the process table: wait for the name.
    const std::string comm = "/proc/" + std::to_string(process->pid()) + "/comm";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(comm);
        std::string current;
        std::getline(in, current);
        if (current == name) return;
        usleep(1000);
    }
    throw std::runtime_error("the process named " + name + " did not show up");
}

FakeDiscordProcess::~FakeDiscordProcess() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
}

// Can be called again without effect. Waiting after the kill means the name has normally left the
// process table when this returns, and the reset also deletes the child's output files.
void FakeDiscordProcess::stop() {
    if (!process) return;
    process->signal(SIGKILL);
    process->waitForExit(std::chrono::seconds(5));
    process.reset();
}

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "keyloom-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    // Errors are swallowed, since an exception leaving a destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
