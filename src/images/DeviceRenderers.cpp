// Faders, audio devices, servers, notifications, emoji and the two count badges.
#include "images/ImageAssets.h"
#include "images/RemoteImages.h"
#include "images/RendererStyles.h"
#include "images/Renderers.h"

#include <cmath>
#include <optional>

namespace Images {

namespace {

// Indexed by how often userCountText has divided by 1000.
const char* const kCountSuffixes[] = {"", "k", "m", "b"};

// Two closed outlines: a rounded bar of 28 by 244 and, 6 units inside it, a second one drawn in
// the opposite direction. The opposite direction is what leaves the middle unfilled under SVG's
// default nonzero rule, so keep it when editing the points.
const char kTrackOutline[] =
    "M14,0 C21.7319865,0 28,6.2680135 28,14 L28,230 C28,237.731986 21.7319865,244 14,244 C6.2680135,244 "
    "0,237.731986 0,230 L0,14 C0,6.2680135 6.2680135,0 14,0 Z M14,6 C11.790861,6 9.790861,6.8954305 "
    "8.34314575,8.34314575 C6.8954305,9.790861 6,11.790861 6,14 L6,230 C6,232.209139 6.8954305,234.209139 "
    "8.34314575,235.656854 C9.790861,237.104569 11.790861,238 14,238 C16.209139,238 18.209139,237.104569 "
    "19.6568542,235.656854 C21.1045695,234.209139 22,232.209139 22,230 L22,14 C22,11.790861 "
    "21.1045695,9.790861 19.6568542,8.34314575 C18.209139,6.8954305 16.209139,6 14,6 Z";

// Circles of radius 20 and 14 around (72, 74), drawn in opposite directions so that only the band
// between them is filled. drawFader centres the handle on the same point.
const char kRingOutline[] =
    "M72,54 C83.045695,54 92,62.954305 92,74 C92,85.045695 83.045695,94 72,94 C60.954305,94 52,85.045695 "
    "52,74 C52,62.954305 60.954305,54 72,54 Z M72,60 C64.2680135,60 58,66.2680135 58,74 C58,81.7319865 "
    "64.2680135,88 72,88 C79.7319865,88 86,81.7319865 86,74 C86,66.2680135 79.7319865,60 72,60 Z";

// The fader document is written whole, one element per line without line breaks between them.
struct Element {
    // The start tag so far, still without its closing bracket.
    std::string text;
    Element(int indent, const char* name) : text(static_cast<std::size_t>(indent), ' ') {
        text += '<';
        text += name;
    }
    // Returns the element itself so that calls chain on a temporary. The value is written
    // unescaped, so it must already be fit for a double-quoted attribute.
    Element& attr(const char* name, const std::string& value) {
        text += ' ';
        text += name;
        text += "=\"";
        text += value;
        text += '"';
        return *this;
    }
    // The ending completes the tag: "/>" for an empty element, ">" for one whose children and
    // closing tag the caller writes.
    std::string end(const char* ending) { return text + ending; }
};

std::string line(int indent, const char* text) { return std::string(static_cast<std::size_t>(indent), ' ') + text; }

// Points at the global icon strings instead of copying them. An action outside the enum gives
// null, which the caller has to test.
const std::string* deviceIcon(AudioDeviceAction action, bool headphones) {
    namespace s = simpleImage;
    switch (action) {
    case AudioDeviceAction::None: return headphones ? &s::headphones : &s::microphone;
    case AudioDeviceAction::Vol6: return headphones ? &s::headphonesVol6 : &s::microphoneVol6;
    case AudioDeviceAction::Vol5: return headphones ? &s::headphonesVol5 : &s::microphoneVol5;
    case AudioDeviceAction::Vol4: return headphones ? &s::headphonesVol4 : &s::microphoneVol4;
    case AudioDeviceAction::Vol3: return headphones ? &s::headphonesVol3 : &s::microphoneVol3;
    case AudioDeviceAction::Vol2: return headphones ? &s::headphonesVol2 : &s::microphoneVol2;
    case AudioDeviceAction::Vol1: return headphones ? &s::headphonesVol1 : &s::microphoneVol1;
    case AudioDeviceAction::IncreaseVolume: return headphones ? &s::headphonesIncreaseVolume : &s::microphoneIncreaseVolume;
    case AudioDeviceAction::DecreaseVolume: return headphones ? &s::headphonesDecreaseVolume : &s::microphoneDecreaseVolume;
    case AudioDeviceAction::IsMuted: return headphones ? &s::headphonesIsMuted : &s::microphoneIsMuted;
    case AudioDeviceAction::IsUnmuted: return headphones ? &s::headphonesIsUnmuted : &s::microphoneIsUnmuted;
    }
    return nullptr;
}

// The value 0 to 15, or -1 for any other character; percentDecode depends on the negative result
// to spot malformed escapes.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The SVG of an emoji.json value: what follows the data URL's comma, percent-decoded.
std::string emojiSvg(const std::string& value) {
    const std::size_t comma = value.find(',');
    // Only the first comma separates the header from the data, so commas within the SVG survive. A
    // value with no comma, or with nothing after it, is decoded whole.
    if (comma != std::string::npos && comma + 1 < value.size()) return percentDecode(value.substr(comma + 1));
    return percentDecode(value);
}

// Searching backwards from position 0 can match only at the start, so a long data URL is not
// scanned.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

} // namespace

// The width grows with the number of digits. Callers need it as well as the drawing code, because
// they align the badge by its right edge.
double notificationBadgeWidth(int count) {
    if (count <= 9) return 36;
    if (count <= 99) return 43;
    if (count <= 999) return 56;
    return 76;
}

// Three digits and the shortened forms of userCountText, such as "1.2m", share the last width.
// drawServer repeats positions derived from these numbers, so change both together.
double userCountBadgeWidth(int count) {
    if (count <= 9) return 72;
    if (count <= 99) return 79;
    return 119.5;
}

// Shortens a large count to a few digits and a suffix. For example, 1234567 is divided twice to
// 1.234567, rounded to 1.2 and written as "1.2m".
std::string userCountText(int count) {
    if (count <= 999) return std::to_string(count);
    double m = count;
    std::size_t suffix = 0;
    // The second condition keeps the index inside kCountSuffixes.
    while (m / 1000 > 1 && suffix + 1 < std::size(kCountSuffixes)) {
        m /= 1000;
        ++suffix;
    }
    const double rounded = std::round(m);
    // From 100 upwards the decimals go: 123456 becomes 123.456 and then "123k". Below that one
    // decimal stays: 12345 becomes "12.3k".
    const double v = rounded >= 100 ? rounded : std::round(m * 10) / 10;
    std::string s = fixedNumber(v);
    const std::size_t separator = s.find_first_of(".,");
    if (separator != std::string::npos) {
        // Cuts the formatted number after one decimal, or at the separator when three or more
        // digits precede it. For "12.3" the separator is at 2, so four characters stay. If no
        // digit follows the separator, it is dropped too.
        const std::size_t keep = separator >= 3 ? separator : separator + 2;
        s = s.substr(0, keep <= s.size() ? keep : separator);
    }
    return s + kCountSuffixes[suffix];
}

// Decodes to raw bytes, and a plus sign stays a plus sign. One malformed escape makes the whole
// result empty instead of leaving a partly decoded text.
std::string percentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) {
            // An escape cut off by the end of the text: dropped, unless it is already malformed.
            if (i + 1 < text.size() && hexDigit(text[i + 1]) < 0) return {};
            break;
        }
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return {};
        // "%3C" gives 3 * 16 + 12 = 60, the character "<".
        out += static_cast<char>(high * 16 + low);
        // Passes the two digits; the loop's own increment passes the percent sign.
        i += 2;
    }
    return out;
}

