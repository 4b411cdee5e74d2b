#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace launcher {

// Scores how well a typed query matches a title for the ranking of search results: the query's
// characters must occur in the title in order; runs of adjacent characters, the title's start
// and word starts earn points, and long titles lose a little. Works on user-perceived characters
// (grapheme clusters), compared case-insensitively and by canonical equivalence. Stateless and
// safe on any thread.
namespace Fuzzy {

// The score of the UTF-8 title for the UTF-8 query (higher is better; very long titles can go
// negative), or nothing when the title does not hold the query's characters in order. Whitespace
// in the query is ignored; an empty query scores 0 against every title.
std::optional<std::int64_t> score(std::string_view query, std::string_view title);

}  // namespace Fuzzy

}  // namespace launcher
