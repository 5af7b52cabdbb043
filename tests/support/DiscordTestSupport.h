#pragma once

// Seams for the Discord state tests: a manager that keeps every command it is asked to send (the
// test answers them by hand, as Discord would later), records the flags raised and the keys
// validated, and runs its timers on a hand-driven clock; and JSON fixtures shaped like Discord's
// answers and events.

#include "discord/DiscordContext.h"
#include "discord/DiscordManager.h"
#include "support/ManualScheduler.h"
#include "support/RecordingListener.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

inline nlohmann::json fixture(const std::string& name) {
    const std::string path = testPaths::sourceDir() + "/tests/unit/discord/fixtures/" + name;
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "missing fixture " << path;
        return nullptr;
    }
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

class RecordingDiscordManager : public DiscordManager {
public:
    struct Sent {
        RPC::Command command;
        nlohmann::json body;
        Callback onSuccess;
        Callback onError;
        // "CMD <body>" as it would go out (without the nonce).
        std::string text() const { return RPC::toString(command) + " " + body.dump(); }
    };

    explicit RecordingDiscordManager(DiscordListener* told) : DiscordManager(told) {}

    // What the loss of the connection does: the state record and the lookup tables emptied.
    void disconnect() { onDisconnected(); }
    // What a new authenticated connection does.
    void authenticate(const nlohmann::json& payload) { onAuthenticated(payload); }

    void send(RPC::Command command, const nlohmann::json& body, Callback onSuccess, Callback onError) override {
        std::lock_guard<std::mutex> guard(mutex);
        pending.push_back({command, body, std::move(onSuccess), std::move(onError)});
        log.push_back(pending.back().text());
    }
    void updateHandler(UpdateType flags) override {
        std::lock_guard<std::mutex> guard(mutex);
        raised.push_back(flags);
    }
    void validateHandler(const std::string& context, bool ok) override {
        std::lock_guard<std::mutex> guard(mutex);
        validated.push_back(context + (ok ? " ok" : " alert"));
    }
    // Web API requests go to the fake web API only when a test asks for it; otherwise they are
    // recorded and answered with what an HTTP failure gives.
    nlohmann::json apiRequest(const std::string& url) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            apiUrls.push_back(url);
        }
        return realApi ? DiscordManager::apiRequest(url) : nlohmann::json("");
    }
    void runWebRequest(std::function<void()> request) override { request(); }
    bool isOperational() const override { return operational; }
    bool isAccessGranted() const override { return operational; }
    ClientType getClientType() const override { return operational ? ClientType::Stable : ClientType::Unknown; }

    std::atomic<bool> operational{true};
    std::atomic<bool> realApi{false};

    // The commands sent since the last call, as text, answered or not.
    std::vector<std::string> sentTexts() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> texts;
        texts.swap(log);
        return texts;
    }
    // Answers the oldest pending command of that kind, as Discord's success or error reply would.
    // False when none is pending.
    bool answer(RPC::Command command, const nlohmann::json& data, bool error = false) {
        return answerTo(command, nullptr, data, error);
    }
    // The same for the oldest pending command of that kind sent with these arguments (any, when
    // null).
    bool answerTo(RPC::Command command, const nlohmann::json& args, const nlohmann::json& data, bool error = false) {
        Sent taken;
        {
            std::lock_guard<std::mutex> guard(mutex);
            auto it = pending.begin();
            while (it != pending.end() &&
                   (it->command != command || (!args.is_null() && it->body.value("args", nlohmann::json()) != args)))
                ++it;
            if (it == pending.end()) return false;
            taken = std::move(*it);
            pending.erase(it);
        }
        const Callback& callback = error ? taken.onError : taken.onSuccess;
        if (callback) callback(data);
        return true;
    }
    std::vector<UpdateType> takeRaised() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<UpdateType> out;
        out.swap(raised);
        return out;
    }
    // Every raised set, as hexadecimal text.
    std::vector<std::string> takeRaisedText() {
        std::vector<std::string> out;
        for (const auto flags : takeRaised()) out.push_back(flagsText(flags));
        return out;
    }
    std::vector<std::string> takeApiUrls() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> out;
        out.swap(apiUrls);
        return out;
    }
    std::vector<std::string> takeValidated() {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> out;
        out.swap(validated);
        return out;
    }
    void forget() {
        std::lock_guard<std::mutex> guard(mutex);
        pending.clear();
        log.clear();
        raised.clear();
        validated.clear();
        apiUrls.clear();
    }

private:
    std::mutex mutex;
    std::vector<Sent> pending;
    std::vector<std::string> log;
    std::vector<UpdateType> raised;
    std::vector<std::string> validated;
    std::vector<std::string> apiUrls;
};

// A recording manager installed as the process's manager, a hand-driven clock, and a state record
// emptied before and after each test.
class DiscordStateTest : public ::testing::Test {
protected:
    DiscordStateTest() {
        manager = new RecordingDiscordManager(&listener);
        DiscordManager::Install(manager);
        manager->disconnect();
        manager->forget();
    }
    ~DiscordStateTest() override {
        DiscordContext::clear();
        DiscordManager::Install(nullptr);
    }

    std::vector<std::string> sent() { return manager->sentTexts(); }
    std::vector<std::string> raised() { return manager->takeRaisedText(); }

    ManualScheduler clock;
    RecordingListener listener{clock};
    RecordingDiscordManager* manager = nullptr;
};
