/*
 * Checks the SVG text helpers by comparing their output with literal strings, byte for byte. Most
 * tests build a table of Case rows and pass it to expectAll, which compares them in order. The
 * groups cover number formatting, element writers, percent-encoding into a data URI, and cutting
 * the outer svg element away. No state passes from one test to the next.
 */
#include "images/ImageAssets.h"
#include "images/SvgWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Images;

namespace {

// The strings are held by value, so the helpers have run for the whole table before the first
// comparison. A helper that throws therefore ends the test with no row compared.
struct Case {
    const char* name;
    std::string actual;
    std::string expected;
};

// EXPECT_EQ lets the loop go on after a mismatch, and the trace puts the row's name into the
// failure message, so one run reports every bad row.
void expectAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}

// The two forms treat rounding noise differently: 8.000000000000004 becomes a bare 8 in the short
// form, while the fixed form keeps six decimals, so 54.199999999999996 becomes 54.200000.
TEST(SvgWriterTest, NumberForms) {
    expectAll({
        {"short 144", shortNumber(144), "144"},
        {"short 0.5", shortNumber(0.5), "0.5"},
        {"short 151.96", shortNumber(151.96), "151.96"},
        {"short rounding noise", shortNumber(8.000000000000004), "8"},
        {"short negative", shortNumber(-12), "-12"},
        {"fixed 48", fixedNumber(48), "48.000000"},
        {"fixed 8/9", fixedNumber(0.8888888888888888), "0.888889"},
        {"fixed noise", fixedNumber(54.199999999999996), "54.200000"},
    });
}

// Spacing is part of the expected text, including the double space after "<g" and the blank after
// "/>". The argument's type picks the number form: 144.0 - 36 - 6 is a double and gives
// 102.000000, while the int 6 beside it stays 6. A length or rx of -1 leaves the attribute out,
// but an rx of 0 is written.
TEST(SvgWriterTest, ElementWriters) {
    expectAll({
        {"group empty", svgNewGroup("", ""), "<g >"},
        {"group transform", svgNewGroup("scale(1) ", ""), "<g  transform=\"scale(1) \">"},
        {"group both", svgNewGroup("t", "i"), "<g  id=\"i\" transform=\"t\">"},
        {"scale doubles", svgScale(0.75, 0.75), "scale(0.750000 0.750000) "},
        {"scale floats", svgScale(0.6f, 0.6f), "scale(0.600000 0.600000) "},
        {"translate ints", svgTranslate(6, 6), "translate(6 6) "},
        {"translate doubles", svgTranslate(92.0, 92.0), "translate(92.000000 92.000000) "},
        {"translate double int", svgTranslate(144.0 - 36 - 6, 6), "translate(102.000000 6) "},
        {"rect without rx", svgRectangle(0, 0, 144, 144, -1, "s", ""),
         "<rect  style=\"s\" width=\"144\" height=\"144\" x=\"0\" y=\"0\"/> "},
        {"rect with rx and id", svgRectangle(1.5, 2, 72, 36, 18, "s", "r"),
         "<rect  style=\"s\" id=\"r\" rx=\"18\" width=\"72\" height=\"36\" x=\"1.5\" y=\"2\"/> "},
        {"rect bare", svgRectangle(0, 0, 1, 1, 0, "", ""), "<rect  rx=\"0\" width=\"1\" height=\"1\" x=\"0\" y=\"0\"/> "},
        {"circle", svgCircle(72, 72, 64, "fill:none", ""), "<circle style=\"fill:none\" cx=\"72\" cy=\"72\" r=\"64\"/> "},
        {"text with length", svgNewText(18, 27, 24, "s", ""), "<text style=\"s\" textLength=\"24\" x=\"18\" y=\"27\">"},
        {"text without length", svgNewText(72, 81.6, -1, "", "t"), "<text id=\"t\" x=\"72\" y=\"81.6\">"},
        {"image", svgImage("data:x", 0, 0, 144, 144, svgAspectRatio::None, ""),
         "<image width=\"144\" height=\"144\" preserveAspectRatio=\"none\" x=\"0\" y=\"0\" xlink:href=\"data:x\"/> "},
        {"image with id", svgImage("h", 0, 0, 144, 144, svgAspectRatio::None, "p"),
         "<image width=\"144\" height=\"144\" preserveAspectRatio=\"none\" x=\"0\" y=\"0\" id=\"p\" xlink:href=\"h\"/> "},
        {"finalize", svgFinalize("", 144, 144),
         "<svg width=\"144px\" height=\"144px\" viewBox=\"0 0 144 144\" version=\"1.1\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\" xmlns=\"http://www.w3.org/2000/svg\" "
         "xmlns:svg=\"http://www.w3.org/2000/svg\"></svg>"},
        {"dummy", getDummySVG(36),
         "<g><image width=\"36.000000\" height=\"36.000000\" image-rendering=\"pixelated\" x=\"0\" y=\"0\" "
         "xlink:href=\"" + dummyImage + "\" /></g>"},
    });
}

