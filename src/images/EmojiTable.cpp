#include "images/EmojiTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <istream>
#include <streambuf>
#include <vector>

namespace Images {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads a file from its start in chunks through pread, so that the descriptor's offset stays
// untouched and no more than one chunk is ever held.
class ChunkReader : public std::streambuf {
public:
    explicit ChunkReader(int fd) : file(fd), chunk(kChunk) {}

    // Bytes handed out so far.
    std::uint64_t position() const { return start + static_cast<std::uint64_t>(gptr() - eback()); }
    bool failed() const { return readError; }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        start = next;
        const ssize_t got = pread(file, chunk.data(), chunk.size(), static_cast<off_t>(next));
        if (got <= 0) {
            readError = got < 0;
            setg(chunk.data(), chunk.data(), chunk.data());
            return traits_type::eof();
        }
        next += static_cast<std::uint64_t>(got);
        setg(chunk.data(), chunk.data(), chunk.data() + got);
        return traits_type::to_int_type(*gptr());
    }

private:
    int file;
    std::vector<char> chunk;
    std::uint64_t start = 0;  // file offset of the chunk's first byte
    std::uint64_t next = 0;   // file offset of the next chunk
    bool readError = false;
};

// A forward scan over text known to be valid JSON.
class Scanner {
public:
    explicit Scanner(ChunkReader& source) : in(source) {}

    int peek() { return in.sgetc(); }
    int take() { return in.sbumpc(); }
    std::uint64_t position() const { return in.position(); }

    void skipSpace() {
        while (isSpace(peek())) take();
    }
    // At an opening quote: passes the string, appending its text, quotes included, to `raw` when given.
    void skipString(std::string* raw = nullptr) {
        if (raw) raw->push_back(static_cast<char>(take()));
        else take();
        for (int c = take(); c != std::char_traits<char>::eof(); c = take()) {
            if (raw) raw->push_back(static_cast<char>(c));
            if (c == '"') return;
            if (c == '\\') {
                const int escaped = take();
                if (escaped == std::char_traits<char>::eof()) return;
                if (raw) raw->push_back(static_cast<char>(escaped));
            }
        }
    }
    // A value ends at its matching bracket, or at the next separator.
    void skipValue() {
        const int first = peek();
        if (first == '"') return skipString();
        if (first != '{' && first != '[') {
            for (int c = peek(); c != std::char_traits<char>::eof() && c != ',' && c != '}' && c != ']' && !isSpace(c);
                 c = peek())
                take();
            return;
        }
        int depth = 0;
        for (int c = peek(); c != std::char_traits<char>::eof(); c = peek()) {
            if (c == '"') {
                skipString();
                continue;
            }
            take();
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return;
        }
    }

private:
    ChunkReader& in;
};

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
    struct stat info {};
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) return clear();
    // The same rule as a full parse: a file that is not JSON throughout, comments included, is no
    // table. Both passes stream the file, so loading never holds more than a chunk of it.
    ChunkReader check(file);
    std::istream text(&check);
    const bool valid = nlohmann::json::accept(text, false);
    if (!valid || check.failed() || !indexMembers()) clear();
}

bool EmojiTable::indexMembers() {
    ChunkReader source(file);
    Scanner scan(source);
    scan.skipSpace();
    if (scan.peek() != '{') return true;  // valid JSON, but no object: nothing to find
    object = true;
    scan.take();
    scan.skipSpace();
    std::string raw;
    while (scan.peek() == '"') {
        raw.clear();
        scan.skipString(&raw);
        std::string key = nlohmann::json::parse(raw).get<std::string>();
        scan.skipSpace();
        if (scan.take() != ':') return false;
        scan.skipSpace();
        const std::uint64_t valueStart = scan.position();
        scan.skipValue();
        // A repeated member keeps its last value, as a full parse does.
        index[std::move(key)] = Span{valueStart, scan.position() - valueStart};
        scan.skipSpace();
        if (scan.peek() == ',') {
            scan.take();
            scan.skipSpace();
        }
    }
    return !source.failed();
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
