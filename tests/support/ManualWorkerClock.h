#pragma once

// A clock for the communication worker that moves only when the test says so. The worker's waits
// block until what they wait for is there or the clock passes their deadline; advance() moves the
// clock and wakes the waiting worker. waitForIdle() tells when the worker has nothing left to do
// but wait, so that a test can take the next step knowing everything before it has happened.

#include "rpc/WorkerClock.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class ManualWorkerClock : public WorkerClock {
public:
    Clock::time_point now() override {
        std::lock_guard<std::mutex> guard(mutex);
        return current;
    }

    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, Clock::time_point deadline,
                   const std::function<bool()>& ready) override {
        const auto due = [&] { return ready() || now() >= deadline; };
        if (due()) return;
        {
            std::lock_guard<std::mutex> guard(mutex);
            waiter = {lock.mutex(), &condition, deadline};
            ++waits;
            idleChanged.notify_all();
        }
        condition.wait(lock, due);
        std::lock_guard<std::mutex> guard(mutex);
        waiter = {};
        idleChanged.notify_all();
    }

    // Moves the clock forward and wakes the worker if it waits.
    void advance(std::chrono::milliseconds by) {
        Waiter woken;
        {
            std::lock_guard<std::mutex> guard(mutex);
            current += by;
            woken = waiter;
        }
        if (!woken.mutex) return;
        // Taken so that the wake-up cannot fall between the worker's check and its sleep.
        std::lock_guard<std::mutex> guard(*woken.mutex);
        woken.condition->notify_all();
    }

    // Waits until the worker blocks in a wait that began after `afterWaits` waits; the number of
    // waits so far, or 0 when the worker did not get there before the deadline.
    std::size_t waitForIdle(std::size_t afterWaits, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> guard(mutex);
        const bool idle =
            idleChanged.wait_for(guard, deadline, [&] { return waiter.mutex != nullptr && waits > afterWaits; });
        return idle ? waits : 0;
    }
    std::size_t waitCount() {
        std::lock_guard<std::mutex> guard(mutex);
        return waits;
    }
    // The deadline of the wait the worker is in; never() when the wait has none or it is not waiting.
    Clock::time_point deadline() {
        std::lock_guard<std::mutex> guard(mutex);
        return waiter.mutex ? waiter.deadline : never();
    }

private:
    struct Waiter {
        std::mutex* mutex = nullptr;
        std::condition_variable* condition = nullptr;
        Clock::time_point deadline{};
    };

    std::mutex mutex;
    std::condition_variable idleChanged;
    // Far from zero, so that deadlines in the past are real instants.
    Clock::time_point current = Clock::time_point(std::chrono::hours(24));
    Waiter waiter;
    std::size_t waits = 0;
};
