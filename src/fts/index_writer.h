#pragma once

// Writing documents into a full-text index. One call is one Xapian
// transaction: either every update of the call reaches the index, or (on any
// failure) none does and the index keeps its previous documents.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "fts/index.h"

namespace ruvo::fts {

// With text, the row's documents are replaced by one holding the text;
// without, they are removed.
struct FtsRowUpdate {
  uint64_t row = 0;
  std::optional<std::string> text;
};

// Applies the updates in order to the text field `column`. Errors:
// "FTS: column '{}' is not indexable" (no text field of that name),
// "FTS: internal doc_id field missing", "FTS: writer: {}" (the database
// cannot be opened for writing, e.g. another writer holds its lock),
// "FTS: add_document: {}" and "FTS: commit: {}". No writer is opened for an
// empty list.
Result<void, std::string> write_fts_documents(const FtsIndex& index, std::string_view column,
                                              std::span<const FtsRowUpdate> updates);

// The same, but every document the index held before is removed in the same
// transaction, so the index afterwards holds exactly the documents given
// (none for an empty list). The updates carry texts.
Result<void, std::string> replace_fts_documents(const FtsIndex& index, std::string_view column,
                                                std::span<const FtsRowUpdate> updates);

}  // namespace ruvo::fts
