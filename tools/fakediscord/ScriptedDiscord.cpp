#include "ScriptedDiscord.h"

#include "ArgsSchema.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <sstream>

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using Schema = ArgsSchema;

namespace {

long long wallMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The argument rules of each command, as strict as Discord's validator.
const Schema& commandSchema(const std::string& command) {
    static const std::map<std::string, Schema> schemas = [] {
        const auto device = [](double highest) {
            return Schema::object({{"device_id", Schema::string()}, {"volume", Schema::number().min(0).max(highest)}});
        };
        const Schema timeout = Schema::number().min(0).max(60);
        std::map<std::string, Schema> table;
        table.emplace("GET_GUILD", Schema::object({{"guild_id", Schema::string().required()}, {"timeout", timeout}}));
        table.emplace("GET_CHANNELS", Schema::object({{"guild_id", Schema::string()}}));
        table.emplace("GET_CHANNEL", Schema::object({{"channel_id", Schema::string().required()}}));
        table.emplace("SELECT_VOICE_CHANNEL", Schema::object({{"channel_id", Schema::string().nullable()},
                                                              {"timeout", timeout},
                                                              {"force", Schema::boolean()},
                                                              {"navigate", Schema::boolean()}}));
        table.emplace("SELECT_TEXT_CHANNEL",
                      Schema::object({{"channel_id", Schema::string().nullable()}, {"timeout", timeout}}));
        table.emplace("SET_USER_VOICE_SETTINGS",
                      Schema::object({{"user_id", Schema::string().required()},
                                      {"volume", Schema::number().min(0).max(200)},
                                      {"mute", Schema::boolean()},
                                      {"pan", Schema::object({{"left", Schema::number().min(0).max(1).required()},
                                                              {"right", Schema::number().min(0).max(1).required()}})}}));
        table.emplace(
            "SET_VOICE_SETTINGS",
            Schema::object(
                {{"input", device(100)},
                 {"output", device(200)},
                 {"mode", Schema::object({{"type", Schema::string().valid({"PUSH_TO_TALK", "VOICE_ACTIVITY"})},
                                          {"auto_threshold", Schema::boolean()},
                                          {"threshold", Schema::number().min(-100).max(0)},
                                          {"shortcut", Schema::array(Schema::object(
                                                           {{"type", Schema::number().integer().min(0).max(3).required()},
                                                            {"code", Schema::number().required()},
                                                            {"name", Schema::string()}}))},
                                          {"delay", Schema::number().min(0).max(2000)}})},
                 {"automatic_gain_control", Schema::boolean()},
                 {"echo_cancellation", Schema::boolean()},
                 {"noise_suppression", Schema::boolean()},
                 {"qos", Schema::boolean()},
                 {"silence_warning", Schema::boolean()},
                 {"deaf", Schema::boolean()},
                 {"mute", Schema::boolean()}}));
        table.emplace("PUSH_TO_TALK", Schema::object({{"active", Schema::boolean().required()}}));
        table.emplace("PLAY_SOUNDBOARD_SOUND",
                      Schema::object({{"guild_id", Schema::string()}, {"sound_id", Schema::string()}}));
        return table;
    }();
    static const Schema none = Schema::object();
    const auto found = schemas.find(command);
    return found == schemas.end() ? none : found->second;
}

const Schema& subscriptionSchema(const std::string& event) {
    static const Schema guild = Schema::object({{"guild_id", Schema::string().required()}});
    static const Schema channel = Schema::object({{"channel_id", Schema::string().required()}});
    static const Schema speaking =
        Schema::object({{"channel_id", Schema::string().nullable()}, {"lobby_id", Schema::string()}});
    static const Schema none = Schema::object();
    if (event == "GUILD_STATUS") return guild;
    if (event.rfind("VOICE_STATE_", 0) == 0 || event.rfind("MESSAGE_", 0) == 0) return channel;
    if (event == "SPEAKING_START" || event == "SPEAKING_STOP") return speaking;
    return none;
}

// Commands without arguments are sent without "args"; Discord reads that as {}.
json argsOrEmpty(const json& args) { return args.is_null() ? json::object() : args; }

bool isVoiceStateEvent(const std::string& event) { return event.rfind("VOICE_STATE_", 0) == 0; }

bool isSnapshotEvent(const std::string& event) {
    return isVoiceStateEvent(event) || event == "VOICE_SETTINGS_UPDATE" || event == "VOICE_CONNECTION_STATUS" ||
           event == "CURRENT_USER_UPDATE" || event == "GUILD_STATUS";
}

// A subscription gets an action event when its arguments hold every member of the event's filter.
bool holds(const json& args, const json& filter) {
    for (const auto& [key, value] : filter.items()) {
        if (!args.is_object()) return false;
        const auto found = args.find(key);
        if (found == args.end() || *found != value) return false;
    }
    return true;
}

std::string textOf(const json& op, const char* key) {
    const auto found = op.find(key);
    return found != op.end() && found->is_string() ? found->get<std::string>() : "";
}

const json* findVoiceState(const json& list, const json& userId) {
    for (const auto& state : list)
        if (state["user"]["id"] == userId) return &state;
    return nullptr;
}

std::string widgetKey(const std::string& userId) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : "widget" + userId) hash = (hash ^ c) * 16777619u;
    std::ostringstream out;
    out << std::hex << hash;
    return out.str();
}

} // namespace

ScriptedDiscord::ScriptedDiscord(FakeDiscord& fake, FakeOAuth& fakeOAuth, FakeWorld world)
    : ScriptedDiscord(fake, fakeOAuth, std::move(world), Options{}) {}

ScriptedDiscord::ScriptedDiscord(FakeDiscord& fake, FakeOAuth& fakeOAuth, FakeWorld world, Options options)
    : discord(fake), oauth(fakeOAuth), config(options), cdn(fakeOAuth.web()), widgets(fakeOAuth.web()),
      state(std::move(world)), pingAt(wallMillis()) {
    oauth.addUser(state.self.id, state.self.username, state.self.premiumType);
    discord.setLoggedInUser(state.self.id);
    cdn.addDefaultAvatars();
    publish();
    install();
}

