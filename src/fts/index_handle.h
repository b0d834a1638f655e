#pragma once

// FtsIndexHandle: an opened index kept for the life of the database (the
// table store holds one per index name in an FtsIndexMap) and shared by the
// full-text scan, the match counter and the maintenance at commit. Its
// reader is built on first use and refreshed only on request (reload), after
// each maintained commit; it does not watch the directory.
//
// Xapian objects are not thread-safe, so the reader serialises every use of
// its database behind its own mutex; readers are shared freely.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "base/result.h"
#include "fts/index.h"

namespace ruvo::fts {

struct FtsHit {
  uint64_t row = 0;
  double score = 0.0;  // single-precision relevance widened to double
  friend bool operator==(const FtsHit&, const FtsHit&) = default;
};

class FtsReader {
 public:
  explicit FtsReader(std::shared_ptr<const FtsIndex> index);
  ~FtsReader();

  // Opens the index's latest commit; the error is the library's text. A
  // reader that is not open finds nothing.
  Result<void, std::string> open();
  // Loads the index's latest commit for later searches.
  Result<void, std::string> reload();

  uint64_t doc_count();
  // The number of documents holding the token's term in `column` (the token
  // as the field's analyzer produced it).
  uint64_t term_frequency(std::string_view column, std::string_view token);
  // The best `limit` rows whose text in `column` matches `query`, best
  // first under BM25; equal scores in the order the documents were first
  // written. Under a word analyzer the query is in the library's query
  // syntax (AND, OR, NOT, "phrases"; words OR-ed by default), each word
  // analysed as the column was; under any other, any of its tokens.
  Result<std::vector<FtsHit>, std::string> search(std::string_view column, std::string_view query,
                                                  uint32_t limit);
  // Every row whose text in `column` matches `query` as `search` reads it,
  // in rising order, found without weighing the matches. With `revision`,
  // the revision they were found at is stored there.
  Result<std::vector<uint64_t>, std::string> matching_rows(std::string_view column,
                                                           std::string_view query,
                                                           uint64_t* revision = nullptr);
  // The rows of every document (kNoRow dropped), in no set order, and the
  // revision they were read at.
  struct Rows {
    std::vector<uint64_t> rows;
    uint64_t revision = 0;
  };
  Result<Rows, std::string> all_rows();
  // One past the largest row a document names (at least), and the
  // revision it was read at.
  struct RowBound {
    uint64_t end = 0;
    uint64_t revision = 0;
  };
  Result<RowBound, std::string> row_bound();

 private:
  struct Db;
  // Parses the query and runs `search(parsed query, found)` on the
  // database, under the lock and once more after a reopen; an empty query
  // finds nothing.
  template <typename Found, typename Search>
  Result<Found, std::string> run_search(std::string_view column, std::string_view query,
                                        Search&& search);
  std::shared_ptr<const FtsIndex> index_;
  std::mutex mu_;
  std::unique_ptr<Db> db_;
};

// What a reader of the index learnt of the rows its documents name, for the
// full-text scan to skip what it need not do again (see there): the
// reader's revision and the table's state it holds for, and the scan's own
// findings. A revision names one commit of the index as one reader opened it;
// no two openings share one.
struct RowsCheck {
  uint64_t revision = 0;
  uint64_t table_id = 0;
  uint64_t table_state = 0;
  size_t column = 0;
  // Whether every document's row was checked at once, and whether each was
  // found live with a String in the column; until then, the hits checked
  // one by one.
  bool checked = false;
  bool all_live = false;
  uint64_t hits_checked = 0;
  // The transactions whose insertion records name a document's row,
  // ascending.
  std::vector<uint64_t> inserters;
};

class FtsIndexHandle {
 public:
  explicit FtsIndexHandle(std::shared_ptr<const FtsIndex> index) : index_(std::move(index)) {}

  const std::shared_ptr<const FtsIndex>& index() const { return index_; }

  // The scan's record (none at first); it holds for the revision it names
  // alone, and a build or a commit moves the reader to another.
  RowsCheck rows_check() const {
    std::lock_guard<std::mutex> guard(mu_);
    return rows_check_;
  }
  void set_rows_check(RowsCheck check) {
    std::lock_guard<std::mutex> guard(mu_);
    rows_check_ = std::move(check);
  }

  // The shared reader, built on first use.
  Result<std::shared_ptr<FtsReader>, std::string> reader();
  // The reader (built when missing) moved to the index's latest commit.
  Result<void, std::string> reload();

 private:
  std::shared_ptr<const FtsIndex> index_;
  mutable std::mutex mu_;  // guards the creation of reader_ and rows_check_
  std::shared_ptr<FtsReader> reader_;
  RowsCheck rows_check_;
};

// Index names to their handles.
class FtsIndexMap {
 public:
  std::shared_ptr<FtsIndexHandle> get(std::string_view name) const;
  // Stores the handle under the name, replacing the one there.
  void register_index(std::string name, std::shared_ptr<FtsIndexHandle> handle);
  // Lets go of the handle of that name (its last holder closes the index).
  void remove(std::string_view name);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<FtsIndexHandle>, std::less<>> handles_;
};

// The handle registered under `name`, else the index in `dir` opened,
// wrapped and registered. Failure: "FTS: open index '{}': {}".
Result<std::shared_ptr<FtsIndexHandle>, std::string> find_or_open_fts_index(FtsIndexMap& handles,
                                                                            FileIo& io,
                                                                            std::string_view name,
                                                                            const std::string& dir);

}  // namespace ruvo::fts
