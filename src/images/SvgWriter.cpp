/*
 * Builds SVG markup by appending text to strings, and turns the finished document into a data URI.
 * The element builders share small attribute helpers that put a blank before each attribute;
 * groups and texts are left open, so the caller appends their content and closing tag. A face is
 * made by joining such fragments, wrapping them once with svgFinalize and passing the document to
 * encodeSVG. In the other direction, trimSvg scans a whole document for its root tags and returns
 * what lies between them. The functions keep no state between calls.
 */
#include "images/SvgWriter.h"

#include "images/ImageAssets.h"

#include <array>
#include <cctype>
#include <cstdio>

namespace {

const char kSvgNamespace[] = "http://www.w3.org/2000/svg";
const char kXlinkNamespace[] = "http://www.w3.org/1999/xlink";

// The value goes in exactly as given, so the caller must pass text that is already valid inside a
// double-quoted XML attribute.
void attribute(std::string& out, const char* name, const std::string& value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

// An empty value leaves out the attribute together with its leading blank, which is how callers
// skip an id or a style.
void optionalAttribute(std::string& out, const char* name, const std::string& value) {
    if (!value.empty()) attribute(out, name, value);
}

// Six significant digits at most: 119.5 stays "119.5", while 8.000000000000004 becomes "8".
void numberAttribute(std::string& out, const char* name, double value) {
    attribute(out, name, Images::shortNumber(value));
}

// Bytes copied as they are by encodeSVG; everything else becomes %xx.
constexpr std::array<bool, 256> safeBytes() {
    // All entries start as false, so a byte not named below is escaped. That matters for '#',
    // which would begin a URI fragment, and for '%', which would be read as an escape.
    std::array<bool, 256> safe{};
    for (int c = 'A'; c <= 'Z'; ++c) safe[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) safe[c] = true;
    for (int c = '0'; c <= '9'; ++c) safe[c] = true;
    for (char c : {' ', '!', '&', '(', ')', '*', ',', '-', '.', '/', ':', ';', '=', '?', '@', '_', '`', '~'})
        safe[static_cast<unsigned char>(c)] = true;
    return safe;
}
// Built at compile time with one entry for each value of an unsigned byte; the index must be cast
// from char first, because a negative char would reach outside the table.
constexpr std::array<bool, 256> kSafe = safeBytes();

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Compares the range from begin up to but not including end, ignoring case: "SVG" matches, while
// "svg:svg" fails on its length. The length test also keeps the three reads inside the range.
bool namesSvg(const std::string& s, std::size_t begin, std::size_t end) {
    if (end - begin != 3) return false;
    return std::tolower(static_cast<unsigned char>(s[begin])) == 's' &&
           std::tolower(static_cast<unsigned char>(s[begin + 1])) == 'v' &&
           std::tolower(static_cast<unsigned char>(s[begin + 2])) == 'g';
}

// End of a tag name that starts at pos: the next blank or '>'; npos when the text ends first.
std::size_t nameEnd(const std::string& s, std::size_t pos) {
    while (pos < s.size() && !isBlank(s[pos]) && s[pos] != '>') ++pos;
    return pos < s.size() ? pos : std::string::npos;
}

// Returns s.size() when nothing but blanks is left, so callers test the result before they index
// with it.
std::size_t skipBlanks(const std::string& s, std::size_t pos) {
    while (pos < s.size() && isBlank(s[pos])) ++pos;
    return pos;
}

// Position just after the '>' of the opening root tag, or npos.
std::size_t openingRootEnd(const std::string& s) {
    // Each round looks at one '<'. An XML declaration or a comment ahead of the root is rejected
    // by its name, "?xml" or "!--", and the search moves on.
    std::size_t from = 0;
    for (;;) {
        const std::size_t lt = s.find('<', from);
        if (lt == std::string::npos) return std::string::npos;
        const std::size_t nameBegin = skipBlanks(s, lt + 1);
        if (nameBegin >= s.size()) return std::string::npos;
        const std::size_t end = nameEnd(s, nameBegin);
        if (end == std::string::npos) return std::string::npos;
        if (!namesSvg(s, nameBegin, end)) {
            // nameBegin is past the current '<', so the scan always advances and must end.
            from = nameBegin;
            continue;
        }
        // The name may have ended at the '>' itself, and the search includes that position: for a
        // bare svg tag at 0 the name spans 1 to 4, '>' is at 4 and the result is 5.
        const std::size_t gt = s.find('>', end);
        return gt == std::string::npos ? gt : gt + 1;
    }
}

// Blanks are allowed before and after the slash. A tag whose text ends before a blank or '>'
// follows the name does not count.
bool isClosingRoot(const std::string& s, std::size_t lt) {
    std::size_t pos = skipBlanks(s, lt + 1);
    if (pos >= s.size() || s[pos] != '/') return false;
    pos = skipBlanks(s, pos + 1);
    if (pos >= s.size()) return false;
    const std::size_t end = nameEnd(s, pos);
    return end != std::string::npos && namesSvg(s, pos, end);
}

// Works backwards from the end of the text, so the root's closing tag is found before that of an
// svg element nested in it.
std::size_t closingRootStart(const std::string& s) {
    std::size_t lt = s.rfind('<');
    while (lt != std::string::npos) {
        if (isClosingRoot(s, lt)) return lt;
        // At position 0, lt - 1 would wrap round to npos and rfind would start again from the end,
        // looping for ever.
        if (lt == 0) break;
        lt = s.rfind('<', lt - 1);
    }
    return std::string::npos;
}

} // namespace

namespace Images {

std::string shortNumber(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// Always six decimals; a result longer than 63 characters is cut off by snprintf instead of
// overrunning the buffer.
std::string fixedNumber(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return buffer;
}

// The blank after the element name stays even without attributes, and with one there are two
// blanks in a row, since the helper adds its own. The caller closes the group.
std::string svgNewGroup(const std::string& transform, const std::string& id) {
    std::string out = "<g ";
    optionalAttribute(out, "id", id);
    optionalAttribute(out, "transform", transform);
    out += '>';
    return out;
}

// The trailing blank lets transforms be joined with +. SVG applies the rightmost one to the points
// first, so scale followed by translate also scales the distance moved.
std::string svgScale(double a, double b) { return "scale(" + fixedNumber(a) + " " + fixedNumber(b) + ") "; }

std::string svgScale(float a, float b) {
    return "scale(" + fixedNumber(static_cast<double>(a)) + " " + fixedNumber(static_cast<double>(b)) + ") ";
}

std::string svgTranslate(int a, int b) { return "translate(" + std::to_string(a) + " " + std::to_string(b) + ") "; }

std::string svgTranslate(double a, double b) {
    return "translate(" + fixedNumber(a) + " " + fixedNumber(b) + ") ";
}

std::string svgTranslate(double a, int b) { return "translate(" + fixedNumber(a) + " " + std::to_string(b) + ") "; }

// A negative rx means no rx attribute at all, as the dimming layer asks for with -1; an rx of 0 is
// still written.
std::string svgRectangle(double x, double y, double width, double height, double rx, const std::string& style,
                         const std::string& id) {
    std::string out = "<rect ";
    optionalAttribute(out, "style", style);
    optionalAttribute(out, "id", id);
    if (rx >= 0) numberAttribute(out, "rx", rx);
    numberAttribute(out, "width", width);
    numberAttribute(out, "height", height);
    numberAttribute(out, "x", x);
    numberAttribute(out, "y", y);
    out += "/> ";
    return out;
}

std::string svgCircle(double cx, double cy, double r, const std::string& style, const std::string& id) {
    std::string out = "<circle";
    optionalAttribute(out, "style", style);
    optionalAttribute(out, "id", id);
    numberAttribute(out, "cx", cx);
    numberAttribute(out, "cy", cy);
    numberAttribute(out, "r", r);
    out += "/> ";
    return out;
}

// A negative textLength leaves the attribute out. The element stays open for the caller's text and
// closing tag.
std::string svgNewText(double x, double y, double textLength, const std::string& style, const std::string& id) {
    std::string out = "<text";
    optionalAttribute(out, "style", style);
    optionalAttribute(out, "id", id);
    if (textLength >= 0) numberAttribute(out, "textLength", textLength);
    numberAttribute(out, "x", x);
    numberAttribute(out, "y", y);
    out += '>';
    return out;
}

std::string svgImage(const std::string& href, double x, double y, double width, double height,
                     svgAspectRatio /*aspectRatio: only None exists*/, const std::string& id) {
    std::string out;
    // Room for the href plus the short fixed markup, so that a long href is copied without the
    // string growing in steps.
    out.reserve(href.size() + 110);
    out += "<image";
    numberAttribute(out, "width", width);
    numberAttribute(out, "height", height);
    attribute(out, "preserveAspectRatio", "none");
    numberAttribute(out, "x", x);
    numberAttribute(out, "y", y);
    optionalAttribute(out, "id", id);
    // Written even when href is empty, unlike the id.
    attribute(out, "xlink:href", href);
    out += "/> ";
    return out;
}

std::string svgFinalize(const std::string& content, double width, double height) {
    std::string out;
    out.reserve(content.size() + 220);
    out += "<svg";
    attribute(out, "width", shortNumber(width) + "px");
    attribute(out, "height", shortNumber(height) + "px");
    attribute(out, "viewBox", "0 0 " + shortNumber(width) + " " + shortNumber(height));
    attribute(out, "version", "1.1");
    // svgImage and getDummySVG write xlink:href, and the prefix has to be declared on the root for
    // the document to be well-formed.
    attribute(out, "xmlns:xlink", kXlinkNamespace);
    attribute(out, "xmlns", kSvgNamespace);
    attribute(out, "xmlns:svg", kSvgNamespace);
    out += '>';
    out += content;
    out += "</svg>";
    return out;
}

std::string encodeSVG(const std::string& svg) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // 19 is the length of the prefix below. The extra quarter is an estimate for escapes, each of
    // which turns one byte into three; the string still grows if it is exceeded.
    out.reserve(19 + svg.size() + svg.size() / 4);
    out += "data:image/svg+xml,";
    for (char c : svg) {
        const auto byte = static_cast<unsigned char>(c);
        if (kSafe[byte]) {
            out += c;
            continue;
        }
        // High half first, in lower-case digits: '#' is 0x23 and gives "%23", '<' is 0x3c and
        // gives "%3c".
        const char escape[3] = {'%', kHex[byte >> 4], kHex[byte & 15]};
        out.append(escape, 3);
    }
    return out;
}

std::string trimSvg(const std::string& svg) {
    const std::size_t begin = openingRootEnd(svg);
    if (begin == std::string::npos) return svg;
    const std::size_t end = closingRootStart(svg);
    // A closing tag that lies before the end of the opening one encloses nothing, so the input
    // comes back whole. When end equals begin the root is empty and the result is "".
    if (end == std::string::npos || end < begin) return svg;
    return svg.substr(begin, end - begin);
}

std::string getDummySVG(double size) {
    std::string out = "<g><image";
    attribute(out, "width", fixedNumber(size));
    attribute(out, "height", fixedNumber(size));
    attribute(out, "image-rendering", "pixelated");
    attribute(out, "x", "0");
    attribute(out, "y", "0");
    attribute(out, "xlink:href", dummyImage);
    out += " /></g>";
    return out;
}

} // namespace Images
