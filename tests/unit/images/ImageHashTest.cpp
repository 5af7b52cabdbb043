/*
 * Pins the exact bytes of the cache keys that Hash builds for simple values and for the argument
 * records of the drawing functions. A record key starts with a letter of its own, followed by
 * packed flags, little-endian numbers and two bytes for each string, and a nested voice record
 * contributes its whole key. The expected keys are put together with bytes and stringKey.
 */
#include "images/ImageHash.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

using namespace Images;

namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// Only the two lowest bytes of the hash are kept, low byte first. The value of std::hash depends
// on the standard library, so it is computed here instead of being written out.
std::string stringKey(const std::string& s) {
    const unsigned long h = std::hash<std::string>{}(s);
    return bytes({static_cast<int>(h & 0xFF), static_cast<int>((h >> 8) & 0xFF)});
}

TEST(ImageHashTest, BuildingBlocks) {
    EXPECT_EQ(Hash(1), bytes({1, 0, 0, 0}));
    EXPECT_EQ(Hash(-1), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Hash(1.0), bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_EQ(Hash(static_cast<unsigned char>(7)), bytes({7}));
    // An unsigned long is cut to its two lowest bytes, here 0xCDEF stored as EF CD, whereas int
    // and double keep their full width.
    EXPECT_EQ(Hash(0x123456789ABCDEFul), bytes({0xEF, 0xCD}));
    EXPECT_EQ(Hash(std::string("https://x/a.png")), stringKey("https://x/a.png"));
    EXPECT_EQ(Hash(UserActionBadgeType::ChatLeft), bytes({8}));
}

// Flags fill a byte from bit 0 upwards. In the fader, true, false, true gives 0x05, with the
// double between them skipped. In the server key the numbers come before the strings, although the
// record lists the strings first.
TEST(ImageHashTest, RecordKeys) {
    DrawAudioDeviceArgs device{true, true, AudioDeviceAction::IncreaseVolume, AudioDeviceType::Microphone};
    EXPECT_EQ(Hash(device), bytes({'G', 0x03, 0x07, 0x01}));

    DrawVoiceStateArgs voice{"u", true, true, false, true, true};
    const std::string voiceKey = "A" + bytes({0x0D}) + stringKey("u");  // speaking, mutedByThem, deafened
    EXPECT_EQ(Hash(voice), voiceKey);

    DrawUserArgs user{false, voice, UserActionBadgeType::Count, 5, "sans-serif"};
    EXPECT_EQ(Hash(user), "B" + bytes({0}) + voiceKey + bytes({1, 5, 0, 0, 0}) + stringKey("sans-serif"));

    EXPECT_EQ(Hash(DrawUserCarouselArgs{voice, {}}), "C" + voiceKey + "A" + bytes({0}) + stringKey(""));

    DrawFaderArgs fader{true, 1.0, false, true, "#fff", FaderHandleType::ProfilePicture, voice};
    EXPECT_EQ(Hash(fader),
              "D" + bytes({0x05, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}) + stringKey("#fff") + bytes({3}) + voiceKey);

    DrawServerArgs server{false, true, "i", "AB", 2, 3, -1, "f"};
    EXPECT_EQ(Hash(server), "E" + bytes({0x02, 2, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}) + stringKey("i") +
                                stringKey("AB") + stringKey("f"));

    DrawVoiceActivityArgs activity{true, 3, 2, voice, {}, {}, "f"};
    const std::string emptyVoice = "A" + bytes({0}) + stringKey("");
    EXPECT_EQ(Hash(activity),
              "F" + bytes({1, 3, 0, 0, 0, 2, 0, 0, 0}) + voiceKey + emptyVoice + emptyVoice + stringKey("f"));

    EXPECT_EQ(Hash(DrawNotificationsArgs{true, 300, "f"}), "H" + bytes({1, 0x2C, 1, 0, 0}) + stringKey("f"));
    EXPECT_EQ(Hash(DrawEmojiArgs{false, "x"}), "I" + bytes({0}) + stringKey("x"));
}

// Two records that differ only in dimming share a key, so that key alone cannot tell their
// pictures apart. The base and its four one-flag variants must give 5 different keys.
TEST(ImageHashTest, DimmingIsNotPartOfTheVoiceKeyButEveryOtherFlagIs) {
    DrawVoiceStateArgs base{"u", false, false, false, false, false};
    DrawVoiceStateArgs dimmed = base;
    dimmed.dimmed = true;
    EXPECT_EQ(Hash(base), Hash(dimmed));

    std::set<std::string> keys{Hash(base)};
    for (bool DrawVoiceStateArgs::*flag : {&DrawVoiceStateArgs::speaking, &DrawVoiceStateArgs::mutedByUs,
                                           &DrawVoiceStateArgs::mutedByThem, &DrawVoiceStateArgs::deafened}) {
        DrawVoiceStateArgs changed = base;
        changed.*flag = true;
        keys.insert(Hash(changed));
    }
    EXPECT_EQ(keys.size(), 5u);
}

} // namespace
