// Faces made of people: one user with an action overlay, the user carousel, the voice channel.
#include "images/ImageAssets.h"
#include "images/RemoteImages.h"
#include "images/RendererStyles.h"
#include "images/Renderers.h"

namespace Images {

namespace {

// Points at the shared overlay strings instead of copying them. Null means that there is no plain
// overlay to add; userContent deals with Count, ChatJoined and ChatLeft before it asks.
const std::string* actionOverlay(UserActionBadgeType badge) {
    switch (badge) {
    case UserActionBadgeType::Mute: return &overlay::actionUserMute;
    case UserActionBadgeType::Unmute: return &overlay::actionUserUnmute;
    case UserActionBadgeType::AudioIncrease: return &overlay::actionUserAudioIncrease;
    case UserActionBadgeType::AudioDecrease: return &overlay::actionUserAudioDecrease;
    case UserActionBadgeType::AudioSet: return &overlay::actionUserAudioSet;
    default: return nullptr;
    }
}

std::string userContent(const std::string& picture, const DrawUserArgs& a) {
    if (a.badge == UserActionBadgeType::Count) {
        // The pill's right edge stays 6 from the picture's edge whatever its width: a width of 36
        // puts it at 102 and a width of 76 at 62, and both end at 138.
        const double w = notificationBadgeWidth(a.count);
        return picture + group(svgTranslate(144 - w - 6, 6)) + drawNotificationBadge(a.count, a.fontFamily) + CLOSE;
    }
    if (a.badge == UserActionBadgeType::ChatJoined || a.badge == UserActionBadgeType::ChatLeft) {
        const bool joined = a.badge == UserActionBadgeType::ChatJoined;
        // The scale comes first in the list, so the shifts shrink with it: 36 becomes 27 and 18
        // becomes 13.5. A picture 144 wide shrinks to 108 and spans 27 to 135 when joined, 0 to
        // 108 when left.
        const std::string transform = svgScale(0.75, 0.75) + svgTranslate(joined ? 36.0 : 0.0, 18.0);
        return group(transform) + picture + CLOSE +
               (joined ? overlay::actionUserChatJoined : overlay::actionUserChatLeft);
    }
    // SVG paints in document order, so the overlay must follow the picture to lie on top of it.
    if (const std::string* overlayImage = actionOverlay(a.badge)) return picture + *overlayImage;
    return picture;
}

// Expects 0 to 3. Bars up to the quality are filled and the rest only outlined: 2 gives two filled
// bars and one outline in the moderate colour, 0 gives three outlines in the bad colour.
std::string voiceSignal(int quality) {
    const char* color = quality == 3   ? VOICE_CHAT_CONNECTION_COLOR_GOOD
                        : quality == 2 ? VOICE_CHAT_CONNECTION_COLOR_MODERATE
                                       : VOICE_CHAT_CONNECTION_COLOR_BAD;
    std::string out = group("");
    const int heights[] = {15, 25, 35};
    for (int i = 1; i <= 3; ++i) {
        const int h = heights[i - 1];
        const std::string style = quality >= i
                                      ? std::string("fill:") + color + ";fill-opacity:1;stroke:none"
                                      : std::string("fill:none;stroke-width:2;stroke:") + color + ";stroke-opacity:1";
        // The bars stand on a common base line at 138: heights 15, 25 and 35 start at 123, 113 and
        // 103, with left edges at 93, 108 and 123.
        out += svgRectangle(93 + 15 * (i - 1), 138 - h, 10, h, 3, style, "");
    }
    out += CLOSE;
    return out;
}

} // namespace

std::string drawUser(DrawUserArgs a) {
    const std::string content = userContent(drawRichProfilePicture(a.voiceState), a);
    std::string out = overlay::backgroundInactive;
    out += group(svgScale(0.8888888888888888, 0.8888888888888888) + svgTranslate(8, 8));
    out += content;
    out += CLOSE;
    // Added after the scaled group is closed, so that it covers the full 144 x 144 face,
    // background included.
    if (!a.active) out += dimmingLayer();
    return finish(out);
}

std::string drawUserCarousel(DrawUserCarouselArgs a) {
    const std::string current = drawRichProfilePicture(a.current);
    // An empty avatarUrl means that there is no next user. The current picture is then centred:
    // 0.8 of 144 is 115.2, which leaves 14.4 on either side.
    const std::string next = a.next.avatarUrl.empty() ? std::string() : drawRichProfilePicture(a.next);
    std::string out;
    double x = 14.4;
    if (!next.empty()) {
        // The next user is drawn first, so the current one overlaps it. With the shift ahead of
        // the scale, 72 and 36 are face units: the half-size picture fills the right half, from 36
        // to 108 in height.
        out += group(svgTranslate(72.0, 36.0) + svgScale(0.5, 0.5));
        out += next;
        // Inside the group the circle uses the picture's own units, so it shrinks along with the
        // picture it darkens.
        out += svgCircle(72, 72, 72, DIM_STYLE, "");
        out += CLOSE;
        x = 0;
    }
    out += group(svgTranslate(x, 14.399999999999999) + svgScale(0.8, 0.8)) + current + CLOSE;
    return finish(out);
}

std::string drawVoiceActivity(DrawVoiceActivityArgs a) {
    std::string slots[3];
    int filled = 0;
    for (const DrawVoiceStateArgs* user : {&a.user1, &a.user2, &a.user3}) {
        // Users without an avatar leave no gap: with only user1 and user3 present, they take slots
        // 0 and 1.
        if (!user->avatarUrl.empty()) slots[filled++] = drawRichProfilePicture(*user);
    }
    double s = 0.8888888888888888;
    double xs[3] = {8.000000000000004, 0, 0};
    double y = 8.000000000000004;
    // Two pictures of 86.4 start at 0 and 57.6, and three of 72 start at 0, 36 and 72. Either row
    // ends at 144 and overlaps its neighbours; y centres it, as 28.8 + 86.4 + 28.8 = 144.
    if (filled == 2) {
        s = 0.6;
        xs[0] = 0;
        xs[1] = 57.6;
        y = 28.8;
    } else if (filled == 3) {
        s = 0.5;
        xs[0] = 0;
        xs[1] = 36;
        xs[2] = 72;
        y = 36;
    }
    // A negative talkingCount means no pill; otherwise the pictures move down a little to make
    // room for it.
    if (a.talkingCount >= 0) y += 6;

    std::string out = overlay::backgroundInactive;
    // Drawn from last to first, so the first user ends up on top. Slot 0 is written even when
    // nobody is there, as an empty group.
    for (int slot = 2; slot >= 0; --slot) {
        if (slot > 0 && slot >= filled) continue;
        out += group(svgTranslate(xs[slot], y) + svgScale(s, s)) + slots[slot] + CLOSE;
    }
    if (a.talkingCount >= 0) {
        // Each x goes with one pill width, so the right edge stays at 138: 66 + 72, 59 + 79 and
        // 18.5 + 119.5.
        const double x = a.talkingCount <= 9 ? 66 : a.talkingCount <= 99 ? 59 : 18.5;
        out += group(svgTranslate(x, 6)) + drawUserCountBadge(a.talkingCount, badge::usersTalking, a.fontFamily) +
               CLOSE;
    }
    // A quality outside 0 to 3 draws no bars.
    if (a.connectionQuality >= 0 && a.connectionQuality <= 3) out += voiceSignal(a.connectionQuality);
    if (!a.active) out += dimmingLayer();
    return finish(out);
}

} // namespace Images
