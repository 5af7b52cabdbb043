#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

// Parsing of what the peers send, with a bound on nesting. The parser itself keeps its own stack,
// but copying, comparing or printing a value recurses once per level, so a frame of some 100,000
// nested brackets (200 KB) would end the process on the thread's stack. Neither the host nor
// Discord nests anywhere near the bound.
namespace BoundedJson {

inline constexpr std::size_t kMaxDepth = 32;

enum class Result { Parsed, Malformed, TooDeep };

// Parses `text` as one JSON document into `out`. An array or object nested more than `maxDepth`
// levels deep (the outermost one is level 1) stops the parser as soon as it opens. On any failure
// `out` is null.
Result parse(std::string_view text, nlohmann::json& out, std::size_t maxDepth = kMaxDepth);

} // namespace BoundedJson
