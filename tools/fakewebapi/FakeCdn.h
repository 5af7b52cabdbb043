#pragma once

#include "FakeWebApi.h"

#include <chrono>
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
    // How one picture misbehaves, in every size and format: it comes late, or an error comes
    // instead of it (a short text with that status, as the content host answers).
    struct Trouble {
        std::chrono::milliseconds delay{0};
        int status = 200;
    };

    explicit FakeCdn(FakeWebApi& web);

    std::string base() const;

    void addAvatar(const std::string& userId, const std::string& hash);
    void addDefaultAvatars();
    void addIcon(const std::string& guildId, const std::string& hash);
    void addEmoji(const std::string& emojiId);
    void addWidgetAvatar(const std::string& key);

    // `picture` is a picture's path without its extension, such as "/avatars/{user}/{hash}". A
    // trouble of delay 0 and status 200 puts the picture right again.
    void setTrouble(const std::string& picture, Trouble trouble);

    // Edge length a "size" query asks for: 128 when absent or not a power of two in 16-4096.
    static int sizeFromQuery(const std::string& query);

private:
    struct Store {
        std::mutex mutex;
        std::map<std::pair<std::string, int>, std::string> pictures;  // (path, size) -> bytes
        std::set<std::string> routed;
        std::map<std::string, Trouble> troubles;  // path without extension -> trouble
    };
    // Routes one picture path; `fixedSize` ignores the query, as default avatars do.
    void serve(const std::string& path, bool fixedSize = false);

    FakeWebApi& http;
    std::shared_ptr<Store> store;  // shared with the routes, which outlive this object
};
