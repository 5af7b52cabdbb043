/*
 * Runs posted jobs on a lazily started thread that shares a State block with the queue. Callers
 * lock control, then the state's mutex; the loop locks only the latter, so stop can join while
 * holding control.
 */
#include "support/WorkQueue.h"

#include <utility>

WorkQueue::WorkQueue() : state(std::make_shared<State>()) {}

WorkQueue::~WorkQueue() { stop(); }

void WorkQueue::post(std::function<void()> job) {
    std::lock_guard<std::mutex> owner(control);
    std::lock_guard<std::mutex> guard(state->mutex);
    if (state->quit) return;
    state->jobs.push_back(std::move(job));
    if (!thread.joinable()) thread = std::thread(&WorkQueue::loop, state);
    state->wake.notify_one();
}

void WorkQueue::stop() {
    std::lock_guard<std::mutex> owner(control);
    bool busy = false;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->quit = true;
        state->jobs.clear();
        // Read under the same lock that sets quit: when false, no further job can begin and the
        // join is short. A job that calls stop itself finds it true and so never joins its own
        // thread.
        busy = state->busy;
        state->wake.notify_one();
    }
    if (thread.joinable()) {
        // The thread shares the state, not this object: it may outlive the queue.
        if (busy)
            thread.detach();
        else
            thread.join();
    }
    // Jobs posted from now on start a new thread.
    state = std::make_shared<State>();
}

void WorkQueue::loop(const std::shared_ptr<State>& shared) {
    State& queue = *shared;
    std::unique_lock<std::mutex> lock(queue.mutex);
    for (;;) {
        queue.wake.wait(lock, [&] { return queue.quit || !queue.jobs.empty(); });
        if (queue.quit) return;
        std::function<void()> job = std::move(queue.jobs.front());
        queue.jobs.pop_front();
        queue.busy = true;
        // Unlocked while the job runs, so a slow one blocks neither post nor stop.
        lock.unlock();
        job();
        lock.lock();
        queue.busy = false;
    }
}
