/*
 * Checks the arguments of RPC commands against a table of schemas and answers the commands from
 * the world state. A command passes through the wrapper that handle installs: the schema is
 * checked first, then the handler runs under the world's lock, then its batch of events is posted
 * and the observer is told. Handlers rely on that order, since they index required arguments
 * without testing for them. Those that change what subscribers can see fill the batch through
 * shared steps such as moveUser, applySettings, refresh and setSpeaking, while the others only
 * read or record state.
 */
#include "ScriptedDiscord.h"

#include "ScriptedDiscordHelpers.h"

#include <map>

using json = nlohmann::json;
using Schema = ArgsSchema;
using namespace scripted;

namespace scripted {

// The table is built on the first call and never changes, so the returned reference stays valid
// for the life of the program.
const Schema& commandSchema(const std::string& command) {
    static const std::map<std::string, Schema> schemas = [] {
        // Both devices share one shape and differ only in their highest volume: 100 for the input,
        // 200 for the output.
        const auto device = [](double highest) {
            return Schema::object({{"device_id", Schema::string()}, {"volume", Schema::number().min(0).max(highest)}});
        };
        // In seconds; the handlers multiply it by 1000 to get the delay of their answer.
        const Schema timeout = Schema::number().min(0).max(60);
        std::map<std::string, Schema> table;
        table.emplace("GET_GUILD", Schema::object({{"guild_id", Schema::string().required()}, {"timeout", timeout}}));
        table.emplace("GET_CHANNELS", Schema::object({{"guild_id", Schema::string()}}));
        table.emplace("GET_CHANNEL", Schema::object({{"channel_id", Schema::string().required()}}));
        // The channel id may be null or left out, and the handler takes both as a request to
        // leave.
        table.emplace("SELECT_VOICE_CHANNEL", Schema::object({{"channel_id", Schema::string().nullable()},
                                                              {"timeout", timeout},
                                                              {"force", Schema::boolean()},
                                                              {"navigate", Schema::boolean()}}));
        table.emplace("SELECT_TEXT_CHANNEL",
                      Schema::object({{"channel_id", Schema::string().nullable()}, {"timeout", timeout}}));
        // Within pan both sides are required, so {"left": 0.5} alone is refused and the handler
        // can read left and right without a test. Volume, mute and pan themselves are optional,
        // which allows partial changes.
        table.emplace("SET_USER_VOICE_SETTINGS",
                      Schema::object({{"user_id", Schema::string().required()},
                                      {"volume", Schema::number().min(0).max(200)},
                                      {"mute", Schema::boolean()},
                                      {"pan", Schema::object({{"left", Schema::number().min(0).max(1).required()},
                                                              {"right", Schema::number().min(0).max(1).required()}})}}));
        // Each setting is optional, so a client can send just what it wants changed. Only the
        // entries of a shortcut have required members.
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
    // Commands without arguments of their own, such as GET_GUILDS or GET_VOICE_SETTINGS, have no
    // entry in the table and share this empty object schema.
    static const Schema none = Schema::object();
    const auto found = schemas.find(command);
    return found == schemas.end() ? none : found->second;
}

} // namespace scripted

// Registers a handler for one command. The lambda copies the command name and the member pointer
// because it runs long after this call has returned.
void ScriptedDiscord::handle(const std::string& command, Handler handler) {
    discord.onCommand(command, [this, command, handler](const Session& session, const json& args) {
        // Bad arguments end here with code 4000, before the lock is taken: the handler does not
        // run, no event is posted and the observer is not called.
        if (auto failure = commandSchema(command).check(argsOrEmpty(args))) return Reply::error(4000, *failure);
        Reply reply;
        {
            // The events are posted while the lock is still held, so a later change made under the
            // same lock cannot get its batch in ahead of this one.
            std::lock_guard<std::mutex> guard(mutex);
            Batch batch;
            reply = (this->*handler)(session, argsOrEmpty(args), batch);
            // On the server thread: the events are written after this answer.
            discord.post(std::move(batch.events));
        }
        // Runs after the lock is released, because the mutex is not recursive and an observer that
        // reads the world back would deadlock. It also runs when the handler only read the world
        // or returned an error.
        changed();
        return reply;
    });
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

// Without a guild_id this lists the visible channels of the whole world. Channels the user cannot
// view are left out silently.
ScriptedDiscord::Reply ScriptedDiscord::getChannels(const Session&, const json& args, Batch&) {
    // Kept apart from the id itself, so that an id that was given but matches no server is an
    // error instead of meaning "no filter".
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
    // A hidden channel gets the same answer as one that does not exist, so the client cannot tell
    // them apart.
    if (!channel || !channel->canView) return Reply::error(4005, "Invalid channel id: " + id);
    // Either of the two scopes is enough for a private channel; other channels need neither.
    if (FakeWorld::isPrivate(channel->type) && !session.scopes.count("rpc") && !session.scopes.count("dm_channels.read"))
        return Reply::error(4006, "Invalid scope");
    return Reply::ok(state.rpcChannel(*channel, session.scopes.count("messages.read") > 0));
}

ScriptedDiscord::Reply ScriptedDiscord::getSelectedVoiceChannel(const Session&, const json&, Batch&) {
    const auto* channel = state.channel(state.selectedVoiceChannel);
    return Reply::ok(channel ? state.rpcChannel(*channel, false) : json(nullptr));
}

// The order of the checks decides which error a client sees. Being in another channel without
// force is tested first, so even an unknown id then gives 5003; a full channel is reported before
// a missing connect permission.
ScriptedDiscord::Reply ScriptedDiscord::selectVoiceChannelCommand(const Session&, const json& args, Batch& batch) {
    // The default is a json null and not a string, so a missing id and an explicit null arrive
    // alike; a string default would make value() throw on null.
    const json wanted = args.value("channel_id", json(nullptr));
    if (wanted.is_null()) {
        moveUser(batch, "");
        return Reply::ok(nullptr);
    }
    const std::string id = wanted;
    // Selecting the channel the user is already in passes without force.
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
    // A limit of 0 means no limit. With a limit of 5 and five people inside, a newcomer is
    // refused, but a user already in the channel may select it again because no further place is
    // taken.
    if (id != state.selectedVoiceChannel && channel->userLimit > 0 &&
        static_cast<int>(channel->voice.size()) >= channel->userLimit)
        return Reply::error(4005, "Channel is full");
    if (!channel->canConnect) return Reply::error(4006, "Connect permission required to join channel");
    moveUser(batch, id);
    // Built after the move, so the answer describes the channel as the move left it.
    return Reply::ok(state.rpcChannel(*state.channel(id), false));
}

// The timeout applies only to an unknown channel; a hidden one is refused at once, whereas the
// voice command treats both alike. The type is tested before visibility, and no event is queued.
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

// The answer carries the full settings after the change, not just the members that were sent.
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
    // The user's own volume and mute belong to SET_VOICE_SETTINGS, so their own id is refused like
    // an unknown one.
    if (id == state.self.id || !state.user(id)) return Reply::error(4010, "Invalid user id: " + id);
    // Creates the entry on first use, which is why the id is checked beforehand. Members missing
    // from the arguments keep their earlier values.
    FakeWorld::LocalSetting& local = state.localSettings[id];
    if (args.contains("volume")) local.volume = args["volume"].get<double>();
    if (args.contains("mute")) local.mute = args["mute"].get<bool>();
    if (args.contains("pan")) {
        local.panLeft = args["pan"]["left"].get<double>();
        local.panRight = args["pan"]["right"].get<double>();
    }
    // Queues the snapshot events whose values this change altered; it must follow the assignments
    // above, or it would compare the old values.
    refresh(batch);
    return Reply::ok({{"user_id", id},
                      {"pan", {{"left", FakeWorld::number(local.panLeft)}, {"right", FakeWorld::number(local.panRight)}}},
                      {"volume", FakeWorld::number(local.volume)},
                      {"mute", local.mute}});
}

ScriptedDiscord::Reply ScriptedDiscord::pushToTalk(const Session&, const json& args, Batch& batch) {
    // In voice activity mode the command does nothing and still succeeds.
    if (state.settings.modeType != "PUSH_TO_TALK") return Reply::ok(nullptr);
    // Recorded even when the user is in no channel or is muted, so pushToTalkActive reports the
    // key and not whether sound goes out.
    pttActive = args["active"].get<bool>();
    const bool silenced = state.settings.mute || state.settings.deaf;
    // A press makes the user speak only if neither mute nor deaf is set, but a release always goes
    // through while in a channel. Muted with active true changes nothing; muted with active false
    // still ends speech.
    if (!state.selectedVoiceChannel.empty() && (!pttActive || !silenced)) setSpeaking(batch, state.self.id, pttActive);
    return Reply::ok(nullptr);
}

// Answers with a bare array, unlike the server and channel lists, which are wrapped in an object.
// Unavailable sounds are listed too.
ScriptedDiscord::Reply ScriptedDiscord::getSoundboardSounds(const Session&, const json&, Batch&) {
    json sounds = json::array();
    for (const auto& sound : state.sounds) sounds.push_back(state.rpcSound(sound));
    return Reply::ok(sounds);
}

// Needs a selected voice channel, then a known and available sound, then the right to use it
// there, and last the channel's soundboard permission. No event follows; a success is only added
// to the played list.
ScriptedDiscord::Reply ScriptedDiscord::playSoundboardSound(const Session&, const json& args, Batch&) {
    const auto* channel = state.channel(state.selectedVoiceChannel);
    if (!channel) return Reply::error(4005, "Invalid Channel.");
    const std::string guildId = args.value("guild_id", "");
    const std::string soundId = args.value("sound_id", "");
    const auto* sound = state.sound(guildId, soundId);
    if (!sound || !sound->available) return Reply::error(4018, "Invalid Sound.");
    // Sounds of other servers need Nitro.
    const bool here = sound->guildId == state.defaultSoundGuild || sound->guildId == channel->guildId;
    // Default sounds and those of the channel's own server skip this test. For others an unset
    // premium type counts as 0 and is refused.
    if (!here && state.self.premiumType.value_or(0) != 2) return Reply::error(4018, "Invalid Sound.");
    if (!channel->soundboard) return Reply::error(4006, "Invalid Permissions.");
    played.push_back({{"sound_id", soundId}, {"guild_id", guildId}, {"channel_id", channel->id}});
    return Reply::ok(nullptr);
}
