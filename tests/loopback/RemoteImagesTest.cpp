/*
 * Tests the path of a remote picture from download to data URL, along with the PNG reader and the
 * rounding of the alpha channel that it uses. A test registers a body with serve, asks Images for
 * the returned URL, then decodes the result or counts the requests that reached the fake host. The
 * host and the image caches outlive a single test, so each test uses paths of its own; a reused
 * path could be answered from an earlier test's entry. The host has to be running before any
 * avatar URL is built, which the fixture's SetUp takes care of.
 */
#include "images/AvatarURL.h"
#include "images/ImageAssets.h"
#include "images/RemoteImages.h"

#include "FakeWebApi.h"
#include "SamplePictures.h"
#include "support/Base64.h"
#include "support/Configuration.h"
#include "support/Log.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <png.h>
#include <webp/decode.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

using SamplePictures::Rgba;

namespace {

// Also the complete result for a body that arrived but could not be decoded: the prefix with
// nothing after it.
const std::string kPrefix = "data:image/webp;base64,";

// One content host for the whole process: the avatar host is read from the environment once.
FakeWebApi& web() {
    // The initialiser runs once, on the first call, and the server is never deleted, so references
    // to it stay valid until the process ends.
    static FakeWebApi* server = [] {
        auto* s = new FakeWebApi();
        // The last argument replaces a value already in the environment. This has to happen before
        // the first read of the variable, since a later change would go unnoticed.
        setenv("KEYLOOM_DISCORD_CDN_BASE", s->cdnBase().c_str(), 1);
        return s;
    }();
    return *server;
}

// The path is registered with "/cdn" in front, while the returned URL is built on cdnBase. Request
// counts therefore need the "/cdn" form. The status is 200 even for bodies that stand for an error
// page.
std::string serve(const std::string& path, const std::string& body, const char* type = "image/png") {
    web().serve("/cdn" + path, {200, body, type});
    return web().cdnBase() + path;
}

// Expects a string at least as long as the prefix; substr throws on a shorter one. If the payload
// does not decode, the pixel vector stays empty, and WebPFree accepts the null pointer.
Rgba decodeDataUrl(const std::string& url) {
    EXPECT_EQ(url.compare(0, kPrefix.size(), kPrefix), 0) << url.substr(0, 40);
    const std::string bytes = base64_decode(url.substr(kPrefix.size()));
    Rgba out;
    uint8_t* pixels = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &out.width, &out.height);
    if (pixels) out.pixels.assign(pixels, pixels + std::size_t(out.width) * out.height * 4);
    WebPFree(pixels);
    return out;
}

// Takes the row first, then the column. Row 63, column 0 of a picture 128 wide is byte (63 * 128 +
// 0) * 4 + 3 = 32259.
int alphaAt(const Rgba& p, int row, int column) { return p.pixels[(std::size_t(row) * p.width + column) * 4 + 3]; }

// Four flat quadrants: few enough colours for any palette.
Rgba quadrants(int size) {
    Rgba p{size, size, std::vector<uint8_t>(std::size_t(size) * size * 4)};
    const uint8_t colors[4][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {240, 240, 240}};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // The lower half adds 2 and the right half adds 1. In a 16 x 16 picture, y = 8 and x =
            // 0 give index 2, the blue quadrant.
            const uint8_t* c = colors[(y >= size / 2) * 2 + (x >= size / 2)];
            uint8_t* px = &p.pixels[(std::size_t(y) * size + x) * 4];
            px[0] = c[0], px[1] = c[1], px[2] = c[2], px[3] = 255;
        }
    return p;
}

// Black and white quadrants: exact in one-bit grey.
Rgba blackAndWhite(int size) {
    Rgba p = quadrants(size);
    for (std::size_t i = 0; i < p.pixels.size(); i += 4) {
        // A 200 in red or green marks the two upper quadrants, which turn black; blue and
        // near-white turn white. The top half is thus one black area, which the grey tRNS cases
        // depend on.
        const uint8_t v = p.pixels[i] == 200 || p.pixels[i + 1] == 200 ? 0 : 255;
        p.pixels[i] = p.pixels[i + 1] = p.pixels[i + 2] = v;
    }
    return p;
}

class RemoteImagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts the host and sets its environment variable even when a test first calls something
        // that only reads the variable.
        web();
        Logger.registerLoggingFunction([](std::string) {});
    }
    void TearDown() override { Logger.registerLoggingFunction(&Log::defaultLogFunction); }
};

