/*
 * Parses JSON through a builder that counts open arrays and objects and stops the parser at the
 * first one beyond the limit. parse() then tells that refusal apart from malformed text.
 */
#include "support/BoundedJson.h"

#include <string>

namespace BoundedJson {

namespace {

using json = nlohmann::json;

// The library's own document builder, with a depth count in front of it.
class DepthLimitedBuilder {
public:
    // The false turns off exceptions in the library's builder, so a syntax error comes back as a
    // false result.
    DepthLimitedBuilder(json& root, std::size_t maxDepth) : builder(root, false), limit(maxDepth) {}

    bool null() { return builder.null(); }
    bool boolean(bool value) { return builder.boolean(value); }
    bool number_integer(json::number_integer_t value) { return builder.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return builder.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return builder.number_float(value, text);
    }
    bool string(json::string_t& value) { return builder.string(value); }
    bool binary(json::binary_t& value) { return builder.binary(value); }
    bool key(json::string_t& value) { return builder.key(value); }

    // The depth is checked first, so a refused object is never added to the document.
    bool start_object(std::size_t size) { return enter() && builder.start_object(size); }
    bool end_object() {
        --depth;
        return builder.end_object();
    }
    bool start_array(std::size_t size) { return enter() && builder.start_array(size); }
    bool end_array() {
        --depth;
        return builder.end_array();
    }

    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return builder.parse_error(position, token, error);
    }

    bool tooDeep() const { return refused; }

private:
    // With a limit of 2, [[1],[2]] passes, because closing the first inner array lowers the depth
    // again; [[[ is refused at its third bracket.
    bool enter() {
        if (++depth <= limit) return true;
        refused = true;
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<json> builder;
    std::size_t limit;
    std::size_t depth = 0;
    bool refused = false;
};

} // namespace

Result parse(std::string_view text, json& out, std::size_t maxDepth) {
    json parsed;
    DepthLimitedBuilder builder(parsed, maxDepth);
    bool ok = false;
    // What the library still throws counts as malformed, so its exceptions do not reach the
    // caller.
    try {
        ok = json::sax_parse(text.data(), text.data() + text.size(), &builder);
    } catch (const json::exception&) {
        ok = false;
    }
    // The partly built document stays in `parsed` and is discarded.
    if (!ok) {
        out = nullptr;
        return builder.tooDeep() ? Result::TooDeep : Result::Malformed;
    }
    out = std::move(parsed);
    return Result::Parsed;
}

} // namespace BoundedJson
