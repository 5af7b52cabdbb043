/*
 * Answers widget requests from a table of entries, one per server id. The public setters each
 * build an entry and pass it to `set`, which stores it and adds a route the first time an id
 * appears. The route looks the entry up again at each request, so a later call changes the answer
 * without routing anew. One mutex guards the table and stays locked while a source computes.
 */
#include "FakeGuildWidgets.h"

using json = nlohmann::json;

FakeGuildWidgets::FakeGuildWidgets(FakeWebApi& web) : http(web), table(std::make_shared<Table>()) {}

// Safe to call again for the same server: the newest entry replaces the old one, whatever its
// kind, and the existing route picks it up.
void FakeGuildWidgets::set(const std::string& guildId, Entry entry) {
    bool routed = false;
    {
        std::lock_guard<std::mutex> guard(table->mutex);
        routed = table->entries.count(guildId) > 0;
        table->entries[guildId] = std::move(entry);
    }
    // Entries are replaced but not erased, so an entry that was already there means its route
    // exists too.
    if (routed) return;
    // The route keeps its own reference to the table, not `this`, so it can still answer after
    // this object is gone.
    std::shared_ptr<Table> widgets = table;
    http.route("GET", "/api/guilds/" + guildId + "/widget.json", [widgets, guildId](const FakeWebApi::Request&) {
        std::lock_guard<std::mutex> guard(widgets->mutex);
        const Entry& found = widgets->entries[guildId];
        std::optional<json> body;
        switch (found.kind) {
        case Entry::Kind::Fixed: body = found.body; break;
        // Runs under the table's mutex, so a source must not call `serve`, `disable`, `unknown` or
        // `detachSources` on the same object: the mutex is not recursive and the request would
        // deadlock.
        case Entry::Kind::Computed: body = found.source(); break;
        case Entry::Kind::Disabled: break;
        case Entry::Kind::Unknown: return FakeWebApi::Response{404, unknownBody().dump()};
        }
        if (!body) return FakeWebApi::Response{403, disabledBody().dump()};
        return FakeWebApi::Response{200, body->dump()};
    });
}

void FakeGuildWidgets::serve(const std::string& guildId, json body) {
    Entry entry;
    entry.kind = Entry::Kind::Fixed;
    entry.body = std::move(body);
    set(guildId, std::move(entry));
}

void FakeGuildWidgets::serve(const std::string& guildId, Source source) {
    Entry entry;
    entry.kind = Entry::Kind::Computed;
    entry.source = std::move(source);
    set(guildId, std::move(entry));
}

void FakeGuildWidgets::disable(const std::string& guildId) {
    Entry entry;
    entry.kind = Entry::Kind::Disabled;
    set(guildId, std::move(entry));
}

void FakeGuildWidgets::unknown(const std::string& guildId) { set(guildId, Entry{}); }

// Taking the mutex waits for a source that is running, and later requests find no source left.
// Once this returns, whatever the sources refer to can be destroyed.
void FakeGuildWidgets::detachSources() {
    std::lock_guard<std::mutex> guard(table->mutex);
    for (auto& [id, entry] : table->entries) {
        (void)id;
        if (entry.kind == Entry::Kind::Computed) entry = Entry{};
    }
}

json FakeGuildWidgets::body(const std::string& guildId, const std::string& name,
                            const std::optional<std::string>& instantInvite, const std::vector<Channel>& channels,
                            const std::vector<Member>& members, const std::optional<int>& presenceCount,
                            const std::string& cdnBase) {
    json listedChannels = json::array();
    for (const auto& channel : channels)
        listedChannels.push_back({{"id", channel.id}, {"name", channel.name}, {"position", channel.position}});
    json listedMembers = json::array();
    // The cap limits the list only: with 150 members and no given count, 100 are listed, with ids
    // "0" to "99", and presence_count is 150.
    for (std::size_t i = 0; i < members.size() && i < 100; ++i) {
        const Member& member = members[i];
        json entry = {{"id", std::to_string(i)},
                      {"username", member.username},
                      {"discriminator", "0000"},
                      {"avatar", nullptr},
                      {"status", member.status},
                      {"avatar_url", cdnBase + "/widget-avatars/" + member.avatarKey}};
        // Voice fields are left out altogether, not sent as null or false, for a member without a
        // channel.
        if (!member.channelId.empty()) {
            entry["channel_id"] = member.channelId;
            entry["deaf"] = member.deaf;
            entry["mute"] = member.mute;
            entry["self_deaf"] = member.selfDeaf;
            entry["self_mute"] = member.selfMute;
            entry["suppress"] = member.suppress;
        }
        listedMembers.push_back(entry);
    }
    return {{"id", guildId},
            {"name", name},
            {"instant_invite", instantInvite ? json(*instantInvite) : json(nullptr)},
            {"channels", listedChannels},
            {"members", listedMembers},
            {"presence_count", presenceCount.value_or(static_cast<int>(members.size()))}};
}
