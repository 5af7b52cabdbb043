#pragma once

#include "discord/DiscordListener.h"
#include "discord/UpdateFlags.h"
#include "rpc/ClientType.h"
#include "rpc/RPC.h"
#include "rpc/WorkerSetup.h"
#include "support/Scheduler.h"
#include "support/Timer.h"
#include "support/WorkQueue.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Communication;

// The process-wide entry point to Discord for the rest of the plug-in.
class DiscordManager : public DiscordUpdateFlags {
public:
    using Callback = std::function<void(const nlohmann::json&)>;

    // A registration for periodic polling: while at least one handle names an id, the poll timers
    // ask for that server's widget (Guild) or that channel's data (Channel), oldest first.
    class Poller {
    public:
        enum Type : int { Guild = 0, Channel = 1 };

        struct PollEntry {
            int refCount = 0;
            // The clock's epoch: never polled.
            Timer::Clock::time_point lastPolled{};
        };
        using PollMap = std::map<std::string, PollEntry>;

        // Registers nothing.
        Poller() = default;
        Poller(const std::string& id, Type type);
        Poller(const Poller& other);
        Poller& operator=(const Poller& other);
        ~Poller();

        const std::string& getId() const { return id; }
        Type getType() const { return type; }

        // Polls every entry never polled, then the least recently polled one when it is more than
        // minInterval old. The callbacks run after the poll lock is released.
        static void pollOldestEntry(PollMap& map, const std::function<void(const std::string&)>& callback,
                                    std::chrono::milliseconds minInterval, Timer::Clock::time_point now);

        // Copies of the registrations, for inspection.
        static PollMap guilds();
        static PollMap channels();

    private:
        friend class DiscordManager;
        // Both expect the poll lock held.
        void addref();
        void remref();
        PollMap& map() const;

        std::string id;
        Type type = Guild;

        static PollMap polledGuilds;
        static PollMap polledChannels;
        static std::mutex lock;
    };

    // The manager of this process, telling `listener` what changes; `setup` replaces parts of the
    // connection (tests).
    static DiscordManager* Create(DiscordListener* listener, WorkerSetup setup = {});
    static DiscordManager* instance();
    // Replaces the process-wide manager (the previous one is destroyed); used by Create and by
    // tests that stand in for Discord.
    static void Install(DiscordManager* manager);
    // Whether a manager is installed and its session operational: a key's redraw can come from a
    // picture arriving late, when the process's manager may already be gone.
    static bool sessionOperational();

    virtual ~DiscordManager();
    DiscordManager(const DiscordManager&) = delete;
    DiscordManager& operator=(const DiscordManager&) = delete;

    // Arms the poll timers and starts the connection; repeated calls before stop() do nothing.
    virtual void start();
    virtual void stop();
    // For the end of the process: stop() without waiting for a request the worker has under way.
    // True when the worker ended; false when it was left to end with the process.
    virtual bool stopForExit();
    // The refresh tokens the host kept, for the connection to restore the token store from
    // before it authenticates. Never waits for the network.
    virtual void restoreTokens(std::vector<std::string> refreshTokens);
    // Starts Discord's authorisation dialog when access has not been granted.
    virtual void ensureAccessGranted();
    virtual bool isAccessGranted() const;
    virtual bool isOperational() const;
    virtual ClientType getClientType() const;

    // State changes reach the plug-in object through these.
    virtual void updateHandler(UpdateType flags);
    void disableHandler();
    void unauthorizeHandler();
    virtual void validateHandler(const std::string& context, bool ok);

    // Account-wide event subscriptions; the counted ones are DiscordSubscriptionManager's.
    void subscribe(RPC::Event event, const std::string& id);
    void unsubscribe(RPC::Event event, const std::string& id);

    // Channel id to server id, and server id to name, from the channel and server lists; "" when
    // unknown.
    std::string getGuildIdFromChannelId(const std::string& channelId);
    std::string getGuildNameFromId(const std::string& serverId);
    // Records which server each channel of a GET_CHANNELS answer belongs to.
    static void updateGuildLookupMap(const std::string& serverId, const nlohmann::json& data);

    // Commands. They queue and return; answers come back on the worker thread. Volumes are on the
    // perceived scale. A non-empty context gets the alert when the command fails.
    void mute(bool mute, const std::string& context);
    void deafen(bool deaf, const std::string& context);
    void setInputVolume(float volume);
    void setOutputVolume(float volume);
    void setInput(const std::string& deviceId);
    void setOutput(const std::string& deviceId);
    void setPTTMode(bool ptt);
    void setPTTState(bool active);
    void setUserVoiceSettings(const std::string& userId, float volume);
    void setUserVoiceSettings(const std::string& userId, bool mute);
    void setUserVoiceSettings(const std::string& userId, float volume, bool mute);
    void selectVoiceChannel(const std::string& channelId, const std::string& context);
    void leaveVoiceChannel(const std::string& context);
    void selectTextChannel(const std::string& channelId, const std::string& context);
    void playSoundboardSound(const std::string& soundId, const std::string& serverId, const std::string& context);
    void asyncRefreshServerList(std::function<void()> continuation);
    void asyncRefreshServer(const std::string& serverId);
    void asyncRefreshChannels(const std::string& serverId);
    void asyncQuerySelectedVoiceChannel();
    void asyncQueryVoiceSettings();
    void asyncQueryChannelData(const std::string& channelId);
    void asyncRefreshSoundboard();

    // Polling and the one-off scan of a server's channels for its latest message.
    void onChannelPoll();
    void onGuildPoll();
    void asyncPollGuilds();
    void queryWidget(const std::string& serverId);
    void asyncRefreshGuildActivity(const std::string& serverId);

    // Every command goes out through here; a test stands in for the connection by overriding it.
    virtual void send(RPC::Command command, const nlohmann::json& body, Callback onSuccess = {},
                      Callback onError = {});
    // A blocking web API GET with the authenticated user's token.
    virtual nlohmann::json apiRequest(const std::string& url);
    // Runs a job that waits for the web API on the manager's own thread for such requests, so
    // that the timer thread that polls never waits for the network. Tests run it at once.
    virtual void runWebRequest(std::function<void()> request);

    // Where the manager's timers come from and what time it is (the plug-in's scheduler).
    Scheduler& scheduler();

    // The connection to the Discord client.
    Communication& communication() { return *rpc; }

protected:
    explicit DiscordManager(DiscordListener* listener, WorkerSetup setup = {});

    // Handlers of the worker's own connection events.
    void onAuthenticated(const nlohmann::json& payload);
    void onDisconnected();
    void initEvents();
    void initCommands();
    void onServerList(const nlohmann::json& data, const std::function<void()>& continuation);
    void subscribeServerStatus(const std::string& serverId);

    DiscordListener* listener;

private:
    std::unique_ptr<Communication> rpc;
    WorkQueue webRequests;
    std::mutex timerLock;
    std::vector<std::shared_ptr<Timer>> timers;
    bool started = false;
};
