#pragma once

// Test doubles for the plug-in core: a Discord manager whose answers the test sets and that records
// what it is asked, an action that records every call, and the host commands the plug-in sends,
// captured from the real host connection's serialiser.

#include "discord/DiscordManager.h"
#include "host/VexConnectionManager.h"
#include "plugin/KeyloomPlugin.h"
#include "plugin/VexAction.h"
#include "support/DiscordProcess.h"
#include "support/Recorder.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class TestDiscordManager : public DiscordManager {
public:
    explicit TestDiscordManager(DiscordListener* told) : DiscordManager(told) {}

    void start() override { ++starts; }
    void restoreTokens(std::vector<std::string> tokens) override {
        std::lock_guard<std::mutex> guard(restoredLock);
        restored.push_back(std::move(tokens));
    }
    std::vector<std::vector<std::string>> restoredLists() {
        std::lock_guard<std::mutex> guard(restoredLock);
        return restored;
    }
    void stop() override { ++stops; }
    void ensureAccessGranted() override { ++accessRequests; }
    bool isAccessGranted() const override { return granted; }
    bool isOperational() const override { return operational; }
    ClientType getClientType() const override { return clientType; }

    std::atomic<bool> granted{true};
    std::atomic<bool> operational{true};
    std::atomic<ClientType> clientType{ClientType::Stable};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> accessRequests{0};

private:
    std::mutex restoredLock;
    std::vector<std::vector<std::string>> restored;
};

// Calls made on actions, frames sent to the host.
using Journal = Recorder<std::string>;

inline std::string hex(DiscordManager::UpdateType type) {
    char text[24];
    std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(type));
    return text;
}

// Records every call as "<context> <operation>[ <argument>]".
class ProbeAction : public VexAction {
public:
    ProbeAction(const std::string& uuid, const std::string& key, const nlohmann::json& initial,
                Journal& journal)
        : VexAction(uuid, key, initial), calls(journal) {
        calls.add(key + " created " + initial.dump());
    }
    ~ProbeAction() override { calls.add(context + " destroyed"); }

    void setSettings(const nlohmann::json& s) override {
        VexAction::setSettings(s);
        calls.add(context + " setSettings " + s.dump());
    }
    void onKeyDown(const nlohmann::json& p) override { calls.add(context + " onKeyDown " + p.dump()); }
    void onKeyUp(const nlohmann::json& p) override { calls.add(context + " onKeyUp " + p.dump()); }
    void onKeyHeld(const nlohmann::json&, unsigned int ticks) override {
        calls.add(context + " onKeyHeld " + std::to_string(ticks));
    }
    void onKeyLongPress(const nlohmann::json&) override { calls.add(context + " onKeyLongPress"); }
    void letGo() override { calls.add(context + " letGo"); }
    void onTouchTap(const nlohmann::json& p) override { calls.add(context + " onTouchTap " + p.dump()); }
    void onDialUp(const nlohmann::json& p) override { calls.add(context + " onDialUp " + p.dump()); }
    void onDialDown(const nlohmann::json& p) override { calls.add(context + " onDialDown " + p.dump()); }
    void onDialRotate(const nlohmann::json& p) override { calls.add(context + " onDialRotate " + p.dump()); }
    void onTitleParameters(const nlohmann::json& p) override { calls.add(context + " onTitleParameters " + p.dump()); }
    void updateState(DiscordManager::UpdateType t) override { calls.add(context + " updateState " + hex(t)); }
    void updatePI(DiscordManager::UpdateType t) override { calls.add(context + " updatePI " + hex(t)); }
    void updateTitle(DiscordManager::UpdateType t) override { calls.add(context + " updateTitle " + hex(t)); }
    void updateIcon(DiscordManager::UpdateType t) override {
        calls.add(context + " updateIcon " + hex(t));
        if (onIcon) onIcon(t);
    }
    bool request(const nlohmann::json&) override { return true; }

    // Lets a test act from inside an update, as a renderer on the timer thread would.
    std::function<void(DiscordManager::UpdateType)> onIcon;

private:
    Journal& calls;
};

// Wires a plug-in object to a recording host connection and a test Discord manager, and registers
// the probe action under "test.probe".
struct PluginHarness {
    // Whether Discord runs is asked afresh: a test starts or leaves out its client before the harness.
    explicit PluginHarness(Scheduler& scheduler = Scheduler::system()) : plugin(scheduler) {
        forgetDiscordRunning();
        VexConnectionManager::Create(1, "PLUGIN-UUID", "registerPlugin", "{}", &plugin)
            ->SetFrameSink([this](const std::string& frame) { frames.add(frame); });
        discord = new TestDiscordManager(&plugin);
        DiscordManager::Install(discord);
        plugin.AddActionFactory(kProbe, [this](const std::string& a, const std::string& c, const nlohmann::json& s) {
            auto* action = new ProbeAction(a, c, s, calls);
            lastCreated = action;
            return action;
        });
    }
    ~PluginHarness() {
        DiscordManager::Install(nullptr);
        VexConnectionManager::instance()->SetFrameSink([](const std::string&) {});
    }

    void appear(const std::string& context, nlohmann::json settings = {{"isInMultiAction", false}},
                const std::string& action = kProbe) {
        plugin.WillAppearForAction(action, context, {{"settings", settings}}, "DEV1");
    }

    static constexpr const char* kProbe = "test.probe";
    // Declared first: the actions the plug-in still holds write to them while it is destroyed.
    Journal calls;
    Journal frames;
    KeyloomPlugin plugin;
    TestDiscordManager* discord = nullptr;
    ProbeAction* lastCreated = nullptr;
};
