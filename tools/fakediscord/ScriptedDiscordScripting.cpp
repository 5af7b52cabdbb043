/*
 * Changes the scripted world from outside the client: people join, speak and write, servers and
 * devices come and go, and commands are made to fail. Most methods pass mutate() a function that
 * checks its arguments, edits state, and adds events to the batch, either directly with emit() or
 * by letting refresh() find what changed. They return an empty string on success and the reason
 * otherwise. apply() turns a JSON operation into one of these calls, and playTimeline() schedules
 * a list of such operations.
 */
#include "ScriptedDiscord.h"

#include "ScriptedDiscordHelpers.h"

#include <algorithm>
#include <iostream>

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using Schema = ArgsSchema;
using namespace scripted;

namespace {

// A missing key and a value of another type both give an empty string, so the caller cannot tell
// them apart and has to treat empty as not given.
std::string textOf(const json& op, const char* key) {
    const auto found = op.find(key);
    return found != op.end() && found->is_string() ? found->get<std::string>() : "";
}

} // namespace

// ---- Scripting ----

std::string ScriptedDiscord::join(const std::string& userId, const std::string& channelId) {
    // Puts another person into a voice channel, taking them out of the one they were in, so that
    // nobody sits in two at once. All checks come before the first change, so a refused call
    // leaves the world as it was.
    return mutate([&](Batch& batch) -> std::string {
        if (userId == state.self.id) return "the user joins with selectVoiceChannel";
        if (!state.user(userId)) return "unknown user " + userId;
        auto* target = state.channel(channelId);
        if (!target || !FakeWorld::isVoice(target->type)) return "no voice channel " + channelId;
        if (const auto* current = state.voiceChannelOf(userId)) {
            // Joining the same channel again succeeds without touching anything, which keeps the
            // person's mute and deaf flags; going on would replace the entry with a fresh one.
            if (current->id == channelId) return "";
            // Speaking matters only in the channel the user is in. It is ended while the person is
            // still listed there, before the entry is erased.
            if (current->id == state.selectedVoiceChannel) setSpeaking(batch, userId, false);
            // voiceChannelOf() is held here as a pointer to const, so the channel is fetched again
            // by id to get one that can be changed.
            auto* from = state.channel(current->id);
            from->voice.erase(std::remove_if(from->voice.begin(), from->voice.end(),
                                             [&](const auto& m) { return m.userId == userId; }),
                              from->voice.end());
        }
        FakeWorld::VoiceMember member;
        member.userId = userId;
        target->voice.push_back(member);
        // A server's widget goes through guild->members, so someone in voice who was missing from
        // that list would not show up there. The check keeps a second join from adding them twice.
        // A channel whose server is not found skips this step.
        if (auto* guild = state.guild(target->guildId)) {
            const bool listed = std::any_of(guild->members.begin(), guild->members.end(),
                                            [&](const auto& m) { return m.userId == userId; });
            if (!listed) guild->members.push_back({userId, ""});
        }
        // For a move from one channel to another, refresh() reports the departure before the
        // arrival.
        refresh(batch);
        return "";
    });
}

std::string ScriptedDiscord::leave(const std::string& userId) {
    // Mirrors the first half of join(): end the speaking, erase the entry, then let refresh()
    // report the departure. The person stays in the server's member list.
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
    // Starts or stops speaking in the channel the user is in; people in other channels are
    // refused, since the user could not hear them. Stopping is allowed even for someone muted, as
    // the mute checks apply only when on is true.
    return mutate([&](Batch& batch) -> std::string {
        if (state.selectedVoiceChannel.empty()) return "the user is in no voice channel";
        if (userId == state.self.id) {
            // The user counts as muted when deafened too, whereas for other people below only the
            // two mute flags are looked at.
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

// Changes only the flags that are present: {"mute": true} leaves deaf, self_mute, self_deaf and
// suppress as they were. The schema check comes first because the code below reads each present
// flag as a boolean without testing its type.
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
            // The user's own self_mute and self_deaf live in the voice settings under the names
            // mute and deaf, so they are renamed and go through applySettings(), as in
            // changeVoiceSettings(). {"self_mute": true} becomes {"mute": true}. The plain mute
            // and deaf flags are set directly in selfVoice above.
            json settings = json::object();
            if (flags.contains("self_mute")) settings["mute"] = flags["self_mute"];
            if (flags.contains("self_deaf")) settings["deaf"] = flags["self_deaf"];
            return applySettings(batch, settings);
        }
        const auto* current = state.voiceChannelOf(userId);
        if (!current) return "user " + userId + " is in no voice channel";
        auto* channel = state.channel(current->id);
        // Dereferenced without a check because voiceChannelOf() has just found this person in this
        // very channel.
        auto& member = *std::find_if(channel->voice.begin(), channel->voice.end(),
                                     [&](const auto& m) { return m.userId == userId; });
        set("mute", member.mute);
        set("deaf", member.deaf);
        set("self_mute", member.selfMute);
        set("self_deaf", member.selfDeaf);
        set("suppress", member.suppress);
        // A muted person cannot go on speaking, the same rule by which speak() refuses to start
        // them.
        if ((member.mute || member.selfMute) && channel->id == state.selectedVoiceChannel)
            setSpeaking(batch, userId, false);
        refresh(batch);
        return "";
    });
}

