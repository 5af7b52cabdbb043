#include "plugin/ActionTimers.h"

#include "plugin/KeyloomPlugin.h"

#include <algorithm>
#include <utility>

ActionTimers::ActionTimers(std::string actionContext) : context(std::move(actionContext)) {}

ActionTimers::~ActionTimers() {
    for (auto& timer : timers) timer->Cancel();
}

std::shared_ptr<Timer> ActionTimers::setTimeout(int milliseconds, std::function<void()> work) {
    KeyloomPlugin* plugin = KeyloomPlugin::instance();
    if (!plugin) return nullptr;
    // Fired and cancelled timers are dropped here, so a key pressed all day keeps a short list.
    timers.erase(std::remove_if(timers.begin(), timers.end(), [](const auto& timer) { return !timer->Valid(); }),
                 timers.end());
    auto timer = plugin->scheduler().setTimeout(milliseconds, whenDone(std::move(work)));
    timers.push_back(timer);
    return timer;
}

std::function<void()> ActionTimers::whenDone(std::function<void()> work) {
    KeyloomPlugin* plugin = KeyloomPlugin::instance();
    if (!plugin) return {};
    std::weak_ptr<char> owner = alive;
    return plugin->ForAction(context, [owner, work = std::move(work)](VexAction&) {
        // Under the action lock: the holder cannot be destroyed while this runs.
        if (!owner.expired()) work();
    });
}

std::size_t ActionTimers::pending() {
    return static_cast<std::size_t>(
        std::count_if(timers.begin(), timers.end(), [](const auto& timer) { return timer->Valid(); }));
}
