#pragma once

#include "ChildProcess.h"

#include <asio/io_service.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The plug-in's process as the host runs it: started without a shell in its folder, watched on
// the host's loop (its pidfd becomes readable when it ends, so nothing polls), and ended on
// request: first by the host closing its socket, at the deadline with SIGKILL.
class PluginProcess {
public:
    // `exited` runs on the loop with the exit status (128 + signal for a signalled end) and the
    // end of what the process wrote to its standard error.
    PluginProcess(asio::io_service& io, std::function<void(int status, const std::string& errors)> exited);
    ~PluginProcess();

    // Throws std::runtime_error when the executable cannot be started.
    void start(const ChildProcess::Options& options);
    bool running() const { return child.has_value(); }
    int pid() const;
    // Kills the process at once; `exited` is still called.
    void kill();

private:
    void watch();

    asio::io_service& loop;
    std::function<void(int, const std::string&)> onExit;
    std::optional<ChildProcess> child;
    std::unique_ptr<asio::posix::stream_descriptor> exitWatch;
    // Tells a watch callback that arrives after this object died to leave it alone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
