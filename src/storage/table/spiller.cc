/*
 * Moves rows between memory and numbered files on disk. SpillDirectory::open hands out shared
 * directory objects through a process-wide registry, and the spillers over a directory draw their
 * file numbers from its counter. write_rows claims a new file, lists its path in files_, then
 * encodes the rows through a buffer and syncs, while read_rows parses a whole file before it
 * touches the caller's columns. files_ is guarded by files_mutex_, and paths still listed there
 * are removed when the spiller is destroyed.
 */
#include "storage/table/spiller.h"

#include <unicode/uchar.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <string_view>

#include "base/utf8.h"
#include "base/value_json.h"
#include "storage/storage_error.h"

namespace ruvo::storage {
namespace {

using value_json::FloatForm;

// Rows are encoded into a buffer written out whenever it passes this size.
constexpr size_t kWriteBufferBytes = 64 * 1024;

// The operating system's text of a failed call ("No such file or directory
// (os error 2)"), without the path the file layer adds.
std::string os_error_text(const IoError& e) {
  // A code of 0 means there is no system error to look up, so the message is passed on as it
  // stands.
  return e.os_code != 0 ? IoError::from_errno(e.os_code).message : e.message;
}

StorageError write_error(const IoError& e) {
  return StorageError::spiller("Failed to write spill file: " + os_error_text(e));
}

StorageError read_error(std::string_view text) {
  return StorageError::spiller("Failed to read spill file: " + std::string(text));
}

// `line` without Unicode White_Space at either end, or none when it is not
// well-formed UTF-8.
std::optional<std::string_view> trimmed_utf8(std::string_view line) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
  std::optional<size_t> begin;
  size_t end = 0;
  // The loop runs to the end of the line even after the text is found, because a malformed byte
  // anywhere must reject the line. `end` is one past the last character that is not white space:
  // for "  a b " begin is 2 and end is 5, which gives "a b".
  for (size_t i = 0; i < line.size();) {
    const int step = utf8_step(bytes + i, line.size() - i);
    if (step < 0) return std::nullopt;
    size_t length = 0;
    const char32_t c = decode_utf8(line, i, length);
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) {
      if (!begin) begin = i;
      end = i + static_cast<size_t>(step);
    }
    i += static_cast<size_t>(step);
  }
  if (!begin) return std::string_view();
  return line.substr(*begin, end - *begin);
}