// Draws at the origin, so the caller wraps it in a translated group. The overflow text starts
// above 999, exactly where notificationBadgeWidth switches to its widest pill.
std::string drawNotificationBadge(int count, const std::string& fontFamily) {
    const double w = notificationBadgeWidth(count);
    std::string out = group("");
    out += svgRectangle(0, 0, w, 36, 18, NOTIFICATION_PILL_STYLE, "");
    out += svgNewText(w / 2, 27, w - 12, textStyle(std::to_string(27), fontFamily), "");
    out += count > 999 ? NOTIFICATION_BADGE_MESSAGE_OVERFLOW_TEXT : std::to_string(count);
    out += "</text>";
    out += CLOSE;
    return out;
}

std::string drawUserCountBadge(int count, const std::string& badgeImage, const std::string& fontFamily) {
    const double w = userCountBadgeWidth(count);
    std::string out = group("");
    out += svgRectangle(0, 0, w, 36, 18, BADGE_PILL_STYLE, "");
    // The text centre moves 18 units right of the pill's centre, leaving the left end to
    // badgeImage, which is appended last and therefore painted over the pill.
    out += svgNewText(w / 2 + 18, 27, w - 48, textStyle(std::to_string(27), fontFamily), "");
    out += userCountText(count);
    out += "</text>";
    out += CLOSE;
    out += badgeImage;
    return out;
}

