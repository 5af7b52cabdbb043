#pragma once

#include "images/DrawArgs.h"

#include <string>

// The key faces. Each public renderer returns "data:image/svg+xml," plus the encoded 144 x 144
// document, ready for the host. They keep no state; the ones that show remote pictures may block
// on a download the first time a picture is needed.
namespace Images {

std::string drawUser(DrawUserArgs args);
std::string drawUserCarousel(DrawUserCarouselArgs args);
std::string drawVoiceActivity(DrawVoiceActivityArgs args);

std::string drawFader(DrawFaderArgs args);
std::string drawAudioDevice(DrawAudioDeviceArgs args);
std::string drawServer(DrawServerArgs args);
std::string drawNotifications(DrawNotificationsArgs args);
std::string drawEmoji(DrawEmojiArgs args);

// Fragments shared by the faces.
// Red pill with the count, its top-left corner at the group's origin.
std::string drawNotificationBadge(int count, const std::string& fontFamily);
// Dark pill with the count and the 36 x 36 badge picture at its left end.
std::string drawUserCountBadge(int count, const std::string& badgeImage, const std::string& fontFamily);
std::string drawAudioDeviceIcon(DrawAudioDeviceArgs args);
// The whole fader document, not encoded.
std::string drawFader(double emptyPercent, bool vertical, bool increaseHalf, const std::string& color,
                      const std::string& handle);

// Width of the red pill for a count: 36, 43, 56 or 76.
double notificationBadgeWidth(int count);
// Width of the user-count pill: 72, 79 or 119.5.
double userCountBadgeWidth(int count);
// 999 -> "999", 1500 -> "1.5k", 2500000 -> "2.5m".
std::string userCountText(int count);
// Percent-decoding of an emoji.json value; "" when an escape is malformed.
std::string percentDecode(const std::string& text);

} // namespace Images
