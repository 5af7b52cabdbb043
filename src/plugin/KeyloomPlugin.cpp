/*
 * Routes the host's events to the action object of the key they name, and passes changes in
 * Discord's state on to the keys. An action is created when its key appears and destroyed when it
 * disappears; in between it is looked up by context, and actionLock is held while it is used. The
 * global settings have a lock of their own, settingsLock. Work that runs later goes through
 * guarded, which takes the lifetime mutex before the work takes actionLock, so code holding
 * actionLock must not run a guarded callable. Tokens arrive with the global settings, go to the
 * Discord connection and return through StoreTokens.
 */
#include "plugin/KeyloomPlugin.h"

#include "host/VexConnectionManager.h"
#include "platform/Allocator.h"
#include "support/DiscordProcess.h"
#include "support/JsonRead.h"

#include <algorithm>
#include <utility>

using json = nlohmann::json;

namespace {

// Set by the constructor and cleared by the destructor; null outside that span, so users of
// instance() test it.
KeyloomPlugin* sInstance = nullptr;

constexpr int kHoldTickMs = 200;
// The fifth tick of 200 ms comes about one second after the press. A key pressed while another
// already keeps the tick running joins mid-interval and gets there up to 200 ms sooner.
constexpr unsigned int kLongPressTicks = 5;

// Looked up at each use and tested for null by the callers, since the plug-in object is created
// before the Discord manager.
DiscordManager* discord() { return DiscordManager::instance(); }

// Forgets every held record of the context; the hold tick stops with the last one. Requires the
// action lock.
template <typename HeldKeys>
void release(HeldKeys& heldKeys, std::shared_ptr<Timer>& holdTickTimer, const std::string& context) {
    heldKeys.erase(std::remove_if(heldKeys.begin(), heldKeys.end(),
                                  [&](const auto& key) { return key.context == context; }),
                   heldKeys.end());
    if (heldKeys.empty() && holdTickTimer) {
        holdTickTimer->Cancel();
        holdTickTimer.reset();
    }
}

} // namespace

KeyloomPlugin::KeyloomPlugin(Scheduler& scheduler)
    : timers(scheduler),
      debounce(
          scheduler,
          [this](UpdateType value) {
              // forEachAction takes actionLock itself, so a pass must not be started by a thread
              // that already holds it.
              forEachAction([value](VexAction& action) { action.update(value); });
              // A settled pass ends a burst of drawing: the pictures' buffers it freed between
              // blocks still in use go back to the system.
              if (value & UpdateType::Major) Platform::returnFreeMemory();
          },
          [this](std::function<void()> work) { return guarded(std::move(work)); }) {
    sInstance = this;
}

KeyloomPlugin::~KeyloomPlugin() {
    {
        // Waits for a guarded callback that is running, then turns later ones into no-ops. It has
        // to come before the members are torn down, and the object must not be destroyed from
        // inside a guarded callback, which would wait for itself.
        std::lock_guard<std::mutex> guard(lifetime->mutex);
        lifetime->alive = false;
    }
    if (holdTickTimer) holdTickTimer->Cancel();
    debounce.cancel();
    holdTickTimer.reset();
    // A later instance may have registered itself in the meantime, and its pointer must stay.
    if (sInstance == this) sInstance = nullptr;
}

KeyloomPlugin* KeyloomPlugin::instance() { return sInstance; }

// The callable carries its own copy of lifetime instead of reaching it through this, which may be
// gone when it runs. The mutex stays locked for the whole of the work, so guarded callbacks run
// one at a time and the destructor cannot overtake one.
Timer::Callback KeyloomPlugin::guarded(std::function<void()> work) {
    return [life = lifetime, work = std::move(work)]() {
        std::lock_guard<std::mutex> guard(life->mutex);
        if (life->alive) work();
    };
}

// Registering the same action id again replaces its factory; keys that already exist keep their
// action objects.
void KeyloomPlugin::AddActionFactory(const std::string& action, ActionFactory factory) {
    factories[action] = std::move(factory);
}

bool KeyloomPlugin::accessGranted() { return discord() && discord()->isAccessGranted(); }

// Requires actionLock, and the pointer is good only while that lock is held:
// WillDisappearForAction destroys the action under it.
VexAction* KeyloomPlugin::find(const std::string& context) {
    const auto it = actions.find(context);
    return it == actions.end() ? nullptr : it->second.get();
}