ScriptedDiscord::~ScriptedDiscord() {
    {
        std::lock_guard<std::mutex> guard(timerMutex);
        timerQuit = true;
    }
    timerWake.notify_all();
    if (timerThread.joinable()) timerThread.join();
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

void ScriptedDiscord::handle(const std::string& command, Handler handler) {
    discord.onCommand(command, [this, command, handler](const Session& session, const json& args) {
        if (auto failure = commandSchema(command).check(argsOrEmpty(args))) return Reply::error(4000, *failure);
        std::lock_guard<std::mutex> guard(mutex);
        Batch batch;
        Reply reply = (this->*handler)(session, argsOrEmpty(args), batch);
        // On the server thread: the events are written after this answer.
        discord.post(std::move(batch.events));
        return reply;
    });
}

std::string ScriptedDiscord::mutate(const std::function<std::string(Batch&)>& change) {
    FakeDiscord::Ticket ticket = 0;
    std::string result;
    {
        std::lock_guard<std::mutex> guard(mutex);
        Batch batch;
        result = change(batch);
        ticket = discord.post(std::move(batch.events));
    }
    discord.await(ticket);
    return result;
}

FakeWorld ScriptedDiscord::world() const {
    std::lock_guard<std::mutex> guard(mutex);
    return state;
}

std::string ScriptedDiscord::update(const std::function<void(FakeWorld&)>& change) {
    const std::string result = mutate([&](Batch& batch) {
        change(state);
        refresh(batch);
        return std::string();
    });
    publish();
    return result;
}

// ---- Commands ----

ScriptedDiscord::Reply ScriptedDiscord::getGuilds(const Session&, const json&, Batch&) {
    json guilds = json::array();
    for (const auto& guild : state.guilds) guilds.push_back(state.rpcGuildSummary(guild, cdn.base()));
    return Reply::ok({{"guilds", guilds}});
}

ScriptedDiscord::Reply ScriptedDiscord::getGuild(const Session&, const json& args, Batch&) {
    const std::string id = args["guild_id"];
    if (const auto* guild = state.guild(id)) return Reply::ok(state.rpcGuild(*guild, cdn.base()));
    const double timeout = args.value("timeout", 0.0);
    // Discord waits that long for the server to show up in its cache.
    if (timeout > 0)
        return Reply::later(std::chrono::milliseconds(static_cast<long long>(timeout * 1000)),
                            Reply::error(5002, "Request to get guild timed out."));
    return Reply::error(4003, "Invalid guild id: " + id);
}

ScriptedDiscord::Reply ScriptedDiscord::getChannels(const Session&, const json& args, Batch&) {
    const bool oneGuild = args.contains("guild_id");
    const std::string guildId = oneGuild ? args["guild_id"].get<std::string>() : "";
    if (oneGuild && !state.guild(guildId)) return Reply::error(4003, "Invalid guild id: " + guildId);
    json channels = json::array();
    for (const auto& channel : state.channels) {
        if (!channel.canView || (oneGuild && channel.guildId != guildId)) continue;
        channels.push_back({{"id", channel.id}, {"name", channel.name}, {"type", channel.type}});
    }
    return Reply::ok({{"channels", channels}});
}

ScriptedDiscord::Reply ScriptedDiscord::getChannel(const Session& session, const json& args, Batch&) {
    const std::string id = args["channel_id"];
    const auto* channel = state.channel(id);
    if (!channel || !channel->canView) return Reply::error(4005, "Invalid channel id: " + id);
    if (FakeWorld::isPrivate(channel->type) && !session.scopes.count("rpc") && !session.scopes.count("dm_channels.read"))
        return Reply::error(4006, "Invalid scope");
    return Reply::ok(state.rpcChannel(*channel, session.scopes.count("messages.read") > 0));
}

ScriptedDiscord::Reply ScriptedDiscord::getSelectedVoiceChannel(const Session&, const json&, Batch&) {
    const auto* channel = state.channel(state.selectedVoiceChannel);
    return Reply::ok(channel ? state.rpcChannel(*channel, false) : json(nullptr));
}

ScriptedDiscord::Reply ScriptedDiscord::selectVoiceChannelCommand(const Session&, const json& args, Batch& batch) {
    const json wanted = args.value("channel_id", json(nullptr));
    if (wanted.is_null()) {
        moveUser(batch, "");
        return Reply::ok(nullptr);
    }
    const std::string id = wanted;
    if (!state.selectedVoiceChannel.empty() && state.selectedVoiceChannel != id && !args.value("force", false))
        return Reply::error(5003, "User is already joined to a voice channel.");
    const auto* channel = state.channel(id);
    if (!channel || !channel->canView) {
        const double timeout = args.value("timeout", 0.0);
        if (timeout > 0)
            return Reply::later(std::chrono::milliseconds(static_cast<long long>(timeout * 1000)),
                                Reply::error(5001, "Request to select voice channel timed out."));
        return Reply::error(4005, "Invalid channel id: " + id);
    }
    if (!FakeWorld::isVoice(channel->type)) return Reply::error(4005, "Channel is not a voice channel");
    if (id != state.selectedVoiceChannel && channel->userLimit > 0 &&
        static_cast<int>(channel->voice.size()) >= channel->userLimit)
        return Reply::error(4005, "Channel is full");
    if (!channel->canConnect) return Reply::error(4006, "Connect permission required to join channel");
    moveUser(batch, id);
    return Reply::ok(state.rpcChannel(*state.channel(id), false));
}

ScriptedDiscord::Reply ScriptedDiscord::selectTextChannel(const Session& session, const json& args, Batch&) {
    const json wanted = args.value("channel_id", json(nullptr));
    if (wanted.is_null()) {
        state.selectedTextChannel.clear();
        return Reply::ok(nullptr);
    }
    const std::string id = wanted;
    const auto* channel = state.channel(id);
    if (!channel) {
        const double timeout = args.value("timeout", 0.0);
        if (timeout > 0)
            return Reply::later(std::chrono::milliseconds(static_cast<long long>(timeout * 1000)),
                                Reply::error(5001, "Request to select text channel timed out."));
        return Reply::error(4005, "Invalid channel id: " + id);
    }
    if (!FakeWorld::isText(channel->type)) return Reply::error(4005, "Channel is not a text channel");
    if (!channel->canView) return Reply::error(4005, "No permission to see channel");
    state.selectedTextChannel = id;
    return Reply::ok(state.rpcChannel(*channel, session.scopes.count("messages.read") > 0));
}

ScriptedDiscord::Reply ScriptedDiscord::getVoiceSettings(const Session&, const json&, Batch&) {
    return Reply::ok(state.rpcVoiceSettings());
}

ScriptedDiscord::Reply ScriptedDiscord::setVoiceSettings(const Session&, const json& args, Batch& batch) {
    const std::string failure = applySettings(batch, args);
    if (!failure.empty()) return Reply::error(4000, failure);
    Reply reply = Reply::ok(state.rpcVoiceSettings());
    // The event was queued already; holding the answer back a moment lets it go first.
    if (config.settingsEventFirst && !batch.events.empty()) return Reply::later(std::chrono::milliseconds(1), reply);
    return reply;
}

ScriptedDiscord::Reply ScriptedDiscord::setUserVoiceSettings(const Session&, const json& args, Batch& batch) {
    const std::string id = args["user_id"];
    if (id == state.self.id || !state.user(id)) return Reply::error(4010, "Invalid user id: " + id);
    FakeWorld::LocalSetting& local = state.localSettings[id];
    if (args.contains("volume")) local.volume = args["volume"].get<double>();
    if (args.contains("mute")) local.mute = args["mute"].get<bool>();
    if (args.contains("pan")) {
        local.panLeft = args["pan"]["left"].get<double>();
        local.panRight = args["pan"]["right"].get<double>();
    }
    refresh(batch);
    return Reply::ok({{"user_id", id},
                      {"pan", {{"left", FakeWorld::number(local.panLeft)}, {"right", FakeWorld::number(local.panRight)}}},
                      {"volume", FakeWorld::number(local.volume)},
                      {"mute", local.mute}});
}

ScriptedDiscord::Reply ScriptedDiscord::pushToTalk(const Session&, const json& args, Batch& batch) {
    // In voice activity mode the command does nothing and still succeeds.
    if (state.settings.modeType != "PUSH_TO_TALK") return Reply::ok(nullptr);
    pttActive = args["active"].get<bool>();
    const bool silenced = state.settings.mute || state.settings.deaf;
    if (!state.selectedVoiceChannel.empty() && (!pttActive || !silenced)) setSpeaking(batch, state.self.id, pttActive);
    return Reply::ok(nullptr);
}

ScriptedDiscord::Reply ScriptedDiscord::getSoundboardSounds(const Session&, const json&, Batch&) {
    json sounds = json::array();
    for (const auto& sound : state.sounds) sounds.push_back(state.rpcSound(sound));
    return Reply::ok(sounds);
}

ScriptedDiscord::Reply ScriptedDiscord::playSoundboardSound(const Session&, const json& args, Batch&) {
    const auto* channel = state.channel(state.selectedVoiceChannel);
    if (!channel) return Reply::error(4005, "Invalid Channel.");
    const std::string guildId = args.value("guild_id", "");
    const std::string soundId = args.value("sound_id", "");
    const auto* sound = state.sound(guildId, soundId);
    if (!sound || !sound->available) return Reply::error(4018, "Invalid Sound.");
    // Sounds of other servers need Nitro.
    const bool here = sound->guildId == state.defaultSoundGuild || sound->guildId == channel->guildId;
    if (!here && state.self.premiumType.value_or(0) != 2) return Reply::error(4018, "Invalid Sound.");
    if (!channel->soundboard) return Reply::error(4006, "Invalid Permissions.");
    played.push_back({{"sound_id", soundId}, {"guild_id", guildId}, {"channel_id", channel->id}});
    return Reply::ok(nullptr);
}

// ---- Subscriptions ----

std::optional<FakeDiscord::Reply> ScriptedDiscord::checkSubscription(const Session& session,
                                                                     const std::string& command,
                                                                     const std::string& event, const json& args) {
    if (subscriptionSchema(event).check(argsOrEmpty(args)))
        return Reply::error(4000, "Invalid subscription parameters provided");
    if (command == "UNSUBSCRIBE") return std::nullopt;
    std::lock_guard<std::mutex> guard(mutex);
    if (event == "GUILD_STATUS") {
        const std::string id = args["guild_id"];
        if (!state.guild(id)) return Reply::error(4003, "Invalid guild id: " + id);
    }
    if (isVoiceStateEvent(event)) {
        const std::string id = args["channel_id"];
        const auto* channel = state.channel(id);
        if (!channel || !FakeWorld::isVoice(channel->type)) return Reply::error(4005, "Invalid channel id: " + id);
    }
    if (event.rfind("MESSAGE_", 0) == 0) {
        const std::string id = args["channel_id"];
        const auto* channel = state.channel(id);
        // Reading messages needs the messages.read scope; NSFW channels are refused too.
        if (!channel || !channel->canView || !FakeWorld::isText(channel->type) || channel->nsfw ||
            !session.scopes.count("messages.read"))
            return Reply::error(4005, "Invalid channel id: " + id);
    }
    return std::nullopt;
}

void ScriptedDiscord::subscriptionChanged(int session, const std::string& command, const std::string& event,
                                          const json& args) {
    std::lock_guard<std::mutex> guard(mutex);
    if (command == "UNSUBSCRIBE") {
        subscriptions.erase(std::remove_if(subscriptions.begin(), subscriptions.end(),
                                           [&](const Subscription& s) {
                                               return s.session == session && s.event == event && s.args == args;
                                           }),
                            subscriptions.end());
        return;
    }
    Subscription subscription;
    subscription.session = session;
    subscription.event = event;
    subscription.args = args;
    if (args.is_object()) {
        if (args.contains("channel_id") && args["channel_id"].is_string()) subscription.key = args["channel_id"];
        if (args.contains("guild_id") && args["guild_id"].is_string()) subscription.key = args["guild_id"];
    }
    std::map<std::string, json> cache;
    // Arrivals and departures are counted from now on; every other snapshot starts from nothing.
    if (event == "VOICE_STATE_CREATE" || event == "VOICE_STATE_DELETE") subscription.last = snapshotOf(subscription, cache);
    subscriptions.push_back(subscription);
    if (!isSnapshotEvent(event)) return;
    Batch batch;
    refreshOne(batch, subscriptions.back(), cache);
    discord.post(std::move(batch.events));
}

void ScriptedDiscord::sessionEnded(int session) {
    std::lock_guard<std::mutex> guard(mutex);
    subscriptions.erase(std::remove_if(subscriptions.begin(), subscriptions.end(),
                                       [&](const Subscription& s) { return s.session == session; }),
                        subscriptions.end());
}

void ScriptedDiscord::emit(Batch& batch, const std::string& event, const json& data, const json& filter) {
    for (const auto& subscription : subscriptions)
        if (subscription.event == event && holds(subscription.args, filter))
            batch.events.push_back({subscription.session, event, data});
}

json ScriptedDiscord::snapshotOf(const Subscription& subscription, std::map<std::string, json>& cache) const {
    const std::string& event = subscription.event;
    if (isVoiceStateEvent(event)) {
        const std::string key = "voice:" + subscription.key;
        const auto cached = cache.find(key);
        if (cached != cache.end()) return cached->second;
        const auto* channel = state.channel(subscription.key);
        return cache[key] =
                   channel && FakeWorld::isVoice(channel->type) ? state.rpcVoiceStates(*channel) : json::array();
    }
    if (event == "VOICE_SETTINGS_UPDATE") return state.rpcVoiceSettings();
    if (event == "VOICE_CONNECTION_STATUS") return state.rpcConnectionStatus(pingAt);
    if (event == "CURRENT_USER_UPDATE") return state.rpcUser(state.self);
    if (event == "GUILD_STATUS") {
        const auto* guild = state.guild(subscription.key);
        if (!guild) return nullptr;
        return {{"guild", state.rpcGuildSummary(*guild, cdn.base())}, {"online", 0}};
    }
    return nullptr;
}

void ScriptedDiscord::refreshOne(Batch& batch, Subscription& subscription, std::map<std::string, json>& cache) {
    const json now = snapshotOf(subscription, cache);
    const auto send = [&](const json& data) { batch.events.push_back({subscription.session, subscription.event, data}); };
    if (isVoiceStateEvent(subscription.event)) {
        const json before = subscription.last.is_array() ? subscription.last : json::array();
        if (subscription.event == "VOICE_STATE_CREATE") {
            for (const auto& voiceState : now)
                if (!findVoiceState(before, voiceState["user"]["id"])) send(voiceState);
        } else if (subscription.event == "VOICE_STATE_DELETE") {
            for (const auto& voiceState : before)
                if (!findVoiceState(now, voiceState["user"]["id"])) send(voiceState);
        } else {
            for (const auto& voiceState : now) {
                const json* previous = findVoiceState(before, voiceState["user"]["id"]);
                if (!previous || *previous != voiceState) send(voiceState);
            }
        }
        subscription.last = now;
        return;
    }
    if (now.is_null() || now == subscription.last) return;
    subscription.last = now;
    send(now);
}

void ScriptedDiscord::refresh(Batch& batch) {
    // Departures first, then arrivals and changes, then the rest.
    static const std::vector<std::string> order = {"VOICE_STATE_DELETE",      "VOICE_STATE_CREATE",
                                                   "VOICE_STATE_UPDATE",      "VOICE_CONNECTION_STATUS",
                                                   "VOICE_SETTINGS_UPDATE",   "GUILD_STATUS",
                                                   "CURRENT_USER_UPDATE"};
    std::map<std::string, json> cache;
    for (const auto& event : order)
        for (auto& subscription : subscriptions)
            if (subscription.event == event) refreshOne(batch, subscription, cache);
}

// ---- Shared steps ----

std::string ScriptedDiscord::moveUser(Batch& batch, const std::string& channelId) {
    if (state.selectedVoiceChannel == channelId) return "";
    // Speaking indicators belong to the channel being left.
    speaking.clear();
    pttActive = false;
    const auto* target = channelId.empty() ? nullptr : state.channel(channelId);
    state.selectedVoiceChannel = channelId;
    pingAt = wallMillis();
    emit(batch, "VOICE_CHANNEL_SELECT",
         {{"channel_id", target ? json(channelId) : json(nullptr)},
          {"guild_id", target && !target->guildId.empty() ? json(target->guildId) : json(nullptr)}},
         json::object());
    refresh(batch);
    return "";
}

std::string ScriptedDiscord::applySettings(Batch& batch, const json& args) {
    if (auto failure = commandSchema("SET_VOICE_SETTINGS").check(argsOrEmpty(args))) return *failure;
    auto& s = state.settings;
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
    if (s.modeType != "PUSH_TO_TALK" && pttActive) {
        pttActive = false;
        setSpeaking(batch, state.self.id, false);
    }
    stopSelfWhenSilenced(batch);
    refresh(batch);
    return "";
}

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

void ScriptedDiscord::stopSelfWhenSilenced(Batch& batch) {
    if (state.settings.mute || state.settings.deaf) setSpeaking(batch, state.self.id, false);
}

std::string ScriptedDiscord::nextSnowflake() { return std::to_string(1300000000000000000ULL + ++snowflakes); }

std::string ScriptedDiscord::timestampNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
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
        const auto end = content.find('>', at);
        if (end == std::string::npos) break;
        const std::string mentioned = content.substr(at + 2, end - at - 2);
        if (state.user(mentioned)) message.mentions.push_back(mentioned);
    }
    message.mentionEveryone = content.find("@everyone") != std::string::npos;
    if (id) *id = message.id;
    const bool forUser = authorId != state.self.id &&
                         (FakeWorld::isPrivate(channel->type) || message.mentionEveryone ||
                          std::count(message.mentions.begin(), message.mentions.end(), state.self.id) > 0);
    if (!store) {
        emit(batch, "NOTIFICATION_CREATE", notification(*channel, message), json::object());
        return "";
    }
    channel->messages.push_back(message);
    if (channel->messages.size() > 100) channel->messages.erase(channel->messages.begin());
    if (std::find(recentMessages.begin(), recentMessages.end(), "create:" + message.id) == recentMessages.end()) {
        recentMessages.push_back("create:" + message.id);
        if (recentMessages.size() > 50) recentMessages.pop_front();
        emit(batch, "MESSAGE_CREATE", {{"channel_id", channelId}, {"message", state.rpcMessage(message, *channel)}},
             {{"channel_id", channelId}});
    }
    if (forUser) emit(batch, "NOTIFICATION_CREATE", notification(*channel, message), json::object());
    return "";
}

