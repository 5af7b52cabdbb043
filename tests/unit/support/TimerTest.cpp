#include "support/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Records callback runs and lets the test wait for a number of them with a deadline.
class Runs {
public:
    void add(const std::string& what) {
        std::lock_guard<std::mutex> guard(mutex);
        names.push_back(what);
        times.push_back(Clock::now());
        changed.notify_all();
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds deadline = 3s) {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, deadline, [&] { return names.size() >= count; });
    }
    std::vector<std::string> list() {
        std::lock_guard<std::mutex> guard(mutex);
        return names;
    }
    std::vector<Clock::time_point> stamps() {
        std::lock_guard<std::mutex> guard(mutex);
        return times;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> names;
    std::vector<Clock::time_point> times;
};

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { Timer::Execute(); }
    Runs runs;
};

TEST_F(TimerTest, TimeoutFiresOnceAndIsNoLongerValidInsideItsCallback) {
    std::atomic<bool> validInside{true};
    const auto start = Clock::now();
    auto self = std::make_shared<std::weak_ptr<Timer>>();
    auto timer = std::make_shared<Timer>(30, false, [&, self] {
        validInside = self->lock()->Valid();
        runs.add("t");
    });
    *self = timer;
    Timer::Schedule(timer, start);
    ASSERT_TRUE(runs.waitFor(1));
    EXPECT_GE(runs.stamps()[0] - start, 30ms);
    EXPECT_FALSE(validInside);
    EXPECT_FALSE(timer->Cancel()) << "a fired timeout is no longer valid";
    EXPECT_EQ(timer->Reschedule(10), nullptr);
}

TEST_F(TimerTest, CancelBeforeDueStopsTheCallback) {
    auto cancelled = SetTimeout(50, [&] { runs.add("cancelled"); });
    auto later = SetTimeout(120, [&] { runs.add("later"); });
    EXPECT_TRUE(cancelled->Cancel());
    EXPECT_FALSE(cancelled->Cancel());
    ASSERT_TRUE(runs.waitFor(1));
    EXPECT_EQ(runs.list(), std::vector<std::string>{"later"});
}

// A cancelled or replaced timer is let go at once, not when it would have been due: a timeout
// re-armed on every message (due twenty minutes later) kept each cancelled one, and all it held,
// queued for those twenty minutes.
TEST_F(TimerTest, CancelledTimersLeaveTheQueueAtOnce) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Timer>(Timer::Callback)> start;
        std::function<std::shared_ptr<Timer>(std::shared_ptr<Timer>&)> stop;  // returns a timer to cancel too
    } cases[] = {
        {"timeout cancelled", [](Timer::Callback cb) { return SetTimeout(3600000, std::move(cb)); },
         [](std::shared_ptr<Timer>& t) { t->Cancel(); return std::shared_ptr<Timer>(); }},
        {"interval cancelled", [](Timer::Callback cb) { return SetInterval(3600000, std::move(cb)); },
         [](std::shared_ptr<Timer>& t) { t->Cancel(); return std::shared_ptr<Timer>(); }},
        {"timeout rescheduled", [](Timer::Callback cb) { return SetTimeout(3600000, std::move(cb)); },
         [](std::shared_ptr<Timer>& t) { return t->Reschedule(3600000); }},
    };
    for (const auto& c : cases) {
        auto held = std::make_shared<int>(0);
        std::weak_ptr<int> watch = held;
        auto timer = c.start([held] {});
        held.reset();
        auto replacement = c.stop(timer);
        timer.reset();
        if (replacement) {
            EXPECT_FALSE(watch.expired()) << c.name << ": the replacement holds the callback";
            replacement->Cancel();
            replacement.reset();
        }
        EXPECT_TRUE(watch.expired()) << c.name << ": still queued";
    }
    // A timeout cancelled after it ran was no longer valid, and is no longer queued either.
    auto ran = SetTimeout(0, [&] { runs.add("ran"); });
    ASSERT_TRUE(runs.waitFor(1));
    EXPECT_FALSE(ran->Cancel());
}

// The scheduler sleeps until its first timer is due: a timer queued behind that one (a debounce
// pass, a time-out re-armed on every message) must not wake it.
TEST_F(TimerTest, OnlyATimerDueFirstWakesTheScheduler) {
    auto first = SetTimeout(60000, [] {});
    const std::uint64_t before = Timer::wakeUps();
    std::vector<std::shared_ptr<Timer>> later;
    for (int i = 0; i < 50; ++i) later.push_back(SetTimeout(120000 + i, [] {}));
    later.push_back(SetInterval(120000, [] {}));
    later.push_back(later.front()->Reschedule(130000));
    EXPECT_EQ(Timer::wakeUps(), before) << "timers due after the first woke the scheduler";

    const auto start = Clock::now();
    auto soon = SetTimeout(10, [&] { runs.add("soon"); });
    EXPECT_GT(Timer::wakeUps(), before);
    ASSERT_TRUE(runs.waitFor(1)) << "a timer due first did not wake the sleeping scheduler";
    EXPECT_GE(runs.stamps()[0] - start, 10ms);
    first->Cancel();
    for (const auto& timer : later) timer->Cancel();
}

