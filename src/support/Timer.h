#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Delayed and periodic work, all of it run on one shared scheduler thread.
class Timer {
public:
    using Callback = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    Timer(int interval, bool repeat, Callback callback);

    // True if the timer was still valid; its callback never starts again afterwards.
    bool Cancel();
    bool Valid();
    // A new timer due in `milliseconds` replaces this one; empty when this one was no longer valid.
    std::shared_ptr<Timer> Reschedule(int milliseconds);

    int interval() const { return intervalMs; }
    bool repeating() const { return repeat; }

    // Decides, for a timer that came due, whether its callback runs: a valid timeout becomes
    // invalid and runs, a valid interval stays valid and runs, an invalid timer is skipped.
    // The scheduler thread uses it, and so can a scheduler driven by a test clock.
    bool claimRun();
    void run() const { callback(); }

    // Starts the scheduler thread once; later calls do nothing.
    static bool Execute();

    // Queues a timer at now + its interval; wakes the scheduler when the timer is the first due.
    static void Schedule(const std::shared_ptr<Timer>& timer, Clock::time_point now);
    // How many times scheduling has woken the scheduler thread so far.
    static std::uint64_t wakeUps();

private:
    using Slots = std::multimap<Clock::time_point, std::shared_ptr<Timer>>;
    struct Queue {
        Slots timers;
        std::mutex timer_lock;
        std::condition_variable timer_condition;
        std::atomic<bool> timer_running{false};
        std::uint64_t wakeups = 0;  // under timer_lock
    };
    // Never destroyed: the detached scheduler thread may outlive static destruction.
    static Queue& queue();
    static void schedulerLoop();
    // Takes a cancelled timer out of the queue at once, when its owner still holds it (so that
    // nothing it captured is released on the caller's thread): a timeout re-armed often, such as
    // one due twenty minutes after the latest message, would otherwise leave every cancelled
    // predecessor queued until its own due time.
    void unqueue();

    std::mutex lock;
    const int intervalMs;
    const bool repeat;
    const Callback callback;
    bool valid = true;
    // Where the timer waits in the queue; both under the queue's lock.
    Slots::iterator slot;
    bool queued = false;
};

std::shared_ptr<Timer> SetTimeout(int milliseconds, Timer::Callback callback);
std::shared_ptr<Timer> SetInterval(int milliseconds, Timer::Callback callback);