// ---- Scripting ----

std::string ScriptedDiscord::join(const std::string& userId, const std::string& channelId) {
    return mutate([&](Batch& batch) -> std::string {
        if (userId == state.self.id) return "the user joins with selectVoiceChannel";
        if (!state.user(userId)) return "unknown user " + userId;
        auto* target = state.channel(channelId);
        if (!target || !FakeWorld::isVoice(target->type)) return "no voice channel " + channelId;
        if (const auto* current = state.voiceChannelOf(userId)) {
            if (current->id == channelId) return "";
            if (current->id == state.selectedVoiceChannel) setSpeaking(batch, userId, false);
            auto* from = state.channel(current->id);
            from->voice.erase(std::remove_if(from->voice.begin(), from->voice.end(),
                                             [&](const auto& m) { return m.userId == userId; }),
                              from->voice.end());
        }
        FakeWorld::VoiceMember member;
        member.userId = userId;
        target->voice.push_back(member);
        if (auto* guild = state.guild(target->guildId)) {
            const bool listed = std::any_of(guild->members.begin(), guild->members.end(),
                                            [&](const auto& m) { return m.userId == userId; });
            if (!listed) guild->members.push_back({userId, ""});
        }
        refresh(batch);
        return "";
    });
}

std::string ScriptedDiscord::leave(const std::string& userId) {
    return mutate([&](Batch& batch) -> std::string {
        if (userId == state.self.id) return "the user leaves with selectVoiceChannel(\"\")";
        const auto* current = state.voiceChannelOf(userId);
        if (!current) return "user " + userId + " is in no voice channel";
        if (current->id == state.selectedVoiceChannel) setSpeaking(batch, userId, false);
        auto* from = state.channel(current->id);
        from->voice.erase(std::remove_if(from->voice.begin(), from->voice.end(),
                                         [&](const auto& m) { return m.userId == userId; }),
                          from->voice.end());
        refresh(batch);
        return "";
    });
}

