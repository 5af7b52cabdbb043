/*
 * Checks the fake web API's own content, the server widgets and the pictures, so that tests built
 * on it meet answers shaped like Discord's. A test changes the shared world through the scripted
 * controls, fetches a path over real HTTP and inspects status, type and body. Scripted calls
 * return an empty string on success and the reason for a refusal otherwise, which is why they are
 * compared with "". Later steps in a test build on the changes made by earlier ones, so their
 * order matters.
 */
#include "FakeGuildWidgets.h"
#include "support/WorldFixture.h"
#include "images/RemoteImages.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <webp/decode.h>

using json = nlohmann::json;

namespace {

// The defaults stand for a request that got no answer at all: status 0 is not an HTTP status, so
// such a failure cannot be taken for a reply.
struct Fetched {
    int status = 0;
    std::string type;
    std::string body;
};

// Takes a path, not a full URL, because the client is already bound to the fake's port. Callers
// holding a URL cut off web.origin() first.
Fetched fetch(FakeWebApi& web, const std::string& path) {
    httplib::Client http("127.0.0.1", web.port());
    const auto result = http.Get(path.c_str());
    if (!result) return {};
    return {result->status, result->get_header_value("Content-Type"), result->body};
}

// Width and height of a PNG or WebP picture; zero when it is neither.
std::pair<int, int> dimensions(const std::string& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    int width = 0;
    int height = 0;
    // WebPGetInfo reads only the header and returns zero for anything that is not WebP, which then
    // goes to the PNG reader.
    if (WebPGetInfo(data, bytes.size(), &width, &height)) return {width, height};
    const auto png = Images::read_png_rgba(data, bytes.size());
    return {png.width, png.height};
}

} // namespace

class FakeContentTest : public WorldFixture {};

// Takes one server's widget through its changes: the full answer, a member leaving voice, the
// widget switched off and on, and lastly a server nobody knows.
TEST_F(FakeContentTest, WidgetsFollowTheWorldAndAnswerAsDiscordDoes) {
    const Fetched lab = fetch(web, "/api/guilds/500/widget.json");
    ASSERT_EQ(lab.status, 200);
    json widget = json::parse(lab.body);
    EXPECT_EQ(widget["id"], "500");
    EXPECT_EQ(widget["name"], "Lab");
    EXPECT_EQ(widget["instant_invite"], nullptr);
    EXPECT_EQ(widget["presence_count"], 12);
    // Voice and stage channels that everyone may see; Quiet is kept out of the widget.
    EXPECT_EQ(widget["channels"], json::parse(R"([{"id":"900","name":"Voice A","position":1},
        {"id":"901","name":"Voice B","position":2},{"id":"902","name":"Locked","position":3},
        {"id":"905","name":"Stage","position":6}])"));
    // Online members only (dave is offline), anonymised, with their voice channel and flags.
    ASSERT_EQ(widget["members"].size(), 3u);
    const json& bob = widget["members"][1];
    // Bob's real id is 77, as the call to leave further down shows; the widget gives "1" instead,
    // together with a blank discriminator and no avatar hash.
    EXPECT_EQ(bob["id"], "1");
    EXPECT_EQ(bob["username"], "bob");
    EXPECT_EQ(bob["discriminator"], "0000");
    EXPECT_EQ(bob["avatar"], nullptr);
    EXPECT_EQ(bob["status"], "online");
    EXPECT_EQ(bob["channel_id"], "900");
    EXPECT_EQ(bob["self_mute"], true);
    EXPECT_EQ(widget["members"][0]["channel_id"], "900") << "the user sits in Voice A";
    EXPECT_EQ(widget["members"][2]["status"], "idle");
    const std::string avatarUrl = bob["avatar_url"];
    ASSERT_EQ(avatarUrl.rfind(web.cdnBase() + "/widget-avatars/", 0), 0u) << avatarUrl;
    // Cutting off the origin leaves the path that fetch expects. The picture is really loaded, so
    // an avatar_url leading nowhere would fail.
    const Fetched avatar = fetch(web, avatarUrl.substr(web.origin().size()));
    EXPECT_EQ(avatar.status, 200);
    EXPECT_EQ(dimensions(avatar.body), std::make_pair(128, 128));

    ASSERT_EQ(scripted->leave("77"), "");
    widget = json::parse(fetch(web, "/api/guilds/500/widget.json").body);
    // The key must be absent, not null: contains would still be true for a null value.
    EXPECT_FALSE(widget["members"][1].contains("channel_id")) << "bob left voice";

    const json disabled = {{"message", "Widget Disabled"}, {"code", 50004}};
    // Server 501 answers 403 from the outset, while 500 does so only after being switched off
    // below, so both ways of being disabled are covered.
    const Fetched noIcon = fetch(web, "/api/guilds/501/widget.json");
    EXPECT_EQ(noIcon.status, 403);
    EXPECT_EQ(json::parse(noIcon.body), disabled);
    ASSERT_EQ(scripted->setWidgetEnabled("500", false), "");
    EXPECT_EQ(fetch(web, "/api/guilds/500/widget.json").status, 403);
    ASSERT_EQ(scripted->setWidgetEnabled("500", true), "");
    EXPECT_EQ(fetch(web, "/api/guilds/500/widget.json").status, 200);

    // Adds its answers on top of the widgets the fixture already serves from the world.
    FakeGuildWidgets extra(web);
    extra.unknown("777");
    const Fetched unknown = fetch(web, "/api/guilds/777/widget.json");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(json::parse(unknown.body), json({{"message", "Unknown Guild"}, {"code", 10004}}));
}

