/*
 * Builds one line from each message and hands it to the current sink, which is standard output
 * until another is registered.
 */
#include "support/Log.h"

#include <cstdio>
#include <utility>

Log Logger;
Log LoggerPublic;

namespace {
const char* levelText(int level) {
    switch (level) {
    case Log::Debug: return "Debug";
    case Log::Warn: return "Warn";
    case Log::Error: return "Error";
    case Log::Info: return "Info";
    default: return "";
    }
}
} // namespace

Log::Log() : sink(&Log::defaultLogFunction) {}

void Log::log(Level level, const std::string& message) {
    if (!enabled()) return;
    std::string line;
    // The fixed parts need at most 18 bytes (prefix 9, level 5, dash 3, newline 1), so the appends
    // below never reallocate.
    line.reserve(message.size() + 20);
    line.append("Discord: ").append(levelText(level)).append(" - ").append(message).push_back('\n');
    sink(std::move(line));
}

void Log::registerLoggingFunction(Sink newSink) {
    sink = std::move(newSink);
    on.store(true, std::memory_order_relaxed);
}

void Log::discard() { on.store(false, std::memory_order_relaxed); }

void Log::defaultLogFunction(std::string line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}