TEST(SvgWriterTest, EncodeSvg) {
    std::string everyByte;
    // Appending char by char keeps the zero byte in the string, so the encoder is tested on
    // embedded nulls too; that byte must come out as %00.
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    std::string expectedEveryByte = "data:image/svg+xml,";
    const std::string kept = " !&()*,-./:;=?@_`~";
    for (int b = 0; b < 256; ++b) {
        const bool alnum = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
        if (alnum || (b != 0 && kept.find(static_cast<char>(b)) != std::string::npos)) {
            expectedEveryByte += static_cast<char>(b);
        } else {
            char escape[4];
            // b is an int from 0 to 255, so the escape is two lower-case digits, such as %c3 for
            // 195, and fills the four chars with its terminator.
            std::snprintf(escape, sizeof escape, "%%%02x", b);
            expectedEveryByte += escape;
        }
    }
    expectAll({
        {"markup", encodeSVG("<g>a b</g>"), "data:image/svg+xml,%3cg%3ea b%3c/g%3e"},
        {"quote hash utf8", encodeSVG("\"#\xC3"), "data:image/svg+xml,%22%23%c3"},
        {"kept punctuation", encodeSVG("&;=/:"), "data:image/svg+xml,&;=/:"},
        {"empty", encodeSVG(""), "data:image/svg+xml,"},
        {"every byte", encodeSVG(everyByte), expectedEveryByte},
    });
    // Guards the expectation itself: 19 prefix characters, 62 letters and digits, 18 kept signs,
    // and three characters for each of the other 176 bytes, 627 in all.
    EXPECT_EQ(expectedEveryByte.size(), 19u + 62 + 18 + 3 * (256 - 62 - 18));
}

// The cut runs from the end of the outer opening tag to the last closing tag, so a nested svg
// survives whole. Input without such a pair in that order comes back unchanged, and whitespace
// inside the root is kept.
TEST(SvgWriterTest, TrimSvg) {
    expectAll({
        {"declaration and attributes",
         trimSvg("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 144 144\">"
                 "<circle r=\"4\"/></svg>"),
         "<circle r=\"4\"/>"},
        {"upper case and blanks", trimSvg("<SVG>a</ svg >"), "a"},
        {"no root", trimSvg("<g>a</g>"), "<g>a</g>"},
        {"comment and doctype first",
         trimSvg("<!-- x --><!DOCTYPE svg>< svg\twidth=\"1\">\n<g/>\n</svg>\n"), "\n<g/>\n"},
        {"nested svg keeps inner", trimSvg("<svg><svg><g/></svg></svg>"), "<svg><g/></svg>"},
        {"no closing tag", trimSvg("<svg>abc"), "<svg>abc"},
        {"unterminated opening tag", trimSvg("<svg width"), "<svg width"},
        {"text only", trimSvg("plain"), "plain"},
        {"empty", trimSvg(""), ""},
        {"closing before opening", trimSvg("</svg><svg>"), "</svg><svg>"},
    });
}

} // namespace
