/*
 * Checks that a WorkQueue runs its jobs in posting order on another thread, and that stopping it
 * neither waits for a running job nor starts the queued ones.
 */
#include "support/WorkQueue.h"

#include "support/Recorder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(WorkQueue, JobsRunInOrderOffTheCallersThread) {
    Recorder<std::string> ran;
    WorkQueue queue;
    const auto caller = std::this_thread::get_id();
    // A job that ran on the posting thread would add "a!" instead of "a" and fail the comparison.
    for (const char* name : {"a", "b", "c"})
        queue.post([&ran, name, caller] { ran.add(std::string(name) + (std::this_thread::get_id() == caller ? "!" : "")); });
    ASSERT_TRUE(ran.waitFor("c", 5s));
    EXPECT_EQ(ran.list(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(WorkQueue, StopDoesNotWaitForAJobUnderWay) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    // Shared with the job, which can still be using the gate after stop has returned.
    auto gate = std::make_shared<Gate>();
    Recorder<std::string> ran;
    WorkQueue queue;
    queue.post([gate, &ran] {
        ran.add("started");
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
    });
    // Queued behind the blocked job, so it cannot have started when stop is called.
    queue.post([&ran] { ran.add("dropped"); });
    ASSERT_TRUE(ran.waitFor("started", 5s));
    queue.stop();  // returns with the first job still blocked
    // After a stop the queue takes jobs again, on a new thread.
    queue.post([&ran] { ran.add("later"); });
    ASSERT_TRUE(ran.waitFor("later", 5s));
    {
        // Setting the flag under the mutex keeps the waiting job from missing the change between
        // its test and its sleep.
        std::lock_guard<std::mutex> guard(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    queue.stop();
    EXPECT_EQ(ran.count("dropped"), 0u);
}

} // namespace
