#pragma once

#include "images/DrawArgs.h"

#include <string>

// Change-detection keys: an action keeps the key of the face it last sent and redraws only when the
// key of the new arguments differs. A key is a short binary string (it may hold zero bytes). Strings
// contribute only 16 bits, so two records can share a key; the cost is one skipped redraw.
namespace Images {

template <typename T>
std::string Hash(const T& value);

template <> std::string Hash<int>(const int& value);
template <> std::string Hash<double>(const double& value);
template <> std::string Hash<unsigned char>(const unsigned char& value);
template <> std::string Hash<unsigned long>(const unsigned long& value);
template <> std::string Hash<std::string>(const std::string& value);
template <> std::string Hash<UserActionBadgeType>(const UserActionBadgeType& value);
template <> std::string Hash<FaderHandleType>(const FaderHandleType& value);
template <> std::string Hash<AudioDeviceAction>(const AudioDeviceAction& value);
template <> std::string Hash<AudioDeviceType>(const AudioDeviceType& value);
template <> std::string Hash<DrawVoiceStateArgs>(const DrawVoiceStateArgs& value);
template <> std::string Hash<DrawUserArgs>(const DrawUserArgs& value);
template <> std::string Hash<DrawUserCarouselArgs>(const DrawUserCarouselArgs& value);
template <> std::string Hash<DrawFaderArgs>(const DrawFaderArgs& value);
template <> std::string Hash<DrawServerArgs>(const DrawServerArgs& value);
template <> std::string Hash<DrawVoiceActivityArgs>(const DrawVoiceActivityArgs& value);
template <> std::string Hash<DrawAudioDeviceArgs>(const DrawAudioDeviceArgs& value);
template <> std::string Hash<DrawNotificationsArgs>(const DrawNotificationsArgs& value);
template <> std::string Hash<DrawEmojiArgs>(const DrawEmojiArgs& value);

} // namespace Images
