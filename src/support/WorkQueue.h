#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Jobs run one at a time, in the order posted, on a thread of the queue's own (started with the
// first job). For blocking work that must not hold up the thread that asks for it, such as HTTPS
// requests asked for on the timer thread.
class WorkQueue {
public:
    WorkQueue();
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    void post(std::function<void()> job);
    // Drops the jobs not begun. Waits for the thread to end unless a job is under way, which is
    // left to finish on its own (it must not touch what its poster destroys after this returns).
    // Jobs posted afterwards run on a new thread.
    void stop();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool quit = false;
        bool busy = false;
    };
    static void loop(const std::shared_ptr<State>& shared);

    std::mutex control;  // the two below
    std::shared_ptr<State> state;
    std::thread thread;
};
