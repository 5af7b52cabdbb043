/*
 * Plays the Discord client's side of the RPC socket from a FakeWorld kept in `state`, answering
 * commands and sending the events that changes cause. A change made through mutate runs under
 * `mutex`, collects its events in a Batch, posts them, and then waits for delivery with the lock
 * released. The shared steps moveUser, applySettings, setSpeaking and postMessage take that Batch
 * and leave the locking to their caller. Those that can refuse a request return the reason as
 * text, with an empty string meaning success. Speaking and push-to-talk state lives beside the
 * world and is reset when the voice channel changes.
 */
#include "ScriptedDiscord.h"

#include "ScriptedDiscordHelpers.h"

#include <algorithm>
#include <ctime>

using json = nlohmann::json;
using namespace scripted;

ScriptedDiscord::ScriptedDiscord(FakeDiscord& fake, FakeOAuth& fakeOAuth, FakeWorld world)
    : ScriptedDiscord(fake, fakeOAuth, std::move(world), Options{}) {}

// The body reads `state`, because `world` has been moved from by then. install comes last: once
// the handlers are registered, commands can arrive and need the user and the published world in
// place.
ScriptedDiscord::ScriptedDiscord(FakeDiscord& fake, FakeOAuth& fakeOAuth, FakeWorld world, Options options)
    : discord(fake), oauth(fakeOAuth), config(options), cdn(fakeOAuth.web()), widgets(fakeOAuth.web()),
      state(std::move(world)), pingAt(wallMillis()) {
    oauth.addUser(state.self.id, state.self.username, state.self.premiumType);
    discord.setLoggedInUser(state.self.id);
    cdn.addDefaultAvatars();
    publish();
    install();
}

// The order matters: the timer thread is joined first, then the handlers are removed, then sync
// waits for one still running. Only after that may the members they use be destroyed.
ScriptedDiscord::~ScriptedDiscord() {
    {
        // The flag is set under timerMutex so that a timer thread between testing it and going to
        // sleep cannot miss the wake-up.
        std::lock_guard<std::mutex> guard(timerMutex);
        timerQuit = true;
    }
    timerWake.notify_all();
    if (timerThread.joinable()) timerThread.join();
    // This list has to match the commands registered in install. One left out would stay bound to
    // a destroyed object.
    for (const char* command :
         {"GET_GUILDS", "GET_GUILD", "GET_CHANNELS", "GET_CHANNEL", "GET_SELECTED_VOICE_CHANNEL",
          "SELECT_VOICE_CHANNEL", "SELECT_TEXT_CHANNEL", "GET_VOICE_SETTINGS", "SET_VOICE_SETTINGS",
          "SET_USER_VOICE_SETTINGS", "PUSH_TO_TALK", "GET_SOUNDBOARD_SOUNDS", "PLAY_SOUNDBOARD_SOUND"})
        discord.onCommand(command, nullptr);
    discord.setSubscriptionHooks({});
    // A handler that was already running finishes before this returns.
    discord.sync();
    widgets.detachSources();
}

// The handlers and hooks refer to this object by pointer, so the destructor has to take back
// everything registered here.
void ScriptedDiscord::install() {
    handle("GET_GUILDS", &ScriptedDiscord::getGuilds);
    handle("GET_GUILD", &ScriptedDiscord::getGuild);
    handle("GET_CHANNELS", &ScriptedDiscord::getChannels);
    handle("GET_CHANNEL", &ScriptedDiscord::getChannel);
    handle("GET_SELECTED_VOICE_CHANNEL", &ScriptedDiscord::getSelectedVoiceChannel);
    handle("SELECT_VOICE_CHANNEL", &ScriptedDiscord::selectVoiceChannelCommand);
    handle("SELECT_TEXT_CHANNEL", &ScriptedDiscord::selectTextChannel);
    handle("GET_VOICE_SETTINGS", &ScriptedDiscord::getVoiceSettings);
    handle("SET_VOICE_SETTINGS", &ScriptedDiscord::setVoiceSettings);
    handle("SET_USER_VOICE_SETTINGS", &ScriptedDiscord::setUserVoiceSettings);
    handle("PUSH_TO_TALK", &ScriptedDiscord::pushToTalk);
    handle("GET_SOUNDBOARD_SOUNDS", &ScriptedDiscord::getSoundboardSounds);
    handle("PLAY_SOUNDBOARD_SOUND", &ScriptedDiscord::playSoundboardSound);
    FakeDiscord::SubscriptionHooks hooks;
    hooks.check = [this](const Session& session, const std::string& command, const std::string& event,
                         const json& args) { return checkSubscription(session, command, event, args); };
    hooks.changed = [this](int session, const std::string& command, const std::string& event, const json& args) {
        subscriptionChanged(session, command, event, args);
    };
    hooks.ended = [this](int session) { sessionEnded(session); };
    discord.setSubscriptionHooks(std::move(hooks));
}