std::string ScriptedDiscord::message(const std::string& channelId, const std::string& authorId,
                                     const std::string& content, std::string* id) {
    // Differs from notify() in the flag given to postMessage() and in handing on id, through which
    // the caller can learn the new message's id.
    return mutate([&](Batch& batch) { return postMessage(batch, channelId, authorId, content, true, id); });
}

std::string ScriptedDiscord::notify(const std::string& channelId, const std::string& authorId,
                                    const std::string& content) {
    return mutate([&](Batch& batch) { return postMessage(batch, channelId, authorId, content, false, nullptr); });
}

std::string ScriptedDiscord::editMessage(const std::string& channelId, const std::string& messageId,
                                         const std::string& content) {
    // Edits the stored message in place and stamps the time of the edit before building the event,
    // so that the event carries the new content and timestamp.
    return mutate([&](Batch& batch) -> std::string {
        auto* channel = state.channel(channelId);
        if (!channel) return "unknown channel " + channelId;
        const auto message = std::find_if(channel->messages.begin(), channel->messages.end(),
                                          [&](const auto& m) { return m.id == messageId; });
        if (message == channel->messages.end()) return "no message " + messageId + " in " + channelId;
        message->content = content;
        message->editedTimestamp = timestampNow();
        // The last argument is the filter: only subscriptions whose arguments name this channel
        // get the event. The message is not part of any snapshot, so refresh() would not report
        // it.
        emit(batch, "MESSAGE_UPDATE", {{"channel_id", channelId}, {"message", state.rpcMessage(*message, *channel)}},
             {{"channel_id", channelId}});
        return "";
    });
}

std::string ScriptedDiscord::deleteMessage(const std::string& channelId, const std::string& messageId) {
    // Removes the message from the channel and announces it by id alone, since the rest of it is
    // gone by then.
    return mutate([&](Batch& batch) -> std::string {
        auto* channel = state.channel(channelId);
        if (!channel) return "unknown channel " + channelId;
        const auto message = std::find_if(channel->messages.begin(), channel->messages.end(),
                                          [&](const auto& m) { return m.id == messageId; });
        if (message == channel->messages.end()) return "no message " + messageId + " in " + channelId;
        channel->messages.erase(message);
        // The key remembers that this deletion was announced. If a message with the same id is
        // deleted again while the key is still held, it is removed but no second event goes out.
        const std::string key = "delete:" + messageId;
        if (std::find(recentMessages.begin(), recentMessages.end(), key) != recentMessages.end()) return "";
        recentMessages.push_back(key);
        // Keeps the list at 50 entries: the 51st pushes out the oldest, whose id could then be
        // announced again.
        if (recentMessages.size() > 50) recentMessages.pop_front();
        emit(batch, "MESSAGE_DELETE", {{"channel_id", channelId}, {"message", {{"id", messageId}}}},
             {{"channel_id", channelId}});
        return "";
    });
}

