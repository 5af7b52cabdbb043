/*
 * Checks how image files and the emoji table are loaded into the global strings and the global
 * table of the Images namespace. The fixture tests build a small folder tree, call loadImages from
 * inside it and then look at those globals, which the next loadImages call overwrites. The last
 * test does the same with the real plug-in folder. Since files are found relative to the working
 * directory, a test has to change directory before loading and restore it afterwards.
 */
#include "images/ImageAssets.h"
#include "images/Renderers.h"
#include "images/SvgWriter.h"

#include "ChildProcess.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Holds pointers to the global strings, not copies, so the list can be built at any time and still
// shows what the latest loadImages call stored.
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

// The stream is a temporary that is closed at the end of the statement, so the content is on disk
// before a following loadImages call reads it.
void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// loadImages reads relative to the working directory, as the plug-in does from its own folder.
class ImageAssetsTest : public ::testing::Test {
protected:
    // The old directory is saved before the switch. TearDown returns to it while the folder member
    // still exists, because a fixture's members are destroyed only after TearDown, so the process
    // has left the temporary folder by then.
    void SetUp() override {
        previous = fs::current_path();
        fs::current_path(folder.path());
    }
    void TearDown() override { fs::current_path(previous); }

    TemporaryDirectory folder;
    fs::path previous;
};

// A file with an svg root keeps only what is inside the root, losing the XML declaration and the
// final newline too, while a file without a root is kept as it is. An asset without a file gets a
// placeholder with its own edge length: 36 or 48 for the badges here and 144 for the overlay. A
// missing emoji file leaves a table that is not an object and has size 0.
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
    EXPECT_FALSE(Images::twemoji.isObject());
    EXPECT_EQ(Images::twemoji.size(), 0u);
}

// The lengths have to match to the byte: 5500 characters remain after the root is trimmed, and the
// 1000 characters without a root come back unchanged.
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

// The cases load one after another into the same global table, so each also shows that nothing of
// the previous one survives: "malformed" must report size 0 right after a table of size 3. Size
// counts distinct top-level keys. In the repeated case the keys are the heart, n, b and b again,
// which makes 3, and the later "x" wins over 5.
TEST_F(ImageAssetsTest, EmojiTable) {
    const std::string smile = "data:image/svg+xml,%3csvg%3e%3c/svg%3e";
    struct Case {
        const char* name;
        std::string content;
        bool object;
        std::size_t size;
    };
    const Case cases[] = {
        {"compact", R"({"\u2764":")" + smile + R"(","b":"x"})", true, 2},
        {"spaced, nested and repeated",
         " {\n \"\\u2764\" : \"" + smile + "\" ,\n\"n\": {\"a\": [1, \"]}\"]}, \"b\" : 5 ,\"b\":\"x\"}\n", true, 3},
        {"malformed", R"({"a":)", false, 0},
        {"trailing garbage", R"({"a":"b"} x)", false, 0},
        {"comments are not JSON", "/* c */ {}", false, 0},
        {"not an object", R"(["a"])", false, 0},
        {"empty object", "{}", true, 0},
        {"larger than one read of the file",
         R"({"pad":")" + std::string(150000, 'x') + R"(", "n": {"a": [1, "]}"]}, "\u2764": ")" + smile +
             R"(", "big": [)" + std::string(70000, ' ') + R"(], "b": "x"})",
         true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("inspectors/assets/emoji.json", c.content);
        Images::loadImages();
        EXPECT_EQ(Images::twemoji.isObject(), c.object);
        EXPECT_EQ(Images::twemoji.size(), c.size);
        // These tables offer nothing to find. Key "a" does occur in the text of some rejected
        // files, so the lookup shows that no part of a rejected file stays reachable.
        if (c.size == 0) {
            EXPECT_FALSE(Images::twemoji.find("a").has_value());
            continue;
        }
        EXPECT_EQ(Images::twemoji.find("\xE2\x9D\xA4"), nlohmann::json(smile));
        EXPECT_EQ(Images::twemoji.find("b"), nlohmann::json("x"));
        EXPECT_FALSE(Images::twemoji.find("missing").has_value());
        // The nested value contains the string "]}", which must not be taken for the end of the
        // array and object around it.
        if (c.content.find(R"("n")") != std::string::npos) {
            EXPECT_EQ(Images::twemoji.find("n"), nlohmann::json::parse(R"({"a": [1, "]}"]})"));
        }
    }
}

// Renaming leaves an already open file usable, while the old path now leads to different content.
// A lookup that opened the path again would return "second".
TEST_F(ImageAssetsTest, EmojiTableKeepsTheFileItOpened) {
    write("inspectors/assets/emoji.json", R"({"a":"first"})");
    Images::loadImages();
    fs::rename("inspectors/assets/emoji.json", "moved.json");
    write("inspectors/assets/emoji.json", R"({"a":"second"})");
    EXPECT_EQ(Images::twemoji.find("a"), nlohmann::json("first"));
}

TEST(ShippedAssetsTest, EveryAssetOfThePluginFolderLoadsAsAFragment) {
    const fs::path previous = fs::current_path();
    fs::current_path(testPaths::pluginDir());
    Images::loadImages();
    // This test has no fixture to restore the directory, so it does so itself, before the first
    // check that could end the test early.
    fs::current_path(previous);
    for (std::size_t i = 0; i < allAssets().size(); ++i) {
        SCOPED_TRACE(i);
        const std::string& asset = *allAssets()[i];
        EXPECT_FALSE(asset.empty());
        EXPECT_EQ(asset.find(Images::dummyImage), std::string::npos) << "placeholder instead of a picture";
        EXPECT_EQ(asset.find("<svg"), std::string::npos) << "root element not trimmed";
    }
    // An asset that is counted in kAssetCount but absent from the list in allAssets would escape
    // the loop above. Comparing the totals reveals that.
    EXPECT_EQ(allAssets().size(), static_cast<std::size_t>(Images::kAssetCount));
    ASSERT_TRUE(Images::twemoji.isObject()) << "emoji.json missing from the plug-in folder";
    EXPECT_GT(Images::twemoji.size(), 4000u);
    // Fully qualified, without U+FE0F, and a sequence joined with U+200D.
    for (const char* emoji : {"\xE2\x9D\xA4\xEF\xB8\x8F", "\xE2\x9D\xA4", "\xF0\x9F\x94\xA5",
                              "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88"}) {
        SCOPED_TRACE(emoji);
        const auto value = Images::twemoji.find(emoji);
        ASSERT_TRUE(value.has_value());
        ASSERT_TRUE(value->is_string());
        const std::string text = value->get<std::string>();
        EXPECT_EQ(text.rfind("data:image/svg+xml,%3csvg", 0), 0u) << text.substr(0, 40);
        // The prefix "data:image/svg+xml," is 19 characters long, so the substring is the encoded
        // document alone. Decoding and encoding it again must give the same text, down to the
        // choice and spelling of the escapes.
        EXPECT_EQ(Images::encodeSVG(Images::percentDecode(text.substr(19))), text) << "not encoded as our faces are";
    }
}

} // namespace