// Draws one half of a fader that spans two keys. The whole fader is laid out upright, 144 wide and
// 288 high, and the slider group's transform moves the wanted half into the 144 by 144 view.
std::string drawFader(double emptyPercent, bool vertical, bool increaseHalf, const std::string& color,
                      const std::string& handle) {
    // 0 is a full fader and 1 an empty one.
    const double v = emptyPercent / 100;
    std::string out =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"144\" "
        "height=\"144\" viewBox=\"0 0 144 144\">";
    out += line(2, "<defs>");
    // Only defined here; the "use" element below draws it by the id path-3.
    out += Element(4, "path").attr("id", "path-3").attr("d", kTrackOutline).end("/>");
    out += line(2, "</defs>");
    // Upright, the increase half is the top 144 units and the other half is shifted up into view.
    // Lying down, the rotation sends (x, y) to (288 - y, x), which shows the lower half; the extra
    // translation, applied before the rotation, brings in the upper half instead.
    if (vertical)
        out += Element(2, "g").attr("id", "slider").attr("transform", increaseHalf ? "translate(0)" : "translate(0,-144)").end(" > ");
    else
        out += Element(2, "g")
                   .attr("transform", std::string("rotate(90 144 144) ") + (increaseHalf ? "translate(0, 144)" : ""))
                   .end(" > ");
    // A 288 by 144 rectangle around (72, 144), turned a quarter to cover x 0 to 144 and y 0 to
    // 288, so both halves get the colour.
    out += Element(4, "polygon")
               .attr("id", "background")
               .attr("fill", color)
               .attr("fill-rule", "nonzero")
               .attr("points", "-72 72 216 72 216 216 -72 216")
               .attr("transform", "rotate(-90 72 144)")
               .end("/>");
    out += Element(4, "g").attr("id", "back").attr("transform", "translate(58 22)").end(">");
    out += Element(6, "use").attr("xlink:href", "#path-3").attr("id", "slider").attr("fill", "#FFF").end("/>");
    out += line(4, "</g>");
    // The bottom edge stays at 261 while the top moves: at 50 percent y is 151 and the height 110.
    out += Element(4, "rect")
               .attr("id", "bar")
               .attr("x", "64")
               .attr("y", shortNumber(29 + 244 * v))
               .attr("rx", "8")
               .attr("width", "16")
               .attr("height", shortNumber(232 - 244 * v))
               .attr("fill", "#FFF")
               .end("></rect>");
    // Moves the handle with the level. Its centre lies at 74 within the group, so it ends up at 30
    // when full, 146 at 50 percent and 262 when empty.
    out += Element(4, "g").attr("transform", "translate(0 " + shortNumber(232 * v - 44) + ")").end(">");
    out += Element(6, "circle")
               .attr("id", "cut")
               .attr("cx", "72")
               .attr("cy", "74")
               .attr("r", "26")
               .attr("fill", color)
               .attr("mask", "url(#mask-2)")
               .end("/>");
    out += Element(6, "path").attr("id", "ring").attr("fill", "#FFF").attr("d", kRingOutline).end("/>");
    if (!handle.empty()) {
        // Shrinks a 144-unit picture to 52 units. Placed at (46, 48), its centre falls on (72,
        // 74), the centre of the ring.
        const std::string scale = shortNumber(52.0 / 144.0);
        std::string transform = "translate(" + std::to_string(46) + " " + std::to_string(48) + ") scale(" + scale +
                                " " + scale + ")";
        // Undoes the slider group's quarter turn about the picture's own centre, so the picture
        // stays upright on a horizontal fader.
        if (!vertical) transform += " rotate(-90 72 72)";
        out += Element(1, "g").attr("transform", transform).end(">");
        out += handle;
        out += " </g>";
    }
    out += line(4, "</g>");
    out += line(2, "</g>");
    out += "</svg>";
    return out;
}