std::string ScriptedDiscord::addGuild(const FakeWorld::Guild& guild, const std::vector<FakeWorld::Channel>& channels) {
    // Adds a server together with its channels. The server id and every channel id are checked
    // against the world before anything is stored, so a clash in the last channel does not leave
    // half a server behind.
    const std::string result = mutate([&](Batch& batch) -> std::string {
        if (guild.id.empty() || state.guild(guild.id)) return "server id " + guild.id + " is empty or taken";
        for (const auto& channel : channels)
            if (state.channel(channel.id)) return "channel id " + channel.id + " is taken";
        state.guilds.push_back(guild);
        for (auto channel : channels) {
            // The channel belongs to the new server whatever guildId it came with.
            channel.guildId = guild.id;
            state.channels.push_back(channel);
        }
        // An empty filter matches every subscription to the event, whatever its arguments.
        emit(batch, "GUILD_CREATE", {{"id", guild.id}, {"name", guild.name}}, json::object());
        refresh(batch);
        return "";
    });
    // Called after mutate() has returned because publish() locks the mutex itself. After a refused
    // call it finds nothing new from this server to register.
    publish();
    return result;
}

std::string ScriptedDiscord::addChannel(const FakeWorld::Channel& channel) {
    return mutate([&](Batch& batch) -> std::string {
        if (channel.id.empty() || state.channel(channel.id)) return "channel id " + channel.id + " is empty or taken";
        // An empty guildId is accepted and means a channel outside any server; only a named server
        // has to exist.
        if (!channel.guildId.empty() && !state.guild(channel.guildId)) return "unknown server " + channel.guildId;
        state.channels.push_back(channel);
        emit(batch, "CHANNEL_CREATE", {{"id", channel.id}, {"name", channel.name}, {"type", channel.type}},
             json::object());
        return "";
    });
}

std::string ScriptedDiscord::addUser(const FakeWorld::User& user) {
    // No event is sent for a new person, so the batch goes unused. publish() then registers their
    // pictures, again outside the change itself.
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
        // An empty id means leaving voice, so it skips the channel check and goes straight to
        // moveUser().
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

std::string ScriptedDiscord::plugDevice(const std::string& side, const std::string& id, const std::string& name) {
    // Adds a device at the end of the input or output list without selecting it. Ids must be
    // unique within one side only, so the same id may be plugged in both as input and as output.
    return mutate([&](Batch& batch) -> std::string {
        if (side != "input" && side != "output") return "side must be input or output";
        if (id.empty()) return "a device needs an id";
        auto& devices = side == "input" ? state.settings.inputDevices : state.settings.outputDevices;
        if (std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.id == id; }))
            return "device " + id + " is plugged in already";
        devices.push_back({id, name});
        refresh(batch);
        return "";
    });
}

std::string ScriptedDiscord::unplugDevice(const std::string& side, const std::string& id) {
    return mutate([&](Batch& batch) -> std::string {
        if (side != "input" && side != "output") return "side must be input or output";
        // "default" is what the selection falls back to below, so it has to stay.
        if (id == "default") return "the default device cannot be unplugged";
        const bool input = side == "input";
        auto& devices = input ? state.settings.inputDevices : state.settings.outputDevices;
        const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.id == id; });
        if (found == devices.end()) return "no " + side + " device " + id;
        devices.erase(found);
        std::string& inUse = input ? state.settings.inputDeviceId : state.settings.outputDeviceId;
        // Unplugging the device in use moves the selection to "default"; unplugging another leaves
        // the selection alone. It comes before refresh() so that one settings update shows both
        // the shorter list and the new selection.
        if (inUse == id) inUse = "default";
        refresh(batch);
        return "";
    });
}

std::string ScriptedDiscord::setPing(int milliseconds) {
    return mutate([&](Batch& batch) -> std::string {
        state.connection.ping = milliseconds;
        // The time of the measurement is kept beside the value because the connection status is
        // built from both.
        pingAt = wallMillis();
        refresh(batch);
        return "";
    });
}

std::string ScriptedDiscord::setWidgetEnabled(const std::string& guildId, bool enabled) {
    // Needs no event or new registration: the widget handler reads this flag on each request, so
    // the next one already follows it.
    return mutate([&](Batch&) -> std::string {
        auto* guild = state.guild(guildId);
        if (!guild) return "unknown server " + guildId;
        guild->widgetEnabled = enabled;
        return "";
    });
}

