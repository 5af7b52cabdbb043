#pragma once

#include "support/Timer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The timers one action sets for itself (a blink, a delayed redraw, the end of a wait). Each one
// runs on the plug-in's scheduler thread through the plug-in object, under its action lock, and
// only while the action that set it is alive: the holder is a member of the action, and its
// destruction (under the action lock, at "willDisappear") cancels every pending timer and disarms
// any that has already come due. A key that goes away is never touched again, even when a new key
// with the same context has taken its place.
class ActionTimers {
public:
    explicit ActionTimers(std::string context);
    ~ActionTimers();
    ActionTimers(const ActionTimers&) = delete;
    ActionTimers& operator=(const ActionTimers&) = delete;

    // Runs `work` once, `milliseconds` from now. Empty when there is no plug-in object to run it.
    std::shared_ptr<Timer> setTimeout(int milliseconds, std::function<void()> work);
    // For work that another thread finishes for this action (a picture download): a callable
    // that runs `work` the way a timer does, on the calling thread. Empty without a plug-in
    // object.
    std::function<void()> whenDone(std::function<void()> work);
    // Timers still pending.
    std::size_t pending();

private:
    std::string context;
    // Expires with the holder; callbacks test it under the action lock.
    std::shared_ptr<char> alive = std::make_shared<char>(0);
    std::vector<std::shared_ptr<Timer>> timers;
};
