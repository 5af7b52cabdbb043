/*
 * Supplies the real-time clock as one shared object, created on first use.
 */
#include "rpc/WorkerClock.h"

namespace {

class SteadyWorkerClock : public WorkerClock {
public:
    Clock::time_point now() override { return Clock::now(); }

    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, Clock::time_point deadline,
                   const std::function<bool()>& ready) override {
        // Waits without a time limit, since the largest time point can overflow where a library
        // converts deadlines between clocks.
        if (deadline == never()) {
            condition.wait(lock, ready);
            return;
        }
        condition.wait_until(lock, deadline, ready);
    }
};

} // namespace

WorkerClock& WorkerClock::steady() {
    static SteadyWorkerClock clock;
    return clock;
}
