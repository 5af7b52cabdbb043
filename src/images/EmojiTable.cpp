#include "images/EmojiTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Images {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(const std::string& s, std::size_t pos) {
    while (pos < s.size() && isSpace(s[pos])) ++pos;
    return pos;
}

// pos at an opening quote; returns the position after the closing one.
std::size_t skipString(const std::string& s, std::size_t pos) {
    for (++pos; pos < s.size(); ++pos) {
        if (s[pos] == '\\') {
            ++pos;
            continue;
        }
        if (s[pos] == '"') return pos + 1;
    }
    return s.size();
}

// The text is known to be valid JSON here, so a value ends at its matching bracket or at the next
// separator.
std::size_t skipValue(const std::string& s, std::size_t pos) {
    if (pos >= s.size()) return pos;
    if (s[pos] == '"') return skipString(s, pos);
    if (s[pos] != '{' && s[pos] != '[') {
        while (pos < s.size() && s[pos] != ',' && s[pos] != '}' && s[pos] != ']' && !isSpace(s[pos])) ++pos;
        return pos;
    }
    int depth = 0;
    while (pos < s.size()) {
        const char c = s[pos];
        if (c == '"') {
            pos = skipString(s, pos);
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return pos + 1;
        ++pos;
    }
    return pos;
}

bool readAll(int fd, std::string& text) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = pread(fd, &text[done], text.size() - done, static_cast<off_t>(done));
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

EmojiTable::~EmojiTable() { clear(); }

void EmojiTable::clear() {
    index.clear();
    object = false;
    if (file >= 0) close(file);
    file = -1;
}

void EmojiTable::load(const std::string& path) {
    clear();
    file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    std::string text;
    // The same rule as a full parse: a file that is not JSON throughout, comments included, is no table.
    if (!readAll(file, text) || !nlohmann::json::accept(text, false) || !indexMembers(text)) clear();
}

bool EmojiTable::indexMembers(const std::string& text) {
    std::size_t pos = skipSpace(text, 0);
    if (pos >= text.size() || text[pos] != '{') return true;  // valid JSON, but no object: nothing to find
    object = true;
    pos = skipSpace(text, pos + 1);
    while (pos < text.size() && text[pos] == '"') {
        const std::size_t keyEnd = skipString(text, pos);
        std::string key = nlohmann::json::parse(text.begin() + static_cast<std::ptrdiff_t>(pos),
                                                text.begin() + static_cast<std::ptrdiff_t>(keyEnd))
                              .get<std::string>();
        pos = skipSpace(text, keyEnd);
        if (pos >= text.size() || text[pos] != ':') return false;
        const std::size_t valueStart = skipSpace(text, pos + 1);
        const std::size_t valueEnd = skipValue(text, valueStart);
        // A repeated member keeps its last value, as a full parse does.
        index[std::move(key)] = Span{valueStart, valueEnd - valueStart};
        pos = skipSpace(text, valueEnd);
        if (pos < text.size() && text[pos] == ',') pos = skipSpace(text, pos + 1);
    }
    return true;
}

std::optional<nlohmann::json> EmojiTable::find(const std::string& key) const {
    const auto it = index.find(key);
    if (it == index.end() || file < 0) return std::nullopt;
    std::string value(it->second.length, '\0');
    std::size_t done = 0;
    while (done < value.size()) {
        const ssize_t got = pread(file, &value[done], value.size() - done,
                                  static_cast<off_t>(it->second.offset + done));
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    try {
        return nlohmann::json::parse(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace Images