std::string ScriptedDiscord::speak(const std::string& userId, bool on) {
    return mutate([&](Batch& batch) -> std::string {
        if (state.selectedVoiceChannel.empty()) return "the user is in no voice channel";
        if (userId == state.self.id) {
            if (on && (state.settings.mute || state.settings.deaf)) return "the user is muted";
        } else {
            const auto* channel = state.channel(state.selectedVoiceChannel);
            const auto member = std::find_if(channel->voice.begin(), channel->voice.end(),
                                             [&](const auto& m) { return m.userId == userId; });
            if (member == channel->voice.end()) return "user " + userId + " is not in the user's voice channel";
            if (on && (member->mute || member->selfMute)) return "user " + userId + " is muted";
        }
        setSpeaking(batch, userId, on);
        return "";
    });
}

std::string ScriptedDiscord::setVoiceFlags(const std::string& userId, const json& flags) {
    static const Schema schema = Schema::object({{"mute", Schema::boolean()},
                                                 {"deaf", Schema::boolean()},
                                                 {"self_mute", Schema::boolean()},
                                                 {"self_deaf", Schema::boolean()},
                                                 {"suppress", Schema::boolean()}});
    if (auto failure = schema.check(flags)) return *failure;
    return mutate([&](Batch& batch) -> std::string {
        const auto set = [&](const char* key, bool& out) {
            if (flags.contains(key)) out = flags[key].get<bool>();
        };
        if (userId == state.self.id) {
            set("mute", state.selfVoice.mute);
            set("deaf", state.selfVoice.deaf);
            set("suppress", state.selfVoice.suppress);
            json settings = json::object();
            if (flags.contains("self_mute")) settings["mute"] = flags["self_mute"];
            if (flags.contains("self_deaf")) settings["deaf"] = flags["self_deaf"];
            return applySettings(batch, settings);
        }
        const auto* current = state.voiceChannelOf(userId);
        if (!current) return "user " + userId + " is in no voice channel";
        auto* channel = state.channel(current->id);
        auto& member = *std::find_if(channel->voice.begin(), channel->voice.end(),
                                     [&](const auto& m) { return m.userId == userId; });
        set("mute", member.mute);
        set("deaf", member.deaf);
        set("self_mute", member.selfMute);
        set("self_deaf", member.selfDeaf);
        set("suppress", member.suppress);
        if ((member.mute || member.selfMute) && channel->id == state.selectedVoiceChannel)
            setSpeaking(batch, userId, false);
        refresh(batch);
        return "";
    });
}

