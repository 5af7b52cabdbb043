/*
 * Compares the SVG text of the drawn faces, character by character, with strings put together
 * here. The fixture replaces the global image assets with short markers such as "[bg]", and
 * picture addresses point to a closed port, so an expected string shows only structure, order and
 * numbers. Small builders produce the recurring pieces, and content unwraps a finished face before
 * it is compared. Number formatting is part of the comparison, which is why the builders take
 * numbers as text.
 */
#include "images/ImageAssets.h"
#include "images/RemoteImages.h"
#include "images/Renderers.h"
#include "images/SvgWriter.h"

#include "support/Log.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace Images;

namespace {

// Nothing listens there: every remote picture becomes the placeholder, without waiting.
const std::string kNoServer = "http://127.0.0.1:1/";
const std::string kHeader =
    "<svg width=\"144px\" height=\"144px\" viewBox=\"0 0 144 144\" version=\"1.1\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" xmlns=\"http://www.w3.org/2000/svg\" "
    "xmlns:svg=\"http://www.w3.org/2000/svg\">";
const std::string kDim = "fill:#000000;fill-opacity:.5;stroke:none";
// Covers the whole face. Where it stands in an expected string matters, because SVG paints in
// document order and only what comes before it is darkened.
const std::string kDimLayer = "<g ><rect  style=\"" + kDim + "\" width=\"144\" height=\"144\" x=\"0\" y=\"0\"/> </g>";

std::string style27(const std::string& font) {
    return "font-size:27px;font-weight:bold;line-height:1;font-family:" + font +
           ";text-anchor:middle;text-align:center;fill:#FFFFFF;fill-opacity:1;stroke:none";
}

// half is w / 2, which centres the text, and length is w - 12, which leaves 6 on both sides. A
// width of 43 therefore goes with 21.5 and 31.
std::string redPill(const std::string& w, const std::string& half, const std::string& length, const std::string& text) {
    return "<g ><rect  style=\"fill:#DD0000;fill-opacity:1;stroke:none\" rx=\"18\" width=\"" + w +
           "\" height=\"36\" x=\"0\" y=\"0\"/> <text style=\"" + style27("f") + "\" textLength=\"" + length +
           "\" x=\"" + half + "\" y=\"27\">" + text + "</text></g>";
}

// The first 36 units belong to the badge image, so the text is centred in the rest: x is 18 + w /
// 2 and length is w - 48. A width of 79 gives 57.5 and 31. The badge image follows the closed
// group and is thus painted over the pill.
std::string darkPill(const std::string& w, const std::string& x, const std::string& length, const std::string& text,
                     const std::string& badgeImage) {
    return "<g ><rect  style=\"fill:#000000;fill-opacity:.4;stroke:none\" rx=\"18\" width=\"" + w +
           "\" height=\"36\" x=\"0\" y=\"0\"/> <text style=\"" + style27("f") + "\" textLength=\"" + length +
           "\" x=\"" + x + "\" y=\"27\">" + text + "</text></g>" + badgeImage;
}

// Both the avatar and the icon cases expect this text, since a failed fetch yields the placeholder
// stretched to the full 144 x 144.
std::string placeholderImage() {
    return "<image width=\"144\" height=\"144\" preserveAspectRatio=\"none\" x=\"0\" y=\"0\" xlink:href=\"" +
           dummyImage + "\"/> ";
}

// A round picture without decorations, as drawn for an avatar that cannot be fetched.
std::string plainPicture() { return "<g >" + placeholderImage() + "</g>"; }

// The two spaces after "<g" belong to the expected text, as does the space that ends the
// transforms passed in.
std::string translated(const std::string& transform, const std::string& inner) {
    return "<g  transform=\"" + transform + "\">" + inner + "</g>";
}

// The content of a finished face, checked to be a whole encoded 144 x 144 document.
std::string content(const std::string& face) {
    const std::string prefix = "data:image/svg+xml,";
    EXPECT_EQ(face.compare(0, prefix.size(), prefix), 0) << face;
    const std::string document = percentDecode(face.substr(prefix.size()));
    // Encoding the decoded document again must give the same face, so a differently spelled
    // escape, such as %3C instead of %3c, fails here although both decode to the same character.
    EXPECT_EQ(encodeSVG(document), face) << "not encoded as encodeSVG does";
    EXPECT_EQ(document.compare(0, kHeader.size(), kHeader), 0) << document;
    // The checks use EXPECT because the function returns a value, and the ASSERT macros of
    // GoogleTest work only in functions returning void.
    EXPECT_GE(document.size(), kHeader.size() + 6);
    EXPECT_EQ(document.substr(document.size() - 6), "</svg>");
    // Removes the header in front and the 6 characters of "</svg>" at the end.
    return document.substr(kHeader.size(), document.size() - kHeader.size() - 6);
}

// Gives the tests known assets and a silent log. The assets are globals and TearDown restores only
// the log function, so the markers stay in place after a test. A test that draws an asset not set
// here sees whatever was loaded before, so a new case may need a new marker.
class RenderersTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger.registerLoggingFunction([](std::string) {});
        badge::deafened = "[deaf]";
        badge::mutedByUs = "[mutedUs]";
        badge::mutedByThem = "[mutedThem]";
        badge::usersTalking = "[talk]";
        badge::userCount = "[users]";
        overlay::backgroundInactive = "[bg]";
        overlay::loading = "[loading]";
        overlay::notifications = "[bell]";
        overlay::actionUserMute = "[mute]";
        overlay::actionUserUnmute = "[unmute]";
        overlay::actionUserAudioIncrease = "[louder]";
        overlay::actionUserAudioDecrease = "[softer]";
        overlay::actionUserAudioSet = "[set]";
        overlay::actionUserChatJoined = "[joined]";
        overlay::actionUserChatLeft = "[left]";
        simpleImage::headphones = "[hp]";
        simpleImage::microphone = "[mic]";
        simpleImage::headphonesIsMuted = "[hpMuted]";
        simpleImage::microphoneIsMuted = "[micMuted]";
        simpleImage::headphonesVol6 = "[hp6]";
        simpleImage::microphoneVol1 = "[mic1]";
        simpleImage::microphoneIncreaseVolume = "[micUp]";
        simpleImage::headphonesDecreaseVolume = "[hpDown]";
        simpleImage::headphonesIsUnmuted = "[hpOn]";
        simpleImage::headphonesAndMicrophone = "[both]";
        simpleImage::microphoneHandle = "[micHandle]";
        simpleImage::headphonesHandle = "[hpHandle]";
        simpleImage::soundboard = "[sb]";
        simpleImage::soundboardNote = "[note]";
    }
    void TearDown() override { Logger.registerLoggingFunction(&Log::defaultLogFunction); }
};

