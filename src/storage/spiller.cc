/*
 * Writes rows to temporary files as one JSON array per line and reads them back into columns. A
 * SpillDirectory owns the directory and hands out file numbers; a registry lets spillers of the
 * same path share one instance. Each Spiller remembers the files it created and removes the
 * remaining ones when destroyed, and the directory goes with its last owner. Paths returned by
 * write_rows are therefore usable only while their Spiller lives and until remove_file is called
 * on them.
 */
#include "storage/spiller.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <filesystem>
#include <map>
#include <string_view>

#include "common/value_json.h"

namespace ruvo::storage {
namespace {

using value_json::FloatForm;

// Rows are encoded into a buffer written out whenever it passes this size.
constexpr size_t kWriteBufferBytes = 64 * 1024;
constexpr size_t kReadBufferBytes = 64 * 1024;

StorageError write_error(const IoError& e) {
  return StorageError::spiller("Failed to write spill file: " + e.to_string());
}

StorageError read_error(std::string_view text) {
  return StorageError::spiller("Failed to read spill file: " + std::string(text));
}

// `line` without Unicode White_Space at either end, or none when it is not
// well-formed UTF-8.
std::optional<std::string_view> trimmed_utf8(std::string_view line) {
  // begin is set at the first character that is not white space, and end moves past each such
  // character. For " [1] " they finish at 1 and 4, giving "[1]". The scan covers the whole line,
  // so a malformed sequence anywhere rejects it.
  const auto* s = reinterpret_cast<const uint8_t*>(line.data());
  const auto length = static_cast<int32_t>(line.size());
  std::optional<int32_t> begin;
  int32_t end = 0;
  for (int32_t i = 0; i < length;) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return std::nullopt;
    if (!u_isUWhiteSpace(c)) {
      if (!begin) begin = at;
      end = i;
    }
  }
  // An empty or all-blank line gives an empty view, distinct from the none of malformed text.
  if (!begin) return std::string_view();
  return line.substr(static_cast<size_t>(*begin), static_cast<size_t>(end - *begin));
}

// The registry of open spill directories, so that all spillers of one
// database directory share one counter.
struct Registry {
  std::mutex mutex;
  // Weak pointers, so that the registry does not keep a directory alive: its destructor, which
  // deletes the files on disk, runs when the last outside owner lets go.
  std::map<std::string, std::weak_ptr<SpillDirectory>> open;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::string spill_file_name(uint64_t number) {
  std::string digits = std::to_string(number);
  // Pads to at least five digits and never cuts: 42 gives spill_00042.jsonl and 123456 gives
  // spill_123456.jsonl.
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  return "spill_" + digits + ".jsonl";
}

// --- SpillDirectory -------------------------------------------------------------

std::shared_ptr<SpillDirectory> SpillDirectory::open(const std::string& database_dir,
                                                     std::shared_ptr<SpillIo> io) {
  // Normalising makes spellings such as "db" and "./db" share one entry. It works on the text
  // only, so a relative and an absolute path to the same place stay separate.
  const std::string path =
      (std::filesystem::path(database_dir) / "spill").lexically_normal().string();
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  // The lock is held from lookup to storing the new pointer, so two threads opening one path get
  // the same object. When one already exists, the io passed in is not used.
  std::weak_ptr<SpillDirectory>& slot = reg.open[path];
  if (auto existing = slot.lock()) return existing;
  auto dir = std::make_shared<SpillDirectory>(path, std::move(io));
  slot = dir;
  return dir;
}

// A failure to create the directory is not reported here; it shows up when write_rows cannot
// create a file.
SpillDirectory::SpillDirectory(std::string path, std::shared_ptr<SpillIo> io)
    : path_(std::move(path)), io_(std::move(io)) {
  (void)io_->create_directories(path_);
}

SpillDirectory::~SpillDirectory() {
  (void)io_->remove_all(path_);
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.open.find(path_);
  // The slot may already hold a newer directory opened for the same path after this one expired,
  // and that entry must stay.
  if (it != reg.open.end() && it->second.expired()) reg.open.erase(it);
}

// --- Spiller --------------------------------------------------------------------

std::shared_ptr<Spiller> Spiller::create(std::shared_ptr<SpillDirectory> directory,
                                         uint64_t threshold) {
  // A threshold of zero yields no spiller at all, so callers must handle a null result.
  if (threshold == 0) return nullptr;
  return std::make_shared<Spiller>(std::move(directory), threshold);
}

Spiller::Spiller(std::shared_ptr<SpillDirectory> directory, uint64_t threshold)
    : directory_(std::move(directory)), threshold_(threshold) {
  (void)directory_->io().create_directories(directory_->path());
}

Spiller::~Spiller() {
  // Covers the files that were not handed to remove_file before.
  for (const std::string& path : files_) (void)directory_->io().remove(path);
}

Result<std::string, StorageError> Spiller::write_rows(std::span<const ColumnChunk> columns,
                                                      uint64_t row_count) {
  SpillIo& io = directory_->io();
  // Take numbers until one is free: a file left by an earlier process (or
  // by another database object on this directory) is never overwritten.
  std::string path;
  std::unique_ptr<SpillWriter> file;
  bool recreated_dir = false;
  while (!file) {
    path = (std::filesystem::path(directory_->path()) / spill_file_name(directory_->take_number()))
               .string();
    auto created = io.create_new(path);
    if (!created.ok()) {
      // The directory may have been deleted since it was opened. It is recreated once, and a
      // second NotFound is returned as an error, so the loop cannot spin on a directory that
      // cannot be made.
      if (created.error().kind == IoErrorKind::NotFound && !recreated_dir) {
        recreated_dir = true;
        (void)io.create_directories(directory_->path());
        continue;
      }
      return make_unexpected(StorageError::spiller("Failed to create spill file " + path + ": " +
                                                   created.error().to_string()));
    }
    // Null when the path is taken, which sends the loop round again with another number.
    file = std::move(created).value();
  }
  {
    // Recorded before any row is written, so the destructor knows the file even if writing ends
    // early. The mutex guards the set against other threads using this Spiller.
    std::lock_guard lock(files_mutex_);
    files_.insert(path);
  }

  // Run as a lambda so that each RUVO_TRY failure returns here and not from write_rows, which
  // still has to close and remove the file.
  auto written = [&]() -> IoResult<void> {
    static const Value kNull;
    std::string buffer;
    buffer.reserve(kWriteBufferBytes + 1024);
    for (uint64_t i = 0; i < row_count; ++i) {
      buffer.push_back('[');
      for (size_t c = 0; c < columns.size(); ++c) {
        if (c > 0) buffer.push_back(',');
        const auto& values = columns[c].values();
        // A column shorter than row_count is filled with Null, so each line has one value per
        // column.
        value_json::encode_value(i < values.size() ? values[i] : kNull, buffer, FloatForm::Exact);
      }
      buffer.append("]\n");
      // Checked only after a complete row, so the buffer can exceed the limit by the size of one
      // row.
      if (buffer.size() >= kWriteBufferBytes) {
        RUVO_TRY(file->append(buffer));
        buffer.clear();
      }
    }
    // Writes the remainder below the limit; with no rows it is empty and the file stays empty. The
    // sync then brings write errors the system had deferred to light before the path is returned.
    RUVO_TRY(file->append(buffer));
    return file->sync();
  }();
  // Closes the file before it is removed or its path is given to the caller.
  file.reset();
  if (!written.ok()) {
    remove_file(path);
    return make_unexpected(write_error(written.error()));
  }
  return path;
}

Result<void, StorageError> Spiller::read_rows(const std::string& path,
                                              std::vector<std::vector<Value>>& columns) const {
  auto opened = directory_->io().open(path);
  if (!opened.ok()) {
    return make_unexpected(StorageError::spiller("Failed to open spill file " + path + ": " +
                                                 opened.error().to_string()));
  }
  // The whole file is held in memory before decoding, so a line split between two reads needs no
  // special handling.
  std::string content;
  std::array<char, kReadBufferBytes> chunk;
  for (;;) {
    auto n = (*opened)->read(chunk);
    if (!n.ok()) return make_unexpected(read_error(n.error().to_string()));
    if (*n == 0) break;
    content.append(chunk.data(), *n);
  }

  // The file's values per column, made rows (Null-padded to the first
  // column's count) and appended to `columns` only once the whole file read.
  std::vector<std::vector<Value>> lists(columns.size());
  std::string_view rest = content;
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    // Without a line feed, lf is npos and substr takes all that remains, so an unterminated last
    // line is still decoded.
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    const std::optional<std::string_view> text = trimmed_utf8(line);
    if (!text) return make_unexpected(read_error("stream did not contain valid UTF-8"));
    if (text->empty()) continue;
    auto row = value_json::decode_row(*text, FloatForm::Exact);
    if (!row.ok()) {
      return make_unexpected(StorageError::spiller("Failed to deserialize row from spill file: " +
                                                   row.error().to_string()));
    }
    // Values beyond the caller's number of columns are dropped, and a short row adds nothing to
    // the later columns.
    for (size_t k = 0; k < row->size() && k < lists.size(); ++k) {
      lists[k].push_back(std::move((*row)[k]));
    }
  }
  const size_t rows = lists.empty() ? 0 : lists[0].size();
  for (size_t k = 0; k < lists.size(); ++k) {
    // The first column sets the row count. Rows [1,2] and [3] give lists {1,3} and {2}, and the
    // second is padded to {2,Null}; a longer list would be cut.
    lists[k].resize(rows);
    auto& target = columns[k];
    // Rows go after whatever the caller's columns already hold, so several files can be read into
    // the same columns one after another.
    target.insert(target.end(), std::make_move_iterator(lists[k].begin()),
                  std::make_move_iterator(lists[k].end()));
  }
  return {};
}

void Spiller::remove_file(const std::string& path) {
  (void)directory_->io().remove(path);
  std::lock_guard lock(files_mutex_);
  // The path is forgotten even when the removal failed, so the destructor does not try it again.
  files_.erase(path);
}

}  // namespace ruvo::storage