// `change` runs with `mutex` held and must not call mutate, update, world or another method that
// locks it, since the mutex is not recursive. Events are posted and the observer is called even
// when `change` returns an error text.
std::string ScriptedDiscord::mutate(const std::function<std::string(Batch&)>& change) {
    FakeDiscord::Ticket ticket = 0;
    std::string result;
    {
        std::lock_guard<std::mutex> guard(mutex);
        Batch batch;
        result = change(batch);
        // Posting while still locked keeps the events of concurrent changes in the order in which
        // the changes were made.
        ticket = discord.post(std::move(batch.events));
    }
    // Waiting happens outside the lock, so other threads can reach the state in the meantime.
    discord.await(ticket);
    changed();
    return result;
}

void ScriptedDiscord::setObserver(std::function<void()> callback) {
    std::lock_guard<std::mutex> guard(observerMutex);
    observer = std::move(callback);
}

void ScriptedDiscord::changed() const {
    // Held during the call, so that clearing the observer waits for a call under way.
    std::lock_guard<std::mutex> guard(observerMutex);
    // mutate calls this after releasing `mutex`, so the observer may read world(). It must not
    // call setObserver, which would block on observerMutex.
    if (observer) observer();
}

std::set<std::string> ScriptedDiscord::speakingNow() const {
    std::lock_guard<std::mutex> guard(mutex);
    return speaking;
}

// Returns a copy, so the caller can look through it without the lock while the state moves on.
FakeWorld ScriptedDiscord::world() const {
    std::lock_guard<std::mutex> guard(mutex);
    return state;
}

// `change` may edit the world freely; refresh runs afterwards, under the same lock, with the batch
// for resulting events. publish follows once the lock is released.
std::string ScriptedDiscord::update(const std::function<void(FakeWorld&)>& change) {
    const std::string result = mutate([&](Batch& batch) {
        change(state);
        refresh(batch);
        return std::string();
    });
    publish();
    return result;
}

// ---- Shared steps ----

std::string ScriptedDiscord::moveUser(Batch& batch, const std::string& channelId) {
    // Selecting the current channel again does nothing: no event goes out, and speaking state and
    // ping time are kept. An empty id means leaving voice.
    if (state.selectedVoiceChannel == channelId) return "";
    // Speaking indicators belong to the channel being left.
    speaking.clear();
    pttActive = false;
    const auto* target = channelId.empty() ? nullptr : state.channel(channelId);
    state.selectedVoiceChannel = channelId;
    pingAt = wallMillis();
    // Leaving sends null for both ids. A channel outside a server sends its own id with a null
    // guild_id.
    emit(batch, "VOICE_CHANNEL_SELECT",
         {{"channel_id", target ? json(channelId) : json(nullptr)},
          {"guild_id", target && !target->guildId.empty() ? json(target->guildId) : json(nullptr)}},
         json::object());
    refresh(batch);
    return "";
}