// Discord is not started here; DidReceiveGlobalSettings does that once the settings have arrived.
void KeyloomPlugin::Init() { VexConnectionManager::instance()->RequestGlobalSettings(); }

// The common path for touch, dial and key-up events; requires actionLock. Events for an unknown
// context are ignored. While Discord is not running the handler is skipped, and the key shows its
// off state and an alert instead.
void KeyloomPlugin::gatedEvent(const std::string& context, const json& payload,
                               void (VexAction::*handler)(const json&)) {
    VexAction* action = find(context);
    if (!action) return;
    action->forgetShownFace();
    if (discordRunning()) {
        (action->*handler)(payload);
        return;
    }
    action->setState(false);
    action->showAlert();
}

void KeyloomPlugin::TouchTapForAction(const std::string&, const std::string& context, const json& payload,
                                      const std::string&) {
    std::lock_guard<std::mutex> guard(actionLock);
    gatedEvent(context, payload, &VexAction::onTouchTap);
}

void KeyloomPlugin::DialDownForAction(const std::string&, const std::string& context, const json& payload,
                                      const std::string&) {
    std::lock_guard<std::mutex> guard(actionLock);
    gatedEvent(context, payload, &VexAction::onDialDown);
}

void KeyloomPlugin::DialUpForAction(const std::string&, const std::string& context, const json& payload,
                                    const std::string&) {
    std::lock_guard<std::mutex> guard(actionLock);
    gatedEvent(context, payload, &VexAction::onDialUp);
}

void KeyloomPlugin::DialRotateForAction(const std::string&, const std::string& context, const json& payload,
                                        const std::string&) {
    std::lock_guard<std::mutex> guard(actionLock);
    gatedEvent(context, payload, &VexAction::onDialRotate);
}

void KeyloomPlugin::KeyDownForAction(const std::string&, const std::string& context, const json& payload,
                                     const std::string&) {
    std::lock_guard<std::mutex> guard(actionLock);
    VexAction* action = find(context);
    // A key without an action has nothing to hold: its record would only keep the tick running.
    if (!action) return;
    action->forgetShownFace();
    // A press without Discord passes silently; the alert comes with the key-up, through
    // gatedEvent, so the user sees one alert per press and not two.
    if (discordRunning()) {
        if (discord()) discord()->ensureAccessGranted();
        action->onKeyDown(payload);
    }
    // One interval timer serves all held keys. It starts with the first and is stopped by release
    // when the last one goes.
    if (!holdTickTimer) holdTickTimer = timers.setInterval(kHoldTickMs, guarded([this] { HoldTick(); }));
    // Recorded even when Discord is not running. An onKeyDown that throws gets no record, so it
    // causes no hold ticks.
    heldKeys.push_back({context, 0, payload});
}

void KeyloomPlugin::KeyUpForAction(const std::string&, const std::string& context, const json& payload,
                                   const std::string&) {
    std::lock_guard<std::mutex> guard(actionLock);
    // The key is released before its handler runs, so that a failing handler cannot leave it
    // held (with hold ticks and a long press) for ever.
    release(heldKeys, holdTickTimer, context);
    gatedEvent(context, payload, &VexAction::onKeyUp);
}

void KeyloomPlugin::HoldTick() {
    std::lock_guard<std::mutex> guard(actionLock);
    // A tick may have been waiting for the lock while the last key was let go.
    if (heldKeys.empty()) {
        if (holdTickTimer) holdTickTimer->Cancel();
        holdTickTimer.reset();
        return;
    }
    for (auto& key : heldKeys) {
        // Counted before the check for Discord, so ticks measure how long the key has been down,
        // not how many calls its action received.
        ++key.ticks;
        VexAction* action = find(key.context);
        if (!action || !discordRunning()) continue;
        action->onKeyHeld(key.payload, key.ticks);
        // Equality makes the long press fire once per press, after the fifth onKeyHeld. If Discord
        // is not running at that tick, it is not made up for later.
        if (key.ticks == kLongPressTicks) action->onKeyLongPress(key.payload);
    }
}

