#pragma once

// Spill files: when a database has a spill threshold, a node group whose
// rows in memory pass it writes them to a spill file before it takes its
// next row, and the table loads them back later (see NodeGroup).
//
// SpillDirectory is the directory "spill" under one database directory. It is
// shared, within the process, by every spiller of that database: it holds
// the one counter that numbers the spill files, and it removes itself with
// everything in it when its last holder (the database, its spillers) is
// gone. A Spiller is the handle node groups hold: the directory and the
// threshold. It knows the files it wrote and has not yet removed, and removes
// only those when it is released.
//
// The database opens its SpillDirectory at open and holds it until it is
// torn down; it makes a Spiller over it (Spiller::create) at open and after
// each change of the spill threshold. Groups keep the spiller they were given.
//
// A spill file is "spill_" plus its number zero-padded to at least five
// digits plus ".jsonl": one line per row, in row order, each the row's
// values in column order as a compact JSON array of their JSON forms
// followed by a line feed. Non-finite floats use the exact form
// (value_json::FloatForm::Exact) so that every row reads back as it was.
// Files are created exclusively (a taken number is skipped) and synced
// before a spill counts as done. Every file operation goes through FileIo.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_io.h"
#include "base/value.h"
#include "storage/column/column_chunk.h"
#include "storage/storage_error.h"

namespace ruvo::storage {

// "spill_{:05}.jsonl".
std::string spill_file_name(uint64_t number);

class SpillDirectory {
 public:
  // The spill directory of `database_dir` ("{database_dir}/spill"), created
  // with its parents (a failure is ignored: spilling creates it again). A
  // directory that is already open in this process is shared.
  static std::shared_ptr<SpillDirectory> open(const std::string& database_dir,
                                              std::shared_ptr<FileIo> io = local_file_io());

  // Only open() makes one (the key is private), so that each directory has
  // one counter.
  class Key {
    friend class SpillDirectory;
    Key() = default;
  };
  SpillDirectory(Key, std::string path, std::shared_ptr<FileIo> io);
  // Removes the directory with the files in it; a failure is ignored.
  ~SpillDirectory();
  SpillDirectory(const SpillDirectory&) = delete;
  SpillDirectory& operator=(const SpillDirectory&) = delete;

  const std::string& path() const { return path_; }
  FileIo& io() const { return *io_; }
  // The next file number (from 1), each handed out once.
  uint64_t take_number() { return next_number_.fetch_add(1); }

 private:
  std::string path_;
  std::shared_ptr<FileIo> io_;
  std::atomic<uint64_t> next_number_{1};
};

class Spiller {
 public:
  // A node group is estimated at this many bytes per row it holds.
  static constexpr uint64_t kBytesPerRow = 64;

  // The threshold in force: the value of SET spill_threshold when one was
  // given, else the spill_threshold setting, else four fifths of the buffer
  // pool size (rounded down). 0 means no spilling.
  static uint64_t effective_threshold(std::optional<uint64_t> set_value,
                                      std::optional<uint64_t> setting, uint64_t buffer_pool_size);

  // None when the threshold is 0 (no spilling).
  static std::shared_ptr<Spiller> create(std::shared_ptr<SpillDirectory> directory,
                                         uint64_t threshold);

  Spiller(std::shared_ptr<SpillDirectory> directory, uint64_t threshold);
  // Removes the files this spiller wrote that are still there.
  ~Spiller();
  Spiller(const Spiller&) = delete;
  Spiller& operator=(const Spiller&) = delete;

  uint64_t threshold() const { return threshold_; }
  const std::string& directory() const { return directory_->path(); }

  // Whether `rows` rows in memory pass the threshold: rows * 64 > threshold,
  // computed without overflow.
  bool exceeds_threshold(uint64_t rows) const { return rows > threshold_ / kBytesPerRow; }

  // Writes rows 0..row_count-1 of `columns` (Null for a column holding fewer
  // values) to a new spill file and syncs it; returns the file's path. On
  // failure ("Failed to create spill file {}: {}", "Failed to write spill
  // file: {}") no file is left behind.
  Result<std::string, StorageError> write_rows(std::span<const ColumnChunk> columns,
                                               uint64_t row_count);

  // Appends the rows of the spill file at `path` to `columns`, value k of a
  // line to columns[k]: a line with fewer values is padded with Nulls,
  // values beyond columns.size() are dropped, and lines blank after trimming
  // Unicode white space are skipped. Errors: "Failed
  // to open spill file {}: {}", "Failed to read spill file: {}" (also for a
  // line that is not UTF-8), "Failed to deserialize row from spill file: {}".
  // On failure `columns` is as it was.
  Result<void, StorageError> read_rows(const std::string& path,
                                       std::vector<std::vector<Value>>& columns) const;

  // Removes a spill file whose rows are back in memory; a failure is ignored.
  void remove_file(const std::string& path);

 private:
  std::shared_ptr<SpillDirectory> directory_;
  uint64_t threshold_;
  std::mutex files_mutex_;
  std::set<std::string> files_;  // written by this spiller and not yet removed
};

}  // namespace ruvo::storage