// The numbers follow from a centre at (63.5, 63.5) and a radius of 64. For row 63, column 0 the
// squared distance is 63.5² + 0.5² = 4032.5, and x in the note below is four times that. The
// distance is 63.502, which leaves 0.498 of a pixel, and 0.498 x 255 cuts down to 126.
TEST(RoundAlphaTest, OpaqueAvatarOf128) {
    Rgba p = SamplePictures::avatar(128, 128, 1);
    Images::roundAlpha(p.pixels.data(), 128, 128);
    EXPECT_EQ(alphaAt(p, 0, 0), 0);
    EXPECT_EQ(alphaAt(p, 127, 127), 0);
    EXPECT_EQ(alphaAt(p, 63, 63), 255);
    EXPECT_EQ(alphaAt(p, 64, 64), 255);
    EXPECT_EQ(alphaAt(p, 63, 0), 126);   // x = 16130, d = 63.502
    EXPECT_EQ(alphaAt(p, 0, 63), 126);
    EXPECT_EQ(alphaAt(p, 63, 1), 255);   // d = 62.5, inside the rim's full part
    EXPECT_EQ(p.pixels[0], SamplePictures::avatar(128, 128, 1).pixels[0]) << "colour bytes stay as they are";
    int opaque = 0;
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 128; ++c) opaque += alphaAt(p, r, c) == 255;
    // The expected area is about 12668 pixels. The tolerance of 250 covers the ring of partly
    // transparent pixels, which are not counted as opaque.
    EXPECT_NEAR(opaque, 3.14159 * 63.5 * 63.5, 250);
}

TEST(RoundAlphaTest, SmallAndOddShapes) {
    Rgba one = SamplePictures::avatar(1, 1, 2);
    one.pixels[3] = 77;
    Images::roundAlpha(one.pixels.data(), 1, 1);
    // The single pixel keeps the alpha it came with, so rounding does not simply write 255 inside
    // the circle.
    EXPECT_EQ(alphaAt(one, 0, 0), 77);

    Rgba wide = SamplePictures::avatar(20, 10, 3);
    Images::roundAlpha(wide.pixels.data(), 20, 10);
    EXPECT_EQ(alphaAt(wide, 5, 10), 255) << "centre";
    EXPECT_EQ(alphaAt(wide, 5, 0), 0) << "beyond the circle of the short side";
    // The centre is at row 4.5, column 9.5, and the radius is 5, half the short side. Row 0,
    // column 10 gives 4.5² + 0.5² = 20.5, and four times that is the 82 in the message.
    EXPECT_EQ(alphaAt(wide, 0, 10), 120) << "rim: x = 82, d = 4.53, 255 x 0.47";

    Images::roundAlpha(nullptr, 0, 0);  // nothing to do, nothing touched
}

