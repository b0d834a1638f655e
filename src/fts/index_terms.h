#pragma once

// The terms and values a document of a full-text index is made of (see
// index_schema.h for the layout).
//
// Xapian refuses terms longer than kMaxTermBytes. A text term that would be
// longer keeps its prefix and the first kCutTermBytes bytes of the token (cut
// at a UTF-8 character boundary), followed by 0xFF and the 16 hex digits of
// the whole token's 64-bit hash; queries map their tokens the same way, so an
// exact token still finds exactly its documents.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ruvo::fts {

inline constexpr size_t kMaxTermBytes = 245;
inline constexpr size_t kCutTermBytes = 200;
inline constexpr unsigned kRowSlot = 0;
// The database's metadata key that holds "1" while every document's row is
// its document id less one (as a build of the rows from the first one in
// rising order writes them); then a reader finds rows without reading the
// row slot, and a writer finds the document of a row by its id. Writers
// clear it when a document they write breaks the rule. Documents written
// while it holds have no row value: an index keeps the mark from its build
// on (a writer of a marked index addresses every row by its id, and only a
// rebuild of every document can clear it).
inline constexpr std::string_view kRowsAreIdsKey = "ruvo.rows_are_ids";
inline constexpr std::string_view kRowsAreIds = "1";

// "QD:" and the row offset reinterpreted as a signed 64-bit number.
std::string doc_id_term(uint64_t row);
// The term of `token` in the field of `prefix`.
std::string text_term(std::string_view prefix, std::string_view token);
// The row offset as 8 big-endian bytes, and back (none for another length).
std::string encode_row(uint64_t row);
std::optional<uint64_t> decode_row(std::string_view bytes);

}  // namespace ruvo::fts
