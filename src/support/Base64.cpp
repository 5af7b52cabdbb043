/*
 * Converts bytes to base64 text and back. The encoding overloads end in one routine that turns
 * three bytes into four characters, and the pem and mime forms cut its result into lines. Decoding
 * works group by group, takes both alphabets even mixed in one text, and reports bad input by
 * throwing.
 */
#include "support/Base64.h"

#include <stdexcept>

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

[[noreturn]] void invalid() { throw std::runtime_error("Input is not valid base64-encoded data."); }

// Padding has no value here, so a '=' or '.' in the first two places of a group throws.
unsigned value(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 26;
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0') + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    invalid();
}

bool isPadding(char c) { return c == '=' || c == '.'; }

// The line feed goes in front of each line after the first, so 64 characters at length 64 stay as
// they are and 65 become 64, a line feed and 1. `lineLength` must not be zero.
std::string breakLines(std::string encoded, std::size_t lineLength) {
    if (encoded.size() <= lineLength) return encoded;
    std::string out;
    out.reserve(encoded.size() + encoded.size() / lineLength);
    for (std::size_t pos = 0; pos < encoded.size(); pos += lineLength) {
        if (pos > 0) out.push_back('\n');
        out.append(encoded, pos, lineLength);
    }
    return out;
}

} // namespace

std::string base64_encode(const unsigned char* bytes, std::size_t length, bool url) {
    const char* alphabet = url ? kUrl : kStandard;
    const char pad = url ? '.' : '=';
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < length because length - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < length; i += 3) {
        const unsigned b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
        out.push_back(alphabet[b0 >> 2]);
        out.push_back(alphabet[((b0 & 3) << 4) | (b1 >> 4)]);
        out.push_back(alphabet[((b1 & 15) << 2) | (b2 >> 6)]);
        out.push_back(alphabet[b2 & 63]);
    }
    // One byte left gives two characters and two pads: "M" is 77, so 77 >> 2 = 19 is T and (77 &
    // 3) << 4 = 16 is Q, "TQ==". Two bytes left give three and one: "Ma" is "TWE=".
    if (length - i == 1) {
        const unsigned b0 = bytes[i];
        out.push_back(alphabet[b0 >> 2]);
        out.push_back(alphabet[(b0 & 3) << 4]);
        out.push_back(pad);
        out.push_back(pad);
    } else if (length - i == 2) {
        const unsigned b0 = bytes[i], b1 = bytes[i + 1];
        out.push_back(alphabet[b0 >> 2]);
        out.push_back(alphabet[((b0 & 3) << 4) | (b1 >> 4)]);
        out.push_back(alphabet[(b1 & 15) << 2]);
        out.push_back(pad);
    }
    return out;
}

std::string base64_encode(const std::string& data, bool url) {
    return base64_encode(reinterpret_cast<const unsigned char*>(data.data()), data.size(), url);
}

std::string base64_encode(std::string_view data, bool url) {
    return base64_encode(reinterpret_cast<const unsigned char*>(data.data()), data.size(), url);
}

std::string base64_encode_pem(const std::string& data) { return breakLines(base64_encode(data, false), 64); }
std::string base64_encode_pem(std::string_view data) { return breakLines(base64_encode(data, false), 64); }
std::string base64_encode_mime(const std::string& data) { return breakLines(base64_encode(data, false), 76); }
std::string base64_encode_mime(std::string_view data) { return breakLines(base64_encode(data, false), 76); }

std::string base64_decode(std::string_view text, bool stripLineFeeds) {
    if (text.empty()) return {};
    std::string stripped;
    // Only '\n' is removed; a '\r' still throws. `text` then views `stripped`, which therefore has
    // to live as long as the loop.
    if (stripLineFeeds) {
        stripped.reserve(text.size());
        for (char c : text)
            if (c != '\n') stripped.push_back(c);
        text = stripped;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    for (std::size_t pos = 0; pos < text.size(); pos += 4) {
        const std::size_t left = text.size() - pos;
        // A single character carries six bits, too few for a byte. Two or three are accepted
        // without padding: "TQ" gives 19 << 2 | 16 >> 4 = 77, "M".
        if (left == 1) invalid();
        const unsigned v0 = value(text[pos]);
        const unsigned v1 = value(text[pos + 1]);
        out.push_back(static_cast<char>((v0 << 2) | (v1 >> 4)));
        // Padding ends its group, not the whole text, so joined encodings such as "TQ==TQ=="
        // decode to "MM".
        if (left < 3 || isPadding(text[pos + 2])) continue;
        const unsigned v2 = value(text[pos + 2]);
        out.push_back(static_cast<char>(((v1 & 15) << 4) | (v2 >> 2)));
        if (left < 4 || isPadding(text[pos + 3])) continue;
        const unsigned v3 = value(text[pos + 3]);
        out.push_back(static_cast<char>(((v2 & 3) << 6) | v3));
    }
    return out;
}

std::string base64_decode(const std::string& text, bool stripLineFeeds) {
    return base64_decode(std::string_view(text), stripLineFeeds);
}