// Decodes each picture and compares its real dimensions with the size asked for, so a correct
// content type on a wrong body would not pass.
TEST_F(FakeContentTest, PicturesAreRealImagesAtTheSizeAskedFor) {
    auto client = connect();
    // Uses the icon address exactly as a client receives it, so the link handed out and the route
    // serving it are tested together.
    const std::string iconUrl = client->request("GET_GUILDS")["data"]["guilds"][0]["icon_url"];
    struct Case {
        std::string path;
        const char* type;
        // Pictures are square, so one number is compared with both width and height. A size of 64
        // gives 64 by 64; without a size, as for the emoji, 128 is expected.
        int edge;
    };
    const Case cases[] = {
        {iconUrl.substr(web.origin().size()), "image/webp", 128},
        {"/cdn/icons/500/abc.png?size=64", "image/png", 64},
        {"/cdn/avatars/77/b0b.webp?size=128", "image/webp", 128},
        {"/cdn/avatars/77/b0b.png?size=32", "image/png", 32},
        {"/cdn/avatars/42/a11ce.webp?size=100", "image/webp", 128},  // not a power of two: the default
        {"/cdn/embed/avatars/3.png?size=512", "image/png", 128},     // default avatars have one size
        {"/cdn/emojis/3001.webp", "image/webp", 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Fetched picture = fetch(web, c.path);
        EXPECT_EQ(picture.status, 200);
        EXPECT_EQ(picture.type, c.type);
        EXPECT_EQ(dimensions(picture.body), std::make_pair(c.edge, c.edge));
    }
    // The same picture must be byte for byte the same on each fetch, yet differ between two
    // people, so that a mixed-up avatar can be noticed.
    EXPECT_EQ(fetch(web, "/cdn/avatars/77/b0b.png").body, fetch(web, "/cdn/avatars/77/b0b.png").body);
    EXPECT_NE(fetch(web, "/cdn/avatars/77/b0b.png").body, fetch(web, "/cdn/avatars/42/a11ce.png").body);
    // Bob's current hash is b0b; an outdated one must fail and not fall back to his present
    // picture.
    EXPECT_EQ(fetch(web, "/cdn/avatars/77/stale.png").status, 404);

    // Someone new brings their picture along.
    FakeWorld::User erin;
    erin.id = "80";
    erin.username = "erin";
    erin.avatar = "e1e1";
    ASSERT_EQ(scripted->addUser(erin), "");
    EXPECT_EQ(fetch(web, "/cdn/avatars/80/e1e1.webp").status, 200);
}

// Delays one owner's picture and breaks another's, then checks that nobody else is affected and
// that the fault can be lifted.
TEST_F(FakeContentTest, APictureComesLateOrFailsAlone) {
    ASSERT_EQ(scripted->apply({{"op", "picture"}, {"owner", "77"}, {"delay_ms", 300}}), "");
    ASSERT_EQ(scripted->apply({{"op", "picture"}, {"owner", "500"}, {"status", 404}}), "");
    // Tells whether the fetch took at least the 300 ms set above. It also demands status 200, so a
    // quick failure cannot pass for a quick picture.
    const auto slow = [&](const std::string& path) {
        const auto start = std::chrono::steady_clock::now();
        const Fetched picture = fetch(web, path);
        EXPECT_EQ(picture.status, 200) << path;
        return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(300);
    };
    EXPECT_TRUE(slow("/cdn/avatars/77/b0b.webp?size=128"));
    EXPECT_TRUE(slow("/cdn/avatars/77/b0b.png"));
    EXPECT_FALSE(slow("/cdn/avatars/42/a11ce.png")) << "only that person's picture";
    const Fetched broken = fetch(web, "/cdn/icons/500/abc.webp?size=128");
    EXPECT_EQ(broken.status, 404);
    EXPECT_EQ(broken.body, "404: Not Found");

    // Put right again; refused for what has no picture of its own.
    ASSERT_EQ(scripted->apply({{"op", "picture"}, {"owner", "500"}}), "");
    EXPECT_EQ(fetch(web, "/cdn/icons/500/abc.webp?size=128").status, 200);
    // A refusal names its reason, and the text is compared in full, so rewording it in the fake
    // breaks these lines.
    EXPECT_EQ(scripted->apply({{"op", "picture"}, {"owner", "78"}, {"status", 500}}), "user 78 has no avatar of their own");
    EXPECT_EQ(scripted->apply({{"op", "picture"}, {"owner", "501"}, {"status", 500}}), "server 501 has no icon");
    EXPECT_EQ(scripted->apply({{"op", "picture"}, {"owner", "77"}, {"delay_ms", -1}}),
              "delay_ms must not be negative and status must be an HTTP status");
}