std::string ScriptedDiscord::message(const std::string& channelId, const std::string& authorId,
                                     const std::string& content, std::string* id) {
    return mutate([&](Batch& batch) { return postMessage(batch, channelId, authorId, content, true, id); });
}

std::string ScriptedDiscord::notify(const std::string& channelId, const std::string& authorId,
                                    const std::string& content) {
    return mutate([&](Batch& batch) { return postMessage(batch, channelId, authorId, content, false, nullptr); });
}

std::string ScriptedDiscord::editMessage(const std::string& channelId, const std::string& messageId,
                                         const std::string& content) {
    return mutate([&](Batch& batch) -> std::string {
        auto* channel = state.channel(channelId);
        if (!channel) return "unknown channel " + channelId;
        const auto message = std::find_if(channel->messages.begin(), channel->messages.end(),
                                          [&](const auto& m) { return m.id == messageId; });
        if (message == channel->messages.end()) return "no message " + messageId + " in " + channelId;
        message->content = content;
        message->editedTimestamp = timestampNow();
        emit(batch, "MESSAGE_UPDATE", {{"channel_id", channelId}, {"message", state.rpcMessage(*message, *channel)}},
             {{"channel_id", channelId}});
        return "";
    });
}

std::string ScriptedDiscord::deleteMessage(const std::string& channelId, const std::string& messageId) {
    return mutate([&](Batch& batch) -> std::string {
        auto* channel = state.channel(channelId);
        if (!channel) return "unknown channel " + channelId;
        const auto message = std::find_if(channel->messages.begin(), channel->messages.end(),
                                          [&](const auto& m) { return m.id == messageId; });
        if (message == channel->messages.end()) return "no message " + messageId + " in " + channelId;
        channel->messages.erase(message);
        const std::string key = "delete:" + messageId;
        if (std::find(recentMessages.begin(), recentMessages.end(), key) != recentMessages.end()) return "";
        recentMessages.push_back(key);
        if (recentMessages.size() > 50) recentMessages.pop_front();
        emit(batch, "MESSAGE_DELETE", {{"channel_id", channelId}, {"message", {{"id", messageId}}}},
             {{"channel_id", channelId}});
        return "";
    });
}