// The pictures are chosen so that each format stores them without loss: four colours fit a 2-bit
// palette, and pure black and white survive any grey depth. That allows an exact comparison of the
// decoded bytes.
TEST(ReadPngTest, EveryColourTypeBecomesRgba) {
    const Rgba colour = quadrants(16);
    const Rgba bw = blackAndWhite(16);
    const struct {
        const char* name;
        const Rgba& picture;
        int colorType;
        int bitDepth;
        bool key;
    } cases[] = {
        {"palette 8", colour, PNG_COLOR_TYPE_PALETTE, 8, false},
        {"palette 2", colour, PNG_COLOR_TYPE_PALETTE, 2, false},
        {"palette with tRNS", colour, PNG_COLOR_TYPE_PALETTE, 4, true},
        {"grey 8", bw, PNG_COLOR_TYPE_GRAY, 8, false},
        {"grey 1", bw, PNG_COLOR_TYPE_GRAY, 1, false},
        {"grey 2 with tRNS", bw, PNG_COLOR_TYPE_GRAY, 2, true},
        {"grey 16", bw, PNG_COLOR_TYPE_GRAY, 16, false},
        {"grey alpha 8", bw, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
        {"grey alpha 16", bw, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
        {"rgb 8", colour, PNG_COLOR_TYPE_RGB, 8, false},
        {"rgb 16 with tRNS", colour, PNG_COLOR_TYPE_RGB, 16, true},
        {"rgba 8", colour, PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
        {"rgba 16", colour, PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = SamplePictures::png(c.picture, c.colorType, c.bitDepth, c.key);
        const Images::DecodedPng png = Images::read_png_rgba(reinterpret_cast<const unsigned char*>(file.data()), file.size());
        ASSERT_EQ(png.width, 16);
        ASSERT_EQ(png.height, 16);
        // Colour type and bit depth describe the file as stored, although the pixels come back as
        // 8-bit RGBA in each case.
        EXPECT_EQ(png.colorType, c.colorType);
        EXPECT_EQ(png.bitDepth, c.bitDepth);
        ASSERT_EQ(png.dataSize, 16u * 16 * 4);
        // Only alpha bytes are changed below, so the colour under a transparent pixel has to come
        // through as well.
        std::vector<uint8_t> expected = c.picture.pixels;
        if (c.key) {
            // The first pixel's colour fills the top-left quadrant, which becomes transparent.
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) expected[(y * 16 + x) * 4 + 3] = 0;
            if (c.colorType == PNG_COLOR_TYPE_GRAY)  // black is the key, and the top-right quadrant is black too
                for (int y = 0; y < 8; ++y)
                    for (int x = 8; x < 16; ++x) expected[(y * 16 + x) * 4 + 3] = 0;
        }
        EXPECT_EQ(std::vector<uint8_t>(png.pixels, png.pixels + png.dataSize), expected);
    }
}

// Twenty bytes hold the 8-byte signature, the chunk length and type, and the width, so that cut
// ends inside the header chunk. The corrupted case keeps the file's size and its first 100 bytes,
// and XOR with a non-zero mask is sure to change each byte it touches.
TEST(ReadPngTest, BrokenFilesGiveTheEmptyResult) {
    const std::string file = SamplePictures::png(SamplePictures::avatar(64, 64, 4), PNG_COLOR_TYPE_RGB, 8);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated in the pixels", file.substr(0, file.size() / 2)},
        {"truncated in the header", file.substr(0, 20)},
        {"signature only", file.substr(0, 8)},
        {"not a PNG", "GIF89a and then some more bytes"},
        {"corrupted pixels", [&] {
             std::string bad = file;
             for (std::size_t i = 100; i < bad.size() - 20; i += 7) bad[i] = char(bad[i] ^ 0x5A);
             return bad;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Images::DecodedPng png =
            Images::read_png_rgba(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(png.width, 0);
        EXPECT_EQ(png.height, 0);
        EXPECT_EQ(png.dataSize, 0u);
        EXPECT_EQ(png.pixels, nullptr);
    }
}

// All three paths end in .webp although two bodies are PNG, so the ending must not decide the
// decoder. The rim value 126 has to survive the re-encoding exactly.
TEST_F(RemoteImagesTest, AvatarsAreFetchedOnceRoundedAndReencoded) {
    const Rgba source = SamplePictures::avatar(128, 128, 5);
    const struct {
        const char* name;
        std::string body;
        const char* type;
    } cases[] = {
        {"webp", SamplePictures::webp(source), "image/webp"},
        {"png", SamplePictures::png(source, PNG_COLOR_TYPE_RGB, 8), "image/png"},
        {"png16alpha", SamplePictures::png(source, PNG_COLOR_TYPE_RGB_ALPHA, 16), "image/png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = serve(std::string("/avatars/5/") + c.name + ".webp", c.body, c.type);
        const std::string first = Images::queryRoundedBase64Image(url);
        const Rgba round = decodeDataUrl(first);
        ASSERT_EQ(round.width, 128);
        ASSERT_EQ(round.height, 128);
        EXPECT_EQ(alphaAt(round, 0, 0), 0);
        EXPECT_EQ(alphaAt(round, 64, 64), 255);
        EXPECT_EQ(alphaAt(round, 63, 0), 126);
        // The second query has to return the same string without a new request, which the count of
        // one confirms.
        EXPECT_EQ(Images::queryRoundedBase64Image(url), first);
        EXPECT_EQ(web().countRequests("GET", "/cdn/avatars/5/" + std::string(c.name) + ".webp"), 1u);
    }
}

TEST_F(RemoteImagesTest, AvatarUrlPointsAtTheContentHost) {
    const std::string url = DiscordAPI::GetAvatarURL("42", "", "1337");
    // With no avatar given, the discriminator selects a default picture: 1337 % 5 = 2.
    ASSERT_EQ(url, web().cdnBase() + "/embed/avatars/2.png");
    serve("/embed/avatars/2.png", SamplePictures::png(quadrants(64), PNG_COLOR_TYPE_PALETTE, 8));
    const Rgba round = decodeDataUrl(Images::queryRoundedBase64Image(url));
    EXPECT_EQ(round.width, 64);
    EXPECT_EQ(alphaAt(round, 0, 0), 0);
    EXPECT_EQ(alphaAt(round, 32, 32), 255);
}

TEST_F(RemoteImagesTest, UndecodableBodiesGiveAnEmptyPayloadAndAreCached) {
    const std::string png = SamplePictures::png(SamplePictures::avatar(32, 32, 6), PNG_COLOR_TYPE_RGB, 8);
    const struct {
        const char* path;
        std::string body;
    } cases[] = {
        {"/bad/truncated.png", png.substr(0, png.size() - 30)},
        {"/bad/page.html", "<html>Service Unavailable</html>"},
        {"/bad/short", "\x89P"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string url = serve(c.path, c.body);
        EXPECT_EQ(Images::queryRoundedBase64Image(url), kPrefix);
        EXPECT_EQ(Images::queryRoundedBase64Image(url), kPrefix);
        EXPECT_EQ(web().countRequests("GET", std::string("/cdn") + c.path), 1u);
    }
}

// The picture type comes from the leading bytes. The table serves its bodies with the default
// image/png header, yet expects webp, gif and jpeg; a body that matches no known signature, such
// as the JSON error, is labelled webp.
TEST_F(RemoteImagesTest, PlainFetchWrapsTheBytesAsTheyAre) {
    const std::string icon = SamplePictures::png(quadrants(32), PNG_COLOR_TYPE_RGB, 8);
    const std::string url = serve("/icons/1/a.png", icon);
    const std::string expected = "data:image/png;base64," + base64_encode(icon);
    EXPECT_EQ(Images::queryBase64Image(url), expected);
    EXPECT_EQ(Images::queryBase64Image(url), expected);
    EXPECT_EQ(web().countRequests("GET", "/cdn/icons/1/a.png"), 1u);

    const struct {
        const char* path;
        std::string body;
        const char* type;
    } cases[] = {
        {"/e/1.webp", SamplePictures::webp(quadrants(8)), "webp"},
        {"/e/2.gif", std::string("GIF89a\x01\x00\x01\x00", 10), "gif"},
        {"/e/3.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10), "jpeg"},
        {"/e/error", R"({"message": "404: Not Found", "code": 0})", "webp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Images::queryBase64Image(serve(c.path, c.body)),
                  std::string("data:image/") + c.type + ";base64," + base64_encode(c.body));
    }
}

// An empty body counts as a failed fetch and gives the placeholder, unlike an undecodable one,
// which gives the bare prefix.
TEST_F(RemoteImagesTest, FailedFetchesCacheThePlaceholder) {
    const std::string url = serve("/empty.png", "");
    EXPECT_EQ(Images::queryBase64Image(url), Images::dummyImage);
    EXPECT_EQ(Images::queryBase64Image(url), Images::dummyImage);
    EXPECT_EQ(Images::queryRoundedBase64Image(url), Images::dummyImage);
    EXPECT_EQ(Images::queryRoundedBase64Image(url), Images::dummyImage);
    EXPECT_EQ(web().countRequests("GET", "/cdn/empty.png"), 2u) << "one request per cache";
}

// A file that cannot be opened gives an empty string and not an error, which is why the test below
// asserts that its bodies are not empty.
std::string regression(const std::string& name) {
    std::ifstream in(testPaths::source("/fuzz/regressions/picture/") + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture is refused by its header when it is far larger than any face: the two regression
// files are a few bytes that describe 16000 x 16000 and 20000 x 20000 pixels.
TEST_F(RemoteImagesTest, PicturesFarLargerThanAFaceAreNotDecoded) {
    const int edge = Images::kMaxPictureSide;
    const struct {
        const char* path;
        std::string body;
        int width;  // of the rounded result; 0 when refused
    } cases[] = {
        {"/big/edge.png", SamplePictures::png(SamplePictures::avatar(edge, 4, 7), PNG_COLOR_TYPE_RGB, 8), edge},
        {"/big/edge.webp", SamplePictures::webp(SamplePictures::avatar(4, edge, 7)), 4},
        {"/big/wide.png", SamplePictures::png(SamplePictures::avatar(edge + 1, 4, 7), PNG_COLOR_TYPE_RGB, 8), 0},
        {"/big/tall.png", SamplePictures::png(SamplePictures::avatar(4, edge + 1, 7), PNG_COLOR_TYPE_RGB_ALPHA, 8), 0},
        {"/big/wide.webp", SamplePictures::webp(SamplePictures::avatar(edge + 1, 4, 7)), 0},
        {"/big/bomb.webp", regression("webp_16000x16000.webp"), 0},
        {"/big/bomb.png", regression("png_20000x20000.png"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_FALSE(c.body.empty());
        const std::string url = serve(c.path, c.body);
        if (c.width == 0) {
            EXPECT_EQ(Images::queryRoundedBase64Image(url), kPrefix);
        } else {
            EXPECT_EQ(decodeDataUrl(Images::queryRoundedBase64Image(url)).width, c.width);
        }
    }
    const std::string bomb = regression("png_20000x20000.png");
    // Called without the download path around it, to show that the PNG reader applies the limit
    // itself.
    const Images::DecodedPng png = Images::read_png_rgba(reinterpret_cast<const unsigned char*>(bomb.data()), bomb.size());
    EXPECT_EQ(png.width, 0);
    EXPECT_EQ(png.pixels, nullptr);
}

// Downloads stop past 1 MiB: the face shows the placeholder, as for a failed download.
TEST_F(RemoteImagesTest, BodiesPastOneMebibyteGiveThePlaceholder) {
    std::string big = SamplePictures::png(SamplePictures::avatar(64, 64, 8), PNG_COLOR_TYPE_RGB, 8);
    // One byte over the limit, 1048577 in all. The picture at the front is complete, so the size
    // alone makes the result a placeholder.
    big.resize((1 << 20) + 1, '\0');  // a picture with a long tail of bytes after its end
    const std::string url = serve("/big/long.png", big);
    EXPECT_EQ(Images::queryBase64Image(url), Images::dummyImage);
    EXPECT_EQ(Images::queryRoundedBase64Image(url), Images::dummyImage);
}

TEST_F(RemoteImagesTest, EmptyUrlAsksNobody) {
    web().clearRequests();
    EXPECT_EQ(Images::queryBase64Image(""), "");
    EXPECT_EQ(Images::queryRoundedBase64Image(""), "");
    EXPECT_TRUE(web().requests().empty());
}

// Four threads ask for six pictures in five rounds, through both caches. That gives each thread 5
// x 6 x 2 = 60 results in the same order, so the lists can be compared index by index.
TEST_F(RemoteImagesTest, ConcurrentRenderersShareTheCaches) {
    std::vector<std::string> urls;
    for (int i = 0; i < 6; ++i)
        urls.push_back(serve("/avatars/c/" + std::to_string(i) + ".webp",
                             SamplePictures::webp(SamplePictures::avatar(64, 64, 10 + i)), "image/webp"));
    // Sized before the threads start: each thread appends to its own inner vector, and the outer
    // one never reallocates under them.
    std::vector<std::vector<std::string>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                for (const std::string& url : urls) {
                    seen[t].push_back(Images::queryRoundedBase64Image(url));
                    seen[t].push_back(Images::queryBase64Image(url));
                }
        });
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < seen[0].size(); ++i)
        for (int t = 1; t < 4; ++t) ASSERT_EQ(seen[t][i], seen[0][i]) << "thread " << t << " item " << i;
    for (std::size_t u = 0; u < urls.size(); ++u) {
        // In the first round picture u leaves its rounded result at index 2u and the plain one at
        // 2u + 1. The bound of 8 requests below is four threads times two caches.
        EXPECT_EQ(decodeDataUrl(seen[0][2 * u]).width, 64);
        // Threads that miss together may each fetch; after that, everyone is served from memory.
        EXPECT_LE(web().countRequests("GET", "/cdn/avatars/c/" + std::to_string(u) + ".webp"), 8u);
    }
    const std::size_t before = web().requests().size();
    for (const std::string& url : urls) Images::queryRoundedBase64Image(url);
    EXPECT_EQ(web().requests().size(), before);
}

} // namespace
