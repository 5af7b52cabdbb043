#pragma once

// The real manager and plug-in object, with Communication talking to the fake Discord client on
// loopback, on a port of the system's choosing (authenticated silently with a stored user of the
// fake OAuth), and a process named Discord running. A small scripted world answers the commands
// these tests send, and follows a voice-settings change with VOICE_SETTINGS_UPDATE, as the real
// client does.

#include "BuiltInActions.h"
#include "ChildProcess.h"
#include "FakeDiscord.h"
#include "auth/AuthManager.h"
#include "discord/DiscordContext.h"
#include "discord/DiscordManager.h"
#include "plugin/KeyloomPlugin.h"
#include "support/Log.h"
#include "support/ActionTestSupport.h"
#include "support/LoopbackPorts.h"
#include "support/TestWebApi.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class FixtureDiscord {
public:
    using json = nlohmann::json;

    explicit FixtureDiscord(FakeDiscord& fake) : discord(fake) {
        settingsValue = fixture("voice_settings.json");
        selected = fixture("selected_voice_channel.json");
        discord.onCommand("GET_GUILDS", [](const auto&, const json&) {
            return FakeDiscord::Reply::ok(json::parse(
                R"({"guilds":[{"id":"500","name":"Lab","icon_url":null},{"id":"501","name":"NoIcon","icon_url":null}]})"));
        });
        discord.onCommand("GET_GUILD", [](const auto&, const json& args) {
            const json id = args.value("guild_id", json());
            return FakeDiscord::Reply::ok({{"icon_url", nullptr}, {"id", id}, {"members", json::array()},
                                           {"name", "Server " + id.get<std::string>()}, {"vanity_url_code", nullptr}});
        });
        discord.onCommand("GET_CHANNELS", [](const auto&, const json& args) {
            if (args.value("guild_id", "") == "500") return FakeDiscord::Reply::ok(fixture("channels_500.json"));
            return FakeDiscord::Reply::ok({{"channels", json::array()}});
        });
        discord.onCommand("GET_CHANNEL", [](const auto&, const json& args) {
            const std::string id = args.value("channel_id", "");
            if (id == "899") return FakeDiscord::Reply::ok(fixture("channel_general.json"));
            return FakeDiscord::Reply::ok({{"guild_id", "500"}, {"id", id}, {"messages", json::array()}, {"type", 0}});
        });
        discord.onCommand("GET_SELECTED_VOICE_CHANNEL", [this](const auto&, const json&) {
            std::lock_guard<std::mutex> guard(mutex);
            return FakeDiscord::Reply::ok(selected);
        });
        discord.onCommand("GET_VOICE_SETTINGS", [this](const auto&, const json&) {
            std::lock_guard<std::mutex> guard(mutex);
            return FakeDiscord::Reply::ok(settingsValue);
        });
        discord.onCommand("SET_VOICE_SETTINGS", [this](const auto&, const json& args) {
            return FakeDiscord::Reply::ok(applySettings(args));
        });
        discord.onCommand("PUSH_TO_TALK", [](const auto&, const json&) { return FakeDiscord::Reply::ok(nullptr); });
        discord.onCommand("GET_SOUNDBOARD_SOUNDS",
                          [](const auto&, const json&) { return FakeDiscord::Reply::ok(json::array()); });
        follower = std::thread([this] { followLoop(); });
    }

    ~FixtureDiscord() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            quitting = true;
        }
        changed.notify_all();
        follower.join();
    }

    json settings() {
        std::lock_guard<std::mutex> guard(mutex);
        return settingsValue;
    }
    // Changes the settings the way the user would in Discord's window, and reports them.
    void changeSettings(const json& args) { applySettings(args); }
    void select(json channel) {
        std::lock_guard<std::mutex> guard(mutex);
        selected = std::move(channel);
    }

private:
    // What SET_VOICE_SETTINGS does: only the fields sent change; subscribers hear of a change
    // after the reply.
    json applySettings(const json& args) {
        std::lock_guard<std::mutex> guard(mutex);
        const json before = settingsValue;
        for (const char* flag : {"mute", "deaf"})
            if (args.contains(flag)) settingsValue[flag] = args[flag];
        for (const char* side : {"input", "output", "mode"})
            if (args.contains(side))
                for (const auto& [key, value] : args[side].items()) settingsValue[side][key] = value;
        if (settingsValue != before) {
            pending.emplace_back("VOICE_SETTINGS_UPDATE", settingsValue);
            changed.notify_all();
        }
        return settingsValue;
    }

    // Events go out from a thread of their own: the fake's command handlers run on its socket
    // thread, which dispatch waits for.
    void followLoop() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return quitting || !pending.empty(); });
            if (quitting) return;
            const auto event = pending.front();
            pending.pop_front();
            lock.unlock();
            discord.dispatch(event.first, event.second);
            lock.lock();
        }
    }

    FakeDiscord& discord;
    std::mutex mutex;
    std::condition_variable changed;
    json settingsValue;
    json selected;
    std::deque<std::pair<std::string, json>> pending;
    bool quitting = false;
    std::thread follower;
};