// The two badges shorten large numbers differently: the red one stops at "999+", while the dark
// one switches to a short form such as "1.5k".
TEST_F(RenderersTest, CountBadges) {
    EXPECT_EQ(drawNotificationBadge(0, "f"), redPill("36", "18", "24", "0"));
    EXPECT_EQ(drawNotificationBadge(42, "f"), redPill("43", "21.5", "31", "42"));
    EXPECT_EQ(drawNotificationBadge(999, "f"), redPill("56", "28", "44", "999"));
    EXPECT_EQ(drawNotificationBadge(1000, "f"), redPill("76", "38", "64", "999+"));
    EXPECT_EQ(drawUserCountBadge(7, "[talk]", "f"), darkPill("72", "54", "24", "7", "[talk]"));
    EXPECT_EQ(drawUserCountBadge(10, "[users]", "f"), darkPill("79", "57.5", "31", "10", "[users]"));
    EXPECT_EQ(drawUserCountBadge(1500, "[users]", "f"), darkPill("119.5", "77.75", "71.5", "1.5k", "[users]"));
}

// Widths grow in steps with the number of digits, and a negative count is treated like a single
// digit. The short text starts strictly above each limit: 1000 is still written out and 1001
// becomes "1.0k". One decimal is shown below 100 of a unit, so 12345 gives "12.3k" but 123456
// gives "123k". Rounding takes 999999 to "1000k", the same text as for exactly 1000000, which has
// not yet reached the "m" form.
TEST_F(RenderersTest, CountWidthsAndTexts) {
    const struct {
        int count;
        double red;
        double dark;
        const char* text;
    } cases[] = {
        {-1, 36, 72, "-1"},        {0, 36, 72, "0"},           {9, 36, 72, "9"},
        {10, 43, 79, "10"},        {99, 43, 79, "99"},         {100, 56, 119.5, "100"},
        {999, 56, 119.5, "999"},   {1000, 76, 119.5, "1000"},  {1001, 76, 119.5, "1.0k"},
        {1500, 76, 119.5, "1.5k"}, {12345, 76, 119.5, "12.3k"}, {123456, 76, 119.5, "123k"},
        {999999, 76, 119.5, "1000k"}, {1000000, 76, 119.5, "1000k"}, {2500000, 76, 119.5, "2.5m"},
        {2147483647, 76, 119.5, "2.1b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(notificationBadgeWidth(c.count), c.red);
        EXPECT_EQ(userCountBadgeWidth(c.count), c.dark);
        EXPECT_EQ(userCountText(c.count), c.text);
    }
}

TEST_F(RenderersTest, RoundProfilePictureDecorations) {
    const struct {
        const char* name;
        DrawVoiceStateArgs args;
        std::string expected;
    } cases[] = {
        {"plain", {kNoServer + "a.png"}, plainPicture()},
        {"everything, muted on their side",
         {kNoServer + "a.png", true, true, false, true, true},
         "<g >" + placeholderImage() + "<circle style=\"" + kDim + "\" cx=\"72\" cy=\"72\" r=\"72\"/> " +
             "<circle style=\"fill:none;stroke-width:8;stroke:#111111;stroke-opacity:1\" cx=\"72\" cy=\"72\" r=\"64\"/> " +
             "<circle style=\"fill:none;stroke-width:8;stroke:#24a459;stroke-opacity:1\" cx=\"72\" cy=\"72\" r=\"68\"/> " +
             translated("translate(92.000000 92.000000) ", "[deaf]") +
             translated("translate(44.000000 92.000000) ", "[mutedThem]") + "</g>"},
        {"muted by us wins and takes the corner",
         {kNoServer + "a.png", false, false, true, true, false},
         "<g >" + placeholderImage() + translated("translate(92.000000 92.000000) ", "[mutedUs]") + "</g>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drawRichProfilePicture(c.args), c.expected);
    }
}

TEST_F(RenderersTest, UserFaces) {
    // SVG applies the rightmost transform first, so the shift by 8 is scaled as well: the picture
    // starts at 8 x 0.888889, about 7.1, and is 128 wide.
    const std::string frame = "scale(0.888889 0.888889) translate(8 8) ";
    const DrawVoiceStateArgs voice{kNoServer + "a.png"};
    // The count badge sits 6 from the right edge: 144 - 36 - 6 = 102. For chat joined and left the
    // picture shrinks to 108 and moves to one side, with its offset again scaled: 36 x 0.75 = 27.
    // The background lies outside the scaled frame, and so does the dim layer, which therefore
    // covers the full face and comes last.
    const struct {
        const char* name;
        DrawUserArgs args;
        std::string expected;
    } cases[] = {
        {"no badge", {true, voice, UserActionBadgeType::None, -1, "f"}, "[bg]" + translated(frame, plainPicture())},
        {"count",
         {true, voice, UserActionBadgeType::Count, 5, "f"},
         "[bg]" + translated(frame, plainPicture() + translated("translate(102.000000 6) ", redPill("36", "18", "24", "5")))},
        {"mute overlay", {true, voice, UserActionBadgeType::Mute, -1, "f"}, "[bg]" + translated(frame, plainPicture() + "[mute]")},
        {"audio set overlay", {true, voice, UserActionBadgeType::AudioSet, -1, "f"},
         "[bg]" + translated(frame, plainPicture() + "[set]")},
        {"chat joined",
         {true, voice, UserActionBadgeType::ChatJoined, -1, "f"},
         "[bg]" + translated(frame, translated("scale(0.750000 0.750000) translate(36.000000 18.000000) ", plainPicture()) +
                                        "[joined]")},
        {"chat left, inactive",
         {false, voice, UserActionBadgeType::ChatLeft, -1, "f"},
         "[bg]" +
             translated(frame, translated("scale(0.750000 0.750000) translate(0.000000 18.000000) ", plainPicture()) +
                                   "[left]") +
             kDimLayer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(content(drawUser(c.args)), c.expected);
    }
}

// A lone picture is 0.8 x 144 = 115.2 wide and centred with an offset of 14.4. With a second user
// the current picture moves to the left edge, and the next one, 72 wide, fills the right half
// between 36 and 108. The next one is written first, so the current picture covers it where they
// overlap, from 72 to 115.2. Its dimming disc follows the rings, unlike the disc of the dimmed
// flag, so the rings are darkened too.
TEST_F(RenderersTest, CarouselFaces) {
    const DrawVoiceStateArgs current{kNoServer + "a.png"};
    const DrawVoiceStateArgs next{kNoServer + "b.png", true};
    const std::string nextPicture =
        "<g >" + placeholderImage() +
        "<circle style=\"fill:none;stroke-width:8;stroke:#111111;stroke-opacity:1\" cx=\"72\" cy=\"72\" r=\"64\"/> " +
        "<circle style=\"fill:none;stroke-width:8;stroke:#24a459;stroke-opacity:1\" cx=\"72\" cy=\"72\" r=\"68\"/> </g>";
    EXPECT_EQ(content(drawUserCarousel({current, {}})),
              translated("translate(14.400000 14.400000) scale(0.800000 0.800000) ", plainPicture()));
    EXPECT_EQ(content(drawUserCarousel({current, next})),
              translated("translate(72.000000 36.000000) scale(0.500000 0.500000) ",
                         nextPicture + "<circle style=\"" + kDim + "\" cx=\"72\" cy=\"72\" r=\"72\"/> ") +
                  translated("translate(0.000000 14.400000) scale(0.800000 0.800000) ", plainPicture()));
}

TEST_F(RenderersTest, VoiceActivityFaces) {
    const DrawVoiceStateArgs user{kNoServer + "a.png"};
    // With a signal of 1 only the first bar is filled and all three are red, while a signal of 3
    // gives three filled green bars. They share a base line, since y plus height is 138 for each
    // of them.
    const std::string bars1 =
        "<g ><rect  style=\"fill:#FF0000;fill-opacity:1;stroke:none\" rx=\"3\" width=\"10\" height=\"15\" x=\"93\" y=\"123\"/> "
        "<rect  style=\"fill:none;stroke-width:2;stroke:#FF0000;stroke-opacity:1\" rx=\"3\" width=\"10\" height=\"25\" x=\"108\" y=\"113\"/> "
        "<rect  style=\"fill:none;stroke-width:2;stroke:#FF0000;stroke-opacity:1\" rx=\"3\" width=\"10\" height=\"35\" x=\"123\" y=\"103\"/> </g>";
    const std::string bars3 =
        "<g ><rect  style=\"fill:#62c244;fill-opacity:1;stroke:none\" rx=\"3\" width=\"10\" height=\"15\" x=\"93\" y=\"123\"/> "
        "<rect  style=\"fill:#62c244;fill-opacity:1;stroke:none\" rx=\"3\" width=\"10\" height=\"25\" x=\"108\" y=\"113\"/> "
        "<rect  style=\"fill:#62c244;fill-opacity:1;stroke:none\" rx=\"3\" width=\"10\" height=\"35\" x=\"123\" y=\"103\"/> </g>";
    const std::string deafPicture =
        "<g >" + placeholderImage() + translated("translate(92.000000 92.000000) ", "[deaf]") + "</g>";
    DrawVoiceStateArgs deaf = user;
    deaf.deafened = true;

    // The pictures get smaller as users are added: 128, 86.4 and 72 wide for one, two and three.
    // Empty slots are skipped, and the last user is written first, so the first one ends up on
    // top. A talking count moves the pictures down by 6, for example from 28.8 to 34.8, and its
    // badge ends 6 from the right edge: 144 - 79 - 6 = 59. A count of 0 is shown and -1 is not.
    // Signal values of 4 and -1 draw no bars.
    const struct {
        const char* name;
        DrawVoiceActivityArgs args;
        std::string expected;
    } cases[] = {
        {"nobody, no bars, inactive",
         {false, 4, -1, {}, {}, {}, "f"},
         "[bg]" + translated("translate(8.000000 8.000000) scale(0.888889 0.888889) ", "") + kDimLayer},
        {"one user with a talking count and good signal",
         {true, 3, 0, {}, {}, user, "f"},
         "[bg]" + translated("translate(8.000000 14.000000) scale(0.888889 0.888889) ", plainPicture()) +
             translated("translate(66.000000 6) ", darkPill("72", "54", "24", "0", "[talk]")) + bars3},
        {"first slot empty: the others move up",
         {true, 1, -1, {}, user, deaf, "f"},
         "[bg]" + translated("translate(57.600000 28.800000) scale(0.600000 0.600000) ", deafPicture) +
             translated("translate(0.000000 28.800000) scale(0.600000 0.600000) ", plainPicture()) + bars1},
        {"two users with a large talking count",
         {true, -1, 150, user, deaf, {}, "f"},
         "[bg]" + translated("translate(57.600000 34.800000) scale(0.600000 0.600000) ", deafPicture) +
             translated("translate(0.000000 34.800000) scale(0.600000 0.600000) ", plainPicture()) +
             translated("translate(18.500000 6) ", darkPill("119.5", "77.75", "71.5", "150", "[talk]"))},
        {"three users",
         {true, -1, 12, deaf, user, deaf, "f"},
         "[bg]" + translated("translate(72.000000 42.000000) scale(0.500000 0.500000) ", deafPicture) +
             translated("translate(36.000000 42.000000) scale(0.500000 0.500000) ", plainPicture()) +
             translated("translate(0.000000 42.000000) scale(0.500000 0.500000) ", deafPicture) +
             translated("translate(59.000000 6) ", darkPill("79", "57.5", "31", "12", "[talk]"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(content(drawVoiceActivity(c.args)), c.expected);
    }
}

// The groove is 28 wide and 244 high, with a second outline 6 further in that leaves an opening 16
// wide.
const char kTrack[] =
    "M14,0 C21.7319865,0 28,6.2680135 28,14 L28,230 C28,237.731986 21.7319865,244 14,244 C6.2680135,244 0,237.731986 "
    "0,230 L0,14 C0,6.2680135 6.2680135,0 14,0 Z M14,6 C11.790861,6 9.790861,6.8954305 8.34314575,8.34314575 "
    "C6.8954305,9.790861 6,11.790861 6,14 L6,230 C6,232.209139 6.8954305,234.209139 8.34314575,235.656854 "
    "C9.790861,237.104569 11.790861,238 14,238 C16.209139,238 18.209139,237.104569 19.6568542,235.656854 "
    "C21.1045695,234.209139 22,232.209139 22,230 L22,14 C22,11.790861 21.1045695,9.790861 19.6568542,8.34314575 "
    "C18.209139,6.8954305 16.209139,6 14,6 Z";
// Two circles around (72, 74) with radii 20 and 14 form the ring, which shares its centre with the
// cut circle of radius 26.
const char kRing[] =
    "M72,54 C83.045695,54 92,62.954305 92,74 C92,85.045695 83.045695,94 72,94 C60.954305,94 52,85.045695 52,74 "
    "C52,62.954305 60.954305,54 72,54 Z M72,60 C64.2680135,60 58,66.2680135 58,74 C58,81.7319865 64.2680135,88 "
    "72,88 C79.7319865,88 86,81.7319865 86,74 C86,66.2680135 79.7319865,60 72,60 Z";

// The fader is a single drawing, 144 wide and 288 high, spread over two faces, and opening moves
// the wanted half into view. The groove starts at 22 because (288 - 244) / 2 = 22, and the bar
// from x 64 to 80 fits its opening. For a value p, barY is 29 + 2.44p, barHeight is 261 - barY and
// handleY is 2.32p - 44. A value of 33.3 gives 110.252, 150.748 and 33.256.
std::string faderDocument(const std::string& opening, const std::string& color, const std::string& barY,
                          const std::string& barHeight, const std::string& handleY, const std::string& handle) {
    return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                       "width=\"144\" height=\"144\" viewBox=\"0 0 144 144\">") +
           "  <defs>" + "    <path id=\"path-3\" d=\"" + kTrack + "\"/>" + "  </defs>" + opening +
           "    <polygon id=\"background\" fill=\"" + color +
           "\" fill-rule=\"nonzero\" points=\"-72 72 216 72 216 216 -72 216\" transform=\"rotate(-90 72 144)\"/>" +
           "    <g id=\"back\" transform=\"translate(58 22)\">" +
           "      <use xlink:href=\"#path-3\" id=\"slider\" fill=\"#FFF\"/>" + "    </g>" +
           "    <rect id=\"bar\" x=\"64\" y=\"" + barY + "\" rx=\"8\" width=\"16\" height=\"" + barHeight +
           "\" fill=\"#FFF\"></rect>" + "    <g transform=\"translate(0 " + handleY + ")\">" +
           "      <circle id=\"cut\" cx=\"72\" cy=\"74\" r=\"26\" fill=\"" + color + "\" mask=\"url(#mask-2)\"/>" +
           "      <path id=\"ring\" fill=\"#FFF\" d=\"" + kRing + "\"/>" + handle + "    </g>" + "  </g>" + "</svg>";
}

TEST_F(RenderersTest, FaderDocuments) {
    // The lower half is the same drawing moved up by 144. The horizontal faces turn it by 90
    // degrees, and the extra translate selects the right half.
    const std::string upper = "  <g id=\"slider\" transform=\"translate(0)\" > ";
    const std::string lower = "  <g id=\"slider\" transform=\"translate(0,-144)\" > ";
    const std::string right = "  <g transform=\"rotate(90 144 144) translate(0, 144)\" > ";
    const std::string left = "  <g transform=\"rotate(90 144 144) \" > ";
    // The factor is 52 / 144, which makes the handle picture as wide as the cut circle, and 46 +
    // 26 = 72 and 48 + 26 = 74 put it on that circle's centre. On a horizontal fader it is turned
    // back by 90 degrees so that it stands upright.
    const std::string upright = " <g transform=\"translate(46 48) scale(0.361111 0.361111)\">";
    const std::string turned = " <g transform=\"translate(46 48) scale(0.361111 0.361111) rotate(-90 72 72)\">";

    // This overload returns the plain document and takes the handle as finished SVG text. The
    // overload taking a record, used below, returns the encoded form.
    EXPECT_EQ(drawFader(50, true, true, "#123", ""), faderDocument(upper, "#123", "151", "110", "72", ""));
    EXPECT_EQ(drawFader(50, true, false, "#123", ""), faderDocument(lower, "#123", "151", "110", "72", ""));
    EXPECT_EQ(std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                          "width=\"144\" height=\"144\" viewBox=\"0 0 144 144\">").size(), 130u);

    const struct {
        const char* name;
        DrawFaderArgs args;
        std::string document;
    } cases[] = {
        {"full, horizontal increase half, microphone handle",
         {true, 0, false, true, "#5865F2", FaderHandleType::Microphone, {}},
         faderDocument(right, "#5865F2", "29", "232", "-44", turned + "[micHandle] </g>")},
        {"empty, horizontal other half, headphones handle",
         {false, 100, false, false, "#000", FaderHandleType::Headphones, {}},
         faderDocument(left, "#000", "273", "-12", "188", turned + "[hpHandle] </g>")},
        {"a third, vertical, profile picture",
         {true, 33.3, true, true, "red", FaderHandleType::ProfilePicture, {kNoServer + "a.png"}},
         faderDocument(upper, "red", "110.252", "150.748", "33.256", upright + plainPicture() + " </g>")},
        {"no handle", {true, 75, true, false, "red", FaderHandleType::None, {}},
         faderDocument(lower, "red", "212", "49", "130", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drawFader(c.args), encodeSVG(c.document));
    }
    // A handle type outside the known values gives an empty 144 x 144 document, not a fader
    // without a handle, which is what None gives.
    DrawFaderArgs unknown{true, 10, true, true, "red", static_cast<FaderHandleType>(4), {}};
    EXPECT_EQ(drawFader(unknown), encodeSVG(svgFinalize("", 144, 144)));
}

// When both devices need a picture of their own state, they are drawn at 0.6, 86.4 wide, from 6
// and from 52, so the second ends at 138.4. In the inactive case the background, the picture and
// the dim rectangle share one group, instead of a separate dim layer. An unknown action or type
// adds no picture and leaves at most the background.
TEST_F(RenderersTest, AudioDeviceFaces) {
    const std::string small = "scale(0.600000 0.600000) ";
    const struct {
        const char* name;
        DrawAudioDeviceArgs args;
        std::string expected;
    } cases[] = {
        {"plain headphones", {true, false, AudioDeviceAction::None, AudioDeviceType::Headphones}, "[hp]"},
        {"loudest headphones", {true, false, AudioDeviceAction::Vol6, AudioDeviceType::Headphones}, "[hp6]"},
        {"quietest microphone", {true, false, AudioDeviceAction::Vol1, AudioDeviceType::Microphone}, "[mic1]"},
        {"microphone up", {true, false, AudioDeviceAction::IncreaseVolume, AudioDeviceType::Microphone}, "[micUp]"},
        {"headphones down", {true, false, AudioDeviceAction::DecreaseVolume, AudioDeviceType::Headphones}, "[hpDown]"},
        {"headphones on", {true, false, AudioDeviceAction::IsUnmuted, AudioDeviceType::Headphones}, "[hpOn]"},
        {"inactive with background",
         {false, true, AudioDeviceAction::None, AudioDeviceType::Microphone},
         "<g >[bg][mic]<rect  style=\"" + kDim + "\" width=\"144\" height=\"144\" x=\"0\" y=\"0\"/> </g>"},
        {"both, plain", {true, false, AudioDeviceAction::None, AudioDeviceType::HeadphonesAndMicrophone}, "[both]"},
        {"both muted, small",
         {true, true, AudioDeviceAction::IsMuted, AudioDeviceType::HeadphonesAndMicrophone},
         "[bg]<g >" + translated("translate(6 6) " + small, "[hpMuted]") +
             translated("translate(52 52) " + small, "[micMuted]") + "</g>"},
        {"unknown action", {true, false, static_cast<AudioDeviceAction>(11), AudioDeviceType::Microphone}, ""},
        {"unknown type", {true, true, AudioDeviceAction::None, static_cast<AudioDeviceType>(3)}, "[bg]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(content(drawAudioDevice(c.args)), c.expected);
    }
}

// The baseline lies 0.3 of the font size below the middle: 72 + 0.3 x 64 = 91.2, and 72 + 0.3 x 32
// = 81.6. The text is always fitted to 126, which leaves 9 on both sides.
std::string acronym(const std::string& size, const std::string& y, const std::string& text) {
    return "[bg]<text style=\"font-size:" + size +
           "px;font-weight:bold;line-height:1;font-family:f;text-anchor:middle;text-align:center;fill:#FFFFFF;"
           "fill-opacity:1;stroke:none\" textLength=\"126\" x=\"72\" y=\"" + y + "\">" + text + "</text>";
}

// Talking users and notifications share the top edge, so both are capped at 99 when they appear
// together: 6 + 79 + 43 + 6 = 134 still fits into 144. Alone, the talking badge is not capped and
// moves to the right edge. The user count is centred at the bottom, for example (144 - 79) / 2 =
// 32.5. A count of -1 hides its badge. The loading picture comes after the dim layer and so stays
// bright.
TEST_F(RenderersTest, ServerFaces) {
    const struct {
        const char* name;
        DrawServerArgs args;
        std::string expected;
    } cases[] = {
        {"notifications capped beside talking users",
         {true, false, "", "AB", 7, -1, 150, "f"},
         "<g >" + acronym("64.000000", "91.2", "AB") +
             translated("translate(95.000000 6) ", redPill("43", "21.5", "31", "99")) +
             translated("translate(6 6) ", darkPill("72", "54", "24", "7", "[talk]")) + "</g>"},
        {"talking users alone are not capped",
         {true, false, "", "ABCDEF", 150, 5, -1, "f"},
         "<g >" + acronym("32.000000", "81.6", "ABCDEF") +
             translated("translate(18.500000 6) ", darkPill("119.5", "77.75", "71.5", "150", "[talk]")) +
             translated("translate(36.000000 102) ", darkPill("72", "54", "24", "5", "[users]")) + "</g>"},
        {"talking users capped beside notifications",
         {true, false, "", "A", 120, 42, 3, "f"},
         "<g >" + acronym("64.000000", "91.2", "A") +
             translated("translate(102.000000 6) ", redPill("36", "18", "24", "3")) +
             translated("translate(6 6) ", darkPill("79", "57.5", "31", "99", "[talk]")) +
             translated("translate(32.500000 102) ", darkPill("79", "57.5", "31", "42", "[users]")) + "</g>"},
        {"icon that cannot be fetched, inactive and loading",
         {false, true, kNoServer + "icon.png", "AB", -1, 1234, -1, "f"},
         "<g >" + placeholderImage() +
             translated("translate(12.250000 102) ", darkPill("119.5", "77.75", "71.5", "1.2k", "[users]")) + "</g>" +
             kDimLayer + "[loading]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(content(drawServer(c.args)), c.expected);
    }
}

// A count of -1 leaves out the badge. The second case is inactive, yet no dim layer is expected
// here.
TEST_F(RenderersTest, NotificationFaces) {
    EXPECT_EQ(content(drawNotifications({true, -1, "f"})), "[bell]");
    EXPECT_EQ(content(drawNotifications({false, 1000, "f"})),
              "[bell]" + translated("translate(62.000000 6) ", redPill("76", "38", "64", "999+")));
}

// Table emojis are scaled by 1.6 from a 36 box and fetched pictures by 0.4 from 144, so both end
// up 57.6 wide. A data URL loses everything up to its first comma and then its svg root, but a
// comma that ends the value is kept. A key that is present with an unusable value gives an empty
// group beside the soundboard picture, while an unknown key gives the note. "https:/" is not taken
// for an address and is looked up like any other key.
TEST_F(RenderersTest, EmojiFaces) {
    TemporaryDirectory folder;
    const std::string table = folder.path() + "/emoji.json";
    std::ofstream(table) << R"({"\ud83d\ude00": "data:image/svg+xml,%3csvg%20viewBox=%220 0 36 36%22%3e%3ccircle r=%221%22/%3e%3c/svg%3e",)"
                         << R"("plain": "%3cg/%3e", "trailing comma": "%3cg/%3e,", "broken": "data:,%3cg%zz", "number": 5})";
    twemoji.load(table);
    ASSERT_EQ(twemoji.size(), 5u);
    const std::string place = "translate(54.200000 43.200000) ";
    const struct {
        const char* name;
        DrawEmojiArgs args;
        std::string expected;
    } cases[] = {
        {"emoji from the table", {true, "\xF0\x9F\x98\x80"},
         "[bg][sb]" + translated(place + "scale(1.600000 1.600000) ", "<circle r=\"1\"/>")},
        {"value without a comma", {true, "plain"}, "[bg][sb]" + translated(place + "scale(1.600000 1.600000) ", "<g/>")},
        {"only comma at the end", {true, "trailing comma"},
         "[bg][sb]" + translated(place + "scale(1.600000 1.600000) ", "<g/>,")},
        {"malformed escape", {true, "broken"}, "[bg][sb]" + translated(place + "scale(1.600000 1.600000) ", "")},
        {"value not a string", {true, "number"}, "[bg][sb]" + translated(place + "scale(1.600000 1.600000) ", "")},
        {"unknown emoji, inactive", {false, "nope"}, "[bg]<g >[note]</g>" + kDimLayer},
        {"custom emoji picture", {true, "https://127.0.0.1:1/e.png"},
         "[bg][sb]" + translated(place + "scale(0.400000 0.400000) ", placeholderImage())},
        {"too short for a URL", {true, "https:/"}, "[bg]<g >[note]</g>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(content(drawEmoji(c.args)), c.expected);
    }
    // The table is global, so clearing it also keeps this test's entries away from later tests.
    // The emoji found above now falls back to the note.
    twemoji.clear();
    EXPECT_EQ(content(drawEmoji({true, "\xF0\x9F\x98\x80"})), "[bg]<g >[note]</g>");
}

// Input that ends in the middle of an escape loses only that escape, so "abc%4" gives "abc". A
// character that is not a hex digit inside an escape empties the whole result, even the text
// before it, so "x%G" gives nothing.
TEST_F(RenderersTest, PercentDecoding) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"%3Cg%3e", "<g>"}, {"a b", "a b"}, {"%c3%a9", "\xC3\xA9"}, {"abc%4", "abc"}, {"abc%", "abc"},
        {"%%41", ""},       {"%4%", ""},    {"%zz", ""},            {"x%G", ""},      {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(percentDecode(c.in), c.out);
    }
}

} // namespace
