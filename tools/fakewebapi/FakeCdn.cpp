/*
 * Serves generated pictures under /cdn through the routes of a FakeWebApi. The add methods
 * register paths with serve, and a picture is drawn on its first request and then kept by path and
 * size. The route handlers and this object share one Store, whose mutex guards the registered
 * paths, the kept pictures and the troubles, so setTrouble also affects routes that already exist.
 */
#include "FakeCdn.h"

#include "SamplePictures.h"

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <thread>

namespace {

// FNV-1a: a stable seed, so a path draws the same picture in every run.
std::uint32_t seedOf(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    // Reading bytes as unsigned keeps those above 127 from being sign-extended into the hash.
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return hash;
}

bool endsWith(const std::string& text, const std::string& tail) {
    // The length test comes first because the subtraction would wrap around for a shorter text.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

FakeCdn::FakeCdn(FakeWebApi& web) : http(web), store(std::make_shared<Store>()) {}

std::string FakeCdn::base() const { return http.cdnBase(); }

// The first size parameter decides: "v=1&size=256" gives 256, while "size=100" or no size at all
// gives 128.
int FakeCdn::sizeFromQuery(const std::string& query) {
    std::istringstream in(query);
    for (std::string pair; std::getline(in, pair, '&');) {
        if (pair.rfind("size=", 0) != 0) continue;
        const std::string value = pair.substr(5);
        // At most four digits reach std::stoi, so it can neither throw nor overflow.
        if (value.empty() || value.size() > 4 || !std::all_of(value.begin(), value.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) return 128;
        const int size = std::stoi(value);
        // A power of two shares no bit with the number below it: 64 & 63 is 0, but 100 & 99 is 96.
        const bool powerOfTwo = size >= 16 && size <= 4096 && (size & (size - 1)) == 0;
        return powerOfTwo ? size : 128;
    }
    return 128;
}

void FakeCdn::serve(const std::string& path, bool fixedSize) {
    {
        std::lock_guard<std::mutex> guard(store->mutex);
        // Registering a path again does nothing, so the first fixedSize stays in force.
        if (!store->routed.insert(path).second) return;
    }
    const std::string full = "/cdn" + path;
    std::shared_ptr<Store> pictures = store;
    // Without the extension, the PNG and WebP forms of a picture share one trouble entry.
    const std::string picture = path.substr(0, path.rfind('.'));
    // The handler holds the Store by shared pointer and not this object, so the Store lives as
    // long as the route does.
    http.route("GET", full, [pictures, full, picture, fixedSize](const FakeWebApi::Request& request) {
        Trouble trouble;
        {
            std::lock_guard<std::mutex> guard(pictures->mutex);
            const auto found = pictures->troubles.find(picture);
            // Copied out so that the delay below is spent without the lock.
            if (found != pictures->troubles.end()) trouble = found->second;
        }
        // Only this answer waits; the server's other threads go on serving.
        if (trouble.delay.count() > 0) std::this_thread::sleep_for(trouble.delay);
        if (trouble.status != 200)
            return FakeWebApi::Response{trouble.status,
                                        std::to_string(trouble.status) +
                                            (trouble.status == 404 ? ": Not Found" : ": Internal Server Error"),
                                        "text/plain"};
        const int size = fixedSize ? 128 : FakeCdn::sizeFromQuery(request.query);
        const bool webp = endsWith(full, ".webp");
        std::lock_guard<std::mutex> guard(pictures->mutex);
        std::string& bytes = pictures->pictures[{full, size}];
        // An empty entry means not drawn yet. The lock is held while drawing, so simultaneous
        // requests for one picture draw it once.
        if (bytes.empty()) {
            // A request for 4096 gets a picture 1024 wide, still kept under 4096.
            const int edge = std::min(size, 1024);
            // The seed leaves out the extension, so both formats show the same picture.
            const auto drawn = SamplePictures::avatar(edge, edge, seedOf(full.substr(0, full.rfind('.'))));
            bytes = webp ? SamplePictures::webp(drawn) : SamplePictures::png(drawn, PNG_COLOR_TYPE_RGB, 8);
        }
        return FakeWebApi::Response{200, bytes, webp ? "image/webp" : "image/png"};
    });
}

void FakeCdn::addAvatar(const std::string& userId, const std::string& hash) {
    serve("/avatars/" + userId + "/" + hash + ".png");
    serve("/avatars/" + userId + "/" + hash + ".webp");
}

void FakeCdn::addDefaultAvatars() {
    for (int index = 0; index < 6; ++index) serve("/embed/avatars/" + std::to_string(index) + ".png", true);
}

void FakeCdn::addIcon(const std::string& guildId, const std::string& hash) {
    serve("/icons/" + guildId + "/" + hash + ".png");
    serve("/icons/" + guildId + "/" + hash + ".webp");
}

void FakeCdn::addEmoji(const std::string& emojiId) {
    serve("/emojis/" + emojiId + ".png");
    serve("/emojis/" + emojiId + ".webp");
}

// The key is used as given, so its own ending selects the format: WebP for ".webp", PNG otherwise.
void FakeCdn::addWidgetAvatar(const std::string& key) { serve("/widget-avatars/" + key); }

// The picture is named as in serve: the path without /cdn and without its extension, such as
// "/avatars/1/ab". Status 200 with no delay removes the entry; status 200 with a delay answers
// normally but late.
void FakeCdn::setTrouble(const std::string& picture, Trouble trouble) {
    std::lock_guard<std::mutex> guard(store->mutex);
    if (trouble.delay.count() <= 0 && trouble.status == 200)
        store->troubles.erase(picture);
    else
        store->troubles[picture] = trouble;
}