// Applies a partial update: {"input": {"volume": 50}} changes inputVolume and leaves the other
// settings alone. All checks come before the first assignment, so a refused request changes
// nothing.
std::string ScriptedDiscord::applySettings(Batch& batch, const json& args) {
    if (auto failure = commandSchema("SET_VOICE_SETTINGS").check(argsOrEmpty(args))) return *failure;
    auto& s = state.settings;
    // Both sides are checked before either is applied, so a bad output device cannot leave a new
    // input device behind. With devices "default" and "usb", the refusal reads: "input.device_id"
    // must be one of [default, usb].
    for (const char* side : {"input", "output"}) {
        if (!args.contains(side) || !args[side].contains("device_id")) continue;
        const auto& devices = std::string(side) == "input" ? s.inputDevices : s.outputDevices;
        const std::string id = args[side]["device_id"];
        const bool known = std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.id == id; });
        if (known) continue;
        std::string ids;
        for (const auto& device : devices) ids += (ids.empty() ? "" : ", ") + device.id;
        return "\"" + std::string(side) + ".device_id\" must be one of [" + ids + "]";
    }
    // A missing key leaves the setting as it was. Whole JSON numbers are accepted too, as
    // get<double> converts them.
    const auto number = [&](const json& holder, const char* key, double& out) {
        if (holder.contains(key)) out = holder[key].get<double>();
    };
    const auto flag = [&](const json& holder, const char* key, bool& out) {
        if (holder.contains(key)) out = holder[key].get<bool>();
    };
    if (args.contains("input")) {
        if (args["input"].contains("device_id")) s.inputDeviceId = args["input"]["device_id"];
        number(args["input"], "volume", s.inputVolume);
    }
    if (args.contains("output")) {
        if (args["output"].contains("device_id")) s.outputDeviceId = args["output"]["device_id"];
        number(args["output"], "volume", s.outputVolume);
    }
    if (args.contains("mode")) {
        const json& mode = args["mode"];
        if (mode.contains("type")) s.modeType = mode["type"];
        flag(mode, "auto_threshold", s.autoThreshold);
        number(mode, "threshold", s.threshold);
        if (mode.contains("shortcut")) s.shortcut = mode["shortcut"];
        number(mode, "delay", s.delay);
    }
    flag(args, "automatic_gain_control", s.automaticGainControl);
    flag(args, "echo_cancellation", s.echoCancellation);
    flag(args, "noise_suppression", s.noiseSuppression);
    flag(args, "qos", s.qos);
    flag(args, "silence_warning", s.silenceWarning);
    flag(args, "deaf", s.deaf);
    flag(args, "mute", s.mute);
    // Leaving push-to-talk mode while the key is held would otherwise leave the user shown as
    // speaking.
    if (s.modeType != "PUSH_TO_TALK" && pttActive) {
        pttActive = false;
        setSpeaking(batch, state.self.id, false);
    }
    // Has to follow the flag assignments above, because it reads the new mute and deaf values.
    stopSelfWhenSilenced(batch);
    refresh(batch);
    return "";
}

// Sends an event only on a real change: switching the same person on twice gives one
// SPEAKING_START. Outside a voice channel nothing is recorded, as the event needs a channel id.
void ScriptedDiscord::setSpeaking(Batch& batch, const std::string& userId, bool on) {
    if ((speaking.count(userId) > 0) == on || state.selectedVoiceChannel.empty()) return;
    if (on)
        speaking.insert(userId);
    else
        speaking.erase(userId);
    const std::string& channel = state.selectedVoiceChannel;
    emit(batch, on ? "SPEAKING_START" : "SPEAKING_STOP", {{"channel_id", channel}, {"user_id", userId}},
         {{"channel_id", channel}});
}

// Being deafened silences the user just as muting does. Calling this when the user is not speaking
// has no effect.
void ScriptedDiscord::stopSelfWhenSilenced(Batch& batch) {
    if (state.settings.mute || state.settings.deaf) setSpeaking(batch, state.self.id, false);
}

// Ids rise with each call, so a later message has the larger one. With the counter at 4, the next
// id is 1300000000000000005.
std::string ScriptedDiscord::nextSnowflake() { return std::to_string(1300000000000000000ULL + ++snowflakes); }

std::string ScriptedDiscord::timestampNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Seconds and milliseconds come from the same clock reading, so they cannot disagree around a
    // second's turn. The fraction is padded to three digits: 7 ms is written as .007Z.
    const long long millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    char full[40];
    std::snprintf(full, sizeof full, "%s.%03lldZ", text, millis);
    return full;
}

