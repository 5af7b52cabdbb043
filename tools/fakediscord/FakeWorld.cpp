/*
 * Turns a JSON fixture into a Discord world held in memory, answers lookups on it and renders its
 * parts as JSON. Reading runs from load through parse to the read functions; they share one error
 * string in which the first problem stands, and parse checks references between objects only once
 * their shapes are right. The rpc methods then build the objects a client would receive. Guild and
 * private channels share one flat list, told apart by an empty guild id, and the logged-in user's
 * voice seat is held only by the selected voice channel. toJson writes the fixture form again,
 * reusing rpc forms where the keys agree.
 */
#include "FakeWorld.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <sstream>

using json = nlohmann::json;

namespace {

// Reads the members of one fixture object, refusing unknown keys and wrong types; the first
// problem is kept in `error` with the path to it.
class Fields {
public:
    // `value` and `error` are kept by reference and must outlive this object; `known` is used only
    // during construction. An empty `path` marks the top level. Several Fields can share one error
    // string, so a nested reader's failure shows up in the outer one too.
    Fields(const json& value, std::string path, std::string& error, std::initializer_list<const char*> known)
        : object(value), where(std::move(path)), failure(error) {
        // After this failure the readers still work: find returns null for a non-object, so they
        // leave their targets at the defaults.
        if (!object.is_object()) {
            fail(where + " must be an object");
            return;
        }
        for (const auto& item : object.items()) {
            // The comparison is between a std::string and a C string, so it goes by content, not
            // by pointer.
            const bool listed = std::any_of(known.begin(), known.end(), [&](const char* k) { return item.key() == k; });
            if (!listed) fail(at(item.key().c_str()) + " is not a known key");
        }
    }