// An action that only records the updates it receives, so that a test can wait for a change to
// have reached the keys.
class FlagProbe : public VexAction {
public:
    using Journal = Recorder<DiscordManager::UpdateType>;

    FlagProbe(const std::string& uuid, const std::string& key, const nlohmann::json& initial,
              std::shared_ptr<Journal> journal)
        : VexAction(uuid, key, initial), seen(std::move(journal)) {}

    void updateState(DiscordManager::UpdateType type) override { seen->add(type); }
    void updatePI(DiscordManager::UpdateType) override {}
    bool request(const nlohmann::json&) override { return true; }

private:
    std::shared_ptr<Journal> seen;
};

class LoopbackTest : public ::testing::Test {
protected:
    using json = nlohmann::json;
    using Strings = std::vector<std::string>;
    using U = DiscordManager::UpdateType;

    explicit LoopbackTest(Scheduler& scheduler = Scheduler::system()) : plugin(scheduler) { addBuiltInActions(plugin); }

    void SetUp() override {
        Timer::Execute();
        Logger.registerLoggingFunction([](std::string) {});
        LoggerPublic.registerLoggingFunction([](std::string) {});
        oauth.addUser("42", "alice", 2);
        AuthManager::instance()->setStoreCallback({});
        AuthManager::instance()->recreateAuthData({oauth.issueRefreshToken("42", FakeOAuth::pluginScopes())});
        port = discord.start(-1);
        ASSERT_NE(port, 0) << "the fake Discord found no port";
        plugin.AddActionFactory("test.flags", [this](const std::string& a, const std::string& c, const json& s) {
            return new FlagProbe(a, c, s, flags);
        });
        WorkerSetup setup;
        setup.transport = socketOnPorts(port, port);
        manager = DiscordManager::Create(&plugin, std::move(setup));
        web.clearRequests();
    }

    void TearDown() override {
        DiscordManager::instance()->stop();
        // The selected channel's holder goes with this test, not into the next one's connection.
        DiscordContext::clear();
        Logger.registerLoggingFunction(&Log::defaultLogFunction);
        LoggerPublic.registerLoggingFunction(&Log::defaultLogFunction);
    }

    // Starts the connection and waits until the first answers have reached the keys.
    void startConnected() {
        appear("test.flags", "probe");
        manager->start();
        ASSERT_TRUE(waitForFlag(U::Authenticated)) << "never authenticated";
        ASSERT_TRUE(waitForFlag(U::VoiceSettings));
        ASSERT_TRUE(waitForFlag(U::SelectedVoiceChannel));
        ASSERT_TRUE(waitForFlag(U::ServerList));
    }
    void appear(const std::string& action, const std::string& context, json settings = {{"isInMultiAction", false}}) {
        plugin.WillAppearForAction(action, context, {{"settings", settings}}, "DEV1");
    }
    // True once an update holding the flag reaches the keys, counting from the `from`-th update.
    bool waitForFlag(U flag, std::size_t from = 0, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        return flags->waitFor([flag](U update) { return DiscordManager::UpdateIsAny(update, flag); }, deadline, from);
    }
    std::size_t updatesSoFar() { return flags->size(); }
    // The frames the plug-in sent to the fake from `from` on, as "CMD <args>" ("evt" added for
    // subscriptions).
    Strings framesFrom(std::size_t from) {
        Strings texts;
        const auto all = discord.frames();
        for (std::size_t i = from; i < all.size(); ++i) {
            const json& frame = all[i].json;
            std::string text = frame.value("cmd", "");
            if (frame.contains("evt")) text += " " + frame["evt"].get<std::string>();
            text += " " + (frame.contains("args") ? frame["args"].dump() : std::string("-"));
            texts.push_back(text);
        }
        return texts;
    }
    FakeDiscord::Wait waitForFrame(const json& pattern, std::size_t from = 0) {
        return discord.waitFor(pattern, std::chrono::seconds(10), from);
    }

    FakeDiscordProcess discordProcess{"Discord"};
    FakeWebApi& web = testWebApi();
    FakeOAuth oauth{web};
    FakeDiscord discord{oauth, [] {
                            FakeDiscord::Options options;
                            options.loggedInUser = "42";
                            return options;
                        }()};
    FixtureDiscord world{discord};
    // Declared before the plug-in, so removed after it: a debounced pass still running on the timer
    // thread when the test ends reaches the manager until the plug-in is gone.
    struct ManagerRemoval {
        ~ManagerRemoval() { DiscordManager::Install(nullptr); }
    } managerRemoval;
    KeyloomPlugin plugin;
    std::shared_ptr<HostFrames> host = recordHostFrames(&plugin);
    std::shared_ptr<FlagProbe::Journal> flags = std::make_shared<FlagProbe::Journal>();
    DiscordManager* manager = nullptr;
    // Where the fake Discord listens, and the only port the plug-in's socket tries.
    int port = 0;
};
