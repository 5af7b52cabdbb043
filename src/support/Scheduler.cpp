/*
 * Implements the scheduler interface by forwarding to the shared timer queue and the steady clock,
 * with no state of its own.
 */
#include "support/Scheduler.h"

#include <utility>

namespace {
class SystemScheduler final : public Scheduler {
public:
    std::shared_ptr<Timer> setTimeout(int milliseconds, Timer::Callback callback) override {
        return SetTimeout(milliseconds, std::move(callback));
    }
    std::shared_ptr<Timer> setInterval(int milliseconds, Timer::Callback callback) override {
        return SetInterval(milliseconds, std::move(callback));
    }
    Timer::Clock::time_point now() override { return Timer::Clock::now(); }
};
} // namespace

Scheduler& Scheduler::system() {
    // Never deleted, so the reference stays usable during static destruction.
    static SystemScheduler* scheduler = new SystemScheduler();
    return *scheduler;
}
