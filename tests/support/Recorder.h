#pragma once

// The one recorder of the tests: a thread-safe list of what a fake or a probe saw (calls made on
// actions, frames sent to the host, log lines, flags delivered), which a test reads or waits on
// with a deadline. A wait returns whether it saw what it waited for; the caller reports the rest.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

template <typename Entry = std::string>
class Recorder {
public:
    void add(Entry entry) {
        std::lock_guard<std::mutex> guard(mutex);
        entries.push_back(std::move(entry));
        changed.notify_all();
    }
    // Everything so far, and forgets it.
    std::vector<Entry> take() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<Entry> out;
        out.swap(entries);
        return out;
    }
    std::vector<Entry> list() const {
        std::lock_guard<std::mutex> guard(mutex);
        return entries;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> guard(mutex);
        return entries.size();
    }
    std::size_t count(const Entry& entry) const {
        std::lock_guard<std::mutex> guard(mutex);
        return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), entry));
    }
    // True once an entry at index `from` or later satisfies `match`.
    bool waitFor(const std::function<bool(const Entry&)>& match, std::chrono::milliseconds deadline,
                 std::size_t from = 0) const {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, deadline, [&] {
            for (std::size_t i = from; i < entries.size(); ++i)
                if (match(entries[i])) return true;
            return false;
        });
    }
    bool waitFor(const Entry& wanted, std::chrono::milliseconds deadline, std::size_t from = 0) const {
        return waitFor([&](const Entry& entry) { return entry == wanted; }, deadline, from);
    }
    // True once the entries as a whole satisfy `condition`.
    bool waitUntil(const std::function<bool(const std::vector<Entry>&)>& condition,
                   std::chrono::milliseconds deadline) const {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, deadline, [&] { return condition(entries); });
    }

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Entry> entries;
};
