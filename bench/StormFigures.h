#pragma once

// The arithmetic of the storm tool, kept apart so that it can be checked on its own: percentiles,
// the memory split of /proc/<pid>/status, CPU time from /proc/<pid>/stat and the growth check of
// the soak.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace storm {

// Nearest-rank percentile (q in (0, 1]) of values sorted ascending; nothing for no values.
inline std::optional<double> percentile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return std::nullopt;
    const double rank = std::ceil(q * static_cast<double>(sorted.size()));
    const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Resident memory of a process in kB, from the text of /proc/<pid>/status. Private is the
// anonymous memory (heap, stacks, the library's own writable data); shared is what is backed by
// files (code and read-only data of the executable and its libraries) or shared memory.
struct Memory {
    long long rssKb = 0;
    long long anonKb = 0;   // RssAnon: private
    long long fileKb = 0;   // RssFile
    long long shmemKb = 0;  // RssShmem
    long long peakKb = 0;   // VmHWM: the highest total so far
    long long voluntarySwitches = 0;
    long long involuntarySwitches = 0;
    long long sharedKb() const { return fileKb + shmemKb; }
};

// Reads the fields above; fields the text lacks stay 0.
inline Memory parseStatus(const std::string& text) {
    Memory m;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        long long value = 0;
        std::istringstream(line.substr(colon + 1)) >> value;
        if (name == "VmRSS") m.rssKb = value;
        else if (name == "RssAnon") m.anonKb = value;
        else if (name == "RssFile") m.fileKb = value;
        else if (name == "RssShmem") m.shmemKb = value;
        else if (name == "VmHWM") m.peakKb = value;
        else if (name == "voluntary_ctxt_switches") m.voluntarySwitches = value;
        else if (name == "nonvoluntary_ctxt_switches") m.involuntarySwitches = value;
    }
    return m;
}

// User plus system time in clock ticks from the text of /proc/<pid>/stat (fields 14 and 15); the
// command name in parentheses may hold blanks and parentheses, so fields are counted after the
// last ')'. Nothing when the text is not of that form.
inline std::optional<unsigned long long> parseCpuTicks(const std::string& text) {
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) {
            std::string system;
            if (!(fields >> system)) return std::nullopt;
            try {
                return std::stoull(field) + std::stoull(system);
            } catch (...) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

// The soak's verdict on private memory sampled once a second from the storm's start. The level
// reached in the first minute is the highest sample of its second half (warm-up done: caches and
// pictures filled, the allocator's arenas grown to their working size); the level at the end is
// the lowest sample of the last minute, below which a leak pushes the floor. Growth is the
// difference; it fails when it exceeds the tolerance.
struct Growth {
    bool enoughSamples = false;
    double firstMinuteKb = 0;
    double lastMinuteKb = 0;
    double growthKb = 0;
    double slopeKbPerMinute = 0;  // least squares over the samples after the first minute
    bool grew(double toleranceKb) const { return enoughSamples && growthKb > toleranceKb; }
};

inline Growth privateGrowth(const std::vector<double>& anonKbPerSecond) {
    Growth g;
    const std::size_t n = anonKbPerSecond.size();
    if (n < 120) return g;  // needs a first minute and a last minute that do not overlap
    g.enoughSamples = true;
    g.firstMinuteKb = *std::max_element(anonKbPerSecond.begin() + 30, anonKbPerSecond.begin() + 60);
    g.lastMinuteKb = *std::min_element(anonKbPerSecond.end() - 60, anonKbPerSecond.end());
    g.growthKb = g.lastMinuteKb - g.firstMinuteKb;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double m = static_cast<double>(n - 60);
    for (std::size_t i = 60; i < n; ++i) {
        const double x = static_cast<double>(i) / 60.0;
        sx += x;
        sy += anonKbPerSecond[i];
        sxx += x * x;
        sxy += x * anonKbPerSecond[i];
    }
    const double denominator = m * sxx - sx * sx;
    g.slopeKbPerMinute = denominator != 0 ? (m * sxy - sx * sy) / denominator : 0;
    return g;
}

} // namespace storm