void KeyloomPlugin::WillAppearForAction(const std::string& actionId, const std::string& context, const json& payload,
                                        const std::string&) {
    if (!payload.is_object() || !payload.contains("settings")) return;
    std::lock_guard<std::mutex> guard(actionLock);
    json actionSettings = payload["settings"];
    const auto multi = payload.find("isInMultiAction");
    // A missing or non-boolean flag counts as false.
    const bool inMulti = multi != payload.end() && multi->is_boolean() && multi->get<bool>();

    const auto stored = actionSettings.is_object() ? actionSettings.find("isInMultiAction") : actionSettings.end();
    // Tested first in the condition below, so that the iterator is not dereferenced when it points
    // at no entry.
    const bool missing = !actionSettings.is_object() || stored == actionSettings.end();
    // The settings are sent back to the host only when the flag is absent or differs, not at each
    // appearance. A stored value that is not a boolean is left alone.
    if (missing || (stored->is_boolean() && stored->get<bool>() != inMulti)) {
        actionSettings["isInMultiAction"] = inMulti;
        VexConnectionManager::instance()->SetSettings(actionSettings, context);
    }

    // A repeated appearance keeps the existing action and what it remembers; the flag above has
    // been brought up to date by then.
    if (find(context)) return;
    const auto factory = factories.find(actionId);
    if (factory == factories.end()) return;
    VexAction* action = factory->second(actionId, context, actionSettings);
    if (!action) return;
    // The factory hands over a raw pointer, which the map owns from here on. The context is known
    // to be free, because the lock has been held since the lookup.
    actions.emplace(context, std::unique_ptr<VexAction>(action));

    if (!discordRunning()) {
        action->disable();
    } else if (accessGranted()) {
        // Called directly and not through the debouncer, so the new key does not wait for a burst
        // of updates to settle.
        action->update(DiscordManager::Appear | DiscordManager::Major);
    } else {
        action->unauthorize();
    }
}

void KeyloomPlugin::WillDisappearForAction(const std::string&, const std::string& context, const json&,
                                           const std::string&) {
    std::lock_guard<std::mutex> guard(actionLock);
    // A key taken away with a finger on it (a page switch) gets no key-up: it is let go here, and
    // a push-to-talk key must not leave the microphone open.
    const bool held = std::any_of(heldKeys.begin(), heldKeys.end(), [&](const auto& key) { return key.context == context; });
    // Comes after held has been worked out, which needs the records, and before letGo, so that a
    // throwing letGo leaves no record behind.
    release(heldKeys, holdTickTimer, context);
    if (VexAction* action = find(context); action && held) action->letGo();
    // Destroys the action while actionLock is held; ActionTimers relies on this to keep its
    // callbacks from running on an action that is being destroyed.
    actions.erase(context);
}

void KeyloomPlugin::PropertyInspectorDidAppear(const std::string&, const std::string& context, const json&,
                                               const std::string&) {
    std::lock_guard<std::mutex> guard(actionLock);
    VexAction* action = find(context);
    if (!action) return;
    // The same three-way choice as when a key appears, except that with access granted it is the
    // inspector that gets the update.
    if (!discordRunning())
        action->disable();
    else if (accessGranted())
        action->updatePI(DiscordManager::PropertyInspector);
    else
        action->unauthorize();
}

void KeyloomPlugin::TitleParametersDidChange(const std::string&, const std::string& context, const json& payload,
                                             const std::string&) {
    std::lock_guard<std::mutex> guard(actionLock);
    if (VexAction* action = find(context)) {
        action->forgetShownFace();
        action->onTitleParameters(payload);
    }
}

void KeyloomPlugin::SendToPlugin(const std::string&, const std::string&, const json& payload, const std::string&) {
    if (!payload.is_object() || !payload.contains("grantAccess")) return;
    // A "grantAccess" that is not a boolean throws here and the message is dropped.
    if (payload["grantAccess"].get<bool>() && discord()) discord()->ensureAccessGranted();
}

void KeyloomPlugin::DidReceiveSettings(const std::string&, const std::string& context, const json& payload,
                                       const std::string&) {
    if (!payload.is_object() || !payload.contains("settings")) return;
    std::lock_guard<std::mutex> guard(actionLock);
    VexAction* action = find(context);
    if (!action) return;
    // The new settings go in first, so that the state update below already works with them.
    action->setSettings(payload["settings"]);
    action->updateState(DiscordManager::SettingsReceived);
}