TEST_F(TimerTest, IntervalRepeatsUntilCancelled) {
    std::shared_ptr<Timer> interval = SetInterval(40, [&] { runs.add("i"); });
    ASSERT_TRUE(runs.waitFor(4));
    EXPECT_TRUE(interval->Cancel());
    const auto stamps = runs.stamps();
    // Each run is queued 40 ms after the pass that noticed the previous one; the callbacks run a
    // little after their pass, so only the span over several runs is bounded tightly.
    EXPECT_GE(stamps.back() - stamps.front(), 40ms * static_cast<int>(stamps.size() - 1) - 10ms);
    const std::size_t atCancel = stamps.size();

    // A marker timeout due well after the next interval slot proves no further run came.
    auto marker = SetTimeout(100, [&] { runs.add("marker"); });
    ASSERT_TRUE(runs.waitFor(atCancel + 1));
    EXPECT_EQ(runs.list().back(), "marker");
    EXPECT_LE(runs.list().size(), atCancel + 2) << "at most one run already under way at cancel time";
}

TEST_F(TimerTest, RescheduleReplacesAPendingTimeout) {
    const auto start = Clock::now();
    auto original = SetTimeout(30, [&] { runs.add("r"); });
    auto replacement = original->Reschedule(200);
    ASSERT_NE(replacement, nullptr);
    EXPECT_FALSE(original->Valid());
    EXPECT_TRUE(replacement->Valid());
    ASSERT_TRUE(runs.waitFor(1));
    EXPECT_GE(runs.stamps()[0] - start, 200ms) << "the original slot did not fire";
    auto marker = SetTimeout(50, [&] { runs.add("marker"); });
    ASSERT_TRUE(runs.waitFor(2));
    EXPECT_EQ(runs.list(), (std::vector<std::string>{"r", "marker"}));
}

TEST_F(TimerTest, EqualDueTimesFireInInsertionOrder) {
    const auto now = Clock::now();
    std::vector<std::shared_ptr<Timer>> timers;
    for (const char* name : {"a", "b", "c", "d"}) {
        timers.push_back(std::make_shared<Timer>(40, false, [this, name] { runs.add(name); }));
        Timer::Schedule(timers.back(), now);
    }
    ASSERT_TRUE(runs.waitFor(4));
    EXPECT_EQ(runs.list(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(TimerTest, ZeroDelayAndSelfSchedulingCallbacks) {
    std::shared_ptr<Timer> next;
    std::atomic<int> depth{0};
    std::function<void()> step = [&] {
        const int reached = ++depth;
        runs.add("step");
        if (reached < 3) next = SetTimeout(0, step);
    };
    SetTimeout(0, step);
    ASSERT_TRUE(runs.waitFor(3));
    EXPECT_EQ(depth, 3);
}

TEST_F(TimerTest, CallbacksMayCancelOtherTimers) {
    std::shared_ptr<Timer> victim = SetTimeout(60, [&] { runs.add("victim"); });
    SetTimeout(10, [&] {
        runs.add("killer");
        victim->Cancel();
    });
    SetTimeout(120, [&] { runs.add("end"); });
    ASSERT_TRUE(runs.waitFor(2));
    EXPECT_EQ(runs.list(), (std::vector<std::string>{"killer", "end"}));
}

TEST_F(TimerTest, AThrowingCallbackDoesNotStopTheScheduler) {
    SetTimeout(0, [] { throw std::runtime_error("boom"); });
    SetTimeout(20, [&] { runs.add("after"); });
    ASSERT_TRUE(runs.waitFor(1));
}

TEST_F(TimerTest, ClaimRunDecidesWhatADueTimerDoes) {
    Timer timeout(0, false, [] {});
    EXPECT_TRUE(timeout.claimRun());
    EXPECT_FALSE(timeout.Valid());
    EXPECT_FALSE(timeout.claimRun());

    Timer interval(0, true, [] {});
    EXPECT_TRUE(interval.claimRun());
    EXPECT_TRUE(interval.claimRun());
    interval.Cancel();
    EXPECT_FALSE(interval.claimRun());
}

} // namespace
