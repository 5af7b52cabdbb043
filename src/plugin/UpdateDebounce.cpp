/*
 * Turns a stream of change requests into a few timed redraw passes. request() records the time and
 * either starts a burst or adds flags to the running one; arm() sets a timer whose callback,
 * runPass(), delivers the flags and then arms the next pass, chains a new burst or goes idle. A
 * non-null timer marks a burst under way, also while a pass is delivering, and the mutex guards
 * this state.
 */
#include "plugin/UpdateDebounce.h"

#include <chrono>
#include <limits>
#include <utility>

namespace {

constexpr std::int64_t kEightPassSpacingNs = 350000000;
constexpr std::int64_t kTwoPassSpacingNs = 700000000;

std::int64_t nanoseconds(Timer::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

} // namespace

UpdateDebounce::UpdateDebounce(Scheduler& scheduler, Deliver deliverPass, Guard guardCallback)
    : timers(scheduler), deliver(std::move(deliverPass)), guard(std::move(guardCallback)) {}

UpdateDebounce::~UpdateDebounce() { cancel(); }

void UpdateDebounce::request(UpdateType type) {
    std::lock_guard<std::mutex> lock(mutex);
    const Timer::Clock::time_point now = timers.now();
    updateTimes[static_cast<std::size_t>(updateTimeIdx)] = nanoseconds(now);
    // The index now points at the oldest entry, which startBurst() reads.
    updateTimeIdx = (updateTimeIdx + 1) % static_cast<int>(updateTimes.size());
    if (timer) {
        // A burst is under way: its passes deliver these flags too.
        pendingUpdate |= type;
        pendingMinorUpdate |= type;
        return;
    }
    pendingUpdate = type | UpdateType::Major;
    pendingMinorUpdate = type;
    startBurst(now, now);
}

void UpdateDebounce::cancel() {
    std::lock_guard<std::mutex> lock(mutex);
    if (timer) timer->Cancel();
    timer.reset();
    // A pass that is delivering right now sees the changed number afterwards and arms nothing
    // more.
    ++generation;
}

bool UpdateDebounce::active() {
    std::lock_guard<std::mutex> lock(mutex);
    return timer != nullptr;
}

void UpdateDebounce::startBurst(Timer::Clock::time_point now, Timer::Clock::time_point from) {
    // The spacing of the 32 most recent requests decides how many passes this burst runs.
    const std::int64_t oldest = updateTimes[static_cast<std::size_t>(updateTimeIdx)];
    // Zero means fewer than 32 requests so far, which counts as slow. Requests 10 ms apart span 31
    // gaps, 310 ms, and give 8 passes; 20 ms apart, 620 ms and 2.
    const std::int64_t elapsed = oldest == 0 ? std::numeric_limits<std::int64_t>::max() : nanoseconds(now) - oldest;
    remainingPasses = elapsed < kEightPassSpacingNs ? 8 : elapsed < kTwoPassSpacingNs ? 2 : 1;
    arm(now, from);
}

void UpdateDebounce::arm(Timer::Clock::time_point now, Timer::Clock::time_point from) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
    // A pass that took 30 ms leaves a delay of 20.
    const int delay = waited >= kDebounceMs ? 0 : kDebounceMs - static_cast<int>(waited);
    const std::uint64_t armed = ++generation;
    timer = timers.setTimeout(delay, guard([this, armed] { runPass(armed); }));
}

void UpdateDebounce::pass() {
    std::uint64_t armed = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed = generation;
    }
    runPass(armed);
}

void UpdateDebounce::runPass(std::uint64_t armed) {
    UpdateType value = UpdateType::None;
    Timer::Clock::time_point started;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // pass() reads the current number even when idle, so the timer is checked as well.
        if (armed != generation || !timer) return;
        started = timers.now();
        const int passes = remainingPasses;
        remainingPasses = passes - 1;
        value = pendingMinorUpdate;
        pendingMinorUpdate = UpdateType::None;
        if (passes <= 1) {
            // pendingUpdate already contains the minor flags, so replacing them loses nothing.
            value = pendingUpdate;
            pendingUpdate = UpdateType::Major;
        }
    }

    // Unlocked, so that request() and cancel() can take the mutex during a slow delivery.
    deliver(value);

    std::lock_guard<std::mutex> lock(mutex);
    if (armed != generation) return;  // abandoned while the actions updated
    if (remainingPasses >= 1) {
        arm(timers.now(), started);
    } else if (pendingMinorUpdate != UpdateType::None) {
        // Changes reported while the last pass ran: they start the next burst, which waits from
        // this pass's start like any next pass.
        pendingUpdate |= pendingMinorUpdate;
        startBurst(timers.now(), started);
    } else {
        timer.reset();
    }
}
