#pragma once

#include <atomic>
#include <functional>
#include <string>

// One formatted line per call, handed to a replaceable sink.
class Log {
public:
    // A fixed underlying type: a level read from outside the known ones is still a value of the type.
    enum Level : int { Debug = 0, Warn = 1, Error = 2, Info = 3 };
    using Sink = std::function<void(std::string)>;

    Log();

    void log(Level level, const std::string& message);
    // Sinks are installed during start-up, before other threads log. Installing one turns the
    // log on.
    void registerLoggingFunction(Sink sink);
    // Off: every line is dropped before it is formatted.
    void discard();
    // Whether lines go anywhere. A caller about to compose a costly line (a whole frame with its
    // credentials masked) asks first, so that a log nobody reads costs nothing.
    bool enabled() const { return on.load(std::memory_order_relaxed); }

    static void defaultLogFunction(std::string line);

private:
    Sink sink;
    std::atomic<bool> on{true};
};

// Diagnostics; discarded in the shipped configuration.
extern Log Logger;
// Connection states meant for the host's log file.
extern Log LoggerPublic;
