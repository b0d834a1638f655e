#pragma once

// Writing documents into a full-text index. One call is one Xapian
// transaction: either every update of the call reaches the index, or (on any
// failure) none does and the index keeps its previous documents.

#include <cstdint>
#include <memory>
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

// A new build of rows rising writes its documents in parts side by side
// on the data-parallel pool, up to two per thread and each of at least this
// many documents, and merges them into the index (see fts_build_index).
// Tests may ask for parts of fewer documents with RUVO_FTS_PART_DOCUMENTS.
inline constexpr size_t kMinBuildPartDocuments = 5'000;

// Builds the index of `schema` in `dir` holding exactly the documents given
// (rows repeated: the last text wins) in the text field `column`. Into a
// directory without an index, the database is written and made durable
// first and "meta.json" last, so that an index is there only once it is
// complete; on a failure the directory is removed again. The parts of a
// large build are written in directories under `dir` and are gone once the
// database is. An index already in
// `dir` is opened as by fts_create_index and its documents are replaced as
// by replace_fts_documents. Errors: "FTS: {}" when "meta.json" cannot be
// examined, and those of create_index_dir,
// write_index_meta, fts_create_index and write_fts_documents.
Result<std::shared_ptr<const FtsIndex>, std::string> fts_build_index(
    FileIo& io, const std::string& dir, const FtsSchema& schema, std::string_view column,
    std::span<const FtsRowUpdate> documents);

}  // namespace ruvo::fts
