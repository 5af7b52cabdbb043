#pragma once

#include "FakeWebApi.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

// Discord's content host on a FakeWebApi, under cdnBase(): real PNG and WebP pictures for user
// avatars (/avatars/{user}/{hash}.png|webp), Discord's default avatars (/embed/avatars/{0-5}.png),
// server icons (/icons/{server}/{hash}.png|webp), custom emoji (/emojis/{id}.png|webp) and the
// anonymous avatars of server widgets (/widget-avatars/{key}, PNG). Each picture is drawn from its
// path, so the same URL always gives the same bytes and different ones differ; "?size=N" (a power
// of two from 16 to 4096) picks the edge length, 128 when absent, drawn at most 1024 pixels wide.
// Pictures are made on first request and kept.
class FakeCdn {
public:
    explicit FakeCdn(FakeWebApi& web);

    std::string base() const;

    void addAvatar(const std::string& userId, const std::string& hash);
    void addDefaultAvatars();
    void addIcon(const std::string& guildId, const std::string& hash);
    void addEmoji(const std::string& emojiId);
    void addWidgetAvatar(const std::string& key);

    // Edge length a "size" query asks for: 128 when absent or not a power of two in 16-4096.
    static int sizeFromQuery(const std::string& query);

private:
    struct Store {
        std::mutex mutex;
        std::map<std::pair<std::string, int>, std::string> pictures;  // (path, size) -> bytes
        std::set<std::string> routed;
    };
    // Routes one picture path; `fixedSize` ignores the query, as default avatars do.
    void serve(const std::string& path, bool fixedSize = false);

    FakeWebApi& http;
    std::shared_ptr<Store> store;  // shared with the routes, which outlive this object
};