// The registry of open spill directories, so that all spillers of one
// database directory share one counter.
struct Registry {
  std::mutex mutex;
  // Keyed by the normalized path. The pointers are weak, so that the registry itself keeps no
  // directory alive.
  std::map<std::string, std::weak_ptr<SpillDirectory>> open;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::string spill_file_name(uint64_t number) {
  // Number 7 gives "spill_00007.jsonl"; 123456 is already longer than five digits and keeps all
  // six.
  std::string digits = std::to_string(number);
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  return "spill_" + digits + ".jsonl";
}

// --- SpillDirectory -------------------------------------------------------------

std::shared_ptr<SpillDirectory> SpillDirectory::open(const std::string& database_dir,
                                                     std::shared_ptr<FileIo> io) {
  // Normalizing makes spellings such as "db/./" and "db" meet in one registry entry.
  const std::string path =
      (std::filesystem::path(database_dir) / "spill").lexically_normal().string();
  Registry& reg = registry();
  // Held from the lookup until the slot is filled, so that two threads opening the same path
  // cannot each make a directory with its own counter.
  std::lock_guard lock(reg.mutex);
  std::weak_ptr<SpillDirectory>& slot = reg.open[path];
  // The existing directory keeps the FileIo it was made with; the `io` passed in is not used then.
  if (auto existing = slot.lock()) return existing;
  auto dir = std::make_shared<SpillDirectory>(Key(), path, std::move(io));
  slot = dir;
  return dir;
}

SpillDirectory::SpillDirectory(Key, std::string path, std::shared_ptr<FileIo> io)
    : path_(std::move(path)), io_(std::move(io)) {
  (void)io_->create_dir(path_);
}

SpillDirectory::~SpillDirectory() {
  if (auto names = io_->list_dir(path_); names.ok()) {
    for (const std::string& name : *names) (void)io_->remove(path_ + "/" + name);
  }
  (void)io_->remove_dir(path_);
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.open.find(path_);
  // By now open() may have put a new live directory under the same path; only an expired entry is
  // this object's to erase.
  if (it != reg.open.end() && it->second.expired()) reg.open.erase(it);
}

// --- Spiller --------------------------------------------------------------------

uint64_t Spiller::effective_threshold(std::optional<uint64_t> set_value,
                                      std::optional<uint64_t> setting, uint64_t buffer_pool_size) {
  // A value that was set wins even when it is 0, which turns spilling off through create(). With
  // neither value given, a pool of 1000 bytes yields 800 and one of 7 yields 5; the 128-bit
  // product keeps size * 4 from wrapping.
  if (set_value) return *set_value;
  if (setting) return *setting;
  // 0.8 * size, exactly: below 2^64 for every size.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(buffer_pool_size) * 4 / 5);
}

std::shared_ptr<Spiller> Spiller::create(std::shared_ptr<SpillDirectory> directory,
                                         uint64_t threshold) {
  if (threshold == 0) return nullptr;
  return std::make_shared<Spiller>(std::move(directory), threshold);
}

Spiller::Spiller(std::shared_ptr<SpillDirectory> directory, uint64_t threshold)
    : directory_(std::move(directory)), threshold_(threshold) {
  (void)directory_->io().create_dir(directory_->path());
}

Spiller::~Spiller() {
  // The body runs before directory_ is released, so these files are gone before a last release can
  // take the directory down.
  for (const std::string& path : files_) (void)directory_->io().remove(path);
}

Result<std::string, StorageError> Spiller::write_rows(std::span<const ColumnChunk> columns,
                                                      uint64_t row_count) {
  FileIo& io = directory_->io();
  // Take numbers until one is free: a file left by an earlier process (or
  // by another database object on this directory) is never overwritten.
  std::string path;
  std::unique_ptr<OpenFile> file;
  // Allows one attempt at making the directory again; a second NotFound ends the loop with an
  // error instead of repeating forever. Each pass takes a fresh number, so a retry leaves a gap in
  // the numbering.
  bool recreated_dir = false;
  while (!file) {
    path = (std::filesystem::path(directory_->path()) / spill_file_name(directory_->take_number()))
               .string();
    auto created = io.open(path, OpenMode::CreateExclusive);
    if (created.ok()) {
      file = std::move(created).value();
    } else if (created.error().os_code == EEXIST) {
      continue;
    } else if (created.error().kind == IoErrorKind::NotFound && !recreated_dir) {
      recreated_dir = true;  // the directory went away: make it again
      (void)io.create_dir(directory_->path());
    } else {
      return make_unexpected(StorageError::spiller("Failed to create spill file " + path + ": " +
                                                   os_error_text(created.error())));
    }
  }
  {
    // Listed before the first byte is written, so that a file that is only partly written is
    // already known to the destructor.
    std::lock_guard lock(files_mutex_);
    files_.insert(path);
  }

  auto written = [&]() -> IoResult<void> {
    static const Value kNull;
    std::string buffer;
    buffer.reserve(kWriteBufferBytes + 1024);
    uint64_t offset = 0;
    // Writes the buffer at the running offset and empties it. The offset moves only after a
    // successful write, so the pieces follow each other without gaps.
    auto flush = [&]() -> IoResult<void> {
      RUVO_TRY(write_all_at(*file, offset,
                            {reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size()}));
      offset += buffer.size();
      buffer.clear();
      return {};
    };
    for (uint64_t i = 0; i < row_count; ++i) {
      buffer.push_back('[');
      for (size_t c = 0; c < columns.size(); ++c) {
        if (c > 0) buffer.push_back(',');
        const StoredValue value = columns[c].stored(i);
        value_json::encode_value(value ? *value : kNull, buffer, FloatForm::Exact);
      }
      buffer.append("]\n");
      if (buffer.size() >= kWriteBufferBytes) RUVO_TRY(flush());
    }
    // Writes the rows left over since the last full buffer; the sync has to come after it to cover
    // them.
    RUVO_TRY(flush());
    RUVO_TRY(file->sync());
    return file->close();
  }();
  // The handle is dropped before the path is removed or handed back to the caller.
  file.reset();
  if (!written.ok()) {
    remove_file(path);
    return make_unexpected(write_error(written.error()));
  }
  return path;
}

Result<void, StorageError> Spiller::read_rows(const std::string& path,
                                              std::vector<std::vector<Value>>& columns) const {
  auto opened = directory_->io().open(path, OpenMode::Read);
  if (!opened.ok()) {
    return make_unexpected(StorageError::spiller("Failed to open spill file " + path + ": " +
                                                 os_error_text(opened.error())));
  }
  auto bytes = read_to_end(**opened);
  if (!bytes.ok()) return make_unexpected(read_error(os_error_text(bytes.error())));
  const std::string_view content(reinterpret_cast<const char*>(bytes->data()), bytes->size());

  // The file's rows, each padded with Nulls to the group's width (or cut to
  // it), appended to `columns` only once the whole file has been read.
  const size_t width = columns.size();
  std::vector<Value> loaded;
  std::string_view rest = content;
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // A last line without a line feed is still taken: `lf` is npos, so the line is all that
    // remains and `rest` becomes empty, which ends the loop.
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
    // Every row must take exactly `width` slots, because `loaded` is one flat array: with width 3,
    // value 1 of row 2 is at index 7.
    row->resize(width);
    std::move(row->begin(), row->end(), std::back_inserter(loaded));
  }
  // A width of 0 would divide by zero; there are no columns to fill then, though the file's lines
  // have still been checked.
  const size_t rows = width == 0 ? 0 : loaded.size() / width;
  for (size_t k = 0; k < width; ++k) {
    std::vector<Value>& target = columns[k];
    target.reserve(target.size() + rows);
    for (size_t i = 0; i < rows; ++i) target.push_back(std::move(loaded[i * width + k]));
  }
  return {};
}

void Spiller::remove_file(const std::string& path) {
  (void)directory_->io().remove(path);
  // The lock covers only the set, not the file operation. The path leaves the set whether or not
  // the removal succeeded.
  std::lock_guard lock(files_mutex_);
  files_.erase(path);
}

}  // namespace ruvo::storage
