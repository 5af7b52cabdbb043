#pragma once

// What the fuzz targets share: a Discord manager that never reaches the network (commands and web
// requests are dropped, flags are collected or handed on), and the split of one input into
// frames.

#include "discord/DiscordManager.h"
#include "rpc/RpcTransport.h"
#include "rpc/WorkerSetup.h"
#include "support/Log.h"

#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A socket to Discord that never connects. The manager's worker is never started here; the real
// socket would still start its event loop's thread with every manager, which, made and ended for
// each input, cost more than the input itself.
class OfflineTransport : public RpcTransport {
public:
    bool hasNextPort() const override { return false; }
    void resetPort() override {}
    bool connectNext() override { return false; }
    void send(const std::string&) override {}
    void disconnect() override {}
    void pause() override {}
    void resume() override {}
};

class OfflineDiscordManager : public DiscordManager {
public:
    explicit OfflineDiscordManager(DiscordListener* listener, bool forwardUpdates)
        : DiscordManager(listener, offline()), forward(forwardUpdates) {}

    void start() override {}
    void stop() override {}
    void restoreTokens(std::vector<std::string>) override {}
    void ensureAccessGranted() override {}
    bool isAccessGranted() const override { return true; }
    bool isOperational() const override { return true; }
    ClientType getClientType() const override { return ClientType::Stable; }
    void send(RPC::Command, const nlohmann::json&, Callback, Callback) override {}
    nlohmann::json apiRequest(const std::string&) override { return nlohmann::json(""); }
    void runWebRequest(std::function<void()>) override {}
    void updateHandler(UpdateType flags) override {
        raised = static_cast<UpdateType>(raised | flags);
        if (forward) DiscordManager::updateHandler(flags);
    }

    UpdateType raised = None;

private:
    static WorkerSetup offline() {
        WorkerSetup setup;
        setup.transport = [](RpcTransport::Sink) { return std::make_unique<OfflineTransport>(); };
        return setup;
    }

    const bool forward;
};

// For the targets that run the plug-in with its actions: no log output, pictures and web requests sent
// to a loopback port where nothing listens (refused at once, never the network), and the plug-in
// folder as the working directory, where faces read their assets.
inline void prepareForThePlugin() {
    Logger.registerLoggingFunction([](std::string) {});
    LoggerPublic.registerLoggingFunction([](std::string) {});
    setenv("KEYLOOM_DISCORD_CDN_BASE", "http://127.0.0.1:9", 1);
    setenv("KEYLOOM_DISCORD_API_BASE", "http://127.0.0.1:9", 1);
    if (chdir(KEYLOOM_SOURCE_DIR "/plugin") != 0) return;
}

// One input holds several frames, one per line.
inline std::vector<std::string_view> frames(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string_view> out;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= all.size()) {
        const std::size_t end = std::min(all.find('\n', start), all.size());
        if (end > start) out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}