// Turns the handle type into markup for the overload above, where an empty string means no
// picture. A type outside the enum gives an empty face instead of a fader.
std::string drawFader(DrawFaderArgs a) {
    std::string handle;
    switch (a.handle) {
    case FaderHandleType::None: break;
    case FaderHandleType::Microphone: handle = simpleImage::microphoneHandle; break;
    case FaderHandleType::Headphones: handle = simpleImage::headphonesHandle; break;
    case FaderHandleType::ProfilePicture: handle = drawRichProfilePicture(a.voiceState); break;
    default: return finish("");
    }
    // The overload returns a complete document with its own svg root, so it goes straight to
    // encodeSVG.
    return encodeSVG(drawFader(a.emptyPercent, a.vertical, a.increaseHalf, a.color, handle));
}

std::string drawAudioDeviceIcon(DrawAudioDeviceArgs a) {
    std::string out;
    if (a.background) out += overlay::backgroundInactive;
    switch (a.type) {
    case AudioDeviceType::Headphones:
    case AudioDeviceType::Microphone:
        // An unknown action adds no icon and leaves just the optional background.
        if (const std::string* icon = deviceIcon(a.action, a.type == AudioDeviceType::Headphones)) out += *icon;
        return out;
    case AudioDeviceType::HeadphonesAndMicrophone:
        break;
    default:
        return out;
    }
    // The pair has a picture of its own when there is no action; otherwise it is composed from two
    // single icons below.
    if (a.action == AudioDeviceAction::None) return out + simpleImage::headphonesAndMicrophone;
    DrawAudioDeviceArgs part = a;
    // The background is already in place; a second one from the recursive calls would cover what
    // lies beneath it.
    part.background = false;
    const std::string scale = svgScale(0.6f, 0.6f);
    out += group("");
    part.type = AudioDeviceType::Headphones;
    // At 0.6 each icon is 86.4 units wide: the headphones span 6 to 92.4 and the microphone 52 to
    // 138.4. They overlap in the middle, where the microphone, drawn later, is on top. The
    // recursion ends here because each part has a single-device type.
    out += group(svgTranslate(6, 6) + scale) + drawAudioDeviceIcon(part) + CLOSE;
    part.type = AudioDeviceType::Microphone;
    out += group(svgTranslate(52, 52) + scale) + drawAudioDeviceIcon(part) + CLOSE;
    out += CLOSE;
    return out;
}

std::string drawAudioDevice(DrawAudioDeviceArgs a) {
    if (a.active) return finish(drawAudioDeviceIcon(a));
    // SVG paints in document order, so the dimming rectangle has to follow the icon.
    return finish(group("") + drawAudioDeviceIcon(a) + svgRectangle(0, 0, 144, 144, -1, DIM_STYLE, "") + CLOSE);
}