std::string ScriptedDiscord::addGuild(const FakeWorld::Guild& guild, const std::vector<FakeWorld::Channel>& channels) {
    const std::string result = mutate([&](Batch& batch) -> std::string {
        if (guild.id.empty() || state.guild(guild.id)) return "server id " + guild.id + " is empty or taken";
        for (const auto& channel : channels)
            if (state.channel(channel.id)) return "channel id " + channel.id + " is taken";
        state.guilds.push_back(guild);
        for (auto channel : channels) {
            channel.guildId = guild.id;
            state.channels.push_back(channel);
        }
        emit(batch, "GUILD_CREATE", {{"id", guild.id}, {"name", guild.name}}, json::object());
        refresh(batch);
        return "";
    });
    publish();
    return result;
}

std::string ScriptedDiscord::addChannel(const FakeWorld::Channel& channel) {
    return mutate([&](Batch& batch) -> std::string {
        if (channel.id.empty() || state.channel(channel.id)) return "channel id " + channel.id + " is empty or taken";
        if (!channel.guildId.empty() && !state.guild(channel.guildId)) return "unknown server " + channel.guildId;
        state.channels.push_back(channel);
        emit(batch, "CHANNEL_CREATE", {{"id", channel.id}, {"name", channel.name}, {"type", channel.type}},
             json::object());
        return "";
    });
}

std::string ScriptedDiscord::addUser(const FakeWorld::User& user) {
    const std::string result = mutate([&](Batch&) -> std::string {
        if (user.id.empty() || state.user(user.id)) return "user id " + user.id + " is empty or taken";
        state.users.push_back(user);
        return "";
    });
    publish();
    return result;
}

std::string ScriptedDiscord::selectVoiceChannel(const std::string& channelId) {
    return mutate([&](Batch& batch) -> std::string {
        if (!channelId.empty()) {
            const auto* channel = state.channel(channelId);
            if (!channel || !FakeWorld::isVoice(channel->type)) return "no voice channel " + channelId;
        }
        return moveUser(batch, channelId);
    });
}

std::string ScriptedDiscord::changeVoiceSettings(const json& args) {
    return mutate([&](Batch& batch) { return applySettings(batch, args); });
}

std::string ScriptedDiscord::setPing(int milliseconds) {
    return mutate([&](Batch& batch) -> std::string {
        state.connection.ping = milliseconds;
        pingAt = wallMillis();
        refresh(batch);
        return "";
    });
}

std::string ScriptedDiscord::setWidgetEnabled(const std::string& guildId, bool enabled) {
    return mutate([&](Batch&) -> std::string {
        auto* guild = state.guild(guildId);
        if (!guild) return "unknown server " + guildId;
        guild->widgetEnabled = enabled;
        return "";
    });
}

std::vector<json> ScriptedDiscord::playedSounds() const {
    std::lock_guard<std::mutex> guard(mutex);
    return played;
}

bool ScriptedDiscord::pushToTalkActive() const {
    std::lock_guard<std::mutex> guard(mutex);
    return pttActive;
}

// ---- Pictures and widgets ----

