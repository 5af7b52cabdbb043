#pragma once

#include "images/SvgWriter.h"

#include <string>

// Styles and pieces that several faces share, written exactly as the host has always received them.
namespace Images {
namespace {

const char NOTIFICATION_BADGE_MESSAGE_OVERFLOW_TEXT[] = "999+";
const char VOICE_CHAT_CONNECTION_COLOR_GOOD[] = "#62c244";
const char VOICE_CHAT_CONNECTION_COLOR_MODERATE[] = "#f9b50a";
const char VOICE_CHAT_CONNECTION_COLOR_BAD[] = "#FF0000";

const char DIM_STYLE[] = "fill:#000000;fill-opacity:.5;stroke:none";
const char BADGE_PILL_STYLE[] = "fill:#000000;fill-opacity:.4;stroke:none";
const char NOTIFICATION_PILL_STYLE[] = "fill:#DD0000;fill-opacity:1;stroke:none";

// size is already in its number form: decimal for an int, fixed form for a double.
inline std::string textStyle(const std::string& size, const std::string& fontFamily) {
    return "font-size:" + size + "px;font-weight:bold;line-height:1;font-family:" + fontFamily +
           ";text-anchor:middle;text-align:center;fill:#FFFFFF;fill-opacity:1;stroke:none";
}

inline std::string group(const std::string& transform) { return svgNewGroup(transform, ""); }

const char CLOSE[] = "</g>";

inline std::string dimmingLayer() {
    return group("") + svgRectangle(0, 0, 144, 144, -1, DIM_STYLE, "") + CLOSE;
}

inline std::string finish(const std::string& fragment) { return encodeSVG(svgFinalize(fragment, 144, 144)); }

} // namespace
} // namespace Images
