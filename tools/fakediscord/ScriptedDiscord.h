#pragma once

#include "FakeCdn.h"
#include "FakeDiscord.h"
#include "FakeGuildWidgets.h"
#include "FakeOAuth.h"
#include "FakeWorld.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A FakeDiscord with a world behind it. It answers every command the plug-in sends the way the
// Discord client does (arguments checked strictly, the client's errors and texts), and follows
// them with the events the client sends to subscribers:
//
// - Snapshot events (VOICE_SETTINGS_UPDATE, VOICE_CONNECTION_STATUS, CURRENT_USER_UPDATE,
//   GUILD_STATUS, VOICE_STATE_*) are recomputed for each subscription after every change and sent
//   only when the value differs from what that subscription last got. A new subscription has seen
//   nothing yet, so it gets the current value at once; VOICE_STATE_UPDATE then comes once per
//   person in the channel, while VOICE_STATE_CREATE and VOICE_STATE_DELETE only report later
//   arrivals and departures (a person who arrives also gets an UPDATE: their state is new to it).
// - Action events (VOICE_CHANNEL_SELECT, SPEAKING_*, MESSAGE_*, NOTIFICATION_CREATE, GUILD_CREATE,
//   CHANNEL_CREATE) go to subscriptions whose arguments hold the event's filter: SPEAKING_* and
//   MESSAGE_* carry {channel_id}, the others {} (which every subscription holds, "args": null too).
//
// Answers go out before the events they cause. Tests and the simulator drive the world through
// the scripting calls below (someone joins, speaks, writes, a notification, a server mute, the
// user acting in Discord itself), through JSON operations (apply) or a timeline in the world
// file; a crowd of talkers keeps speaking events coming at a human pace. Failures are injected
// with FakeDiscord::failCommand and ignoreCommand. The world's people, icons and emoji are served
// as pictures by the fake web API, and each server's widget follows the world.
//
// Every scripting call returns "" when done, or why it was refused; it returns after its events
// are written to the sockets. The FakeDiscord and FakeOAuth given must outlive this object.
class ScriptedDiscord {
public:
    struct Options {
        // VOICE_SETTINGS_UPDATE before the answer to SET_VOICE_SETTINGS (Discord gives no order).
        bool settingsEventFirst = false;
    };

    // Speech bursts and pauses of each talker, drawn uniformly from these ranges.
    struct TalkPace {
        std::chrono::milliseconds burstMin{300};
        std::chrono::milliseconds burstMax{3000};
        std::chrono::milliseconds pauseMin{200};
        std::chrono::milliseconds pauseMax{4000};
    };

    ScriptedDiscord(FakeDiscord& discord, FakeOAuth& oauth, FakeWorld world);
    ScriptedDiscord(FakeDiscord& discord, FakeOAuth& oauth, FakeWorld world, Options options);
    ~ScriptedDiscord();
    ScriptedDiscord(const ScriptedDiscord&) = delete;
    ScriptedDiscord& operator=(const ScriptedDiscord&) = delete;

    // A copy of the world as it is now.
    FakeWorld world() const;
    // Changes the world in code; subscribers then get every snapshot event the change causes.
    // The change runs under the world's lock and must not call back into this object.
    std::string update(const std::function<void(FakeWorld&)>& change);
    std::string cdnBase() const { return cdn.base(); }

    // People in voice channels. join moves a person who sits elsewhere.
    std::string join(const std::string& userId, const std::string& channelId);
    std::string leave(const std::string& userId);
    // Someone in the user's voice channel (the user too) starts or stops speaking.
    std::string speak(const std::string& userId, bool speaking);
    // Server mute and deafen, own mute and deafen, suppression: any of "mute", "deaf",
    // "self_mute", "self_deaf", "suppress". For the user, "self_mute" and "self_deaf" are the
    // voice settings' mute and deaf.
    std::string setVoiceFlags(const std::string& userId, const nlohmann::json& flags);

    // A message written in a text or private channel; the new message id goes to `id`. Direct
    // messages and messages that mention the user also raise a notification.
    std::string message(const std::string& channelId, const std::string& authorId, const std::string& content,
                        std::string* id = nullptr);
    std::string editMessage(const std::string& channelId, const std::string& messageId, const std::string& content);
    std::string deleteMessage(const std::string& channelId, const std::string& messageId);
    // A desktop notification without a message being stored.
    std::string notify(const std::string& channelId, const std::string& authorId, const std::string& content);

    // New servers and channels, as when the user joins a server or someone creates a channel.
    std::string addGuild(const FakeWorld::Guild& guild, const std::vector<FakeWorld::Channel>& channels = {});
    std::string addChannel(const FakeWorld::Channel& channel);
    std::string addUser(const FakeWorld::User& user);

    // What the user does in Discord itself.
    std::string selectVoiceChannel(const std::string& channelId);  // "" leaves
    std::string changeVoiceSettings(const nlohmann::json& args);   // the shape of SET_VOICE_SETTINGS
    // A microphone ("input") or speakers ("output") are plugged in or out. When the device in use
    // goes, Discord falls back to the system default ("default"), which cannot be unplugged.
    std::string plugDevice(const std::string& side, const std::string& id, const std::string& name);
    std::string unplugDevice(const std::string& side, const std::string& id);
    std::string setPing(int milliseconds);
    std::string setWidgetEnabled(const std::string& guildId, bool enabled);
    // A person's avatar or a server's icon (by the person's or the server's id) comes late or
    // fails; a trouble of no delay and status 200 ends it.
    std::string setPictureTrouble(const std::string& ownerId, FakeCdn::Trouble trouble);

