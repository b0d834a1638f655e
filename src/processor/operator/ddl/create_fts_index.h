#pragma once

// CREATE FTS INDEX: one document per row position of a node table, holding
// the row's text in the chosen column (the empty text for a row whose value
// is not a String), written into "<database dir>/fts/<index name>" and
// committed once. The index schema (doc_id, then one field per column of a
// kind the index can describe) is kept in the index directory and must equal
// the schema of a later creation of the same name; such a re-creation
// replaces the documents the index held. The documents hold what was
// committed: a row another running transaction changed or deleted in place
// gives the text it had (its commit brings the index in step). A database without a directory
// keeps no index: the checks run and the statement answers as for one.
//
// Everything that can be refused is refused before any directory is made:
// the table and column, the tokenizer, the index name (one plain path
// component, short enough for the answer to hold it) and a column without a
// text field. A failure while writing leaves no document of this call in the
// index.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "common/data_chunk.h"
#include "fts/index_schema.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_context.h"
#include "storage/table/storage_manager.h"

namespace ruvo::processor {

struct CreateFtsIndexOp {
  std::string index_name;
  std::string table_name;
  std::string column_name;
  std::optional<std::string> tokenizer;  // none: "en_stem"
  std::shared_ptr<storage::StorageManager> storage;
  bool if_not_exists = false;  // carried; a re-creation replaces either way
  std::shared_ptr<FileIo> io = local_file_io();
  // The rows other running transactions changed in place; null: none.
  std::shared_ptr<const UnseenRows> unseen_rows = nullptr;
};

// The schema of an index over a table of these columns: "doc_id", then each
// column (other than one named "doc_id") whose type has a field kind, text
// fields analysed by `tokenizer`.
fts::FtsSchema fts_schema_of(const std::vector<storage::TableColumn>& columns,
                             std::string_view tokenizer);

// "FTS index '{}' built successfully." in the one-row "result" chunk. The
// input is not read.
ChunksResult execute_create_fts_index(const CreateFtsIndexOp& op, std::vector<DataChunk> input);

}  // namespace ruvo::processor
