// Every kind of face goes through a real SVG renderer: the documents must be well-formed, their
// embedded pictures decodable, and what a person would see must actually be there.
#include "Gallery.h"

#include "ChildProcess.h"
#include "images/RemoteImages.h"
#include "support/Log.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace {

struct Color {
    int r, g, b;
};

const Color kAvatarFace{250, 235, 200};   // the disc in the middle of every sample avatar and icon
const Color kAccent{88, 101, 242};        // the fader colour of the gallery
const Color kFire{244, 144, 12};          // the emoji's orange

Images::DecodedPng readPng(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Images::read_png_rgba(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool contains(const Images::DecodedPng& png, Color c) {
    for (std::size_t i = 0; i + 3 < png.dataSize; i += 4) {
        const unsigned char* p = png.pixels + i;
        if (p[3] > 200 && std::abs(p[0] - c.r) <= 14 && std::abs(p[1] - c.g) <= 14 && std::abs(p[2] - c.b) <= 14)
            return true;
    }
    return false;
}

std::size_t distinctColors(const Images::DecodedPng& png) {
    std::set<unsigned> seen;
    for (std::size_t i = 0; i + 3 < png.dataSize; i += 4) {
        const unsigned char* p = png.pixels + i;
        if (p[3] == 0) continue;
        seen.insert(unsigned(p[0]) << 24 | unsigned(p[1]) << 16 | unsigned(p[2]) << 8 | p[3]);
    }
    return seen.size();
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

TEST(FaceRenderTest, EveryFaceRendersWithItsPictures) {
    Logger.registerLoggingFunction([](std::string) {});
    Gallery gallery;
    Gallery::loadAssets(testPaths::pluginDir());
    const auto faces = gallery.faces();
    TemporaryDirectory folder;
    const auto pngs = Gallery::write(faces, folder.path());
    ASSERT_EQ(pngs.size(), faces.size());
    ASSERT_GT(faces.size(), 60u);

    std::set<std::string> kinds;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const std::string& name = faces[i].name;
        SCOPED_TRACE(name);
        kinds.insert(name.substr(0, name.find('-')));
        const Images::DecodedPng png = readPng(pngs[i]);
        ASSERT_EQ(png.width, 144);
        ASSERT_EQ(png.height, 144);
        EXPECT_GE(distinctColors(png), name == "voice-empty-inactive" ? 1u : 3u) << "blank face";

        const bool inactive = name.find("inactive") != std::string::npos;
        // On the decrease half of a fader at 60 percent the handle (the user's picture) is in view.
        const bool showsPeople = startsWith(name, "user-") || startsWith(name, "carousel-") ||
                                 startsWith(name, "voice-") || startsWith(name, "server-icon-") ||
                                 name == "fader-vertical-decrease-user" || name == "fader-horizontal-decrease-user";
        EXPECT_TRUE(!showsPeople || inactive || contains(png, kAvatarFace)) << "remote picture not drawn";
        const bool accentFader = startsWith(name, "fader-") && name.find("headphones") == std::string::npos;
        EXPECT_TRUE(!accentFader || contains(png, kAccent)) << "fader colour missing";
        EXPECT_TRUE(name != "emoji-fire" || contains(png, kFire)) << "emoji not drawn";
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"carousel", "device", "emoji", "fader", "notifications", "server",
                                            "user", "voice"}));
    std::ifstream sheet(folder.path() + "/sheet.png");
    EXPECT_TRUE(sheet.good());
}

} // namespace
