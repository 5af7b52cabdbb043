#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace Images {

// Remote pictures by URL, each kept while it is used at least once an hour. Expired entries are
// swept inside get(), at most once per expiry period. Safe to use from any thread.
class QueryImageCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes cacheDuration{60};

    QueryImageCache() = default;
    // Tests drive expiry with their own clock.
    explicit QueryImageCache(std::function<Clock::time_point()> clock) : now(std::move(clock)) {}

    // The cached value (its use renews it), or "" when absent.
    std::string get(const std::string& key);
    // A value stored with renewOnHit false (a failed fetch's placeholder) expires an hour after it
    // was stored however often it is read, so a face redrawn all day still retries the download.
    void set(const std::string& key, const std::string& value, bool renewOnHit = true);
    std::size_t size();

private:
    struct Entry {
        std::string value;
        Clock::time_point lastAccess;
        bool renewOnHit = true;
    };

    std::map<std::string, Entry>::iterator sweepAndFind(const std::string& key, Clock::time_point at);

    std::function<Clock::time_point()> now = &Clock::now;
    std::mutex lock;
    std::map<std::string, Entry> entries;
    Clock::time_point nextSweep{};
};

} // namespace Images