void ScriptedDiscord::publish() {
    std::vector<std::pair<std::string, std::string>> avatars;
    std::vector<std::pair<std::string, std::string>> icons;
    std::vector<std::string> emojis;
    std::vector<std::string> widgetAvatars;
    std::vector<std::string> guilds;
    {
        std::lock_guard<std::mutex> guard(mutex);
        const auto fresh = [&](const std::string& key) { return published.insert(key).second; };
        std::vector<const FakeWorld::User*> people = {&state.self};
        for (const auto& user : state.users) people.push_back(&user);
        for (const auto* user : people) {
            if (user->avatar && fresh("avatar:" + user->id + "/" + *user->avatar))
                avatars.emplace_back(user->id, *user->avatar);
            if (fresh("widget-avatar:" + user->id)) widgetAvatars.push_back(widgetKey(user->id));
        }
        for (const auto& guild : state.guilds) {
            if (guild.icon && fresh("icon:" + guild.id + "/" + *guild.icon)) icons.emplace_back(guild.id, *guild.icon);
            if (fresh("widget:" + guild.id)) guilds.push_back(guild.id);
        }
        for (const auto& emoji : state.emojis)
            if (fresh("emoji:" + emoji.id)) emojis.push_back(emoji.id);
        for (const auto& sound : state.sounds)
            if (sound.emojiId && fresh("emoji:" + *sound.emojiId)) emojis.push_back(*sound.emojiId);
    }
    // Routing takes the web server's locks, and its widget requests take ours: never both here.
    for (const auto& [user, hash] : avatars) cdn.addAvatar(user, hash);
    for (const auto& key : widgetAvatars) cdn.addWidgetAvatar(key);
    for (const auto& [guild, hash] : icons) cdn.addIcon(guild, hash);
    for (const auto& emoji : emojis) cdn.addEmoji(emoji);
    for (const auto& guildId : guilds) {
        widgets.serve(guildId, [this, guildId]() -> std::optional<json> {
            std::lock_guard<std::mutex> guard(mutex);
            const auto* guild = state.guild(guildId);
            if (!guild || !guild->widgetEnabled) return std::nullopt;
            std::vector<FakeGuildWidgets::Channel> channels;
            for (const auto& channel : state.channels)
                if (channel.guildId == guildId && FakeWorld::isVoice(channel.type) && channel.publicVoice &&
                    channel.canView)
                    channels.push_back({channel.id, channel.name, channel.position});
            std::vector<FakeGuildWidgets::Member> members;
            for (const auto& entry : guild->members) {
                const auto* user = state.user(entry.userId);
                if (!user || user->status == "offline") continue;
                FakeGuildWidgets::Member member;
                member.username = user->username;
                member.status = user->status;
                member.avatarKey = widgetKey(user->id);
                const auto* voice = state.voiceChannelOf(user->id);
                const bool listed = voice && std::any_of(channels.begin(), channels.end(),
                                                         [&](const auto& c) { return c.id == voice->id; });
                if (listed) {
                    const json flags = state.rpcVoiceState(user->id, *voice)["voice_state"];
                    member.channelId = voice->id;
                    member.mute = flags["mute"];
                    member.deaf = flags["deaf"];
                    member.selfMute = flags["self_mute"];
                    member.selfDeaf = flags["self_deaf"];
                    member.suppress = flags["suppress"];
                }
                members.push_back(member);
            }
            return FakeGuildWidgets::body(guild->id, guild->name, guild->instantInvite, channels, members,
                                          guild->presenceCount, cdn.base());
        });
    }
}

// ---- Timed work ----

void ScriptedDiscord::schedule(Clock::time_point at, std::function<void()> task) {
    std::lock_guard<std::mutex> guard(timerMutex);
    if (timerQuit) return;
    timers.emplace(at, std::move(task));
    if (!timerThread.joinable()) {
        timerThread = std::thread([this] {
            std::unique_lock<std::mutex> lock(timerMutex);
            while (!timerQuit) {
                if (timers.empty()) {
                    timerWake.wait(lock);
                    continue;
                }
                const auto first = timers.begin();
                if (first->first > Clock::now()) {
                    timerWake.wait_until(lock, first->first);
                    continue;
                }
                auto task = std::move(first->second);
                timers.erase(first);
                lock.unlock();
                task();
                lock.lock();
            }
        });
    }
    timerWake.notify_all();
}

std::string ScriptedDiscord::startTalking(int count) { return startTalking(count, TalkPace{}); }

std::string ScriptedDiscord::startTalking(int count, TalkPace newPace, unsigned seed) {
    std::vector<Clock::duration> firstTicks;
    unsigned generation = 0;
    const std::string result = mutate([&](Batch& batch) -> std::string {
        if (count < 1) return "count must be at least 1";
        if (state.selectedVoiceChannel.empty()) return "the user is in no voice channel";
        auto* channel = state.channel(state.selectedVoiceChannel);
        std::vector<std::string> people;
        for (const auto& member : channel->voice) people.push_back(member.userId);
        unsigned long long serial = 0;
        while (static_cast<int>(people.size()) < count) {
            FakeWorld::User talker;
            do {
                ++serial;
                talker.id = std::to_string(910000000000000000ULL + serial);
            } while (state.user(talker.id));
            talker.username = "talker" + std::to_string(serial);
            talker.globalName = "Talker " + std::to_string(serial);
            talker.avatar = "talker" + std::to_string(serial);
            state.users.push_back(talker);
            FakeWorld::VoiceMember member;
            member.userId = talker.id;
            channel->voice.push_back(member);
            if (auto* guild = state.guild(channel->guildId)) guild->members.push_back({talker.id, ""});
            people.push_back(talker.id);
        }
        refresh(batch);
        for (const auto& talker : talkers)
            if (talker.talking) setSpeaking(batch, talker.userId, false);
        talkers.clear();
        for (int i = 0; i < count; ++i) talkers.push_back({people[static_cast<std::size_t>(i)], false});
        pace = newPace;
        random.seed(seed);
        generation = ++talkGeneration;
        std::uniform_int_distribution<long long> pause(pace.pauseMin.count(), pace.pauseMax.count());
        for (int i = 0; i < count; ++i) firstTicks.push_back(std::chrono::milliseconds(pause(random)));
        return "";
    });
    if (!result.empty()) return result;
    publish();
    const auto now = Clock::now();
    for (std::size_t i = 0; i < firstTicks.size(); ++i)
        schedule(now + firstTicks[i], [this, i, generation] { talkerTick(i, generation); });
    return "";
}

