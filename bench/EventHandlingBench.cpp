// One RPC event frame from the bytes the socket delivers to the flags that tell the keys what
// changed: parsed with the nesting bound (and the surrogate repair it would need), its command and
// event read, its data handed to the state writer the Discord manager registers for that event,
// and the flags raised. Beside each, the floor: the same bytes parsed by the JSON library alone.
// The state holds a selected voice channel of 25 members, so that voice events find their user.
//
// BM_EventThroughWorker hands the parsed frame to a signed-in communication worker the way its
// socket does (a stand-in socket, no network): an event that finds the worker with nothing queued
// or under way goes to its handlers on the caller's thread, as it does on the socket's thread in
// the plug-in. The time runs until the manager's handler has raised the flags; its CPU time is the
// whole process's. The debounced redraws that the flags start are in none of them.
#include "discord/DiscordContext.h"
#include "discord/DiscordManager.h"
#include "rpc/CommWorker.h"
#include "rpc/RPC.h"
#include "rpc/WebsocketClient.h"
#include "support/BoundedJson.h"
#include "support/JsonRead.h"
#include "support/MemoryTokenStore.h"
#include "support/RecordingTransport.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

using json = nlohmann::json;

namespace {

// A manager that keeps the flags raised and never reaches the network.
class FlagsManager : public DiscordManager {
public:
    FlagsManager() : DiscordManager(nullptr) {}
    void send(RPC::Command, const json&, Callback, Callback) override {}
    json apiRequest(const std::string&) override { return json(""); }
    void runWebRequest(std::function<void()>) override {}
    void updateHandler(UpdateType flags) override { raised = static_cast<UpdateType>(raised | flags); }
    UpdateType raised = None;
};

FlagsManager* sManager = nullptr;

json member(int i) {
    const std::string id = std::to_string(280000000000000100LL + i);
    return {{"nick", "Member " + std::to_string(i)},
            {"mute", false},
            {"volume", 100},
            {"pan", {{"left", 1}, {"right", 1}}},
            {"voice_state",
             {{"mute", false}, {"deaf", false}, {"self_mute", i % 3 == 0}, {"self_deaf", false}, {"suppress", false}}},
            {"user",
             {{"id", id},
              {"username", "member" + std::to_string(i)},
              {"discriminator", "0"},
              {"global_name", "Member " + std::to_string(i)},
              {"avatar", "a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5"},
              {"avatar_decoration_data", nullptr},
              {"bot", false},
              {"flags", 0},
              {"premium_type", 0}}}};
}

// The state a session in a busy channel has; built once.
void prepare() {
    if (sManager) return;
    sManager = new FlagsManager();
    DiscordManager::Install(sManager);
    json channel = {{"id", "600000000000000201"}, {"name", "Lounge"}, {"type", 2}, {"guild_id", "500000000000000001"},
                    {"voice_states", json::array()}};
    for (int i = 0; i < 25; ++i) channel["voice_states"].push_back(member(i));
    DiscordContext::updateSelectedVoiceChannel(channel);
    DiscordManager::updateGuildLookupMap("500000000000000001",
                                         {{"channels", {{{"id", "600000000000000300"}}, {{"id", "600000000000000201"}}}}});
}

std::string frame(const char* event, const json& data) {
    return json{{"cmd", "DISPATCH"}, {"data", data}, {"evt", event}, {"nonce", nullptr}}.dump();
}

std::string voiceStateUpdate() {
    json data = member(7);
    data["voice_state"]["self_mute"] = true;
    return frame("VOICE_STATE_UPDATE", data);
}
std::string speakingStart() {
    return frame("SPEAKING_START", {{"channel_id", "600000000000000201"}, {"user_id", "280000000000000107"}});
}
std::string voiceSettingsUpdate() {
    const json devices = json::array({{{"id", "default"}, {"name", "Default"}},
                                      {{"id", "mic-usb"}, {"name", "USB Headset Microphone"}},
                                      {{"id", "mic-builtin"}, {"name", "Built-in Microphone"}}});
    return frame("VOICE_SETTINGS_UPDATE",
                 {{"input", {{"available_devices", devices}, {"device_id", "default"}, {"volume", 80}}},
                  {"output", {{"available_devices", devices}, {"device_id", "default"}, {"volume", 100}}},
                  {"mode",
                   {{"type", "VOICE_ACTIVITY"}, {"auto_threshold", true}, {"threshold", -60}, {"shortcut", json::array()},
                    {"delay", 20}}},
                  {"automatic_gain_control", true},
                  {"echo_cancellation", true},
                  {"noise_suppression", true},
                  {"qos", false},
                  {"silence_warning", true},
                  {"deaf", false},
                  {"mute", true}});
}
std::string messageCreate() {
    return frame("MESSAGE_CREATE",
                 {{"channel_id", "600000000000000300"},
                  {"message",
                   {{"id", "8001"},
                    {"content", "hi there, are we playing tonight?"},
                    {"timestamp", "2026-01-01T10:00:00.000Z"},
                    {"edited_timestamp", nullptr},
                    {"tts", false},
                    {"mentions", json::array()},
                    {"mention_everyone", false},
                    {"mention_roles", json::array()},
                    {"embeds", json::array()},
                    {"attachments", json::array()},
                    {"pinned", false},
                    {"type", 0},
                    {"author_color", "#ffffff"},
                    {"author",
                     {{"id", "280000000000000107"}, {"username", "member7"}, {"discriminator", "0"}, {"avatar", nullptr},
                      {"bot", false}}}}}});
}

// What the socket thread and the worker do with one frame, up to the flags.
DiscordManager::UpdateType handle(const std::string& text) {
    json parsed;
    BoundedJson::Result result = BoundedJson::parse(text, parsed);
    if (result == BoundedJson::Result::Malformed)
        result = BoundedJson::parse(WebsocketClient::repairSurrogates(text), parsed);
    if (result != BoundedJson::Result::Parsed || RPC::_command(parsed) != RPC::DISPATCH) return DiscordManager::None;
    const json& data = JsonRead::member(parsed, "data");
    sManager->raised = DiscordManager::None;
    switch (RPC::_event(parsed)) {
    case RPC::VOICE_STATE_UPDATE: DiscordContext::voiceStateUpdate(data); break;
    case RPC::SPEAKING_START: DiscordContext::voiceSpeakingStart(data); break;
    case RPC::VOICE_SETTINGS_UPDATE: DiscordContext::updateVoiceSettings(data); break;
    case RPC::MESSAGE_CREATE: DiscordContext::messageCreate(data); break;
    default: break;
    }
    return sManager->raised;
}

void BM_EventToFlags(benchmark::State& state, std::string (*make)(), DiscordManager::UpdateType expected) {
    prepare();
    const std::string text = make();
    if ((handle(text) & expected) != expected) {
        state.SkipWithError("the frame did not raise its flag");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(handle(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseFloor(benchmark::State& state, std::string (*make)()) {
    const std::string text = make();
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// A manager on a real communication worker whose socket is a stand-in: frames are handed to the
// worker as the socket thread hands them over.
class WorkerManager : public DiscordManager {
public:
    explicit WorkerManager(WorkerSetup setup) : DiscordManager(nullptr, std::move(setup)) {}
    void send(RPC::Command, const json&, Callback, Callback) override {}
    json apiRequest(const std::string&) override { return json(""); }
    void runWebRequest(std::function<void()>) override {}
    void updateHandler(UpdateType flags) override {
        std::lock_guard<std::mutex> guard(mutex);
        raised = static_cast<UpdateType>(raised | flags);
        changed.notify_all();
    }
    // Waits until `flags` were raised, then forgets them; false after a second without.
    bool awaitFlags(UpdateType flags) {
        std::unique_lock<std::mutex> lock(mutex);
        const bool seen = changed.wait_for(lock, std::chrono::seconds(1), [&] { return (raised & flags) == flags; });
        raised = None;
        return seen;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    UpdateType raised = None;
};

struct SignedInSession {
    RecordingSocket socket;
    MemoryTokenStore tokens;
    WorkerManager* manager = nullptr;

    // Null when the worker did not sign in within a few seconds.
    static SignedInSession* get() {
        static SignedInSession* session = [] {
            auto* created = new SignedInSession();
            return created->signIn() ? created : nullptr;
        }();
        return session;
    }

    bool signIn() {
        tokens.holdUsers({{"r1", "a1"}});
        WorkerSetup setup;
        setup.transport = socket.factory();
        setup.tokens = &tokens;
        manager = new WorkerManager(std::move(setup));
        DiscordManager::Install(manager);
        sManager = nullptr;
        manager->start();
        const auto waitFor = [&](const std::string& call) {
            return socket.calls().waitFor([&](const std::string& c) { return c.rfind(call, 0) == 0; },
                                          std::chrono::seconds(5));
        };
        if (!waitFor("connect")) return false;
        socket.open();
        socket.frame({{"cmd", "DISPATCH"}, {"evt", "READY"},
                      {"data", {{"v", 1}, {"config", {{"api_endpoint", "//discord.com/api"}}}}}});
        if (!waitFor("send {\"args\":{\"access_token\"")) return false;
        socket.frame({{"cmd", "AUTHENTICATE"},
                      {"data", {{"scopes", CommWorker::desired_scopes()}, {"user", {{"id", "42"}}}}},
                      {"nonce", "x"}});
        if (!manager->awaitFlags(DiscordManager::Authenticated)) return false;
        json channel = {{"id", "600000000000000201"}, {"name", "Lounge"}, {"type", 2},
                        {"guild_id", "500000000000000001"}, {"voice_states", json::array()}};
        for (int i = 0; i < 25; ++i) channel["voice_states"].push_back(member(i));
        DiscordContext::updateSelectedVoiceChannel(channel);
        DiscordManager::updateGuildLookupMap(
            "500000000000000001", {{"channels", {{{"id", "600000000000000300"}}, {{"id", "600000000000000201"}}}}});
        manager->awaitFlags(DiscordManager::SelectedVoiceChannel);
        return true;
    }
};

void BM_EventThroughWorker(benchmark::State& state, std::string (*make)(), DiscordManager::UpdateType expected) {
    SignedInSession* session = SignedInSession::get();
    if (!session) {
        state.SkipWithError("the worker did not sign in");
        return;
    }
    const std::string text = make();
    for (auto _ : state) {
        json parsed;
        BoundedJson::Result result = BoundedJson::parse(text, parsed);
        if (result == BoundedJson::Result::Malformed)
            result = BoundedJson::parse(WebsocketClient::repairSurrogates(text), parsed);
        session->socket.frame(std::move(parsed));
        if (!session->manager->awaitFlags(expected)) {
            state.SkipWithError("the frame did not raise its flag");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

using U = DiscordManager::UpdateType;
BENCHMARK_CAPTURE(BM_EventToFlags, VOICE_STATE_UPDATE, voiceStateUpdate, U::VoiceStateUpdate);
BENCHMARK_CAPTURE(BM_ParseFloor, VOICE_STATE_UPDATE, voiceStateUpdate);
BENCHMARK_CAPTURE(BM_EventToFlags, SPEAKING_START, speakingStart, U::SpeakingStart);
BENCHMARK_CAPTURE(BM_ParseFloor, SPEAKING_START, speakingStart);
BENCHMARK_CAPTURE(BM_EventToFlags, VOICE_SETTINGS_UPDATE, voiceSettingsUpdate, U::VoiceSettings);
BENCHMARK_CAPTURE(BM_ParseFloor, VOICE_SETTINGS_UPDATE, voiceSettingsUpdate);
BENCHMARK_CAPTURE(BM_EventToFlags, MESSAGE_CREATE, messageCreate, U::MessageCreate);
BENCHMARK_CAPTURE(BM_ParseFloor, MESSAGE_CREATE, messageCreate);
// After the in-thread cases: the worker's session replaces the process's manager.
BENCHMARK_CAPTURE(BM_EventThroughWorker, VOICE_STATE_UPDATE, voiceStateUpdate, U::VoiceStateUpdate)
    ->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_EventThroughWorker, SPEAKING_START, speakingStart, U::SpeakingStart)
    ->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_EventThroughWorker, VOICE_SETTINGS_UPDATE, voiceSettingsUpdate, U::VoiceSettings)
    ->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_EventThroughWorker, MESSAGE_CREATE, messageCreate, U::MessageCreate)
    ->UseRealTime()->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
