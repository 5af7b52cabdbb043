/*
 * Registers the scripted world's pictures and server widgets with the fake web server, and lets a
 * script make one picture slow or failing. publish() collects whatever is not yet in the published
 * set under the mutex, then registers it after letting go of the lock. The widget handlers it
 * leaves behind run later, take the same mutex and build their answer from the state at that
 * moment. setPictureTrouble() keeps the same order: look up under the lock, call cdn without it.
 */
#include "ScriptedDiscord.h"

#include "ScriptedDiscordHelpers.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

using json = nlohmann::json;
using namespace scripted;

namespace {

// Hashes the prefixed user id with 32-bit FNV-1a and returns it in hex without leading zeros. The
// key depends on the id alone, so the avatar registered by publish() matches the avatarKey in a
// widget body built much later.
std::string widgetKey(const std::string& userId) {
    std::uint32_t hash = 2166136261u;
    // The unsigned type matters: where plain char is signed, a byte such as 0xE9 would widen to
    // 0xFFFFFFE9 and change the hash.
    for (unsigned char c : "widget" + userId) hash = (hash ^ c) * 16777619u;
    std::ostringstream out;
    out << std::hex << hash;
    return out.str();
}

} // namespace

// ---- Pictures and widgets ----

void ScriptedDiscord::publish() {
    std::vector<std::pair<std::string, std::string>> avatars;
    std::vector<std::pair<std::string, std::string>> icons;
    std::vector<std::string> emojis;
    std::vector<std::string> widgetAvatars;
    std::vector<std::string> guilds;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // True only the first time a key is seen, so repeated calls register just what is new.
        // Avatar and icon keys include the hash, so a changed picture counts as new.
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
        // Sounds use the same key prefix as the emoji list, so an emoji found in both is added
        // once.
        for (const auto& sound : state.sounds)
            if (sound.emojiId && fresh("emoji:" + *sound.emojiId)) emojis.push_back(*sound.emojiId);
    }
    // Routing takes the web server's locks, and its widget requests take ours: never both here.
    for (const auto& [user, hash] : avatars) cdn.addAvatar(user, hash);
    for (const auto& key : widgetAvatars) cdn.addWidgetAvatar(key);
    for (const auto& [guild, hash] : icons) cdn.addIcon(guild, hash);
    for (const auto& emoji : emojis) cdn.addEmoji(emoji);
    for (const auto& guildId : guilds) {
        // The handler outlives this call, so it keeps its own copy of the id and looks the server
        // up afresh on each request.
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
                // Someone in a voice channel that was left out of the list above still appears as
                // a member, but without a channel or voice flags.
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

// Returns an empty string on success, otherwise the reason. The id is tried as a user first, then
// as a server: user 12 with avatar "ab" gives "/avatars/12/ab".
std::string ScriptedDiscord::setPictureTrouble(const std::string& ownerId, FakeCdn::Trouble trouble) {
    std::string picture;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (const auto* user = state.user(ownerId)) {
            // Default avatars are shared by many people: only a picture of one's own can fail alone.
            if (!user->avatar) return "user " + ownerId + " has no avatar of their own";
            picture = "/avatars/" + ownerId + "/" + *user->avatar;
        } else if (const auto* guild = state.guild(ownerId)) {
            if (!guild->icon) return "server " + ownerId + " has no icon";
            picture = "/icons/" + ownerId + "/" + *guild->icon;
        } else {
            return "no user or server " + ownerId;
        }
    }
    cdn.setTrouble(picture, trouble);
    return "";
}