std::string drawServer(DrawServerArgs a) {
    std::string picture;
    if (!a.iconUrl.empty()) {
        picture = queryBase64Image(a.iconUrl);
    } else {
        const std::size_t n = a.acronym.size();
        // Longer acronyms shrink in proportion: six bytes give 32 and a baseline at 56 + 25.6 =
        // 81.6. Testing for up to three first also keeps an empty acronym from dividing by zero.
        const double size = n <= 3 ? 64 : 3.0 / static_cast<double>(n) * 64;
        const double y = (144 - size) / 2 + 0.8 * size;
        picture = overlay::backgroundInactive;
        picture += svgNewText(72, y, 126, textStyle(fixedNumber(size), a.fontFamily), "");
        picture += a.acronym;
        picture += "</text>";
    }
    std::string out = group("");
    // A data URL needs an image element around it; anything else, such as the acronym's text, is
    // already markup.
    if (picture.size() >= 5 && startsWith(picture, "data:"))
        out += svgImage(picture, 0, 0, 144, 144, svgAspectRatio::None, "");
    else
        out += picture;

    int nc = a.notificationCount;
    int tc = a.usersTalkingCount;
    const int uc = a.userCount;
    if (nc >= 0) {
        // Both upper badges must fit side by side. Capped at 99, the talking badge ends at 6 + 79
        // = 85 and the notification badge starts at 144 - 43 - 6 = 95. Capping comes before the
        // width is taken, so text, width and position agree.
        if (tc >= 0 && nc >= 100) nc = 99;
        const double w = notificationBadgeWidth(nc);
        out += group(svgTranslate(144 - w - 6, 6)) + drawNotificationBadge(nc, a.fontFamily) + CLOSE;
    }
    if (tc >= 0) {
        if (nc >= 0 && tc >= 100) tc = 99;
        if (nc < 0) {
            // Alone, the talking badge goes to the right with a margin of 6: 144 - 72 - 6 = 66,
            // and likewise for the two wider pills.
            const double x = tc <= 9 ? 66 : tc <= 99 ? 59 : 18.5;
            out += group(svgTranslate(x, 6));
        } else {
            out += group(svgTranslate(6, 6));
        }
        out += drawUserCountBadge(tc, badge::usersTalking, a.fontFamily) + CLOSE;
    }
    if (uc >= 0) {
        // Centred for each pill width: (144 - 72) / 2 = 36. The 102 leaves the same margin of 6
        // below a pill 36 high.
        const double x = uc <= 9 ? 36 : uc <= 99 ? 32.5 : 12.25;
        out += group(svgTranslate(x, 102)) + drawUserCountBadge(uc, badge::userCount, a.fontFamily) + CLOSE;
    }
    out += CLOSE;
    // Dimming covers picture and badges; the loading overlay comes afterwards and keeps its full
    // brightness.
    if (!a.active) out += dimmingLayer();
    if (a.loading) out += overlay::loading;
    return finish(out);
}

std::string drawNotifications(DrawNotificationsArgs a) {
    std::string out = overlay::notifications;
    if (a.count >= 0) {
        // The margin of 6 on the right holds for each width: a pill of 36 starts at 102, one of 76
        // at 62.
        const double w = notificationBadgeWidth(a.count);
        out += group(svgTranslate(144 - w - 6, 6)) + drawNotificationBadge(a.count, a.fontFamily) + CLOSE;
    }
    return finish(out);
}

std::string drawEmoji(DrawEmojiArgs a) {
    // One corner serves both kinds of picture: 144 units at 0.4 and 36 units at 1.6 both come to
    // 57.6.
    const std::string place = svgTranslate(54.199999999999996, 43.199999999999996);
    std::string out = overlay::backgroundInactive;
    if (a.emoji.size() >= 8 && startsWith(a.emoji, "https://")) {
        out += simpleImage::soundboard;
        out += group(place + svgScale(0.4, 0.4));
        out += svgImage(queryBase64Image(a.emoji), 0, 0, 144, 144, svgAspectRatio::None, "");
    } else {
        const std::optional<nlohmann::json> value = twemoji.find(a.emoji);
        if (!value) {
            // An emoji missing from the table shows the note icon. The otherwise needless group is
            // opened because each branch must leave exactly one open for the shared CLOSE.
            out += group("") + simpleImage::soundboardNote;
        } else {
            out += simpleImage::soundboard;
            // The table can hold any JSON value; one that is not a string counts as empty text.
            const std::string text = value->is_string() ? value->get<std::string>() : std::string();
            out += group(place + svgScale(1.6, 1.6)) + trimSvg(emojiSvg(text));
        }
    }
    out += CLOSE;
    if (!a.active) out += dimmingLayer();
    return finish(out);
}

} // namespace Images
