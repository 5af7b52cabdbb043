#pragma once

#include "FakeWebApi.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Discord's public server widgets on a FakeWebApi: GET /api/guilds/{id}/widget.json, no
// authorisation. An enabled widget answers 200 with its body; a disabled one 403
// {"message":"Widget Disabled","code":50004}; a server the fake was told is unknown 404
// {"message":"Unknown Guild","code":10004}. A widget's body can be fixed or computed at each
// request from a source (a scripted world whose members come and go).
class FakeGuildWidgets {
public:
    // One online member as Discord's widget shows them, before anonymisation.
    struct Member {
        std::string username;
        std::string status = "online";
        std::string avatarKey;  // served under /widget-avatars/
        std::string channelId;  // empty when not in a listed voice channel
        bool deaf = false;
        bool mute = false;
        bool selfDeaf = false;
        bool selfMute = false;
        bool suppress = false;
    };
    struct Channel {
        std::string id;
        std::string name;
        int position = 0;
    };
    // What a source reports for a server: nothing means the widget is disabled.
    using Source = std::function<std::optional<nlohmann::json>()>;

    explicit FakeGuildWidgets(FakeWebApi& web);

    void serve(const std::string& guildId, nlohmann::json body);
    void serve(const std::string& guildId, Source source);
    void disable(const std::string& guildId);
    void unknown(const std::string& guildId);
    // Every source is dropped (its widget answers as unknown); waits for requests in progress.
    void detachSources();

    // A widget body: members get the ids "0", "1", ... and discriminator "0000", at most 100 of
    // them; presence_count is the given count, else the number of members online.
    static nlohmann::json body(const std::string& guildId, const std::string& name,
                               const std::optional<std::string>& instantInvite, const std::vector<Channel>& channels,
                               const std::vector<Member>& members, const std::optional<int>& presenceCount,
                               const std::string& cdnBase);
    static nlohmann::json disabledBody() { return {{"message", "Widget Disabled"}, {"code", 50004}}; }
    static nlohmann::json unknownBody() { return {{"message", "Unknown Guild"}, {"code", 10004}}; }

private:
    struct Entry {
        enum class Kind { Fixed, Computed, Disabled, Unknown } kind = Kind::Unknown;
        nlohmann::json body;
        Source source;
    };
    struct Table {
        std::mutex mutex;  // held while a source computes, so detachSources can wait for it
        std::map<std::string, Entry> entries;
    };
    void set(const std::string& guildId, Entry entry);

    FakeWebApi& http;
    std::shared_ptr<Table> table;  // shared with the routes, which outlive this object
};
