/*
 * Runs one child process, waits for its end through a pidfd on the asio loop, and reports the exit
 * status with the tail of its standard error. start fills child and exitWatch, and watch arms the
 * wait. Its callback clears both before calling onExit, so the handler finds running() false and
 * can start the next process.
 */
#include "PluginProcess.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

PluginProcess::PluginProcess(asio::io_service& io, std::function<void(int, const std::string&)> exited)
    : loop(io), onExit(std::move(exited)) {}

PluginProcess::~PluginProcess() {
    *alive = false;
    if (exitWatch) {
        asio::error_code ignored;
        exitWatch->cancel(ignored);
        exitWatch->close(ignored);
    }
    // ChildProcess kills and reaps a child that still runs.
    child.reset();
}

int PluginProcess::pid() const { return child ? child->pid() : 0; }

void PluginProcess::start(const ChildProcess::Options& options) {
    if (child) throw std::runtime_error("the plug-in already runs");
    child.emplace(options);
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, child->pid(), 0));
    if (fd < 0) {
        child.reset();
        throw std::runtime_error("cannot watch the plug-in's process (pidfd_open)");
    }
    exitWatch = std::make_unique<asio::posix::stream_descriptor>(loop, fd);
    watch();
}

void PluginProcess::watch() {
    auto token = alive;
    exitWatch->async_wait(asio::posix::stream_descriptor::wait_read, [this, token](const asio::error_code& ec) {
        if (!*token || ec == asio::error::operation_aborted || !child) return;
        const auto status = child->waitForExit(std::chrono::milliseconds(0));
        // async_wait fires once, so a wake-up without an exit status has to arm the wait again.
        if (!status) return watch();
        std::string errors = child->standardError();
        // Only the end is kept: of 4100 bytes, the first 100 give way to "...".
        if (errors.size() > 4000) errors = "..." + errors.substr(errors.size() - 4000);
        asio::error_code ignored;
        exitWatch->close(ignored);
        exitWatch.reset();
        child.reset();
        if (onExit) onExit(*status, errors);
    });
}

void PluginProcess::kill() {
    if (child) child->signal(SIGKILL);
}
