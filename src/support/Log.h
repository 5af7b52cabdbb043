#pragma once

#include <functional>
#include <string>

// One formatted line per call, handed to a replaceable sink.
class Log {
public:
    enum Level { Debug = 0, Warn = 1, Error = 2, Info = 3 };
    using Sink = std::function<void(std::string)>;

    Log();

    void log(Level level, const std::string& message);
    // Sinks are installed during start-up, before other threads log.
    void registerLoggingFunction(Sink sink);

    static void defaultLogFunction(std::string line);

private:
    Sink sink;
};

// Diagnostics; discarded in the shipped configuration.
extern Log Logger;
// Connection states meant for the host's log file.
extern Log LoggerPublic;
