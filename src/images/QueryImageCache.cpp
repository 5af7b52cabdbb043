/*
 * Holds strings under one mutex, with sliding or fixed expiry. get() does the housekeeping: once
 * nextSweep has passed it walks the whole map, otherwise it does a plain lookup.
 */
#include "images/QueryImageCache.h"

namespace Images {

constexpr std::chrono::minutes QueryImageCache::cacheDuration;

// The caller must hold the lock. With other entries last used at minutes 10 and 50, a sweep at
// minute 75 drops the first and sets the next sweep for minute 110.
std::map<std::string, QueryImageCache::Entry>::iterator QueryImageCache::sweepAndFind(const std::string& key,
                                                                                     Clock::time_point at) {
    auto hit = entries.end();
    bool anyLeft = false;
    Clock::time_point oldest{};
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->first == key) {
            // Spared even when expired: get() either renews it or applies the fixed expiry itself.
            hit = it++;
            continue;
        }
        if (it->second.lastAccess + cacheDuration < at) {
            it = entries.erase(it);
            continue;
        }
        if (!anyLeft || it->second.lastAccess < oldest) oldest = it->second.lastAccess;
        anyLeft = true;
        ++it;
    }
    nextSweep = (anyLeft ? oldest : at) + cacheDuration;
    return hit;
}

std::string QueryImageCache::get(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock);
    const Clock::time_point at = now();
    auto it = nextSweep < at ? sweepAndFind(key, at) : entries.find(key);
    if (it == entries.end()) return {};
    if (!it->second.renewOnHit) {
        if (it->second.lastAccess + cacheDuration >= at) return it->second.value;
        entries.erase(it);
        return {};
    }
    it->second.lastAccess = at;
    return it->second.value;
}

void QueryImageCache::set(const std::string& key, const std::string& value, bool renewOnHit) {
    std::lock_guard<std::mutex> guard(lock);
    const Clock::time_point at = now();
    // Replaces the flag and restarts the hour too, so a fetched picture takes over from a
    // placeholder.
    entries[key] = Entry{value, at, renewOnHit};
    if (at + cacheDuration < nextSweep) nextSweep = at + cacheDuration;
}

std::size_t QueryImageCache::size() {
    std::lock_guard<std::mutex> guard(lock);
    return entries.size();
}

} // namespace Images