    // Makes `count` people in the user's voice channel talk on and off (people are added to the
    // channel when it holds fewer); stopTalking silences them.
    std::string startTalking(int count);
    std::string startTalking(int count, TalkPace pace, unsigned seed = 1);
    void stopTalking();
    // Plays the world's timeline from now on (each operation at its "after_ms").
    void playTimeline();

    // One scripted operation as JSON, e.g. {"op":"speak","user":"77","on":true}; the operations
    // and their members are listed in tools/fakediscord/worlds/README.md.
    std::string apply(const nlohmann::json& operation);

    // Soundboard sounds played, oldest first: {"sound_id","guild_id","channel_id"}.
    std::vector<nlohmann::json> playedSounds() const;
    // Whether the microphone transmits because of PUSH_TO_TALK.
    bool pushToTalkActive() const;
    // Who is speaking in the user's voice channel now.
    std::set<std::string> speakingNow() const;

    // Called after every change of the world (a command answered, a scripted change, a talker's
    // turn), on the thread that made it and without the world's lock. It must only hand the news
    // on: the world cannot be changed from inside it.
    void setObserver(std::function<void()> changed);

private:
    using Reply = FakeDiscord::Reply;
    using Session = FakeDiscord::Session;

    struct Subscription {
        int session = 0;
        std::string event;
        nlohmann::json args;
        std::string key;  // channel or server id the snapshot is about
        nlohmann::json last;
    };
    // Events gathered under the lock, posted in order.
    struct Batch {
        std::vector<FakeDiscord::Outgoing> events;
    };
    using Handler = Reply (ScriptedDiscord::*)(const Session&, const nlohmann::json&, Batch&);

    void changed() const;

    // Runs `change` under the lock with a batch, posts the batch, waits for it to be written.
    std::string mutate(const std::function<std::string(Batch&)>& change);
    void install();
    void handle(const std::string& command, Handler handler);

    // Command handlers (lock held).
    Reply getGuilds(const Session&, const nlohmann::json&, Batch&);
    Reply getGuild(const Session&, const nlohmann::json&, Batch&);
    Reply getChannels(const Session&, const nlohmann::json&, Batch&);
    Reply getChannel(const Session&, const nlohmann::json&, Batch&);
    Reply getSelectedVoiceChannel(const Session&, const nlohmann::json&, Batch&);
    Reply selectVoiceChannelCommand(const Session&, const nlohmann::json&, Batch&);
    Reply selectTextChannel(const Session&, const nlohmann::json&, Batch&);
    Reply getVoiceSettings(const Session&, const nlohmann::json&, Batch&);
    Reply setVoiceSettings(const Session&, const nlohmann::json&, Batch&);
    Reply setUserVoiceSettings(const Session&, const nlohmann::json&, Batch&);
    Reply pushToTalk(const Session&, const nlohmann::json&, Batch&);
    Reply getSoundboardSounds(const Session&, const nlohmann::json&, Batch&);
    Reply playSoundboardSound(const Session&, const nlohmann::json&, Batch&);

    // Subscription hooks (server thread).
    std::optional<Reply> checkSubscription(const Session&, const std::string& command, const std::string& event,
                                           const nlohmann::json& args);
    void subscriptionChanged(int session, const std::string& command, const std::string& event,
                             const nlohmann::json& args);
    void sessionEnded(int session);

    // Shared steps (lock held).
    std::string moveUser(Batch&, const std::string& channelId);  // "" leaves
    std::string applySettings(Batch&, const nlohmann::json& args);
    void emit(Batch&, const std::string& event, const nlohmann::json& data, const nlohmann::json& filter);
    void refresh(Batch&);
    void refreshOne(Batch&, Subscription&, std::map<std::string, nlohmann::json>& cache);
    nlohmann::json snapshotOf(const Subscription&, std::map<std::string, nlohmann::json>& cache) const;
    void setSpeaking(Batch&, const std::string& userId, bool speaking);
    void stopSelfWhenSilenced(Batch&);
    std::string postMessage(Batch&, const std::string& channelId, const std::string& authorId,
                            const std::string& content, bool store, std::string* id);
    nlohmann::json notification(const FakeWorld::Channel&, const FakeWorld::Message&) const;
    std::string nextSnowflake();
    static std::string timestampNow();
    // Serves pictures and widgets for everything in the world (lock not held).
    void publish();

    // Timed work (talkers, timeline) on one thread of its own.
    void schedule(std::chrono::steady_clock::time_point at, std::function<void()> task);
    void talkerTick(std::size_t talker, unsigned generation);

    FakeDiscord& discord;
    FakeOAuth& oauth;
    Options config;
    FakeCdn cdn;
    FakeGuildWidgets widgets;

    mutable std::mutex mutex;  // everything below
    FakeWorld state;
    std::vector<Subscription> subscriptions;
    std::set<std::string> speaking;          // people speaking in the user's voice channel
    std::deque<std::string> recentMessages;  // MESSAGE_CREATE/DELETE keys already sent
    bool pttActive = false;
    long long pingAt = 0;
    unsigned long long snowflakes = 0;
    std::vector<nlohmann::json> played;
    std::set<std::string> published;  // pictures and widgets routed

    struct Talker {
        std::string userId;
        bool talking = false;
    };
    std::vector<Talker> talkers;
    TalkPace pace;
    std::mt19937 random;
    unsigned talkGeneration = 0;

    mutable std::mutex observerMutex;
    std::function<void()> observer;

    std::mutex timerMutex;
    std::condition_variable timerWake;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers;
    bool timerQuit = false;
    std::thread timerThread;
};
