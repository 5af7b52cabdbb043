#pragma once

#include "support/Scheduler.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

// A scheduler whose clock moves only when the test says so: timers fire, in due order, on the
// thread that calls advance(). Timers due at the same instant fire in insertion order, and a
// repeating timer is queued again from the moment its run came due, as on the real scheduler.
class ManualScheduler : public Scheduler {
public:
    // The clock starts far from zero, so that "one hour ago" is a real instant.
    explicit ManualScheduler(Timer::Clock::time_point start = Timer::Clock::time_point(std::chrono::hours(24)))
        : current(start) {}

    std::shared_ptr<Timer> setTimeout(int milliseconds, Timer::Callback callback) override {
        return add(std::make_shared<Timer>(milliseconds, false, std::move(callback)));
    }
    std::shared_ptr<Timer> setInterval(int milliseconds, Timer::Callback callback) override {
        return add(std::make_shared<Timer>(milliseconds, true, std::move(callback)));
    }
    Timer::Clock::time_point now() override {
        std::lock_guard<std::mutex> guard(mutex);
        return current;
    }

    // Moves the clock forward, running every timer that comes due on the way. Timers that came due
    // while a callback took its time (elapse()) run as soon as it returns, as on the real scheduler.
    void advance(std::chrono::milliseconds by) {
        const Timer::Clock::time_point target = now() + by;
        for (;;) {
            std::shared_ptr<Timer> timer;
            {
                std::lock_guard<std::mutex> guard(mutex);
                if (queue.empty() || queue.begin()->first > std::max(target, current)) break;
                current = std::max(current, queue.begin()->first);
                timer = queue.begin()->second;
                queue.erase(queue.begin());
                if (!timer->claimRun()) continue;
                if (timer->repeating())
                    queue.emplace(current + std::chrono::milliseconds(timer->interval()), timer);
            }
            timer->run();
        }
        std::lock_guard<std::mutex> guard(mutex);
        current = std::max(current, target);
    }

    // Time spent inside a callback: the clock moves on without running anything.
    void elapse(std::chrono::milliseconds by) {
        std::lock_guard<std::mutex> guard(mutex);
        current += by;
    }

    // Timers queued and still valid.
    std::size_t pending() {
        std::lock_guard<std::mutex> guard(mutex);
        std::size_t count = 0;
        for (auto& entry : queue) count += entry.second->Valid() ? 1 : 0;
        return count;
    }

private:
    std::shared_ptr<Timer> add(std::shared_ptr<Timer> timer) {
        std::lock_guard<std::mutex> guard(mutex);
        queue.emplace(current + std::chrono::milliseconds(timer->interval()), timer);
        return timer;
    }

    std::mutex mutex;
    Timer::Clock::time_point current;
    std::multimap<Timer::Clock::time_point, std::shared_ptr<Timer>> queue;
};
