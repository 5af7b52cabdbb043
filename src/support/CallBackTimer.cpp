/*
 * Runs a callback on a separate thread after each interval, until stop() or, without repeat, once.
 */
#include "support/CallBackTimer.h"

#include <chrono>
#include <utility>

CallBackTimer::~CallBackTimer() {
    if (thread.joinable()) stop();
}

void CallBackTimer::start(int interval, std::function<void()> callback, bool repeat) {
    if (runningFlag.load()) return;
    // A one-shot run that has ended leaves its thread joinable, and assigning over that would end
    // the process.
    if (thread.joinable()) thread.join();
    runningFlag = true;
    thread = std::thread([this, interval, cb = std::move(callback), repeat]() {
        do {
            std::unique_lock<std::mutex> guard(mutex);
            if (interval > 0) {
                condition.wait_for(guard, std::chrono::milliseconds(interval), [this] { return !runningFlag.load(); });
            }
            if (!runningFlag.load()) break;
            // Runs under the mutex, so stop() waits for it and must not be called from inside it.
            cb();
        } while (repeat && runningFlag.load());
        runningFlag = false;
    });
}

void CallBackTimer::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        runningFlag = false;
    }
    condition.notify_all();
    if (thread.joinable()) thread.join();
}

bool CallBackTimer::running() const { return runningFlag.load() && thread.joinable(); }
