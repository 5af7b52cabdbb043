#include "images/ImageAssets.h"
#include "images/SvgWriter.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::vector<std::string*>& allAssets() {
    using namespace Images;
    static const std::vector<std::string*> assets = {
        &badge::deafened, &badge::mutedByThem, &badge::mutedByUs, &badge::userCount, &badge::usersTalking,
        &badge::microphone, &badge::headphones, &overlay::actionUserAudioDecrease,
        &overlay::actionUserAudioIncrease, &overlay::actionUserAudioSet, &overlay::actionUserChatJoined,
        &overlay::actionUserChatLeft, &overlay::actionUserMute, &overlay::actionUserUnmute,
        &overlay::notifications, &overlay::loading, &overlay::backgroundInactive, &overlay::backgroundActive,
        &simpleImage::headphones, &simpleImage::headphonesHandle, &simpleImage::headphonesDecreaseVolume,
        &simpleImage::headphonesIncreaseVolume, &simpleImage::headphonesIsMuted, &simpleImage::headphonesIsUnmuted,
        &simpleImage::headphonesVol6, &simpleImage::headphonesVol5, &simpleImage::headphonesVol4,
        &simpleImage::headphonesVol3, &simpleImage::headphonesVol2, &simpleImage::headphonesVol1,
        &simpleImage::microphone, &simpleImage::microphoneHandle, &simpleImage::microphoneDecreaseVolume,
        &simpleImage::microphoneIncreaseVolume, &simpleImage::microphoneIsMuted, &simpleImage::microphoneIsUnmuted,
        &simpleImage::microphoneVol6, &simpleImage::microphoneVol5, &simpleImage::microphoneVol4,
        &simpleImage::microphoneVol3, &simpleImage::microphoneVol2, &simpleImage::microphoneVol1,
        &simpleImage::headphonesAndMicrophone, &simpleImage::soundboard, &simpleImage::soundboardNote};
    return assets;
}

void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// loadImages reads relative to the working directory, as the plug-in does from its own folder.
class ImageAssetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = fs::current_path();
        fs::current_path(folder.path());
    }
    void TearDown() override { fs::current_path(previous); }

    TemporaryDirectory folder;
    fs::path previous;
};

TEST_F(ImageAssetsTest, MissingFilesBecomePlaceholdersOfTheirSize) {
    write("images/badges/deafened.svg", "<?xml version=\"1.0\"?>\n<svg viewBox=\"0 0 48 48\"><circle r=\"1\"/></svg>\n");
    write("images/simple/soundboard.svg", "<g>no root</g>");
    Images::loadImages();

    EXPECT_EQ(Images::badge::deafened, "<circle r=\"1\"/>");
    EXPECT_EQ(Images::simpleImage::soundboard, "<g>no root</g>");
    EXPECT_EQ(Images::badge::userCount, Images::getDummySVG(36));
    EXPECT_NE(Images::badge::userCount.find("width=\"36.000000\" height=\"36.000000\""), std::string::npos);
    EXPECT_EQ(Images::badge::mutedByUs, Images::getDummySVG(48));
    EXPECT_EQ(Images::overlay::loading, Images::getDummySVG(144));
    EXPECT_TRUE(Images::twemoji.is_null());
}

TEST_F(ImageAssetsTest, LargeFilesAreReadWhole) {
    const std::string body(5500, 'x');
    write("images/overlays/loading.svg", "<svg>" + body + "</svg>");
    write("images/backgroundInactive.svg", std::string(1000, 'y'));
    Images::loadImages();
    EXPECT_EQ(Images::overlay::loading, body);
    EXPECT_EQ(Images::overlay::backgroundInactive, std::string(1000, 'y'));
}

TEST_F(ImageAssetsTest, UnreadableFileBecomesThePlaceholder) {
    fs::create_directories("images/overlays/notifications.svg");  // a folder opens but cannot be read
    Images::loadImages();
    EXPECT_EQ(Images::overlay::notifications, Images::getDummySVG(144));
}

TEST_F(ImageAssetsTest, EmojiTable) {
    struct Case {
        const char* name;
        const char* content;
        bool loads;
    };
    const Case cases[] = {
        {"object", R"({"\u2764":"data:image/svg+xml,%3csvg%3e%3c/svg%3e"})", true},
        {"malformed", R"({"a":)", false},
        {"comments are not JSON", "/* c */ {}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Images::twemoji = nullptr;
        write("inspectors/assets/emoji.json", c.content);
        Images::loadImages();
        EXPECT_EQ(Images::twemoji.is_object(), c.loads);
        if (c.loads) {
            EXPECT_EQ(Images::twemoji.at("\xE2\x9D\xA4"), "data:image/svg+xml,%3csvg%3e%3c/svg%3e");
        }
    }
}

TEST(ShippedAssetsTest, EveryAssetOfThePluginFolderLoadsAsAFragment) {
    const fs::path previous = fs::current_path();
    fs::current_path(KEYLOOM_PLUGIN_DIR);
    Images::loadImages();
    fs::current_path(previous);
    for (std::size_t i = 0; i < allAssets().size(); ++i) {
        SCOPED_TRACE(i);
        const std::string& asset = *allAssets()[i];
        EXPECT_FALSE(asset.empty());
        EXPECT_EQ(asset.find(Images::dummyImage), std::string::npos) << "placeholder instead of a picture";
        EXPECT_EQ(asset.find("<svg"), std::string::npos) << "root element not trimmed";
    }
    EXPECT_EQ(allAssets().size(), static_cast<std::size_t>(Images::kAssetCount));
    ASSERT_TRUE(Images::twemoji.is_object()) << "emoji.json missing from the plug-in folder";
    EXPECT_GT(Images::twemoji.size(), 3000u);
}

} // namespace