void ScriptedDiscord::playTimeline() {
    // Schedules every operation of the timeline and returns without waiting for them. The list is
    // copied under the lock, so the loop can run without holding it.
    json timeline;
    {
        std::lock_guard<std::mutex> guard(mutex);
        timeline = state.timeline;
    }
    // One start time serves all operations, so after_ms counts from the beginning and not from the
    // previous entry: 500 and 800 are due 300 ms apart.
    const auto start = Clock::now();
    for (const auto& operation : timeline) {
        // A missing or non-numeric after_ms counts as 0, and a fraction is cut off, so 12.7
        // becomes 12.
        const long long after = operation.is_object() && operation.contains("after_ms") && operation["after_ms"].is_number()
                                    ? operation["after_ms"].get<long long>()
                                    : 0;
        // The operation is captured by value because the timeline copy is gone once this method
        // returns. A failure is printed and does not hold back the other operations.
        schedule(start + std::chrono::milliseconds(after), [this, operation] {
            const std::string failure = apply(operation);
            if (!failure.empty()) std::cerr << "timeline: " << operation.dump() << ": " << failure << "\n";
        });
    }
}

// ---- JSON operations ----

std::string ScriptedDiscord::apply(const json& operation) {
    // Runs one JSON operation and returns the reason if it fails. This check has to come first, as
    // the next line converts "op" to a string and would throw on another type.
    if (!operation.is_object() || !operation.contains("op") || !operation["op"].is_string())
        return "an operation is an object with a string \"op\"";
    const std::string op = operation["op"];
    // These readers never fail: a missing field or one of the wrong type gives the fallback, and
    // it is left to the called method to refuse, say, an empty id. The integer reader takes whole
    // numbers only, so 1.5 also gives the fallback.
    const auto text = [&](const char* key) { return textOf(operation, key); };
    const auto flag = [&](const char* key, bool fallback) {
        const auto found = operation.find(key);
        return found != operation.end() && found->is_boolean() ? found->get<bool>() : fallback;
    };
    const auto integer = [&](const char* key, long long fallback) {
        const auto found = operation.find(key);
        return found != operation.end() && found->is_number_integer() ? found->get<long long>() : fallback;
    };
    // Returns the value as it is, of whatever type, or null when it is missing; the parser or
    // schema that receives it does the checking.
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
        // The parser gives the server and its channels as a pair, or nothing with the reason in
        // error.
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
        // Set from inside the callback, because update() is not used to return a result here. It
        // tells an unknown person from a change that was made.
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
    if (op == "plug_device") return plugDevice(text("side"), text("id"), text("name"));
    if (op == "unplug_device") return unplugDevice(text("side"), text("id"));
    if (op == "ping") return setPing(static_cast<int>(integer("ms", 31)));
    if (op == "widget") return setWidgetEnabled(text("guild"), flag("enabled", true));
    if (op == "picture") {
        // Either field may be left out: {"delay_ms": 500} slows the picture down but still answers
        // 200.
        FakeCdn::Trouble trouble;
        trouble.delay = std::chrono::milliseconds(integer("delay_ms", 0));
        trouble.status = static_cast<int>(integer("status", 200));
        if (trouble.delay.count() < 0 || trouble.status < 200 || trouble.status > 599)
            return "delay_ms must not be negative and status must be an HTTP status";
        return setPictureTrouble(text("owner"), trouble);
    }
    if (op == "talk") {
        // Starts from the default pace, and each field replaces one limit. The limits are compared
        // after that, so raising only a minimum above the default maximum is refused.
        TalkPace newPace;
        newPace.burstMin = std::chrono::milliseconds(integer("burst_min_ms", newPace.burstMin.count()));
        newPace.burstMax = std::chrono::milliseconds(integer("burst_max_ms", newPace.burstMax.count()));
        newPace.pauseMin = std::chrono::milliseconds(integer("pause_min_ms", newPace.pauseMin.count()));
        newPace.pauseMax = std::chrono::milliseconds(integer("pause_max_ms", newPace.pauseMax.count()));
        // Checking that the minimums are not negative is enough, since each maximum is at least as
        // large as its minimum.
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
        // The default text is used only when "message" is absent; an empty message given on
        // purpose is passed on as empty.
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
    if (op == "hold" || op == "release") {
        // Both operations share this check; the one called hold stays in force until released, as
        // neither takes a count.
        if (text("command").empty()) return op + " needs a \"command\"";
        if (op == "hold")
            discord.holdCommand(text("command"));
        else
            discord.releaseCommand(text("command"));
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
