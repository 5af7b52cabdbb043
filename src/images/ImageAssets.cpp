/*
 * Fills the global strings that renderers paste into key faces from SVG files on disk. loadImages
 * walks a table that pairs each path with the string it fills; a file that cannot be read is
 * replaced by a dummy picture of the row's size, so one failure does not stop the rest. The emoji
 * table follows last and leaves its values on disk until they are looked up. Paths are relative,
 * so the working directory must be right before loading. Nothing here locks, so loading has to
 * finish before any other thread draws.
 */
#include "images/ImageAssets.h"

#include "images/SvgWriter.h"

#include <fstream>

namespace Images {

namespace badge {
// This string and those in the next two namespaces are empty until loadImages has run.
std::string deafened, mutedByThem, mutedByUs, userCount, usersTalking, microphone, headphones;
} // namespace badge

namespace overlay {
std::string actionUserAudioDecrease, actionUserAudioIncrease, actionUserAudioSet, actionUserChatJoined,
    actionUserChatLeft, actionUserMute, actionUserUnmute, notifications, loading, backgroundInactive,
    backgroundActive;
} // namespace overlay

namespace simpleImage {
std::string headphones, headphonesHandle, headphonesDecreaseVolume, headphonesIncreaseVolume, headphonesIsMuted,
    headphonesIsUnmuted, headphonesVol6, headphonesVol5, headphonesVol4, headphonesVol3, headphonesVol2,
    headphonesVol1;
std::string microphone, microphoneHandle, microphoneDecreaseVolume, microphoneIncreaseVolume, microphoneIsMuted,
    microphoneIsUnmuted, microphoneVol6, microphoneVol5, microphoneVol4, microphoneVol3, microphoneVol2,
    microphoneVol1;
std::string headphonesAndMicrophone, soundboard, soundboardNote;
} // namespace simpleImage

// Keeps its file open after loading, because each lookup reads the value from there.
EmojiTable twemoji;

// Begins with "data:", so a renderer that tests for this prefix embeds it as an image and not as
// markup.
const std::string dummyImage =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABQAAAAUAgMAAADw5/WeAAAADFBMVEX/AP9/AH8AAACPAI9A4/8tAAAAH0lEQVQI12Nga1yQIQUlY8NDr5YyLNHkcpoAIWknCwBlyCPdg0wvZwAAAAB"
    "JRU5ErkJggg==";

namespace {

struct Asset {
    const char* path;
    // The global string to overwrite; the table does not own it.
    std::string* target;
    // Side length for the dummy picture, used only when the file cannot be read.
    double size;
};

// A new asset needs a string, a row here and a higher kAssetCount, or the assertion below stops
// the build. The order of rows is free, since each fills its own string.
const Asset kAssets[] = {
    {"./images/badges/deafened.svg", &badge::deafened, 48},
    {"./images/badges/mutedByThem.svg", &badge::mutedByThem, 48},
    {"./images/badges/mutedByUs.svg", &badge::mutedByUs, 48},
    {"./images/badges/userCount.svg", &badge::userCount, 36},
    {"./images/badges/usersTalking.svg", &badge::usersTalking, 36},
    {"./images/badges/microphone.svg", &badge::microphone, 144},
    {"./images/badges/headphones.svg", &badge::headphones, 144},
    {"./images/overlays/actionUserAudioDecrease.svg", &overlay::actionUserAudioDecrease, 144},
    {"./images/overlays/actionUserAudioIncrease.svg", &overlay::actionUserAudioIncrease, 144},
    {"./images/overlays/actionUserAudioSet.svg", &overlay::actionUserAudioSet, 144},
    {"./images/overlays/actionUserChatJoined.svg", &overlay::actionUserChatJoined, 144},
    {"./images/overlays/actionUserChatLeft.svg", &overlay::actionUserChatLeft, 144},
    {"./images/overlays/actionUserMute.svg", &overlay::actionUserMute, 144},
    {"./images/overlays/actionUserUnmute.svg", &overlay::actionUserUnmute, 144},
    {"./images/overlays/notifications.svg", &overlay::notifications, 144},
    {"./images/overlays/loading.svg", &overlay::loading, 144},
    {"./images/backgroundInactive.svg", &overlay::backgroundInactive, 144},
    {"./images/backgroundActive.svg", &overlay::backgroundActive, 144},
    {"./images/simple/headphones.svg", &simpleImage::headphones, 144},
    {"./images/simple/headphonesHandle.svg", &simpleImage::headphonesHandle, 144},
    {"./images/simple/headphonesDecreaseVolume.svg", &simpleImage::headphonesDecreaseVolume, 144},
    {"./images/simple/headphonesIncreaseVolume.svg", &simpleImage::headphonesIncreaseVolume, 144},
    {"./images/simple/headphonesIsMuted.svg", &simpleImage::headphonesIsMuted, 144},
    {"./images/simple/headphonesIsUnmuted.svg", &simpleImage::headphonesIsUnmuted, 144},
    {"./images/simple/headphonesVol6.svg", &simpleImage::headphonesVol6, 144},
    {"./images/simple/headphonesVol5.svg", &simpleImage::headphonesVol5, 144},
    {"./images/simple/headphonesVol4.svg", &simpleImage::headphonesVol4, 144},
    {"./images/simple/headphonesVol3.svg", &simpleImage::headphonesVol3, 144},
    {"./images/simple/headphonesVol2.svg", &simpleImage::headphonesVol2, 144},
    {"./images/simple/headphonesVol1.svg", &simpleImage::headphonesVol1, 144},
    {"./images/simple/microphone.svg", &simpleImage::microphone, 144},
    {"./images/simple/microphoneHandle.svg", &simpleImage::microphoneHandle, 144},
    {"./images/simple/microphoneDecreaseVolume.svg", &simpleImage::microphoneDecreaseVolume, 144},
    {"./images/simple/microphoneIncreaseVolume.svg", &simpleImage::microphoneIncreaseVolume, 144},
    {"./images/simple/microphoneIsMuted.svg", &simpleImage::microphoneIsMuted, 144},
    {"./images/simple/microphoneIsUnmuted.svg", &simpleImage::microphoneIsUnmuted, 144},
    {"./images/simple/microphoneVol6.svg", &simpleImage::microphoneVol6, 144},
    {"./images/simple/microphoneVol5.svg", &simpleImage::microphoneVol5, 144},
    {"./images/simple/microphoneVol4.svg", &simpleImage::microphoneVol4, 144},
    {"./images/simple/microphoneVol3.svg", &simpleImage::microphoneVol3, 144},
    {"./images/simple/microphoneVol2.svg", &simpleImage::microphoneVol2, 144},
    {"./images/simple/microphoneVol1.svg", &simpleImage::microphoneVol1, 144},
    {"./images/simple/headphonesAndMicrophone.svg", &simpleImage::headphonesAndMicrophone, 144},
    {"./images/simple/soundboard.svg", &simpleImage::soundboard, 144},
    {"./images/simple/soundboardNote.svg", &simpleImage::soundboardNote, 144},
};
static_assert(sizeof kAssets / sizeof kAssets[0] == kAssetCount, "one row per asset file");

// The length is tested first because the unsigned subtraction would otherwise wrap round and make
// compare throw.
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whole file, read in 1000-byte steps; false when it cannot be opened or a read fails before the end.
bool readFile(const char* path, std::string& content) {
    // Binary mode keeps the bytes as they are, without line-ending translation.
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    std::size_t used = 0;
    content.assign(1000, '\0');
    for (;;) {
        // Fills the free tail of the buffer. A file of 2500 bytes takes reads of 1000, 1000 and
        // 500; one of exactly 1000 needs a second read that yields nothing and reports the end.
        in.read(&content[used], static_cast<std::streamsize>(content.size() - used));
        used += static_cast<std::size_t>(in.gcount());
        // Must come before the test for failure: a read cut short by the end of the file sets both
        // flags, and that is the normal way out.
        if (in.eof()) break;
        if (in.fail()) return false;
        content.resize(content.size() + 1000);
    }
    if (in.bad()) return false;
    // Cuts off the zero padding left from the last growth step.
    content.resize(used);
    return true;
}

// The target is assigned once the whole file is in memory, so a partial read never reaches it.
// Exceptions while reading, such as a failed allocation, count as an unreadable file.
void loadAsset(const Asset& asset) {
    std::string content;
    try {
        if (!readFile(asset.path, content)) {
            *asset.target = getDummySVG(asset.size);
            return;
        }
    } catch (const std::exception&) {
        *asset.target = getDummySVG(asset.size);
        return;
    }
    *asset.target = endsWith(asset.path, ".svg") ? trimSvg(content) : std::move(content);
}

// A failed load leaves the table empty, and drawEmoji then falls back to its note icon.
void loadEmoji() { twemoji.load("./inspectors/assets/emoji.json"); }

} // namespace

// Strings are replaced in place and the emoji table is cleared first, so a repeated call must not
// overlap with drawing.
void loadImages() {
    for (const Asset& asset : kAssets) loadAsset(asset);
    loadEmoji();
}

} // namespace Images
