#pragma once

#include "ChildProcess.h"
#include "FakeDiscord.h"
#include "FakeOAuth.h"
#include "FakeWebApi.h"
#include "ScriptedDiscord.h"
#include "StateFolder.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A Discord for the simulator: the scripted fake client's RPC server on Discord's own ports, the
// fake web API (OAuth, users, widgets, pictures) and, while the client "runs", a process named
// Discord, so the plug-in finds it the way it finds the real one. The web API stands for
// Discord's servers: it stays up while the client is quit or restarted, and the refresh tokens it
// handed out are kept in the state folder, so neither a restart of the client nor one of the
// simulator asks the user to authorise again.
//
// Everything that changes the client (control operations, the things that happen by themselves
// in a lively world, quitting and starting) runs on one thread of its own; callers never wait for
// it.
class DiscordSimulator {
public:
    struct Options {
        std::string worldFile;
        const StateFolder* state = nullptr;  // where the handed-out tokens are kept; null: nowhere
        // People talk, come and go, write and notify on their own.
        bool lively = true;
        int talkers = 3;
    };

    // Throws std::runtime_error when the world cannot be read or the client cannot start.
    explicit DiscordSimulator(Options options);
    ~DiscordSimulator();
    DiscordSimulator(const DiscordSimulator&) = delete;
    DiscordSimulator& operator=(const DiscordSimulator&) = delete;

    // What the plug-in is started with to use this Discord.
    std::vector<std::pair<std::string, std::string>> pluginEnvironment() const;

    // Runs a control operation (the key-pad page's panel) on the Discord thread and reports ""
    // or why it was refused. The world's operations (join, leave, speak, voice_state, message,
    // notification, select_voice, voice_settings, talk, quiet) and the client's own: "toggle"
    // {"what": "mute"|"deaf"} for the user, "quit", "start", "restart", "refuse_authorization".
    void control(const nlohmann::json& operation, std::function<void(const std::string&)> done);

    // What the panel shows: the client's state, the user, the people and the channels.
    nlohmann::json summary() const;
    // Called on any thread after the client or its world changed (coalesce before redrawing).
    void setObserver(std::function<void()> changed);

    // Writes the web API's refresh tokens to the state folder.
    void saveGrants() const;

private:
    using Clock = std::chrono::steady_clock;

    void schedule(Clock::time_point at, std::function<void()> task);
    void loop();
    std::string startClient();
    void stopClient();
    std::string runControl(const nlohmann::json& operation);
    void lifeTick();
    void notify() const;

    Options config;
    std::unique_ptr<FakeWebApi> web;
    std::unique_ptr<FakeOAuth> oauth;
    std::unique_ptr<FakeDiscord> client;
    std::unique_ptr<ScriptedDiscord> world;
    std::optional<FakeDiscordProcess> process;  // Discord thread only
    std::atomic<bool> clientRunning{false};
    std::atomic<int> clientPort{0};  // the RPC server's port while it runs
    std::atomic<bool> restarting{false};
    std::mt19937 random{std::random_device{}()};  // Discord thread only

    mutable std::mutex observerMutex;
    std::function<void()> observer;

    std::mutex queueMutex;
    std::condition_variable queueWake;
    std::multimap<Clock::time_point, std::function<void()>> queue;
    bool quitting = false;
    std::thread thread;
};
