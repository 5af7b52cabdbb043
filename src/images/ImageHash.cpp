/*
 * Builds the binary keys by plain concatenation: a letter for the kind of record, one byte of
 * packed flags where the record has any, then the keys of its fields in a fixed order. Nested
 * records contribute their whole key, letter included. Numbers, enums and strings each have a
 * fixed width, so no separators are needed between them.
 */
#include "images/ImageHash.h"

#include <cstring>
#include <functional>
#include <initializer_list>

namespace Images {

namespace {

// Copies the object's own bytes, so T must be trivially copyable and free of padding, whose
// content is unspecified. Values that compare equal can still differ here: 0.0 and -0.0 give
// different keys.
template <typename T>
std::string bytesOf(const T& value) {
    std::string out(sizeof(T), '\0');
    std::memcpy(&out[0], &value, sizeof(T));
    return out;
}

// The first flag goes to bit 0: {true, false, true} gives 1 + 4 = 5. The byte has room for eight
// flags; a ninth would be lost in the cast.
std::string flags(std::initializer_list<bool> bits) {
    unsigned char byte = 0;
    int bit = 0;
    for (bool set : bits) {
        if (set) byte = static_cast<unsigned char>(byte | (1u << bit));
        ++bit;
    }
    return std::string(1, static_cast<char>(byte));
}

// Enum values that differ by a multiple of 256 would share a key.
template <typename E>
std::string lowestByte(E value) {
    return Hash(static_cast<unsigned char>(static_cast<int>(value) & 0xFF));
}

} // namespace

template <> std::string Hash<int>(const int& value) { return bytesOf(value); }

template <> std::string Hash<double>(const double& value) { return bytesOf(value); }

template <> std::string Hash<unsigned char>(const unsigned char& value) { return bytesOf(value); }

template <> std::string Hash<unsigned long>(const unsigned long& value) {
    // Two bytes whatever the width of unsigned long: 0x12345 is cut to 0x2345.
    const auto low = static_cast<unsigned short>(value & 0xFFFF);
    return bytesOf(low);
}

template <> std::string Hash<std::string>(const std::string& value) {
    // Only the low 16 bits survive the next call, so it does not matter if unsigned long is
    // narrower than the hash.
    const unsigned long full = std::hash<std::string>{}(value);
    return Hash(full);
}

template <> std::string Hash<UserActionBadgeType>(const UserActionBadgeType& value) { return lowestByte(value); }
template <> std::string Hash<FaderHandleType>(const FaderHandleType& value) { return lowestByte(value); }
template <> std::string Hash<AudioDeviceAction>(const AudioDeviceAction& value) { return lowestByte(value); }
template <> std::string Hash<AudioDeviceType>(const AudioDeviceType& value) { return lowestByte(value); }

template <> std::string Hash<DrawVoiceStateArgs>(const DrawVoiceStateArgs& a) {
    return "A" + flags({a.speaking, a.mutedByUs, a.mutedByThem, a.deafened}) + Hash(a.avatarUrl);
}

template <> std::string Hash<DrawUserArgs>(const DrawUserArgs& a) {
    return "B" + flags({a.active}) + Hash(a.voiceState) + Hash(a.badge) + Hash(a.count) + Hash(a.fontFamily);
}

template <> std::string Hash<DrawUserCarouselArgs>(const DrawUserCarouselArgs& a) {
    return "C" + Hash(a.current) + Hash(a.next);
}

template <> std::string Hash<DrawFaderArgs>(const DrawFaderArgs& a) {
    return "D" + flags({a.active, a.vertical, a.increaseHalf}) + Hash(a.emptyPercent) + Hash(a.color) +
           Hash(a.handle) + Hash(a.voiceState);
}

template <> std::string Hash<DrawServerArgs>(const DrawServerArgs& a) {
    return "E" + flags({a.active, a.loading}) + Hash(a.usersTalkingCount) + Hash(a.userCount) +
           Hash(a.notificationCount) + Hash(a.iconUrl) + Hash(a.acronym) + Hash(a.fontFamily);
}

template <> std::string Hash<DrawVoiceActivityArgs>(const DrawVoiceActivityArgs& a) {
    return "F" + flags({a.active}) + Hash(a.connectionQuality) + Hash(a.talkingCount) + Hash(a.user1) +
           Hash(a.user2) + Hash(a.user3) + Hash(a.fontFamily);
}

template <> std::string Hash<DrawAudioDeviceArgs>(const DrawAudioDeviceArgs& a) {
    return "G" + flags({a.active, a.background}) + Hash(a.action) + Hash(a.type);
}

template <> std::string Hash<DrawNotificationsArgs>(const DrawNotificationsArgs& a) {
    return "H" + flags({a.active}) + Hash(a.count) + Hash(a.fontFamily);
}

template <> std::string Hash<DrawEmojiArgs>(const DrawEmojiArgs& a) {
    return "I" + flags({a.active}) + Hash(a.emoji);
}

} // namespace Images
