#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// What the worker measures its waits with. The steady clock waits on the worker's condition
// variable; a test's clock moves only when the test says so and wakes a waiting worker then.
// Every wait of the worker goes through here, timed or not.
class WorkerClock {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~WorkerClock() = default;

    virtual Clock::time_point now() = 0;
    // Called with `lock` held, returns with it held: blocks until `ready` holds (it is evaluated
    // under the lock) or the clock reaches `deadline`. The lock is released while blocked.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                           Clock::time_point deadline, const std::function<bool()>& ready) = 0;

    // The process's steady clock.
    static WorkerClock& steady();
    // A deadline that never comes.
    static constexpr Clock::time_point never() { return Clock::time_point::max(); }
};
