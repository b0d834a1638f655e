#pragma once
// LazyColumns: the values of a table opened from its files, read on first
// use a load unit at a time (a column of a node table; the endpoints, or one
// property column, of a relationship table), so that an open reads only the
// catalog and the column metadata and a statement pays for the columns it
// reads.
//
// A unit is filled once: the first caller reads it while later callers of
// the same unit wait for it; units are independent, so readers of other
// units go on meanwhile. A fill that fails leaves the unit failed for good:
// the fill has left values a reader can walk in its place (Nulls), and
// every later use of the unit gives the same error again, so that no
// statement ever reads the stand-ins as data.
//
// Readers that have no way to return an error (an accessor giving a
// reference) note the failure in the LoadFailures the tables share; the
// statement that ran into one fails with it (the engine asks after each
// statement).
//
// The files a unit is read from are the ones the open found: the table
// keeps them unchanged until every unit is loaded, since every change of a
// table loads it whole first, but for a value of a column read before, and
// a deleted row, which the units read after take as deleted
// (mark_deleted).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "base/value.h"
#include "storage/column/column_chunk.h"
#include "storage/storage_error.h"
#include "storage/table/persistence.h"
#include "storage/table/property_column.h"

namespace ruvo::storage {

// The load failures no caller could be told of.
class LoadFailures {
 public:
  // How many were noted so far.
  uint64_t count() const { return count_.load(std::memory_order_acquire); }
  // The last one noted, when some were noted after the first `seen`.
  std::optional<StorageError> since(uint64_t seen) const;
  void note(const StorageError& error);

 private:
  mutable std::mutex mutex_;
  std::atomic<uint64_t> count_{0};
  std::optional<StorageError> last_;
};

class LazyColumns {
 public:
  // `units` load units over the table's files; `files.persisted_rows` rows.
  LazyColumns(size_t units, TableFiles files, std::shared_ptr<LoadFailures> failures);

  uint64_t rows() const { return files_.persisted_rows; }
  // Stored columns the files hold.
  size_t stored_columns() const { return files_.columns.size(); }
  const std::string& path(size_t column) const { return files_.columns[column].path(); }

  // The values of stored column `column`, rows [first, first + count),
  // appended to `out` (Nulls for a column the files do not hold). Units
  // fill themselves with it; reads of different rows or columns may run at
  // once.
  Result<void, StorageError> read(size_t column, uint64_t first, uint64_t count,
                                  std::vector<Value>& out);
  // read, handing the values to take() one at a time in row order (take
  // may move each away) instead of keeping them; after a failure, what was
  // taken is to be dropped.
  Result<void, StorageError> read_each(size_t column, uint64_t first, uint64_t count,
                                       const std::function<void(Value&)>& take);

  // Fills an empty chunk with rows [first, first + count) of stored column
  // `column` in the chunk's plain form, with no Value made, when the
  // column's kind has one and every value takes it: true. False, the chunk
  // left empty, otherwise (a Null, a value kept in the overflow file, a
  // long text, damage): read tells the values or the error.
  bool read_plain(size_t column, uint64_t first, uint64_t count, ColumnChunk& chunk);

  // read_plain for a column of `kind` (a kind whose payload is one 8-byte
  // word) into its words, and Null flags when `present` is given.
  bool read_words(size_t column, uint64_t first, uint64_t count, ValueKind kind,
                  std::vector<uint64_t>& words, std::vector<uint8_t>* present);
  // read_plain into a relationship table's property column.
  bool read_plain(size_t column, uint64_t first, uint64_t count, PropertyColumn& out);

  size_t units() const { return units_.size(); }
  // Whether unit u was read without a failure.
  bool loaded(size_t unit) const {
    return units_[unit].state.load(std::memory_order_acquire) == State::Loaded;
  }
  // Runs body(i) for i in [0, count) side by side on the data-parallel
  // pool, for the stretches of a unit's fill, and returns the failure of
  // the lowest i that failed. The calling thread, which holds the unit,
  // runs only these while it waits (a reader it would pick up instead might
  // ask for the same unit).
  static Result<void, StorageError> for_each_part(
      size_t count, const std::function<Result<void, StorageError>(size_t)>& body);
  // Whether every unit was loaded without a failure.
  bool all_loaded() const { return loaded_.load(std::memory_order_acquire) == units_.size(); }
  // Fills unit u with fill() unless it is settled; the unit's error when it
  // failed, now or before.
  Result<void, StorageError> load(size_t unit,
                                  const std::function<Result<void, StorageError>()>& fill);
  // Loads every unit not yet settled, unit u with fill(u), each even after
  // another failed; the failure of the lowest unit that failed.
  Result<void, StorageError> load_all(
      const std::function<Result<void, StorageError>(size_t)>& fill);
  // load of each of `units` (unit u with fill(u)), side by side on the
  // data-parallel pool, each fill running its own stretches too; the
  // failure of the first listed unit that failed.
  Result<void, StorageError> load_side_by_side(
      std::span<const size_t> units, const std::function<Result<void, StorageError>(size_t)>& fill);
  // load for a reader that cannot return the error: it goes to the failures.
  void load_noting(size_t unit, const std::function<Result<void, StorageError>()>& fill) {
    if (auto loaded = load(unit, fill); !loaded.ok()) note(loaded.error());
  }
  void note(const StorageError& error) const { failures_->note(error); }
  // A row deleted since the files were read: every unit filled from now on,
  // and every read, takes it as deleted, whatever the files hold. Called by
  // a writer, while no reader runs.
  void mark_deleted(uint64_t row) { files_.deleted.mark(row); }

 private:
  enum class State : uint8_t { Unread, Loaded, Failed };
  struct Unit {
    std::mutex mutex;
    std::atomic<State> state{State::Unread};
    std::optional<StorageError> error;
  };

  // Whether some of rows [first, first + count) of `column` keep their
  // value in the overflow file.
  bool overflowed(size_t column, uint64_t first, uint64_t count) const;

  TableFiles files_;
  std::vector<Unit> units_;
  std::atomic<size_t> loaded_{0};
  std::shared_ptr<LoadFailures> failures_;
};

}  // namespace ruvo::storage
