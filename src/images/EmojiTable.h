#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace Images {

// The emoji table of inspectors/assets/emoji.json: emoji sequence (UTF-8) -> "data:image/svg+xml,"
// + percent-encoded SVG. The file is about 12 MB and a soundboard key needs one entry now and then,
// so only an index of the top-level members stays in memory; a value is read from the file when it
// is asked for; loading streams the file in chunks rather than reading it whole. The file stays
// open, so replacing it while the plug-in runs changes nothing.
class EmojiTable {
public:
    EmojiTable() = default;
    ~EmojiTable();
    EmojiTable(const EmojiTable&) = delete;
    EmojiTable& operator=(const EmojiTable&) = delete;

    // Reads the index; a missing, unreadable or malformed file leaves the table empty (and not an
    // object). Called once at start-up, before any reader exists.
    void load(const std::string& path);
    void clear();

    // The file held a JSON object.
    bool isObject() const { return object; }
    std::size_t size() const { return index.size(); }
    // The member's value, whatever JSON it is; empty when there is no such member. Safe from any
    // thread once loaded.
    std::optional<nlohmann::json> find(const std::string& key) const;

private:
    struct Span {
        std::uint64_t offset;
        std::uint64_t length;
    };

    // Indexes the members of the open file, known to be valid JSON.
    bool indexMembers();

    std::unordered_map<std::string, Span> index;
    bool object = false;
    int file = -1;
};

} // namespace Images
