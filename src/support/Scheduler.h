#pragma once

#include "support/Timer.h"

#include <memory>

// Where an object's timers come from and what time it is: the shared scheduler thread and the
// steady clock in the plug-in, a hand-driven clock in tests.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual std::shared_ptr<Timer> setTimeout(int milliseconds, Timer::Callback callback) = 0;
    virtual std::shared_ptr<Timer> setInterval(int milliseconds, Timer::Callback callback) = 0;
    virtual Timer::Clock::time_point now() = 0;

    static Scheduler& system();
};
