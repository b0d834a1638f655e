#pragma once

// Highlighted snippets: the best fragment of a text with the terms of a
// query marked by <b>...</b>. No index is involved: the query and the text
// are both analysed with the analyzer given.
//
// Fragments are cut at token bounds: a fragment starts at offset 0 or at a
// token's start, ends at a token's end, and a token that would end more than
// kFragmentBytes after the fragment's start opens a new fragment. A content
// token (lower-cased once more) equal to a query term scores 1. The best
// fragment has the highest score, the earliest among equals. Its marked
// ranges are merged when they overlap (ranges that only touch stay apart).
// The fragment's text is HTML-escaped (& < > " ') around and inside the
// marks.
//
// The result is HTML only when something was marked: without a match the
// content comes back as it was, unescaped.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "fts/analyzer.h"

namespace ruvo::fts {

inline constexpr size_t kFragmentBytes = 150;

// The marked, escaped best fragment, or none when no query term occurs in
// the content (or the query has no term).
std::optional<std::string> highlight_fragment(std::string_view content, std::string_view query,
                                              Analyzer& analyzer);

// Appends `text` with & < > " ' replaced by their HTML entities.
void append_html_escaped(std::string& out, std::string_view text);

}  // namespace ruvo::fts
