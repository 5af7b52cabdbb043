#pragma once

#include "discord/DiscordListener.h"
#include "discord/DiscordManager.h"
#include "host/VexBasePlugin.h"
#include "plugin/UpdateDebounce.h"
#include "plugin/VexAction.h"
#include "support/Scheduler.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The plug-in object: one action per visible key or dial, host events routed to them, global
// settings with the stored tokens, and the debounced redraws that Discord's changes trigger.
class KeyloomPlugin : public VexBasePlugin, public DiscordListener {
public:
    using ActionFactory =
        std::function<VexAction*(const std::string& action, const std::string& context, const nlohmann::json& settings)>;

    explicit KeyloomPlugin(Scheduler& scheduler = Scheduler::system());
    ~KeyloomPlugin() override;
    KeyloomPlugin(const KeyloomPlugin&) = delete;
    KeyloomPlugin& operator=(const KeyloomPlugin&) = delete;

    // The plug-in object of this process, while it exists.
    static KeyloomPlugin* instance();

    // Host events.
    void Init() override;
    void KeyDownForAction(const std::string& action, const std::string& context, const nlohmann::json& payload,
                          const std::string& deviceID) override;
    void KeyUpForAction(const std::string& action, const std::string& context, const nlohmann::json& payload,
                        const std::string& deviceID) override;
    void TouchTapForAction(const std::string& action, const std::string& context, const nlohmann::json& payload,
                           const std::string& deviceID) override;
    void DialDownForAction(const std::string& action, const std::string& context, const nlohmann::json& payload,
                           const std::string& deviceID) override;
    void DialUpForAction(const std::string& action, const std::string& context, const nlohmann::json& payload,
                         const std::string& deviceID) override;
    void DialRotateForAction(const std::string& action, const std::string& context, const nlohmann::json& payload,
                             const std::string& deviceID) override;
    void WillAppearForAction(const std::string& action, const std::string& context, const nlohmann::json& payload,
                             const std::string& deviceID) override;
    void WillDisappearForAction(const std::string& action, const std::string& context,
                                const nlohmann::json& payload, const std::string& deviceID) override;
    void PropertyInspectorDidAppear(const std::string& action, const std::string& context,
                                    const nlohmann::json& payload, const std::string& deviceID) override;
    void TitleParametersDidChange(const std::string& action, const std::string& context,
                                  const nlohmann::json& payload, const std::string& deviceID) override;
    void SendToPlugin(const std::string& action, const std::string& context, const nlohmann::json& payload,
                      const std::string& deviceID) override;
    void DidReceiveSettings(const std::string& action, const std::string& context, const nlohmann::json& payload,
                            const std::string& deviceID) override;
    void DidReceiveGlobalSettings(const std::string& action, const std::string& context,
                                  const nlohmann::json& payload, const std::string& deviceID) override;

    // Run by the hold-tick timer every 200 ms while a key is held.
    void HoldTick();

    // The token store's save callback lands here: the refresh tokens go to the host's global
    // settings.
    void StoreTokens(const std::vector<std::string>& tokens);

    // From the Discord side.
    void UpdateActions(DiscordManager::UpdateType type) override;
    void DisableActions() override;
    void UnauthorizeActions() override;
    void ValidateAction(const std::string& context, bool ok) override;
    // Run by the debounce timer.
    void DebouncedUpdate();

    // Work an action scheduled for itself: runs under the action lock when an action is still
    // registered for the context, and does nothing otherwise.
    void RunForAction(const std::string& context, const std::function<void(VexAction&)>& work);
    // A timer callback for RunForAction that is safe to fire after this object is gone.
    Timer::Callback ForAction(const std::string& context, std::function<void(VexAction&)> work);

    Scheduler& scheduler() override { return timers; }

    // The identifier-to-class table: the wiring adds the built-in actions, tests classes of their own.
    void AddActionFactory(const std::string& action, ActionFactory factory);

    nlohmann::json globalSettings() const;

private:
    struct HeldKey {
        std::string context;
        unsigned int ticks;
        nlohmann::json payload;
    };

    VexAction* find(const std::string& context);
    void gatedEvent(const std::string& context, const nlohmann::json& payload,
                    void (VexAction::*handler)(const nlohmann::json&));
    void forEachAction(const std::function<void(VexAction&)>& work);
    static bool accessGranted();
    // Timer callbacks hold this object's lifetime lock while they run, so the destructor waits
    // for a callback under way and later ones do nothing.
    Timer::Callback guarded(std::function<void()> work);

    struct Lifetime {
        std::mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Lifetime> lifetime = std::make_shared<Lifetime>();

    Scheduler& timers;
    std::unordered_map<std::string, ActionFactory> factories;

    nlohmann::json settings;  // global settings
    mutable std::mutex settingsLock;

    std::mutex actionLock;
    std::unordered_map<std::string, std::unique_ptr<VexAction>> actions;
    std::vector<HeldKey> heldKeys;
    std::shared_ptr<Timer> holdTickTimer;

    // Declared after the actions: destroyed first, so that no pass reaches a destroyed table.
    UpdateDebounce debounce;
};
