#include "auth/CredentialMask.h"

#include <array>
#include <cctype>

namespace {

// Index one past the closing quote of the string whose opening quote is at `open`, or the
// end of the text when it is not closed.
std::size_t endOfString(const std::string& text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
            continue;
        }
        if (text[i] == '"') return i + 1;
    }
    return text.size();
}

std::size_t skipSpace(const std::string& text, std::size_t i) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

// Replaces, from `from` on, the contents of the string value of every member named `key`.
void maskMember(std::string& text, const std::string& key) {
    const std::string quoted = "\"" + key + "\"";
    std::size_t at = 0;
    while ((at = text.find(quoted, at)) != std::string::npos) {
        std::size_t i = skipSpace(text, at + quoted.size());
        at += quoted.size();
        if (i >= text.size() || text[i] != ':') continue;
        i = skipSpace(text, i + 1);
        if (i >= text.size() || text[i] != '"') continue;
        const std::size_t end = endOfString(text, i);
        const std::size_t contentEnd = (end > i + 1 && text[end - 1] == '"') ? end - 1 : end;
        text.replace(i + 1, contentEnd - i - 1, CredentialMask::kMask);
        at = i + 1;
    }
}

// Discord's 4009 message repeats the rejected token: "Invalid access token: <token>".
void maskQuotedToken(std::string& text) {
    static const std::string prefix = "Invalid access token: ";
    std::size_t at = 0;
    while ((at = text.find(prefix, at)) != std::string::npos) {
        const std::size_t start = at + prefix.size();
        std::size_t end = start;
        while (end < text.size() && text[end] != '"' && text[end] != '\n') {
            if (text[end] == '\\' && end + 1 < text.size() && text[end + 1] == '"') break;
            ++end;
        }
        text.replace(start, end - start, CredentialMask::kMask);
        at = start;
    }
}

} // namespace

std::string CredentialMask::apply(const std::string& text) {
    static const std::array<std::string, 4> keys = {"access_token", "refresh_token", "code", "client_secret"};
    std::string result = text;
    for (const auto& key : keys) maskMember(result, key);
    maskQuotedToken(result);
    return result;
}