    // Builds the path shown in errors: key "id" under "guilds[0]" gives "guilds[0].id", and at the
    // top level just "id".
    std::string at(const char* key) const { return where.empty() ? key : where + "." + key; }
    // Tells whether anything sharing the error string has failed, not just this object. That is
    // why callers must clear the string before the first Fields is made.
    bool failed() const { return !failure.empty(); }
    // Later failures are dropped, so callers can go on reading after a problem without hiding its
    // first cause.
    void fail(const std::string& text) {
        if (failure.empty()) failure = text;
    }
    // Null means the key is absent; a key that holds JSON null gives a valid pointer to a null
    // value. The optional readers rely on that difference.
    const json* find(const char* key) const {
        if (!object.is_object()) return nullptr;
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    // An absent key leaves `out` as it was, so the default of the target struct stands. The other
    // readers below do the same. JSON null is refused here as a wrong type.
    void text(const char* key, std::string& out, bool required = false) {
        const json* value = find(key);
        if (!value) {
            if (required) fail(at(key) + " is required");
            return;
        }
        if (!value->is_string()) return fail(at(key) + " must be a string");
        out = value->get<std::string>();
    }
    // Absent and null differ: absent keeps the default, null clears it, even when the default
    // holds a value.
    void optionalText(const char* key, std::optional<std::string>& out) {
        const json* value = find(key);
        if (!value) return;
        if (value->is_null()) {
            out.reset();
            return;
        }
        if (!value->is_string()) return fail(at(key) + " must be a string or null");
        out = value->get<std::string>();
    }
    void integer(const char* key, int& out) {
        const json* value = find(key);
        if (!value) return;
        // The test goes by how the number was written: 3 passes, while 3.0 is a float to the JSON
        // library and is refused.
        if (!value->is_number_integer()) return fail(at(key) + " must be an integer");
        out = value->get<int>();
    }
    void optionalInteger(const char* key, std::optional<int>& out) {
        const json* value = find(key);
        if (!value) return;
        if (value->is_null()) {
            out.reset();
            return;
        }
        if (!value->is_number_integer()) return fail(at(key) + " must be an integer or null");
        out = value->get<int>();
    }
    void number(const char* key, double& out) {
        const json* value = find(key);
        if (!value) return;
        // Takes integers as well as fractions, so 100 and 0.5 are both fine for a volume.
        if (!value->is_number()) return fail(at(key) + " must be a number");
        out = value->get<double>();
    }
    void flag(const char* key, bool& out) {
        const json* value = find(key);
        if (!value) return;
        if (!value->is_boolean()) return fail(at(key) + " must be true or false");
        out = value->get<bool>();
    }
    // An array member, each element handed to `each` with its path.
    template <typename F> void list(const char* key, F each) {
        const json* value = find(key);
        if (!value) return;
        if (!value->is_array()) return fail(at(key) + " must be an array");
        // The loop stops as soon as the shared error is set. An error from an earlier member
        // therefore means that no element is visited at all. Element paths look like "users[2]".
        for (std::size_t i = 0; i < value->size() && !failed(); ++i)
            each((*value)[i], at(key) + "[" + std::to_string(i) + "]");
    }

private:
    const json& object;
    std::string where;
    std::string& failure;
};

// An unset value is written as null instead of leaving the key out; optionalText reads that null
// back as unset.
json optional(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

// Fills `user` in place over its defaults. Problems go only to `error`, so the caller must check
// it before using the result.
void readUser(const json& in, const std::string& path, std::string& error, FakeWorld::User& user) {
    Fields f(in, path, error,
             {"id", "username", "discriminator", "global_name", "avatar", "bot", "flags", "premium_type", "status"});
    f.text("id", user.id, true);
    f.text("username", user.username, true);
    f.text("discriminator", user.discriminator);
    f.optionalText("global_name", user.globalName);
    f.optionalText("avatar", user.avatar);
    f.flag("bot", user.bot);
    f.integer("flags", user.flags);
    f.optionalInteger("premium_type", user.premiumType);
    f.text("status", user.status);
    static const std::vector<std::string> statuses = {"online", "idle", "dnd", "offline"};
    // This runs even when the fixture has no "status", so the default in User has to be one of the
    // four as well.
    if (std::find(statuses.begin(), statuses.end(), user.status) == statuses.end())
        f.fail(f.at("status") + " must be online, idle, dnd or offline");
}

// Uses the keys that readUser accepts. A key added here must also go into its list, or a written
// world is refused on reading.
json writeUser(const FakeWorld::User& user) {
    json out = {{"id", user.id},
                {"username", user.username},
                {"discriminator", user.discriminator},
                {"global_name", optional(user.globalName)},
                {"avatar", optional(user.avatar)},
                {"bot", user.bot},
                {"flags", user.flags},
                {"status", user.status}};
    // Left out when unset, where the fields above would be written as null; rpcUser reports 0 in
    // the same case.
    if (user.premiumType) out["premium_type"] = *user.premiumType;
    return out;
}

// The author is only taken as an id here. Whether that user exists is checked by parse, after all
// users have been read.
void readMessage(const json& in, const std::string& path, std::string& error, FakeWorld::Message& message) {
    Fields f(in, path, error,
             {"id", "author", "content", "timestamp", "edited_timestamp", "tts", "pinned", "mention_everyone",
              "mentions", "type"});
    f.text("id", message.id, true);
    f.text("author", message.authorId, true);
    f.text("content", message.content);
    f.text("timestamp", message.timestamp, true);
    f.optionalText("edited_timestamp", message.editedTimestamp);
    f.flag("tts", message.tts);
    f.flag("pinned", message.pinned);
    f.flag("mention_everyone", message.mentionEveryone);
    f.integer("type", message.type);
    // Appends to the list. Mentioned ids are not compared with the known users; rpcMessage leaves
    // out those it cannot find.
    f.list("mentions", [&](const json& item, const std::string& where) {
        if (!item.is_string()) return f.fail(where + " must be a user id");
        message.mentions.push_back(item.get<std::string>());
    });
}

json writeMessage(const FakeWorld::Message& message) {
    return {{"id", message.id},
            {"author", message.authorId},
            {"content", message.content},
            {"timestamp", message.timestamp},
            {"edited_timestamp", optional(message.editedTimestamp)},
            {"tts", message.tts},
            {"pinned", message.pinned},
            {"mention_everyone", message.mentionEveryone},
            {"mentions", message.mentions},
            {"type", message.type}};
}

// Reads through the caller's Fields, whose key list must therefore name these five flags; the
// caller reads "user" itself.
void readVoiceFlags(Fields& f, FakeWorld::VoiceMember& member) {
    f.flag("mute", member.mute);
    f.flag("deaf", member.deaf);
    f.flag("self_mute", member.selfMute);
    f.flag("self_deaf", member.selfDeaf);
    f.flag("suppress", member.suppress);
}

// Leaves out the user id, which writeChannel adds to the returned object.
json writeVoiceFlags(const FakeWorld::VoiceMember& member) {
    return {{"mute", member.mute},
            {"deaf", member.deaf},
            {"self_mute", member.selfMute},
            {"self_deaf", member.selfDeaf},
            {"suppress", member.suppress}};
}

// `guildId` and `position` come from the surrounding list, since a channel object has no guild key
// of its own. An empty `guildId` makes it a private channel.
void readChannel(const json& in, const std::string& path, std::string& error, const std::string& guildId,
                 int position, FakeWorld::Channel& channel) {
    Fields f(in, path, error,
             {"id", "name", "type", "topic", "bitrate", "user_limit", "position", "parent_id", "nsfw", "permissions",
              "widget_visible", "recipients", "messages", "voice_states"});
    channel.guildId = guildId;
    // Set before the "position" key is read, so that a number in the fixture wins over the place
    // in the list.
    channel.position = position;
    f.text("id", channel.id, true);
    f.text("name", channel.name);
    // integer has no way to demand a key, so presence is tested here. Without it a channel lacking
    // "type" would silently get the struct's default.
    if (!f.find("type")) f.fail(f.at("type") + " is required");
    f.integer("type", channel.type);
    f.optionalText("topic", channel.topic);
    f.integer("bitrate", channel.bitrate);
    f.integer("user_limit", channel.userLimit);
    f.integer("position", channel.position);
    f.text("parent_id", channel.parentId);
    f.flag("nsfw", channel.nsfw);
    f.flag("widget_visible", channel.publicVoice);
    if (const json* permissions = f.find("permissions")) {
        Fields p(*permissions, f.at("permissions"), error, {"view", "connect", "soundboard"});
        p.flag("view", channel.canView);
        p.flag("connect", channel.canConnect);
        p.flag("soundboard", channel.soundboard);
    }
    f.list("recipients", [&](const json& item, const std::string& where) {
        if (!item.is_string()) return f.fail(where + " must be a user id");
        channel.recipients.push_back(item.get<std::string>());
    });
    // The element is added first and then filled through back(). That reference stays valid
    // because nothing is added to the same list while the element is being read.
    f.list("messages", [&](const json& item, const std::string& where) {
        channel.messages.emplace_back();
        readMessage(item, where, error, channel.messages.back());
    });
    f.list("voice_states", [&](const json& item, const std::string& where) {
        channel.voice.emplace_back();
        // A second Fields with its own key list checks the entry, while `error` is shared, so a
        // bad entry also ends the list loop.
        Fields v(item, where, error, {"user", "mute", "deaf", "self_mute", "self_deaf", "suppress"});
        v.text("user", channel.voice.back().userId, true);
        readVoiceFlags(v, channel.voice.back());
    });
    // Has to come after "type" and "voice_states" are read, as it compares the two. An empty list
    // is accepted for any type.
    if (!channel.voice.empty() && !FakeWorld::isVoice(channel.type))
        f.fail(f.at("voice_states") + " only fits voice and stage channels");
}

// Writes the form readChannel takes, without the guild id, which follows from where toJson puts
// the channel.
json writeChannel(const FakeWorld::Channel& channel) {
    json out = {{"id", channel.id},
                {"name", channel.name},
                {"type", channel.type},
                {"topic", optional(channel.topic)},
                {"position", channel.position},
                {"nsfw", channel.nsfw},
                {"permissions",
                 {{"view", channel.canView}, {"connect", channel.canConnect}, {"soundboard", channel.soundboard}}}};
    // The reader accepts only a string for this key, so a channel without a parent leaves it out
    // instead of writing null.
    if (!channel.parentId.empty()) out["parent_id"] = channel.parentId;
    // The voice members are written for voice channels only. A bitrate given for another type is
    // read without complaint but is not written out again.
    if (FakeWorld::isVoice(channel.type)) {
        out["bitrate"] = channel.bitrate;
        out["user_limit"] = channel.userLimit;
        out["widget_visible"] = channel.publicVoice;
        json voice = json::array();
        for (const auto& member : channel.voice) {
            json entry = writeVoiceFlags(member);
            entry["user"] = member.userId;
            voice.push_back(entry);
        }
        out["voice_states"] = voice;
    }
    if (!channel.recipients.empty()) out["recipients"] = channel.recipients;
    json messages = json::array();
    for (const auto& message : channel.messages) messages.push_back(writeMessage(message));
    out["messages"] = messages;
    return out;
}

// Fills `guild` and appends its channels to `channels`, which may already hold those of other
// guilds.
void readGuild(const json& item, const std::string& where, std::string& error, FakeWorld::Guild& guild,
               std::vector<FakeWorld::Channel>& channels) {
    Fields g(item, where, error, {"id", "name", "icon", "vanity_url_code", "widget", "members", "channels"});
    // Must be read before "channels", because the id is copied into each channel below.
    g.text("id", guild.id, true);
    g.text("name", guild.name, true);
    g.optionalText("icon", guild.icon);
    g.optionalText("vanity_url_code", guild.vanityUrlCode);
    if (const json* widget = g.find("widget")) {
        Fields w(*widget, g.at("widget"), error, {"enabled", "instant_invite", "presence_count"});
        w.flag("enabled", guild.widgetEnabled);
        w.optionalText("instant_invite", guild.instantInvite);
        w.optionalInteger("presence_count", guild.presenceCount);
    }
    g.list("members", [&](const json& member, const std::string& at) {
        guild.members.emplace_back();
        Fields m(member, at, error, {"user", "nick"});
        m.text("user", guild.members.back().userId, true);
        m.text("nick", guild.members.back().nick);
    });
    // Counts each channel, including one that states its own position. Three channels of which the
    // second says 9 end up at 0, 9 and 2.
    int position = 0;
    g.list("channels", [&](const json& channel, const std::string& at) {
        channels.emplace_back();
        readChannel(channel, at, error, guild.id, position++, channels.back());
    });
}

// Fields handles objects only, so the array test and the rule that the first error stands are
// repeated here by hand.
void readDevices(const json& in, const std::string& path, std::string& error, std::vector<FakeWorld::Device>& out) {
    if (!in.is_array()) {
        if (error.empty()) error = path + " must be an array";
        return;
    }
    // A given list replaces the default devices instead of adding to them, and an empty array
    // leaves none. A value of the wrong type returns earlier and keeps the defaults.
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        FakeWorld::Device device;
        Fields f(in[i], path + "[" + std::to_string(i) + "]", error, {"id", "name"});
        f.text("id", device.id, true);
        f.text("name", device.name);
        out.push_back(device);
    }
}

json writeDevices(const std::vector<FakeWorld::Device>& devices) {
    json out = json::array();
    for (const auto& device : devices) out.push_back({{"id", device.id}, {"name", device.name}});
    return out;
}

// Reads the same layout that rpcVoiceSettings writes, which lets toJson use that method for the
// fixture.
void readSettings(const json& in, const std::string& path, std::string& error, FakeWorld::VoiceSettings& s) {
    Fields f(in, path, error,
             {"input", "output", "mode", "automatic_gain_control", "echo_cancellation", "noise_suppression", "qos",
              "silence_warning", "deaf", "mute"});
    // Reads "input" or "output", which have the same shape, into the variables passed in. A
    // missing side or member keeps its default. The device id is not compared with the device
    // list.
    const auto io = [&](const char* key, std::vector<FakeWorld::Device>& devices, std::string& id, double& volume) {
        const json* value = f.find(key);
        if (!value) return;
        Fields side(*value, f.at(key), error, {"available_devices", "device_id", "volume"});
        if (const json* available = side.find("available_devices"))
            readDevices(*available, side.at("available_devices"), error, devices);
        side.text("device_id", id);
        side.number("volume", volume);
    };
    io("input", s.inputDevices, s.inputDeviceId, s.inputVolume);
    io("output", s.outputDevices, s.outputDeviceId, s.outputVolume);
    if (const json* mode = f.find("mode")) {
        Fields m(*mode, f.at("mode"), error, {"type", "auto_threshold", "threshold", "shortcut", "delay"});
        m.text("type", s.modeType);
        m.flag("auto_threshold", s.autoThreshold);
        m.number("threshold", s.threshold);
        // Copied as it stands, whatever its JSON type; the value is handed out again unchanged by
        // rpcVoiceSettings.
        if (const json* shortcut = m.find("shortcut")) s.shortcut = *shortcut;
        m.number("delay", s.delay);
        // Checked only when "mode" is given, but then also against the default type if "type"
        // itself is missing.
        if (s.modeType != "PUSH_TO_TALK" && s.modeType != "VOICE_ACTIVITY")
            m.fail(m.at("type") + " must be PUSH_TO_TALK or VOICE_ACTIVITY");
    }
    f.flag("automatic_gain_control", s.automaticGainControl);
    f.flag("echo_cancellation", s.echoCancellation);
    f.flag("noise_suppression", s.noiseSuppression);
    f.flag("qos", s.qos);
    f.flag("silence_warning", s.silenceWarning);
    f.flag("deaf", s.deaf);
    f.flag("mute", s.mute);
}

// The key list equals the keys that rpcSound writes, since toJson stores sounds in that form. The
// two have to change together.
void readSound(const json& in, const std::string& path, std::string& error, FakeWorld::Sound& sound) {
    Fields f(in, path, error, {"sound_id", "name", "guild_id", "volume", "available", "emoji_id", "emoji_name", "user_id"});
    f.text("sound_id", sound.soundId, true);
    f.text("name", sound.name, true);
    f.text("guild_id", sound.guildId, true);
    f.number("volume", sound.volume);
    f.flag("available", sound.available);
    f.optionalText("emoji_id", sound.emojiId);
    f.optionalText("emoji_name", sound.emojiName);
    f.text("user_id", sound.userId);
}

} // namespace

// Returns a world only when shapes and references both hold; otherwise nothing, with `error`
// naming the first problem. On success `error` is empty.
std::optional<FakeWorld> FakeWorld::parse(const json& fixture, std::string& error) {
    // A text left over from an earlier call would count as a failure and would also hide the new
    // one.
    error.clear();
    FakeWorld world;
    Fields top(fixture, "", error,
               {"user", "users", "guilds", "private_channels", "selected_voice_channel", "selected_text_channel",
                "self_voice_state", "local_settings", "voice_settings", "voice_connection", "soundboard", "emojis",
                "timeline"});
    if (const json* self = top.find("user"))
        readUser(*self, "user", error, world.self);
    else
        top.fail("user is required");
    top.list("users", [&](const json& item, const std::string& where) {
        // The element is created first and filled in place. A failed read leaves it half filled,
        // which does no harm because any error makes parse return nothing.
        world.users.emplace_back();
        readUser(item, where, error, world.users.back());
    });
    top.list("guilds", [&](const json& item, const std::string& where) {
        world.guilds.emplace_back();
        readGuild(item, where, error, world.guilds.back(), world.channels);
    });
    top.list("private_channels", [&](const json& item, const std::string& where) {
        world.channels.emplace_back();
        // Private channels get no guild and position 0 unless the fixture states one; their order
        // in the list is not counted.
        readChannel(item, where, error, "", 0, world.channels.back());
        if (!isPrivate(world.channels.back().type)) top.fail(where + ".type must be 1 (direct) or 3 (group)");
    });
    std::optional<std::string> selectedVoice;
    std::optional<std::string> selectedText;
    top.optionalText("selected_voice_channel", selectedVoice);
    top.optionalText("selected_text_channel", selectedText);
    // Absent and null both become an empty id, which stands for "no channel selected" throughout
    // the world.
    world.selectedVoiceChannel = selectedVoice.value_or("");
    world.selectedTextChannel = selectedText.value_or("");
    if (const json* self = top.find("self_voice_state")) {
        // Takes no "self_mute" or "self_deaf": for the logged-in user rpcVoiceState derives these
        // from the voice settings.
        Fields v(*self, "self_voice_state", error, {"mute", "deaf", "suppress"});
        v.flag("mute", world.selfVoice.mute);
        v.flag("deaf", world.selfVoice.deaf);
        v.flag("suppress", world.selfVoice.suppress);
    }
    if (const json* local = top.find("local_settings")) {
        if (!local->is_object()) top.fail("local_settings must be an object");
        // Falls back to an empty object for a wrong type, since an array would otherwise be walked
        // with its indexes taken as user ids.
        const json people = local->is_object() ? *local : json::object();
        for (const auto& item : people.items()) {
            LocalSetting setting;
            Fields s(item.value(), "local_settings." + item.key(), error, {"volume", "mute", "pan"});
            s.number("volume", setting.volume);
            s.flag("mute", setting.mute);
            if (const json* pan = s.find("pan")) {
                Fields p(*pan, s.at("pan"), error, {"left", "right"});
                p.number("left", setting.panLeft);
                p.number("right", setting.panRight);
            }
            // The key is the id of the other user. Members missing from the fixture keep the
            // defaults of LocalSetting.
            world.localSettings[item.key()] = setting;
        }
    }
    if (const json* settings = top.find("voice_settings")) readSettings(*settings, "voice_settings", error, world.settings);
    if (const json* connection = top.find("voice_connection")) {
        Fields c(*connection, "voice_connection", error, {"hostname", "ping"});
        c.text("hostname", world.connection.hostname);
        c.integer("ping", world.connection.ping);
    }
    // The built-in sounds are added unless the fixture says otherwise, so a fixture without
    // "soundboard" gets them too.
    bool defaults = true;
    if (const json* soundboard = top.find("soundboard")) {
        Fields s(*soundboard, "soundboard", error, {"default_guild_id", "defaults", "sounds"});
        s.text("default_guild_id", world.defaultSoundGuild);
        s.flag("defaults", defaults);
        s.list("sounds", [&](const json& item, const std::string& where) {
            world.sounds.emplace_back();
            readSound(item, where, error, world.sounds.back());
        });
    }
    if (defaults) {
        // Has to wait until "default_guild_id" has been read, as the built-in sounds are filed
        // under that id. They go in front of the fixture's own sounds.
        auto builtIn = defaultSounds(world.defaultSoundGuild);
        world.sounds.insert(world.sounds.begin(), builtIn.begin(), builtIn.end());
    }
    top.list("emojis", [&](const json& item, const std::string& where) {
        world.emojis.emplace_back();
        Fields e(item, where, error, {"id", "name", "animated"});
        e.text("id", world.emojis.back().id, true);
        e.text("name", world.emojis.back().name, true);
        e.flag("animated", world.emojis.back().animated);
    });
    if (const json* timeline = top.find("timeline")) {
        if (!timeline->is_array()) top.fail("timeline must be an array");
        // Only the outer array is checked here. The entries are kept as raw JSON and toJson writes
        // them back unchanged.
        world.timeline = *timeline;
    }
    // Stops before the reference checks, which would otherwise work on half-read lists and report
    // missing objects that were merely never reached.
    if (!error.empty()) return std::nullopt;

    // References must point at things the world has; the first problem is reported.
    const auto problem = [&](const std::string& text) {
        if (error.empty()) error = text;
    };
    const auto known = [&](const std::string& id) { return id == world.self.id || world.user(id) != nullptr; };
    // User id to the channel that user was first seen in. A user can sit in one voice channel at a
    // time, which voiceChannelOf relies on when it returns the first match.
    std::map<std::string, std::string> seated;
    for (const auto& channel : world.channels) {
        // Each channel counts itself once, so more than one match means a duplicate. The ids must
        // differ across guild and private channels alike, because channel() searches them all and
        // returns the first.
        if (std::count_if(world.channels.begin(), world.channels.end(),
                          [&](const Channel& other) { return other.id == channel.id; }) > 1)
            problem("channel id " + channel.id + " is used twice");
        for (const auto& member : channel.voice) {
            // The logged-in user's seat follows from the selected channel. An entry here as well
            // would make rpcVoiceStates list that user twice.
            if (member.userId == world.self.id)
                problem("the logged-in user joins through selected_voice_channel, not voice_states");
            else if (!known(member.userId))
                problem("voice state in " + channel.id + " names unknown user " + member.userId);
            // emplace refuses a key it already holds. A user in channels A and B is stored with A,
            // and the attempt for B reports the problem; two entries in the same channel do so
            // too.
            if (!seated.emplace(member.userId, channel.id).second)
                problem("user " + member.userId + " sits in two voice channels");
        }
        for (const auto& message : channel.messages)
            if (!known(message.authorId)) problem("message " + message.id + " names unknown author " + message.authorId);
    }
    // The type matters as well as the id, because this selection seats the logged-in user. For the
    // text selection below it is enough that the channel exists.
    if (!world.selectedVoiceChannel.empty()) {
        const Channel* selected = world.channel(world.selectedVoiceChannel);
        if (!selected || !isVoice(selected->type))
            problem("selected_voice_channel " + world.selectedVoiceChannel + " is no voice channel");
    }
    if (!world.selectedTextChannel.empty() && !world.channel(world.selectedTextChannel))
        problem("selected_text_channel " + world.selectedTextChannel + " is unknown");
    for (const auto& entry : world.localSettings)
        if (!known(entry.first)) problem("local_settings names unknown user " + entry.first);
    if (!error.empty()) return std::nullopt;
    return world;
}

// Reads one user outside a whole fixture, with the same checks and with error paths that start at
// "user".
std::optional<FakeWorld::User> FakeWorld::parseUser(const json& in, std::string& error) {
    error.clear();
    User person;
    readUser(in, "user", error, person);
    if (!error.empty()) return std::nullopt;
    return person;
}

// Checks shape only: authors and voice members may name users that no world has, and the id may
// already be taken. Whoever adds the channel to a world has to see to both. Its position is 0
// unless stated.
std::optional<FakeWorld::Channel> FakeWorld::parseChannel(const json& in, const std::string& guildId,
                                                          std::string& error) {
    error.clear();
    Channel channel;
    readChannel(in, "channel", error, guildId, 0, channel);
    if (!error.empty()) return std::nullopt;
    return channel;
}

// The channels come back beside the guild, not inside it, because a world keeps them in its flat
// list. Each already carries the guild's id. As with parseChannel, references are not checked.
std::optional<std::pair<FakeWorld::Guild, std::vector<FakeWorld::Channel>>> FakeWorld::parseGuild(const json& in,
                                                                                                std::string& error) {
    error.clear();
    Guild guild;
    std::vector<Channel> channels;
    readGuild(in, "guild", error, guild, channels);
    if (!error.empty()) return std::nullopt;
    return std::make_pair(guild, channels);
}

std::optional<FakeWorld> FakeWorld::load(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, bad JSON yields a discarded value, which is tested next, instead
    // of a throw.
    const json fixture = json::parse(text.str(), nullptr, false);
    if (fixture.is_discarded()) {
        error = path + " is not JSON";
        return std::nullopt;
    }
    auto world = parse(fixture, error);
    // Puts the file name in front, as in "world.json: user.id is required".
    if (!world) error = path + ": " + error;
    return world;
}

// Writes the current state with the keys that parse knows, so changes made to the world since
// loading are part of the result.
json FakeWorld::toJson() const {
    json out;
    out["user"] = writeUser(self);
    out["users"] = json::array();
    for (const auto& user : users) out["users"].push_back(writeUser(user));
    out["guilds"] = json::array();
    for (const auto& guild : guilds) {
        json g = {{"id", guild.id},
                  {"name", guild.name},
                  {"icon", optional(guild.icon)},
                  {"vanity_url_code", optional(guild.vanityUrlCode)},
                  {"widget",
                   {{"enabled", guild.widgetEnabled},
                    {"instant_invite", optional(guild.instantInvite)},
                    {"presence_count", guild.presenceCount ? json(*guild.presenceCount) : json(nullptr)}}},
                  {"members", json::array()},
                  {"channels", json::array()}};
        for (const auto& member : guild.members) {
            json m = {{"user", member.userId}};
            if (!member.nick.empty()) m["nick"] = member.nick;
            g["members"].push_back(m);
        }
        // Finds the guild's channels by their guild id, in list order. A channel whose id matches
        // no guild and is not empty is written nowhere, so a guild and its channels have to be
        // removed together.
        for (const auto& channel : channels)
            if (channel.guildId == guild.id) g["channels"].push_back(writeChannel(channel));
        out["guilds"].push_back(g);
    }
    out["private_channels"] = json::array();
    for (const auto& channel : channels)
        if (channel.guildId.empty()) out["private_channels"].push_back(writeChannel(channel));
    // Turns the empty id back into null, the reverse of what parse does.
    out["selected_voice_channel"] = selectedVoiceChannel.empty() ? json(nullptr) : json(selectedVoiceChannel);
    out["selected_text_channel"] = selectedTextChannel.empty() ? json(nullptr) : json(selectedTextChannel);
    out["self_voice_state"] = {{"mute", selfVoice.mute}, {"deaf", selfVoice.deaf}, {"suppress", selfVoice.suppress}};
    out["local_settings"] = json::object();
    for (const auto& [id, setting] : localSettings)
        out["local_settings"][id] = {{"volume", number(setting.volume)},
                                     {"mute", setting.mute},
                                     {"pan", {{"left", number(setting.panLeft)}, {"right", number(setting.panRight)}}}};
    json settingsJson = rpcVoiceSettings();
    out["voice_settings"] = settingsJson;
    out["voice_connection"] = {{"hostname", connection.hostname}, {"ping", connection.ping}};
    // "defaults" is false because the built-in sounds are already in the list. With true, a world
    // of 6 built-in and 2 own sounds would be written with 8 and read back with 14.
    out["soundboard"] = {{"default_guild_id", defaultSoundGuild}, {"defaults", false}, {"sounds", json::array()}};
    for (const auto& sound : sounds) out["soundboard"]["sounds"].push_back(rpcSound(sound));
    out["emojis"] = json::array();
    for (const auto& emoji : emojis)
        out["emojis"].push_back({{"id", emoji.id}, {"name", emoji.name}, {"animated", emoji.animated}});
    out["timeline"] = timeline;
    return out;
}

// Gives the sounds the ids "1" to "6" in list order, so reordering the table changes which id
// plays which sound. Members not set here keep the defaults of Sound.
std::vector<FakeWorld::Sound> FakeWorld::defaultSounds(const std::string& guildId) {
    const std::vector<std::pair<const char*, const char*>> builtIn = {
        {"quack", "\xF0\x9F\xA6\x86"},      {"airhorn", "\xF0\x9F\x93\xAF"},   {"cricket", "\xF0\x9F\xA6\x97"},
        {"golf clap", "\xF0\x9F\x91\x8F"}, {"sad horn", "\xF0\x9F\x8E\xBA"}, {"ba dum tss", "\xF0\x9F\xA5\x81"}};
    std::vector<Sound> sounds;
    for (std::size_t i = 0; i < builtIn.size(); ++i) {
        Sound sound;
        sound.soundId = std::to_string(i + 1);
        sound.name = builtIn[i].first;
        sound.guildId = guildId;
        sound.emojiName = builtIn[i].second;
        sounds.push_back(sound);
    }
    return sounds;
}

namespace {
// Serves const and mutable lists alike, as `auto*` takes on the constness of the items. The result
// points into the vector, so adding or removing elements can invalidate it. Null when no id
// matches.
template <typename T, typename Id> auto* findById(T& items, const Id& id) {
    const auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}
} // namespace

const FakeWorld::User* FakeWorld::user(const std::string& id) const {
    // The logged-in user is held in `self`, apart from `users`, and is tried first, so that an
    // entry with the same id in the list would not be returned.
    return id == self.id ? &self : findById(users, id);
}
FakeWorld::User* FakeWorld::user(const std::string& id) { return id == self.id ? &self : findById(users, id); }
const FakeWorld::Guild* FakeWorld::guild(const std::string& id) const { return findById(guilds, id); }
FakeWorld::Guild* FakeWorld::guild(const std::string& id) { return findById(guilds, id); }
const FakeWorld::Channel* FakeWorld::channel(const std::string& id) const { return findById(channels, id); }
FakeWorld::Channel* FakeWorld::channel(const std::string& id) { return findById(channels, id); }

// The logged-in user is in no channel's voice list, so the selected channel answers for that one.
// Null means the user is in no voice channel.
const FakeWorld::Channel* FakeWorld::voiceChannelOf(const std::string& userId) const {
    if (userId == self.id) return selectedVoiceChannel.empty() ? nullptr : channel(selectedVoiceChannel);
    for (const auto& candidate : channels)
        for (const auto& member : candidate.voice)
            if (member.userId == userId) return &candidate;
    return nullptr;
}

// Needs both ids, because a sound id need not be unique across guilds: the built-in "1" and
// another guild's "1" are different sounds.
const FakeWorld::Sound* FakeWorld::sound(const std::string& guildId, const std::string& soundId) const {
    const auto it = std::find_if(sounds.begin(), sounds.end(),
                                 [&](const Sound& s) { return s.guildId == guildId && s.soundId == soundId; });
    return it == sounds.end() ? nullptr : &*it;
}

// Decides in rpcChannel whether a channel's messages can be included. A type that is not listed
// gets an empty message list.
bool FakeWorld::isText(int type) {
    static const std::vector<int> text = {0, 1, 3, 5, 10, 11, 12, 15};
    return std::find(text.begin(), text.end(), type) != text.end();
}

// Tries the nickname in the guild, then the global name, then the username. A user "ann" without a
// global name shows as "ann", or as "Cap" in a guild where that is the nickname. Unknown users
// give an empty string.
std::string FakeWorld::displayName(const std::string& userId, const std::string& guildId) const {
    if (const Guild* g = guild(guildId))
        for (const auto& member : g->members)
            if (member.userId == userId && !member.nick.empty()) return member.nick;
    const User* person = user(userId);
    if (!person) return "";
    return person->globalName.value_or(person->username);
}

json FakeWorld::number(double value) {
    // Whole values become JSON integers, so 100.0 is written as 100 while 0.5 stays a fraction.
    // The bound lies just under 2^53, up to which a double holds each integer exactly, and keeps
    // the cast in range. Infinity fails the bound and NaN the comparison, so both stay doubles.
    if (std::floor(value) == value && std::fabs(value) < 9e15) return static_cast<long long>(value);
    return value;
}

// The full user object for clients. Unlike writeUser it has no status and gives "premium_type" as
// 0 when unset.
json FakeWorld::rpcUser(const User& person) const {
    return {{"id", person.id},
            {"username", person.username},
            {"discriminator", person.discriminator},
            {"global_name", optional(person.globalName)},
            {"avatar", optional(person.avatar)},
            {"avatar_decoration_data", nullptr},
            {"bot", person.bot},
            {"flags", person.flags},
            {"premium_type", person.premiumType.value_or(0)}};
}

// Joins three sources: the flags of the voice state, this client's local setting for the user, and
// the user's profile. The outer "mute" is the local one and is independent of "mute" and
// "self_mute" inside "voice_state".
json FakeWorld::rpcVoiceState(const std::string& userId, const Channel& where) const {
    VoiceMember flags;
    if (userId == self.id) {
        // Must come before the two lines that follow, since it overwrites all the flags. With mute
        // false and deaf true in the settings, both "self_mute" and "self_deaf" come out true.
        flags = selfVoice;
        // Deafening also stops the microphone, and the server is told so.
        flags.selfMute = settings.mute || settings.deaf;
        flags.selfDeaf = settings.deaf;
    } else {
        const auto it = std::find_if(where.voice.begin(), where.voice.end(),
                                     [&](const VoiceMember& m) { return m.userId == userId; });
        // A user who is not in this channel keeps the default flags, so a state can still be built
        // for them.
        if (it != where.voice.end()) flags = *it;
    }
    LocalSetting local;
    const auto found = localSettings.find(userId);
    // Volume, mute and pan apply to other people, so an entry under the logged-in user's own id is
    // passed over.
    if (found != localSettings.end() && userId != self.id) local = found->second;
    const User* person = user(userId);
    // Keeps the id in the answer when the user is not in the world; the other members are the
    // defaults of User.
    User unknown;
    unknown.id = userId;
    return {{"nick", displayName(userId, where.guildId)},
            {"mute", local.mute},
            {"volume", number(local.volume)},
            {"pan", {{"left", number(local.panLeft)}, {"right", number(local.panRight)}}},
            {"voice_state",
             {{"mute", flags.mute},
              {"deaf", flags.deaf},
              {"self_mute", flags.selfMute},
              {"self_deaf", flags.selfDeaf},
              {"suppress", flags.suppress}}},
            {"user", rpcUser(person ? *person : unknown)}};
}

// The logged-in user is added from the selected channel and comes last, after the members in their
// stored order.
json FakeWorld::rpcVoiceStates(const Channel& where) const {
    json states = json::array();
    for (const auto& member : where.voice) states.push_back(rpcVoiceState(member.userId, where));
    if (selectedVoiceChannel == where.id) states.push_back(rpcVoiceState(self.id, where));
    return states;
}

json FakeWorld::rpcMessage(const Message& message, const Channel& where) const {
    const User* author = user(message.authorId);
    User unknown;
    unknown.id = message.authorId;
    // Stands in for an author the world does not hold. parse refuses such messages, so this
    // matters for messages or users changed after loading. "nick" is then empty, because
    // displayName does not know the id either.
    unknown.username = "Deleted User";
    const User& who = author ? *author : unknown;
    json mentions = json::array();
    for (const auto& id : message.mentions)
        if (const User* mentioned = user(id))
            mentions.push_back({{"id", mentioned->id},
                                {"username", mentioned->username},
                                {"discriminator", mentioned->discriminator},
                                {"global_name", optional(mentioned->globalName)},
                                {"avatar", optional(mentioned->avatar)},
                                {"bot", mentioned->bot}});
    return {{"id", message.id},
            {"blocked", false},
            {"bot", who.bot},
            {"content", message.content},
            {"content_parsed", json::array({{{"type", "text"}, {"content", message.content}}})},
            {"nick", displayName(who.id, where.guildId)},
            {"author_color", "#ffffff"},
            {"edited_timestamp", optional(message.editedTimestamp)},
            {"timestamp", message.timestamp},
            {"tts", message.tts},
            {"mentions", mentions},
            {"mention_everyone", message.mentionEveryone},
            {"mention_roles", json::array()},
            {"embeds", json::array()},
            {"attachments", json::array()},
            {"author",
             {{"id", who.id},
              {"username", who.username},
              {"discriminator", who.discriminator},
              {"global_name", optional(who.globalName)},
              {"avatar", optional(who.avatar)},
              {"bot", who.bot}}},
            {"pinned", message.pinned},
            {"type", message.type}};
}

// "messages" and "voice_states" are present for any type, empty where they do not apply, so a
// reader need not test for the keys. `withMessages` false leaves the messages out.
json FakeWorld::rpcChannel(const Channel& where, bool withMessages) const {
    json out = {{"id", where.id},
                {"name", where.name},
                {"type", where.type},
                {"topic", isVoice(where.type) ? json(nullptr) : optional(where.topic)},
                {"guild_id", where.guildId.empty() ? json(nullptr) : json(where.guildId)},
                {"position", where.position},
                {"messages", json::array()},
                {"voice_states", isVoice(where.type) ? rpcVoiceStates(where) : json::array()}};
    if (isVoice(where.type)) {
        out["bitrate"] = where.bitrate;
        out["user_limit"] = where.userLimit;
    }
    if (withMessages && isText(where.type)) {
        // Keeps the newest 50, in stored order: of 120 messages, `first` is 70 and indexes 70 to
        // 119 are sent. The size is compared before subtracting because it is unsigned, and 30 -
        // 50 would wrap to a huge number.
        const std::size_t first = where.messages.size() > 50 ? where.messages.size() - 50 : 0;
        for (std::size_t i = first; i < where.messages.size(); ++i)
            out["messages"].push_back(rpcMessage(where.messages[i], where));
    }
    return out;
}

// An empty string means the guild has no icon; rpcGuildSummary turns that into null. `cdn` must
// not end in a slash, as one is added here.
std::string FakeWorld::iconUrl(const Guild& g, const std::string& cdn) const {
    if (!g.icon) return "";
    return cdn + "/icons/" + g.id + "/" + *g.icon + ".webp?size=128";
}

std::string FakeWorld::avatarUrl(const User& person, const std::string& cdn) const {
    if (person.avatar) return cdn + "/avatars/" + person.id + "/" + *person.avatar + ".png";
    std::uint64_t index = 0;
    try {
        // Without an avatar one of the default pictures is chosen. Discriminator "1234" gives 1234
        // % 5 = 4. With "0" the id decides: 41943040 >> 22 is 10, and 10 % 6 = 4.
        index = person.discriminator == "0" ? (std::stoull(person.id) >> 22) % 6 : std::stoull(person.discriminator) % 5;
    } catch (const std::exception&) {
        index = 0;
    }
    return cdn + "/embed/avatars/" + std::to_string(index) + ".png";
}

json FakeWorld::rpcGuildSummary(const Guild& g, const std::string& cdn) const {
    const std::string icon = iconUrl(g, cdn);
    return {{"id", g.id}, {"name", g.name}, {"icon_url", icon.empty() ? json(nullptr) : json(icon)}};
}

json FakeWorld::rpcGuild(const Guild& g, const std::string& cdn) const {
    json out = rpcGuildSummary(g, cdn);
    // Stays empty even when the guild has members in the world; their nicknames reach clients
    // through displayName.
    out["members"] = json::array();
    out["vanity_url_code"] = optional(g.vanityUrlCode);
    return out;
}

// Also forms the "voice_settings" part of toJson. A key added here has to be added to readSettings
// too, or a written world fails to load with "is not a known key".
json FakeWorld::rpcVoiceSettings() const {
    const auto& s = settings;
    return {{"input",
             {{"available_devices", writeDevices(s.inputDevices)},
              {"device_id", s.inputDeviceId},
              {"volume", number(s.inputVolume)}}},
            {"output",
             {{"available_devices", writeDevices(s.outputDevices)},
              {"device_id", s.outputDeviceId},
              {"volume", number(s.outputVolume)}}},
            {"mode",
             {{"type", s.modeType},
              {"auto_threshold", s.autoThreshold},
              {"threshold", number(s.threshold)},
              {"shortcut", s.shortcut},
              {"delay", number(s.delay)}}},
            {"automatic_gain_control", s.automaticGainControl},
            {"echo_cancellation", s.echoCancellation},
            {"noise_suppression", s.noiseSuppression},
            {"qos", s.qos},
            {"silence_warning", s.silenceWarning},
            {"deaf", s.deaf},
            {"mute", s.mute}};
}

// Whether there is a connection follows from the selected voice channel alone. `pingAt` is passed
// through as the time of the single ping reported.
json FakeWorld::rpcConnectionStatus(long long pingAt) const {
    if (selectedVoiceChannel.empty())
        return {{"state", "DISCONNECTED"},
                {"hostname", nullptr},
                {"pings", json::array()},
                {"average_ping", 0},
                {"last_ping", 0}};
    return {{"state", "VOICE_CONNECTED"},
            {"hostname", connection.hostname},
            {"pings", json::array({{{"time", pingAt}, {"value", connection.ping}}})},
            {"average_ping", connection.ping},
            {"last_ping", connection.ping}};
}

// The same form goes to clients and into the fixture that toJson writes, where readSound takes it
// back.
json FakeWorld::rpcSound(const Sound& s) const {
    return {{"name", s.name},
            {"volume", number(s.volume)},
            {"available", s.available},
            {"sound_id", s.soundId},
            {"guild_id", s.guildId},
            {"emoji_id", optional(s.emojiId)},
            {"emoji_name", optional(s.emojiName)},
            {"user_id", s.userId}};
}