void ScriptedDiscord::talkerTick(std::size_t index, unsigned generation) {
    Clock::duration next{};
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (generation != talkGeneration || index >= talkers.size()) return;
        Talker& talker = talkers[index];
        talker.talking = !talker.talking;
        Batch batch;
        const auto* channel = state.channel(state.selectedVoiceChannel);
        const bool present =
            channel && std::any_of(channel->voice.begin(), channel->voice.end(), [&](const auto& m) {
                return m.userId == talker.userId && !m.mute && !m.selfMute;
            });
        // Someone who left or was muted keeps the rhythm without being heard.
        if (present || !talker.talking) setSpeaking(batch, talker.userId, talker.talking);
        const auto& low = talker.talking ? pace.burstMin : pace.pauseMin;
        const auto& high = talker.talking ? pace.burstMax : pace.pauseMax;
        next = std::chrono::milliseconds(std::uniform_int_distribution<long long>(low.count(), high.count())(random));
        discord.post(std::move(batch.events));
    }
    schedule(Clock::now() + next, [this, index, generation] { talkerTick(index, generation); });
}

void ScriptedDiscord::stopTalking() {
    mutate([&](Batch& batch) {
        ++talkGeneration;
        for (const auto& talker : talkers)
            if (talker.talking) setSpeaking(batch, talker.userId, false);
        talkers.clear();
        return std::string();
    });
}

void ScriptedDiscord::playTimeline() {
    json timeline;
    {
        std::lock_guard<std::mutex> guard(mutex);
        timeline = state.timeline;
    }
    const auto start = Clock::now();
    for (const auto& operation : timeline) {
        const long long after = operation.is_object() && operation.contains("after_ms") && operation["after_ms"].is_number()
                                    ? operation["after_ms"].get<long long>()
                                    : 0;
        schedule(start + std::chrono::milliseconds(after), [this, operation] {
            const std::string failure = apply(operation);
            if (!failure.empty()) std::cerr << "timeline: " << operation.dump() << ": " << failure << "\n";
        });
    }
}

// ---- JSON operations ----

std::string ScriptedDiscord::apply(const json& operation) {
    if (!operation.is_object() || !operation.contains("op") || !operation["op"].is_string())
        return "an operation is an object with a string \"op\"";
    const std::string op = operation["op"];
    const auto text = [&](const char* key) { return textOf(operation, key); };
    const auto flag = [&](const char* key, bool fallback) {
        const auto found = operation.find(key);
        return found != operation.end() && found->is_boolean() ? found->get<bool>() : fallback;
    };
    const auto integer = [&](const char* key, long long fallback) {
        const auto found = operation.find(key);
        return found != operation.end() && found->is_number_integer() ? found->get<long long>() : fallback;
    };
    const auto object = [&](const char* key) {
        const auto found = operation.find(key);
        return found != operation.end() ? *found : json(nullptr);
    };
    std::string error;
    if (op == "join") return join(text("user"), text("channel"));
    if (op == "leave") return leave(text("user"));
    if (op == "speak") return speak(text("user"), flag("on", true));
    if (op == "voice_state") return setVoiceFlags(text("user"), object("flags"));
    if (op == "message") return message(text("channel"), text("author"), text("content"));
    if (op == "edit_message") return editMessage(text("channel"), text("id"), text("content"));
    if (op == "delete_message") return deleteMessage(text("channel"), text("id"));
    if (op == "notification") return notify(text("channel"), text("author"), text("content"));
    if (op == "add_guild") {
        const auto guild = FakeWorld::parseGuild(object("guild"), error);
        return guild ? addGuild(guild->first, guild->second) : error;
    }
    if (op == "add_channel") {
        const auto channel = FakeWorld::parseChannel(object("channel"), text("guild"), error);
        return channel ? addChannel(*channel) : error;
    }
    if (op == "add_user") {
        const auto user = FakeWorld::parseUser(object("user"), error);
        return user ? addUser(*user) : error;
    }
    if (op == "status") {
        const std::string user = text("user");
        const std::string status = text("status");
        if (status != "online" && status != "idle" && status != "dnd" && status != "offline")
            return "status must be online, idle, dnd or offline";
        bool known = false;
        update([&](FakeWorld& world) {
            if (auto* person = world.user(user)) {
                person->status = status;
                known = true;
            }
        });
        return known ? "" : "unknown user " + user;
    }
    if (op == "select_voice") return selectVoiceChannel(text("channel"));
    if (op == "voice_settings") return changeVoiceSettings(object("settings"));
    if (op == "ping") return setPing(static_cast<int>(integer("ms", 31)));
    if (op == "widget") return setWidgetEnabled(text("guild"), flag("enabled", true));
    if (op == "talk") {
        TalkPace newPace;
        newPace.burstMin = std::chrono::milliseconds(integer("burst_min_ms", newPace.burstMin.count()));
        newPace.burstMax = std::chrono::milliseconds(integer("burst_max_ms", newPace.burstMax.count()));
        newPace.pauseMin = std::chrono::milliseconds(integer("pause_min_ms", newPace.pauseMin.count()));
        newPace.pauseMax = std::chrono::milliseconds(integer("pause_max_ms", newPace.pauseMax.count()));
        if (newPace.burstMin > newPace.burstMax || newPace.pauseMin > newPace.pauseMax || newPace.burstMin.count() < 0 ||
            newPace.pauseMin.count() < 0)
            return "each minimum must lie between 0 and its maximum";
        return startTalking(static_cast<int>(integer("count", 25)), newPace,
                            static_cast<unsigned>(integer("seed", 1)));
    }
    if (op == "quiet") {
        stopTalking();
        return "";
    }
    if (op == "fail") {
        if (text("command").empty()) return "fail needs a \"command\"";
        discord.failCommand(text("command"), static_cast<int>(integer("code", 1000)),
                            operation.contains("message") ? text("message") : "Unknown Error",
                            static_cast<int>(integer("times", 1)));
        return "";
    }
    if (op == "ignore") {
        if (text("command").empty()) return "ignore needs a \"command\"";
        discord.ignoreCommand(text("command"), static_cast<int>(integer("times", 1)));
        return "";
    }
    if (op == "clear_failures") {
        discord.clearInjections();
        return "";
    }
    if (op == "close") {
        discord.closeAll(static_cast<int>(integer("code", 1000)),
                         operation.contains("reason") ? text("reason") : "User logout");
        return "";
    }
    return "unknown operation " + op;
}
