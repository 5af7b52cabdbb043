#pragma once

#include "discord/UpdateFlags.h"
#include "support/Scheduler.h"
#include "support/Timer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// Coalesces the bursts of changes Discord reports into redraws: the first request of a burst arms
// a 50 ms pass; requests during the burst only add flags. How many passes a burst runs is fixed
// when it starts, from the spacing of the 32 most recent requests: 8 passes when they came within
// 350 ms, 2 within 700 ms, else 1. Passes before the last deliver only the flags that arrived
// since the previous pass; the last one delivers the whole burst with Major.
//
// Passes begin 50 ms apart, counted from the start of the previous pass, not from its end: a change
// that arrives while a pass is drawing waits for that pass and at most 50 ms more, however long the
// drawing takes. A pass that took longer than that is followed at once.
//
// Requests come from any thread; passes run on the scheduler's thread and deliver without this
// object's lock held.
class UpdateDebounce {
public:
    // Receives the flags of one pass.
    using Deliver = std::function<void(UpdateType)>;
    // Wraps each timer callback, so that the owner can keep a late callback from running.
    using Guard = std::function<Timer::Callback(std::function<void()>)>;

    UpdateDebounce(Scheduler& scheduler, Deliver deliver, Guard guard);
    ~UpdateDebounce();
    UpdateDebounce(const UpdateDebounce&) = delete;
    UpdateDebounce& operator=(const UpdateDebounce&) = delete;

    // Notes the request's time and starts a burst, or adds the flags to the one under way.
    void request(UpdateType type);
    // Abandons the burst under way, if any.
    void cancel();
    // Runs the armed pass now (what its timer does).
    void pass();
    // True while a burst is under way.
    bool active();

    static constexpr int kDebounceMs = 50;

private:
    // Both with the mutex held.
    // `from` is when the wait for the next pass began: the request's time or the previous pass's start.
    void startBurst(Timer::Clock::time_point now, Timer::Clock::time_point from);
    void arm(Timer::Clock::time_point now, Timer::Clock::time_point from);
    void runPass(std::uint64_t generation);

    Scheduler& timers;
    const Deliver deliver;
    const Guard guard;

    std::mutex mutex;
    std::shared_ptr<Timer> timer;
    UpdateType pendingUpdate = UpdateType::None;
    UpdateType pendingMinorUpdate = UpdateType::None;
    int remainingPasses = 0;
    // Identifies the armed pass; a pass whose burst was abandoned or replaced does nothing.
    std::uint64_t generation = 0;
    std::array<std::int64_t, 32> updateTimes{};
    int updateTimeIdx = 0;
};
