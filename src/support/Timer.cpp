#include "support/Timer.h"

#include "support/Log.h"

#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

Timer::Timer(int interval, bool repeatFlag, Callback cb)
    : intervalMs(interval), repeat(repeatFlag), callback(std::move(cb)) {}

bool Timer::Cancel() {
    bool wasValid = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        wasValid = valid;
        valid = false;
    }
    unqueue();
    return wasValid;
}

void Timer::unqueue() {
    Queue& q = queue();
    std::lock_guard<std::mutex> guard(q.timer_lock);
    // The queue's reference is not the last one: erasing it destroys nothing here.
    if (!queued || slot->second.use_count() < 2) return;
    q.timers.erase(slot);
    queued = false;
}

bool Timer::Valid() {
    std::lock_guard<std::mutex> guard(lock);
    return valid;
}

bool Timer::claimRun() {
    std::lock_guard<std::mutex> guard(lock);
    if (!valid) return false;
    if (!repeat) valid = false;
    return true;
}

std::shared_ptr<Timer> Timer::Reschedule(int milliseconds) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!valid) return nullptr;
        valid = false;
    }
    unqueue();
    auto replacement = std::make_shared<Timer>(milliseconds, repeat, callback);
    Schedule(replacement, Clock::now());
    return replacement;
}

Timer::Queue& Timer::queue() {
    static Queue* q = new Queue();
    return *q;
}

void Timer::Schedule(const std::shared_ptr<Timer>& timer, Clock::time_point now) {
    Queue& q = queue();
    std::lock_guard<std::mutex> guard(q.timer_lock);
    timer->slot = q.timers.emplace(now + std::chrono::milliseconds(timer->intervalMs), timer);
    timer->queued = true;
    // The scheduler sleeps until the first timer is due; one queued behind it changes nothing
    // about that sleep and need not wake it.
    if (timer->slot == q.timers.begin()) {
        ++q.wakeups;
        q.timer_condition.notify_all();
    }
}

std::uint64_t Timer::wakeUps() {
    Queue& q = queue();
    std::lock_guard<std::mutex> guard(q.timer_lock);
    return q.wakeups;
}

bool Timer::Execute() {
    Queue& q = queue();
    bool expected = false;
    if (!q.timer_running.compare_exchange_strong(expected, true)) return true;
    std::thread(&Timer::schedulerLoop).detach();
    return true;
}

void Timer::schedulerLoop() {
    Queue& q = queue();
    std::vector<std::shared_ptr<Timer>> due;
    for (;;) {
        const Clock::time_point now = Clock::now();
        std::unique_lock<std::mutex> guard(q.timer_lock);
        auto end = q.timers.upper_bound(now);
        for (auto it = q.timers.begin(); it != end; ++it) {
            it->second->queued = false;
            due.push_back(std::move(it->second));
        }
        q.timers.erase(q.timers.begin(), end);

        // Repeating timers are queued again before any callback runs, measured from the
        // moment this pass noticed them; skipped entries are dropped from the local list.
        std::size_t kept = 0;
        for (auto& timer : due) {
            if (!timer->claimRun()) continue;
            if (timer->repeat) {
                timer->slot = q.timers.emplace(now + std::chrono::milliseconds(timer->intervalMs), timer);
                timer->queued = true;
            }
            due[kept++] = std::move(timer);
        }
        due.resize(kept);
        guard.unlock();

        for (const auto& timer : due) {
            try {
                timer->callback();
            } catch (const std::exception& e) {
                Logger.log(Log::Error, std::string("timer callback failed: ") + e.what());
            } catch (...) {
                Logger.log(Log::Error, "timer callback failed");
            }
        }
        // Released before sleeping, so a fired timeout does not keep what its callback holds.
        due.clear();

        guard.lock();
        // With nothing queued the thread sleeps until a timer is added: an idle plug-in
        // costs no wake-ups.
        for (;;) {
            if (q.timers.empty()) {
                q.timer_condition.wait(guard);
                continue;
            }
            const Clock::time_point next = q.timers.begin()->first;
            if (Clock::now() >= next) break;
            q.timer_condition.wait_until(guard, next);
        }
        guard.unlock();
    }
}

std::shared_ptr<Timer> SetTimeout(int milliseconds, Timer::Callback callback) {
    auto timer = std::make_shared<Timer>(milliseconds, false, std::move(callback));
    Timer::Schedule(timer, Timer::Clock::now());
    return timer;
}

std::shared_ptr<Timer> SetInterval(int milliseconds, Timer::Callback callback) {
    auto timer = std::make_shared<Timer>(milliseconds, true, std::move(callback));
    Timer::Schedule(timer, Timer::Clock::now());
    return timer;
}