void KeyloomPlugin::DidReceiveGlobalSettings(const std::string&, const std::string&, const json& payload,
                                             const std::string&) {
    if (!payload.is_object() || !payload.contains("settings")) return;
    // A copy of its own lets the token handling below run without settingsLock, which is held just
    // for the assignment.
    json received = payload["settings"];
    {
        std::lock_guard<std::mutex> guard(settingsLock);
        settings = received;
    }
    // The tokens go to the connection, which restores the token store from them (users already
    // in the store win) on its own thread: refreshing them takes HTTPS requests, and the host's
    // events must not wait for those. The restored list comes back through StoreTokens.
    // Whatever else "tokens" holds, its strings are kept and the connection starts: a message
    // dropped here would leave the plug-in without Discord until the host restarts it.
    const json* stored = received.is_object() ? JsonRead::find(received, "tokens") : nullptr;
    if (stored) {
        std::vector<std::string> tokens;
        // A single string is taken as a list of one token; in an array, entries that are not
        // strings are skipped.
        if (stored->is_string()) tokens.push_back(stored->get<std::string>());
        if (stored->is_array())
            for (const auto& token : *stored)
                if (token.is_string()) tokens.push_back(token.get<std::string>());
        if (discord()) discord()->restoreTokens(std::move(tokens));
    }
    // Starts even when no tokens were stored, and after restoreTokens, so that the connection has
    // been handed the tokens first.
    if (discord()) discord()->start();
}

// main registers this as the token store's callback. The tokens are merged into the settings last
// received, because the whole object is sent to the host and other entries would otherwise be
// lost.
void KeyloomPlugin::StoreTokens(const std::vector<std::string>& tokens) {
    json copy;
    {
        std::lock_guard<std::mutex> guard(settingsLock);
        // Before any settings have arrived, or if they were not an object, the tokens start a new
        // one.
        if (!settings.is_object()) settings = json::object();
        settings["tokens"] = tokens;
        // Copied so that the message to the host is sent after settingsLock has been released.
        copy = settings;
    }
    VexConnectionManager::instance()->SetGlobalSettings(copy);
}

// Returns a copy, since a reference would be read after the lock is gone.
json KeyloomPlugin::globalSettings() const {
    std::lock_guard<std::mutex> guard(settingsLock);
    return settings;
}

// The work runs with actionLock held. It must not call methods that take the lock again, such as
// RunForAction or ValidateAction, because the mutex is not recursive.
void KeyloomPlugin::forEachAction(const std::function<void(VexAction&)>& work) {
    std::lock_guard<std::mutex> guard(actionLock);
    for (auto& entry : actions) work(*entry.second);
}

void KeyloomPlugin::UpdateActions(DiscordManager::UpdateType type) {
    // Read once, so that both decisions below rest on the same answer.
    const bool running = discordRunning();
    if (running && accessGranted()) {
        debounce.request(type);
        return;
    }
    if (running)
        forEachAction([](VexAction& action) { action.unauthorize(); });
    else
        forEachAction([](VexAction& action) { action.disable(); });
    // An update still waiting from before would draw normal faces over the disabled or
    // unauthorized ones.
    debounce.cancel();
}

void KeyloomPlugin::DebouncedUpdate() { debounce.pass(); }

void KeyloomPlugin::DisableActions() {
    forEachAction([](VexAction& action) { action.disable(); });
}

void KeyloomPlugin::UnauthorizeActions() {
    forEachAction([](VexAction& action) { action.unauthorize(); });
}

void KeyloomPlugin::ValidateAction(const std::string& context, bool ok) {
    std::lock_guard<std::mutex> guard(actionLock);
    if (VexAction* action = find(context)) action->validate(ok);
}

// Does nothing for a context without an action. The caller must not hold actionLock.
void KeyloomPlugin::RunForAction(const std::string& context, const std::function<void(VexAction&)>& work) {
    std::lock_guard<std::mutex> guard(actionLock);
    if (VexAction* action = find(context)) work(*action);
}

// Keeps the context and not a pointer, so the action is looked up when the callable runs and a
// vanished key is skipped. A new key with the same context would be found, which is why
// ActionTimers adds a test of its own.
Timer::Callback KeyloomPlugin::ForAction(const std::string& context, std::function<void(VexAction&)> work) {
    return guarded([this, context, work = std::move(work)] { RunForAction(context, work); });
}
