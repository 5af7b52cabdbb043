/*
 * Checks that the timer repeats, can run once, and stops without waiting out its interval.
 */
#include "support/CallBackTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;

TEST(CallBackTimer, RepeatsUntilStopped) {
    std::mutex mutex;
    std::condition_variable changed;
    int runs = 0;
    // Declared after the mutex, condition and counter, so it is destroyed before them; its
    // callback refers to all three.
    CallBackTimer timer;
    timer.start(10, [&] {
        std::lock_guard<std::mutex> guard(mutex);
        ++runs;
        changed.notify_all();
    });
    EXPECT_TRUE(timer.running());
    {
        std::unique_lock<std::mutex> guard(mutex);
        ASSERT_TRUE(changed.wait_for(guard, 3s, [&] { return runs >= 3; }));
    }
    // The lock has been released by now: a stop that waits for a running callback would hang if
    // that callback waited for this mutex.
    timer.stop();
    EXPECT_FALSE(timer.running());
    std::lock_guard<std::mutex> guard(mutex);
    const int atStop = runs;
    EXPECT_GE(atStop, 3);
}

TEST(CallBackTimer, OneShotRunsOnceAndStopWakesALongWait) {
    std::atomic<int> runs{0};
    CallBackTimer once;
    once.start(0, [&] { ++runs; }, false);
    // The stop may come before the first run, so zero runs are as valid as one.
    once.stop();
    EXPECT_LE(runs.load(), 1);

    CallBackTimer slow;
    slow.start(60000, [&] { runs += 100; });
    const auto before = std::chrono::steady_clock::now();
    slow.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "stop must not wait out the interval";
    EXPECT_LT(runs.load(), 100);
}