// An author missing from the world still gets an avatar address, through a placeholder user
// carrying just the id. In a server the title reads like "Sam (#general, Lab)"; in a direct
// message it is the name alone.
json ScriptedDiscord::notification(const FakeWorld::Channel& channel, const FakeWorld::Message& message) const {
    const auto* author = state.user(message.authorId);
    FakeWorld::User unknown;
    unknown.id = message.authorId;
    const std::string name = state.displayName(message.authorId, channel.guildId);
    std::string title = name;
    if (const auto* guild = state.guild(channel.guildId)) title += " (#" + channel.name + ", " + guild->name + ")";
    return {{"channel_id", channel.id},
            {"message", state.rpcMessage(message, channel)},
            {"icon_url", state.avatarUrl(author ? *author : unknown, cdn.base())},
            {"title", title},
            {"body", message.content}};
}

// With `store` false the message is neither kept nor announced with MESSAGE_CREATE; a notification
// alone is sent, whoever it is for. `id`, when given, is filled in both cases.
std::string ScriptedDiscord::postMessage(Batch& batch, const std::string& channelId, const std::string& authorId,
                                         const std::string& content, bool store, std::string* id) {
    auto* channel = state.channel(channelId);
    if (!channel || !FakeWorld::isText(channel->type)) return "channel " + channelId + " takes no messages";
    if (!state.user(authorId)) return "unknown author " + authorId;
    FakeWorld::Message message;
    message.id = nextSnowflake();
    message.authorId = authorId;
    message.content = content;
    message.timestamp = timestampNow();
    // Mentions are written <@id> in Discord's markup.
    for (std::size_t at = content.find("<@"); at != std::string::npos; at = content.find("<@", at + 2)) {
        // For "hi <@42>", `at` is 3 and `end` is 7, so the two characters from position 5 give
        // "42". Text that is no known user id is skipped, and an unclosed mention ends the scan.
        const auto end = content.find('>', at);
        if (end == std::string::npos) break;
        const std::string mentioned = content.substr(at + 2, end - at - 2);
        if (state.user(mentioned)) message.mentions.push_back(mentioned);
    }
    message.mentionEveryone = content.find("@everyone") != std::string::npos;
    if (id) *id = message.id;
    // The user's own messages never notify. Others do in private channels, on @everyone, or when
    // they mention the user.
    const bool forUser = authorId != state.self.id &&
                         (FakeWorld::isPrivate(channel->type) || message.mentionEveryone ||
                          std::count(message.mentions.begin(), message.mentions.end(), state.self.id) > 0);
    if (!store) {
        emit(batch, "NOTIFICATION_CREATE", notification(*channel, message), json::object());
        return "";
    }
    channel->messages.push_back(message);
    // Keeps the newest 100 messages per channel, dropping the oldest from the front.
    if (channel->messages.size() > 100) channel->messages.erase(channel->messages.begin());
    if (std::find(recentMessages.begin(), recentMessages.end(), "create:" + message.id) == recentMessages.end()) {
        recentMessages.push_back("create:" + message.id);
        // The record of announced messages is limited to the latest 50.
        if (recentMessages.size() > 50) recentMessages.pop_front();
        emit(batch, "MESSAGE_CREATE", {{"channel_id", channelId}, {"message", state.rpcMessage(message, *channel)}},
             {{"channel_id", channelId}});
    }
    // Queued after MESSAGE_CREATE, so the message event comes before its notification in the
    // batch.
    if (forUser) emit(batch, "NOTIFICATION_CREATE", notification(*channel, message), json::object());
    return "";
}

// ---- Observations ----

std::vector<json> ScriptedDiscord::playedSounds() const {
    std::lock_guard<std::mutex> guard(mutex);
    return played;
}

// Also turns false without a release of the key, when the user changes voice channel or leaves
// push-to-talk mode.
bool ScriptedDiscord::pushToTalkActive() const {
    std::lock_guard<std::mutex> guard(mutex);
    return pttActive;
}
