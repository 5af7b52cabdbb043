#include "auth/CredentialMask.h"

#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 4> kKeys = {"access_token", "refresh_token", "code", "client_secret"};

// Discord's 4009 message repeats the rejected token: "Invalid access token: <token>".
constexpr std::string_view kQuotedTokenPrefix = "Invalid access token: ";

// Index one past the closing quote of the string whose opening quote is at `open`, or the end of
// the text when it is not closed.
std::size_t endOfString(std::string_view text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] == '"') return i + 1;
    }
    return text.size();
}

std::size_t skipSpace(std::string_view text, std::size_t i) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

// When a member named like a credential starts at the quote `at` and its value is a string,
// the index of the value's opening quote; otherwise 0.
std::size_t credentialValueAt(std::string_view text, std::size_t at) {
    for (const std::string_view key : kKeys) {
        const std::size_t close = at + 1 + key.size();
        if (close >= text.size() || text[close] != '"' || text.compare(at + 1, key.size(), key) != 0) continue;
        std::size_t i = skipSpace(text, close + 1);
        if (i >= text.size() || text[i] != ':') return 0;
        i = skipSpace(text, i + 1);
        return i < text.size() && text[i] == '"' ? i : 0;
    }
    return 0;
}

// End of the token after "Invalid access token: ": the end of the string it sits in, or of the line.
std::size_t endOfQuotedToken(std::string_view text, std::size_t start) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '"' && text[end] != '\n') {
        if (text[end] == '\\' && end + 1 < text.size() && text[end + 1] == '"') break;
        ++end;
    }
    return end;
}

} // namespace

// One pass, copying into a new string: a text with many credentials costs no more than one
// with none.
std::string CredentialMask::apply(const std::string& input) {
    const std::string_view text = input;
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;  // text before this index is in `out` already
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t value = credentialValueAt(text, i);
            if (value == 0) {
                ++i;
                continue;
            }
            const std::size_t end = endOfString(text, value);
            const std::size_t contentEnd = (end > value + 1 && text[end - 1] == '"') ? end - 1 : end;
            out.append(text, copied, value + 1 - copied).append(kMask);
            copied = i = contentEnd;
            continue;
        }
        if (c == 'I' && text.compare(i, kQuotedTokenPrefix.size(), kQuotedTokenPrefix) == 0) {
            const std::size_t start = i + kQuotedTokenPrefix.size();
            out.append(text, copied, start - copied).append(kMask);
            copied = i = endOfQuotedToken(text, start);
            continue;
        }
        ++i;
    }
    out.append(text, copied, std::string_view::npos);
    return out;
}
