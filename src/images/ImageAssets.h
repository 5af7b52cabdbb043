#pragma once

#include "images/EmojiTable.h"

#include <string>

// The SVG fragments shipped in the plug-in folder, read once at start-up by loadImages() (relative
// to the working directory, which is the plug-in folder) and read-only afterwards. Each holds the
// content of its file's root svg element, or a placeholder square when the file cannot be read.
namespace Images {

namespace badge {
extern std::string deafened;
extern std::string mutedByThem;
extern std::string mutedByUs;
extern std::string userCount;
extern std::string usersTalking;
extern std::string microphone;
extern std::string headphones;
} // namespace badge

namespace overlay {
extern std::string actionUserAudioDecrease;
extern std::string actionUserAudioIncrease;
extern std::string actionUserAudioSet;
extern std::string actionUserChatJoined;
extern std::string actionUserChatLeft;
extern std::string actionUserMute;
extern std::string actionUserUnmute;
extern std::string notifications;
extern std::string loading;
extern std::string backgroundInactive;
extern std::string backgroundActive;
} // namespace overlay

namespace simpleImage {
extern std::string headphones;
extern std::string headphonesHandle;
extern std::string headphonesDecreaseVolume;
extern std::string headphonesIncreaseVolume;
extern std::string headphonesIsMuted;
extern std::string headphonesIsUnmuted;
extern std::string headphonesVol6;
extern std::string headphonesVol5;
extern std::string headphonesVol4;
extern std::string headphonesVol3;
extern std::string headphonesVol2;
extern std::string headphonesVol1;
extern std::string microphone;
extern std::string microphoneHandle;
extern std::string microphoneDecreaseVolume;
extern std::string microphoneIncreaseVolume;
extern std::string microphoneIsMuted;
extern std::string microphoneIsUnmuted;
extern std::string microphoneVol6;
extern std::string microphoneVol5;
extern std::string microphoneVol4;
extern std::string microphoneVol3;
extern std::string microphoneVol2;
extern std::string microphoneVol1;
extern std::string headphonesAndMicrophone;
extern std::string soundboard;
extern std::string soundboardNote;
} // namespace simpleImage

// Emoji sequence (UTF-8) -> "data:image/svg+xml," + percent-encoded SVG, from
// inspectors/assets/emoji.json; empty when that file is missing or malformed.
extern EmojiTable twemoji;

// A 20 x 20 magenta and black PNG: stands in for assets and remote pictures that cannot be had.
extern const std::string dummyImage;

// Number of asset files read by loadImages.
constexpr int kAssetCount = 45;

void loadImages();

} // namespace Images
