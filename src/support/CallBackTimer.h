/*
 * Declares a timer that the owner starts and stops and that stops itself on destruction.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A self-contained repeating timer with a thread of its own.
class CallBackTimer {
public:
    CallBackTimer() = default;
    ~CallBackTimer();
    CallBackTimer(const CallBackTimer&) = delete;
    CallBackTimer& operator=(const CallBackTimer&) = delete;

    // `interval` is in milliseconds; zero or less means no wait. Does nothing while a run is
    // active.
    void start(int interval, std::function<void()> callback, bool repeat = true);
    void stop();
    bool running() const;

private:
    std::atomic<bool> runningFlag{false};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable condition;
};
