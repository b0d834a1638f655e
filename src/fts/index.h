#pragma once

// FtsIndex: an opened full-text index: its directory, the schema read from
// its "meta.json", and the analyzer registry its text fields are analysed
// with. The documents themselves sit in a Xapian database in the same
// directory, which the writer and the readers open on their own.

#include <memory>
#include <string>

#include "base/file_io.h"
#include "base/result.h"
#include "fts/analyzer_registry.h"
#include "fts/index_schema.h"

namespace ruvo::fts {

class FtsIndex {
 public:
  FtsIndex(std::string dir, FtsSchema schema)
      : dir_(std::move(dir)), schema_(std::move(schema)), analyzers_(build_tokenizer_manager()) {}

  const std::string& dir() const { return dir_; }
  const FtsSchema& schema() const { return schema_; }
  const AnalyzerRegistry& analyzers() const { return *analyzers_; }

 private:
  std::string dir_;
  FtsSchema schema_;
  std::shared_ptr<AnalyzerRegistry> analyzers_;
};

// Opens the index stored in `dir`: reads and checks its "meta.json", then the
// Xapian database beside it. The error is the reason, without the index name.
Result<std::shared_ptr<const FtsIndex>, std::string> fts_open_index(FileIo& io,
                                                                    const std::string& dir);

// Creates the index directory `dir` and its parents; the indexes directory
// is made (or found) first, so that a link in its place is refused rather
// than followed. Error: "FTS: cannot create index dir '{}': {}".
Result<void, std::string> create_index_dir(FileIo& io, const std::string& dir);

// Writes the "meta.json" of `schema` into `dir` in one durable step.
Result<void, std::string> write_index_meta(FileIo& io, const std::string& dir,
                                           const FtsSchema& schema);

// Creates `dir` (and its parents), an empty Xapian database in it and, last,
// its "meta.json", so that an index with "meta.json" is always usable. An
// existing index in `dir` is opened when its schema equals `schema`, and
// refused ("FTS: schema mismatch in '{}'") otherwise.
Result<std::shared_ptr<const FtsIndex>, std::string> fts_create_index(FileIo& io,
                                                                      const std::string& dir,
                                                                      const FtsSchema& schema);

}  // namespace ruvo::fts
