#include "storage/column/disk_column.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/byte_coding.h"
#include "base/checksum.h"
#include "base/thread_cache.h"
#include "storage/buffer/page.h"
#include "storage/column/compression.h"
#include "storage/column/page_checks.h"
#include "storage/column/value_codec.h"

namespace ruvo::storage {
namespace {

IoError invalid_data(std::string message) {
  return IoError::make(IoErrorKind::InvalidData, std::move(message));
}

IoError from_decode(value_codec::DecodeError e) {
  return IoError::make(e.kind == value_codec::DecodeErrorKind::EndOfData
                           ? IoErrorKind::UnexpectedEof
                           : IoErrorKind::InvalidData,
                       std::move(e.message));
}

// Unpins a frame when it leaves scope.
class PinGuard {
 public:
  PinGuard(BufferManager& bm, Frame& frame) : bm_(bm), frame_(frame) {}
  ~PinGuard() { bm_.unpin_frame(frame_); }
  PinGuard(const PinGuard&) = delete;
  PinGuard& operator=(const PinGuard&) = delete;

 private:
  BufferManager& bm_;
  Frame& frame_;
};

// Appends a stored value after the `used` bytes of a page of `page_size`
// bytes whose header is known good: its bytes, its end offset and the new
// count. False (the page unchanged) when the value or its slot does not fit.
bool put_in_page(std::span<uint8_t> data, uint64_t page_size, uint64_t used,
                 std::span<const uint8_t> stored) {
  const uint32_t n = page::count(data);
  if (n >= page::kMaxValuesPerPage || used + stored.size() > page_size) return false;
  std::memcpy(data.data() + used, stored.data(), stored.size());
  page::store_u32(data.data() + 4 + 4 * n,
                  static_cast<uint32_t>(used - page::kHeaderSize + stored.size()));
  page::store_u32(data.data(), n + 1);
  return true;
}

IoError too_large_for_page(size_t stored, uint64_t page_size, uint64_t used) {
  return IoError::make(IoErrorKind::TooLargeForPage,
                       "value of " + std::to_string(stored) +
                           " bytes does not fit in page (page_size=" + std::to_string(page_size) +
                           ", used=" + std::to_string(used) + ")");
}

}  // namespace

uint32_t DiskColumn::page_checksum(std::span<const uint8_t> page) { return page_crc(page); }

void DiskColumn::note_page_image(uint64_t page_index, std::span<const uint8_t> image) {
  if (page_index >= page_checksums_.size()) {
    page_checksums_.resize(page_index + 1, 0);
    page_known_.resize(page_index + 1, 0);
  }
  page_checksums_[page_index] = page_checksum(image);
  if (dense::is_dense(image)) version_ = kMetaVersion;
  page_known_[page_index] = 1;
  meta_entry_changed(page_index);
}

IoResult<void> DiskColumn::verify_page(std::span<const uint8_t> page, uint64_t page_index) {
  if (!checked_ || (page_index < page_known_.size() && page_known_[page_index] != 0)) return {};
  return compare_checksum(
      counted_checksum(page, page_index, page_row_offsets_, num_pages_, num_values_), page_index,
      page_checksums_, page_known_, file_.path);
}

std::string column_file_name(uint64_t table_id, uint64_t column_index) {
  return "col_" + std::to_string(table_id) + "_" + std::to_string(column_index);
}

IoResult<DiskColumn> DiskColumn::open(LogicalType logical_type, uint64_t table_id,
                                      uint32_t column_index, const std::string& directory,
                                      SharedBufferManager buffer_manager, uint64_t page_size,
                                      CompressionType compression) {
  DiskColumn c;
  c.name_ = column_file_name(table_id, column_index);
  c.file_.path = directory.empty() ? c.name_ : directory + "/" + c.name_;
  c.file_.page_size = page_size;
  c.file_.free_space = std::make_shared<FreeSpaceManager>();
  c.buffer_manager_ = std::move(buffer_manager);
  c.table_id_ = table_id;
  c.column_index_ = column_index;
  c.compression_ = compression;
  c.logical_type_ = logical_type;
  c.expected_kind_ = stored_kind(logical_type);
  c.value_width_ = fixed_width(logical_type);
  const char* pages = std::getenv("RUVO_COLUMN_PAGES");
  c.dense_pages_ = pages == nullptr || std::string_view(pages) != "offset";
  {
    auto bm = c.buffer_manager_->lock();
    // A page must hold its header and at least one stored byte; the u32 end
    // offsets bound it from above.
    if (page_size <= page::kHeaderSize || page_size > 0xFFFFFFFFull) {
      return make_unexpected(IoError::make(IoErrorKind::InvalidInput,
                                           "column page size " + std::to_string(page_size) +
                                               " must lie between " +
                                               std::to_string(page::kHeaderSize + 1) + " and " +
                                               std::to_string(0xFFFFFFFFull) + " bytes"));
    }
    if (page_size != bm->page_size()) {
      return make_unexpected(IoError::make(IoErrorKind::InvalidInput,
                                           "column page size " + std::to_string(page_size) +
                                               " differs from the buffer manager's page size " +
                                               std::to_string(bm->page_size())));
    }
    c.file_id_ = bm->register_file(FileKey{FileKind::Column, c.name_}, c.file_.path);
    RUVO_ASSIGN_OR_RETURN(auto size, bm->io().file_size(c.file_.path));
    c.file_.file_pages = size ? *size / page_size : 0;
  }
  return c;
}

namespace {

// The logical types that fix the kind of their values.
constexpr std::pair<LogicalType, ValueKind> kStoredKinds[] = {
    {LogicalType::Serial, ValueKind::Int64},
    {LogicalType::Bool, ValueKind::Bool},
    {LogicalType::Int64, ValueKind::Int64},
    {LogicalType::Int32, ValueKind::Int32},
    {LogicalType::Int16, ValueKind::Int16},
    {LogicalType::Int8, ValueKind::Int8},
    {LogicalType::UInt64, ValueKind::UInt64},
    {LogicalType::UInt32, ValueKind::UInt32},
    {LogicalType::UInt16, ValueKind::UInt16},
    {LogicalType::UInt8, ValueKind::UInt8},
    {LogicalType::Int128, ValueKind::Int128},
    {LogicalType::Double, ValueKind::Double},
    {LogicalType::Float, ValueKind::Float},
    {LogicalType::Date, ValueKind::Date},
    {LogicalType::Timestamp, ValueKind::Timestamp},
    {LogicalType::TimestampSec, ValueKind::TimestampSec},
    {LogicalType::TimestampMs, ValueKind::TimestampMs},
    {LogicalType::TimestampNs, ValueKind::TimestampNs},
    {LogicalType::TimestampTz, ValueKind::TimestampTz},
    {LogicalType::Interval, ValueKind::Interval},
    {LogicalType::InternalID, ValueKind::InternalID},
    {LogicalType::UInt128, ValueKind::UInt128},
    {LogicalType::String, ValueKind::String},
    {LogicalType::Blob, ValueKind::Blob},
    {LogicalType::List, ValueKind::List},
    {LogicalType::Struct, ValueKind::Struct},
    {LogicalType::Map, ValueKind::Map},
    {LogicalType::Union, ValueKind::Union},
};

// kStoredKinds indexed by the type's id, for the per-value lookups of writes.
constexpr std::array<std::optional<ValueKind>, 256> make_stored_kind_index() {
  std::array<std::optional<ValueKind>, 256> index{};
  for (const auto& [logical, kind] : kStoredKinds) index[logical_type_id(logical)] = kind;
  return index;
}
constexpr std::array<std::optional<ValueKind>, 256> kStoredKindIndex = make_stored_kind_index();

}  // namespace

std::optional<ValueKind> stored_kind(LogicalType type) {
  return kStoredKindIndex[logical_type_id(type)];
}

IoResult<void> DiskColumn::check_kind(const Value& value, IoErrorKind failure) const {
  if (value.is_null() || !expected_kind_ || value.kind() == *expected_kind_) return {};
  return make_unexpected(IoError::make(
      failure, "value of kind " + std::string(value_kind_name(value.kind())) + " in " + name_ +
                   " of type " + std::string(logical_type_name(logical_type_))));
}

IoResult<void> DiskColumn::store(const Value& value) {
  RUVO_TRY(check_kind(value, IoErrorKind::InvalidInput));
  if (auto ok = value_codec::check_encodable(value); !ok.ok()) {
    return make_unexpected(IoError::make(IoErrorKind::InvalidInput, std::move(ok).error()));
  }
  stored_.clear();
  if (!is_packed(value_width_, compression_)) {
    // The stored form is the codec form.
    value_codec::encode_value(stored_, value);
    return {};
  }
  encoded_.clear();
  value_codec::encode_value(encoded_, value);
  if (auto ok = pack_value(encoded_, value_width_, compression_, stored_); !ok.ok()) {
    return make_unexpected(IoError::make(IoErrorKind::InvalidInput, std::move(ok).error()));
  }
  return {};
}

size_t DiskColumn::store_small(const Value& value,
                               uint8_t (&out)[value_codec::kMaxSmallEncoded]) const {
  if (is_packed(value_width_, compression_)) return 0;
  if (!value.is_null() && expected_kind_ && value.kind() != *expected_kind_) return 0;
  return value_codec::encode_small(value, out);
}

IoResult<std::span<const uint8_t>> DiskColumn::stored_form(
    const Value& value, uint8_t (&small)[value_codec::kMaxSmallEncoded]) {
  const size_t length = store_small(value, small);
  if (length > 0) return std::span<const uint8_t>(small, length);
  RUVO_TRY(store(value));
  return std::span<const uint8_t>(stored_);
}

IoResult<std::optional<std::vector<uint8_t>>> DiskColumn::page_image(
    std::span<const Value> values) {
  const uint64_t size = file_.page_size;
  if (const auto start =
          checked_ && !values.empty() ? dense_start(dense_entry(values[0])) : std::nullopt) {
    bool denseable = true;
    for (const Value& value : values) denseable = denseable && dense_entry(value).has_value();
    if (denseable) {
      if (auto image = dense::image_of(values, size, start->tag, start->width)) return image;
    }
  }
  std::vector<uint8_t> data(size, 0);
  uint64_t used = page::kHeaderSize;
  for (const Value& value : values) {
    uint8_t small[value_codec::kMaxSmallEncoded];
    RUVO_ASSIGN_OR_RETURN(std::span<const uint8_t> stored, stored_form(value, small));
    if (!put_in_page(data, size, used, stored)) return std::optional<std::vector<uint8_t>>();
    used += stored.size();
  }
  return std::optional<std::vector<uint8_t>>(std::move(data));
}

IoResult<void> DiskColumn::append_value(const Value& value) {
  RUVO_TRY(store(value));
  auto bm = buffer_manager_->lock();
  if (num_pages_ > 0) {
    const uint64_t last = num_pages_ - 1;
    RUVO_ASSIGN_OR_RETURN(Frame * frame, bm->acquire_page(file_id_, last));
    PinGuard pin(*bm, *frame);
    RUVO_TRY(verify_page(frame->data(), last));
    RUVO_TRY(trim_last_page(*frame, last, num_values_ - page_row_offsets_[last]));
    RUVO_ASSIGN_OR_RETURN(bool appended, append_to_frame(*frame, stored_));
    if (appended) return {};
  }
  RUVO_ASSIGN_OR_RETURN(uint64_t page_index, allocate_locked(*bm));
  return append_locked(*bm, page_index, stored_);
}

IoResult<bool> DiskColumn::trim_page(std::span<uint8_t> data, uint64_t page_index,
                                     uint64_t expected) const {
  // The last page may hold values beyond those the metadata counts: a persist
  // interrupted between flushing the page and writing the metadata leaves
  // them. They are not part of the column; the next value must follow the
  // counted ones, so the extra values are cut off.
  const auto fewer = [&](uint64_t n) {
    return make_unexpected(invalid_data("page " + std::to_string(page_index) + " of " + name_ +
                                        " holds " + std::to_string(n) + " values where " +
                                        std::to_string(expected) + " are expected"));
  };
  if (dense::is_dense(data)) {
    RUVO_ASSIGN_OR_RETURN(dense::Layout layout, dense_layout(data, page_index));
    if (layout.count == expected) return false;
    if (layout.count < expected) return fewer(layout.count);
    dense::trim(data, layout, static_cast<uint32_t>(expected));
    return true;
  }
  RUVO_ASSIGN_OR_RETURN(uint64_t used, used_of(data, file_.page_size));
  const uint32_t n = page::count(data);
  if (n == expected) return false;
  if (n < expected) return fewer(n);
  const uint64_t keep = page::used_bytes(data, static_cast<uint32_t>(expected));
  if (keep > used) {
    return make_unexpected(invalid_data("corrupt page header: end offsets decrease"));
  }
  std::fill(data.begin() + static_cast<ptrdiff_t>(keep),
            data.begin() + static_cast<ptrdiff_t>(used), 0);
  std::fill(data.begin() + static_cast<ptrdiff_t>(4 + 4 * expected),
            data.begin() + static_cast<ptrdiff_t>(4 + 4 * n), 0);
  page::store_u32(data.data(), static_cast<uint32_t>(expected));
  return true;
}

IoResult<void> DiskColumn::trim_last_page(Frame& frame, uint64_t page_index, uint64_t expected) {
  RUVO_ASSIGN_OR_RETURN(const bool trimmed, trim_page(frame.data(), page_index, expected));
  if (trimmed) {
    frame.set_dirty(true);
    note_page_image(page_index, frame.data());
  }
  return {};
}

IoResult<void> DiskColumn::overwrite_pages(uint64_t first, std::span<const uint8_t> bytes) {
  auto bm = buffer_manager_->lock();
  return write_pages(*bm, first, bytes);
}

uint64_t DiskColumn::take_held(uint64_t first, std::span<const uint8_t>& bytes) {
  const uint64_t size = file_.page_size;
  if (held_ == nullptr || first >= hold_below_) return first;
  const uint64_t held = std::min<uint64_t>(bytes.size() / size, hold_below_ - first);
  for (uint64_t i = 0; i < held; ++i) {
    const auto from = bytes.begin() + static_cast<ptrdiff_t>(i * size);
    held_->push_back({first + i, {from, from + static_cast<ptrdiff_t>(size)}});
  }
  bytes = bytes.subspan(held * size);
  return first + held;
}

void DiskColumn::refresh_frames(BufferManager& bm, uint64_t first, std::span<const uint8_t> bytes) {
  // A frame holding one of the pages (read ahead, or left from an earlier
  // file of the column) must not keep older content than the file's.
  const uint64_t size = file_.page_size;
  for (uint64_t i = 0; i < bytes.size() / size; ++i) {
    if (Frame* frame = bm.find_frame(file_id_, first + i); frame != nullptr) {
      std::memcpy(frame->data().data(), bytes.data() + i * size, size);
      frame->set_dirty(false);
    }
  }
}

IoResult<void> DiskColumn::write_pages(BufferManager& bm, uint64_t first,
                                       std::span<const uint8_t> bytes) {
  const uint64_t size = file_.page_size;
  for (uint64_t i = 0; i < bytes.size() / size; ++i) {
    note_page_image(first + i, bytes.subspan(i * size, size));
  }
  first = take_held(first, bytes);
  if (bytes.empty()) return {};
  // The run goes out in one write, which bypasses the page cache when it is
  // large (see write_at).
  if (bm.is_registered(file_id_)) {
    RUVO_TRY(bm.write_page(file_id_, first, bytes));
  } else {
    RUVO_ASSIGN_OR_RETURN(auto f, bm.io().open(file_.path, OpenMode::ReadWriteCreate));
    RUVO_TRY(write_all_at(*f, first * file_.page_size, bytes));
    RUVO_TRY(f->close());
  }
  refresh_frames(bm, first, bytes);
  return {};
}

// ---- Appender ----------------------------------------------------------------

IoResult<void> DiskColumn::Appender::append(const Value& value) {
  DiskColumn& c = column_;
  uint8_t small[value_codec::kMaxSmallEncoded];
  auto form = c.stored_form(value, small);
  if (!form.ok()) return fail(std::move(form).error());
  const std::span<const uint8_t> stored = *form;
  if (!started_) {
    started_ = true;
    if (auto ok = start(); !ok.ok()) return fail(std::move(ok).error());
  }
  if (open_page_ && append_stored(stored)) return {};
  if (auto ok = next_page(); !ok.ok()) return fail(std::move(ok).error());
  if (append_stored(stored)) return {};
  return fail(too_large_for_page(stored.size(), c.file_.page_size, page::kHeaderSize));
}

template <typename Encode>
size_t DiskColumn::Appender::lay_into_open_page(size_t count, Encode&& encode) {
  DiskColumn& c = column_;
  if (!open_page_ || is_packed(c.value_width_, c.compression_)) return 0;
  const uint64_t size = c.file_.page_size;
  uint8_t* const data = run_.data() + run_.size() - size;
  // The page's count and end of use, kept here and stored once at the end.
  uint32_t n = page::count(std::span<const uint8_t>(data, size));
  uint64_t used = page::used_bytes(std::span<const uint8_t>(data, size), n);
  size_t done = 0;
  for (; done < count && n < page::kMaxValuesPerPage; ++done) {
    const size_t length = encode(done, std::span<uint8_t>(data + used, size - used));
    if (length == 0) break;
    used += length;
    page::store_u32(data + 4 + 4 * n, static_cast<uint32_t>(used - page::kHeaderSize));
    ++n;
  }
  page::store_u32(data, n);
  c.num_values_ += done;
  return done;
}

size_t DiskColumn::Appender::append_small_run(std::span<const Value> values) {
  if (open_dense()) return dense_run(values);
  const std::optional<ValueKind> expected = column_.expected_kind_;
  return lay_into_open_page(values.size(), [&](size_t i, std::span<uint8_t> room) -> size_t {
    // A value of another kind goes the long way, to be refused there.
    const Value& value = values[i];
    if (!value.is_null() && expected && value.kind() != *expected) return 0;
    return value_codec::encode_flat(value, room);
  });
}

size_t DiskColumn::Appender::append_small_words(const SmallWords& run) {
  // Values of another kind go the long way, to be refused there.
  if (column_.expected_kind_ && run.kind != *column_.expected_kind_) return 0;
  if (open_dense()) return dense_words(run);
  return lay_into_open_page(run.words.size(), [&](size_t i, std::span<uint8_t> room) -> size_t {
    const bool present = run.present.empty() || run.present[i] != 0;
    const size_t length = present ? 9 : run.null_form.size();
    if (length > room.size()) return 0;
    if (present) {
      room[0] = run.tag;
      store_u64(room.data() + 1, run.words[i]);
    } else {
      std::memcpy(room.data(), run.null_form.data(), length);
    }
    return length;
  });
}

IoResult<void> DiskColumn::Appender::finish() {
  RUVO_TRY(write_run());
  RUVO_TRY(wait_written());
  if (file_ == nullptr) return {};
  auto closed = file_->close();
  file_.reset();
  return closed;
}

IoResult<void> DiskColumn::Appender::start() {
  DiskColumn& c = column_;
  const uint64_t size = c.file_.page_size;
  // Room for the page being built: a run grows as it takes pages, so an
  // append of a few rows allocates a page, not a whole run.
  run_.reserve(size);
  run_first_ = c.num_pages_;
  own_from_ = c.num_pages_;
  if (c.num_pages_ == 0) return {};
  const uint64_t last = c.num_pages_ - 1;
  {
    auto bm = c.buffer_manager_->lock();
    RUVO_ASSIGN_OR_RETURN(Frame * frame, bm->acquire_page(c.file_id_, last));
    PinGuard pin(*bm, *frame);
    RUVO_TRY(c.verify_page(frame->data(), last));
    run_.assign(frame->data().begin(), frame->data().end());
  }
  run_first_ = last;
  open_page_ = true;
  RUVO_TRY(c.trim_page(run_, last, c.num_values_ - c.page_row_offsets_[last]));
  if (dense::is_dense(run_)) {
    RUVO_ASSIGN_OR_RETURN(layout_, c.dense_layout(run_, last));
  }
  return {};
}

bool DiskColumn::Appender::append_stored(std::span<const uint8_t> stored) {
  const uint64_t size = column_.file_.page_size;
  const std::span<uint8_t> data = open_page();
  if (dense::is_dense(data)) {
    const std::optional<dense::Entry> entry = column_.dense_entry(stored);
    return entry && append_dense(*entry);
  }
  if (page::count(data) == 0) {
    if (const auto start = column_.dense_start(column_.dense_entry(stored))) {
      layout_ = dense::start(data, start->tag, start->width);
      return append_dense(*start);
    }
  }
  if (!put_in_page(data, size, page::used_bytes(data, page::count(data)), stored)) return false;
  ++column_.num_values_;
  return true;
}

IoResult<void> DiskColumn::Appender::next_page() {
  DiskColumn& c = column_;
  const uint64_t size = c.file_.page_size;
  // The page built so far is complete.
  open_page_ = false;
  if (run_.size() >= kRunPages * size) RUVO_TRY(write_run());
  if (run_.empty()) run_first_ = c.num_pages_;
  run_.resize(run_.size() + size, 0);
  c.file_.file_pages = std::max(c.file_.file_pages, c.num_pages_ + 1);
  c.page_row_offsets_.push_back(c.num_values_);
  c.meta_entry_changed(c.num_pages_);
  ++c.num_pages_;
  open_page_ = true;
  return {};
}

IoResult<void> DiskColumn::Appender::write_run() {
  if (run_.empty()) return {};
  RUVO_TRY(wait_written());
  DiskColumn& c = column_;
  const uint64_t size = c.file_.page_size;
  std::span<const uint8_t> rest(run_);
  for (uint64_t i = 0; i < run_.size() / size; ++i) {
    c.note_page_image(run_first_ + i, rest.subspan(i * size, size));
  }
  uint64_t first = 0;
  {
    auto bm = c.buffer_manager_->lock();
    first = c.take_held(run_first_, rest);
    if (!rest.empty()) {
      if (file_ == nullptr) {
        RUVO_ASSIGN_OR_RETURN(file_, bm->io().open(c.file_.path, OpenMode::ReadWriteCreate));
      }
      // The file counts as written now: no sync of it may pass the write,
      // which finish waits for.
      bm->note_written(c.file_id_);
      c.refresh_frames(*bm, first, rest);
    }
  }
  // The pages go into writing_ (its bytes stay put while they are written);
  // the run takes writing_'s old buffer, with the page being built.
  const size_t offset = static_cast<size_t>(rest.data() - run_.data());
  // (A run grows as it takes pages: the buffers of a long append reach a
  // run's size and keep it, the single page of a short one stays small.)
  std::swap(run_, writing_);
  run_.clear();
  if (open_page_) {
    // The last page takes more values: it stays, to be written again.
    run_.insert(run_.end(), writing_.end() - static_cast<ptrdiff_t>(size), writing_.end());
    run_first_ = c.num_pages_ - 1;
  } else {
    run_first_ = c.num_pages_;
  }
  if (rest.empty()) return {};
  const std::span<const uint8_t> bytes = std::span<const uint8_t>(writing_).subspan(offset);
  // Written here: a thread of its own would claim thread-local storage and
  // an allocator arena, which a process short of memory may not have (the C
  // library ends the process when it cannot get the thread-local storage).
  written_ = write_all_at(*file_, first * size, bytes);
  return {};
}

IoResult<void> DiskColumn::Appender::wait_written() {
  return std::exchange(written_, IoResult<void>{});
}

IoResult<void> DiskColumn::Appender::fail(IoError error) {
  (void)write_run();
  (void)wait_written();
  return make_unexpected(std::move(error));
}

IoResult<uint64_t> DiskColumn::allocate_page() {
  auto bm = buffer_manager_->lock();
  return allocate_locked(*bm);
}

IoResult<uint64_t> DiskColumn::allocate_locked(BufferManager& bm) {
  // Page i of the column is page i of the file, so the new page is the one
  // after the last page in use, whatever the file holds beyond it: an
  // interrupted persist may have left pages there, and their stale content
  // must not be taken for the new page's. The zero image goes to the disk and
  // to any frame that holds the page.
  const uint64_t page_index = num_pages_;
  const std::vector<uint8_t> zeros(file_.page_size, 0);
  if (bm.is_registered(file_id_)) {
    RUVO_TRY(bm.write_page(file_id_, page_index, zeros));
  } else {
    RUVO_ASSIGN_OR_RETURN(auto f, bm.io().open(file_.path, OpenMode::ReadWriteCreate));
    RUVO_TRY(write_all_at(*f, page_index * file_.page_size, zeros));
    RUVO_TRY(f->close());
  }
  bm.reset_frame(file_id_, page_index);
  note_page_image(page_index, zeros);
  file_.file_pages = std::max(file_.file_pages, page_index + 1);
  page_row_offsets_.push_back(num_values_);
  meta_entry_changed(num_pages_);
  ++num_pages_;
  return page_index;
}

IoResult<void> DiskColumn::append_to_page(uint64_t page_index, std::span<const uint8_t> stored) {
  auto bm = buffer_manager_->lock();
  return append_locked(*bm, page_index, stored);
}

IoResult<bool> DiskColumn::append_to_frame(Frame& frame, std::span<const uint8_t> stored) {
  std::span<uint8_t> data = frame.data();
  bool put = false;
  if (dense::is_dense(data)) {
    // A dense page takes a value of its kind and width; it is not widened,
    // as its bytes so far are those its metadata's checksum covers.
    RUVO_ASSIGN_OR_RETURN(dense::Layout layout, dense_layout(data, frame.page_index()));
    const std::optional<dense::Entry> entry = dense_entry(stored);
    put = entry && dense::put(data, layout, *entry);
  } else if (const auto start =
                 page::count(data) == 0 ? dense_start(dense_entry(stored)) : std::nullopt) {
    dense::Layout layout = dense::start(data, start->tag, start->width);
    put = dense::put(data, layout, *start);
  } else {
    RUVO_ASSIGN_OR_RETURN(uint64_t used, used_of(data, file_.page_size));
    put = put_in_page(data, file_.page_size, used, stored);
  }
  if (!put) return false;
  frame.set_dirty(true);
  note_page_image(frame.page_index(), data);
  ++num_values_;
  return true;
}

IoResult<void> DiskColumn::append_locked(BufferManager& bm, uint64_t page_index,
                                         std::span<const uint8_t> stored) {
  RUVO_ASSIGN_OR_RETURN(Frame * frame, bm.pin_page(file_id_, page_index));
  PinGuard pin(bm, *frame);
  RUVO_ASSIGN_OR_RETURN(bool appended, append_to_frame(*frame, stored));
  if (appended) return {};
  const std::span<const uint8_t> data = frame->data();
  const uint64_t used =
      dense::is_dense(data) ? file_.page_size : page::used_bytes(data, page::count(data));
  return make_unexpected(too_large_for_page(stored.size(), file_.page_size, used));
}

IoResult<std::vector<uint8_t>> DiskColumn::fetch_page(uint64_t page_index) {
  auto bm = buffer_manager_->lock();
  RUVO_ASSIGN_OR_RETURN(Frame * frame, bm->acquire_page(file_id_, page_index));
  PinGuard pin(*bm, *frame);
  return std::vector<uint8_t>(frame->data().begin(), frame->data().end());
}

uint64_t DiskColumn::page_of(uint64_t row) const {
  auto it = std::upper_bound(page_row_offsets_.begin(), page_row_offsets_.end(), row);
  return it == page_row_offsets_.begin()
             ? 0
             : static_cast<uint64_t>(it - page_row_offsets_.begin()) - 1;
}

IoResult<std::span<const uint8_t>> DiskColumn::stored_in_page(std::span<const uint8_t> page,
                                                              uint64_t local) const {
  if (page.size() < page::kHeaderSize) {
    return make_unexpected(
        invalid_data("page too small for header: " + std::to_string(page.size()) + " < " +
                     std::to_string(page::kHeaderSize)));
  }
  const uint32_t n = page::count(page);
  if (n > page::kMaxValuesPerPage) {
    return make_unexpected(invalid_data("corrupt page header: count " + std::to_string(n) +
                                        " exceeds " + std::to_string(page::kMaxValuesPerPage)));
  }
  if (local >= n) {
    return make_unexpected(IoError::make(IoErrorKind::InvalidInput, "local row out of range"));
  }
  const uint32_t i = static_cast<uint32_t>(local);
  const uint64_t start = page::kHeaderSize + (i == 0 ? 0 : page::end_offset(page, i - 1));
  const uint64_t stop = page::kHeaderSize + page::end_offset(page, i);
  if (start >= page.size() || stop > page.size()) {
    return make_unexpected(invalid_data("value offset out of bounds"));
  }
  if (stop < start)
    return make_unexpected(invalid_data("corrupt page header: end offsets decrease"));
  return page.subspan(start, stop - start);
}

IoResult<void> DiskColumn::check_page_count(std::span<const uint8_t> page,
                                            uint64_t page_index) const {
  // A page before the last holds exactly the rows up to the next page's
  // first row. The last page may hold more than the metadata counts (values
  // a persist flushed before it stopped short of writing the metadata), but
  // never fewer.
  const bool last = page_index + 1 == num_pages_;
  const uint64_t expected =
      (last ? num_values_ : page_row_offsets_[page_index + 1]) - page_row_offsets_[page_index];
  if (dense::is_dense(page)) RUVO_TRY(dense_layout(page, page_index));
  const uint32_t n = dense::count_of(page);
  if (last ? n >= expected : n == expected) return {};
  return make_unexpected(
      invalid_data("page " + std::to_string(page_index) + " of " + name_ + " holds " +
                   std::to_string(n) + " values where its metadata " +
                   (last ? "counts at least " : "counts ") + std::to_string(expected)));
}

IoResult<void> DiskColumn::decode_stored(std::span<const uint8_t> stored, Value& out) const {
  uint8_t buf[16];
  std::span<const uint8_t> bytes = unpack_value(stored, value_width_, compression_, buf);
  size_t taken = value_codec::decode_fixed(bytes, out);
  if (taken == 0) {
    auto v = value_codec::decode_value(bytes, taken);
    if (!v.ok()) return make_unexpected(from_decode(std::move(v).error()));
    out = std::move(v).value();
  }
  RUVO_TRY(check_kind(out, IoErrorKind::InvalidData));
  // A value fills its slot exactly: bytes left over mean the slot's bounds
  // are damaged (a Null tag, say, at the start of the next value's bytes).
  if (!fills_stored_form(stored, taken, value_width_, compression_)) {
    return make_unexpected(
        invalid_data("value of kind " + std::string(value_kind_name(out.kind())) + " in " + name_ +
                     " does not fill its " + std::to_string(stored.size()) + " stored bytes"));
  }
  return {};
}

IoResult<Value> DiskColumn::read_value(uint64_t row) {
  if (row >= num_values_) {
    return make_unexpected(
        IoError::make(IoErrorKind::InvalidInput,
                      "row index " + std::to_string(row) +
                          " out of range (num_values = " + std::to_string(num_values_) + ")"));
  }
  if (num_pages_ == 0) {
    return make_unexpected(
        invalid_data("column claims " + std::to_string(num_values_) + " values but has no pages"));
  }
  const uint64_t p = page_of(row);
  auto bm = buffer_manager_->lock();
  RUVO_ASSIGN_OR_RETURN(Frame * frame, bm->acquire_page(file_id_, p));
  PinGuard pin(*bm, *frame);
  RUVO_TRY(verify_page(frame->data(), p));
  RUVO_TRY(check_page_count(frame->data(), p));
  Value v;
  RUVO_TRY(value_in_page(frame->data(), p, row - page_row_offsets_[p], v));
  return v;
}

IoResult<bool> DiskColumn::for_each_page(uint64_t first, uint64_t count, const PageBody& body) {
  if (count == 0) return true;
  if (first >= num_values_ || count > num_values_ - first) {
    const uint64_t bad = first >= num_values_ ? first : num_values_;
    return make_unexpected(
        IoError::make(IoErrorKind::InvalidInput,
                      "row index " + std::to_string(bad) +
                          " out of range (num_values = " + std::to_string(num_values_) + ")"));
  }
  if (num_pages_ == 0) {
    return make_unexpected(
        invalid_data("column claims " + std::to_string(num_values_) + " values but has no pages"));
  }
  // The count is checked against num_values, which the metadata check
  // bounds by the pages the data file holds.
  uint64_t row = first;
  const uint64_t end = first + count;
  uint64_t p = page_of(row);
  // The pages are read a run at a time and decoded after the pool's lock is
  // let go, so that columns read on several threads decode side by side. A
  // run of pages the pool holds none of is read from the file in one
  // transfer, outside the lock and without entering the pool: a bulk read
  // takes each page once, and caching them would only add to what it holds.
  // A run with a page in the pool (one written since, say) is copied out of
  // the pool's frames. A thread keeps its transfer buffer from one read to
  // the next, so that a read does not pay for fresh memory each time (a
  // read the body starts on the same thread takes a buffer of its own).
  constexpr uint64_t kRunPages = 32;
  std::vector<std::vector<uint8_t>> copies(kRunPages);
  std::array<std::span<const uint8_t>, kRunPages> pages;
  static ThreadCache<std::vector<uint8_t>> transfers;
  thread_local bool transfer_taken RUVO_STATIC_TLS = false;
  std::vector<uint8_t> own_transfer;
  std::vector<uint8_t>* held_transfer = transfer_taken ? nullptr : transfers.try_get();
  std::vector<uint8_t>& transfer = held_transfer != nullptr ? *held_transfer : own_transfer;
  struct Taken {
    bool held;
    explicit Taken(bool h) : held(h) {
      if (held) transfer_taken = true;
    }
    ~Taken() {
      if (held) transfer_taken = false;
    }
  } taken(held_transfer != nullptr);
  std::unique_ptr<OpenFile> direct;
  PageSums page_sums;
  FileIo* io = nullptr;
  uint64_t page_size = 0;
  while (row < end) {
    // Pages p .. p + run - 1 hold the rows up to `end`.
    uint64_t run = 1;
    while (run < kRunPages && p + run < num_pages_ && page_row_offsets_[p + run] < end) ++run;
    bool pooled = false;
    {
      auto bm = buffer_manager_->lock();
      io = &bm->io();
      page_size = bm->page_size();
      for (uint64_t i = 0; i < run && !pooled; ++i) pooled = bm->contains_frame(file_id_, p + i);
      if (pooled) {
        for (uint64_t i = 0; i < run; ++i) {
          RUVO_ASSIGN_OR_RETURN(Frame * frame, bm->acquire_page(file_id_, p + i));
          PinGuard pin(*bm, *frame);
          copies[i].assign(frame->data().begin(), frame->data().end());
          pages[i] = copies[i];
        }
      }
    }
    if (!pooled) {
      if (!direct) {
        RUVO_ASSIGN_OR_RETURN(direct, io->open(file_.path, OpenMode::Read));
      }
      transfer.resize(run * page_size);
      RUVO_ASSIGN_OR_RETURN(const size_t n, read_full_at(*direct, p * page_size, transfer));
      if (n < transfer.size()) {
        // The file ends inside the run: the pool's reads tell what is missing.
        for (uint64_t i = 0; i < run; ++i) {
          RUVO_ASSIGN_OR_RETURN(copies[i], fetch_page(p + i));
          pages[i] = copies[i];
        }
      } else {
        for (uint64_t i = 0; i < run; ++i) {
          pages[i] = std::span<const uint8_t>(transfer).subspan(i * page_size, page_size);
        }
      }
    }
    {
      // The checksums are made before the pool's lock is taken, so that
      // columns read on several threads check their pages side by side; they
      // are compared under it, as every other read compares them: it guards
      // the record of which pages are known sound.
      std::array<uint32_t, kRunPages> sums{};
      for (uint64_t i = 0; checked_ && i < run; ++i) {
        sums[i] = counted_checksum(pages[i], p + i, page_row_offsets_, num_pages_, num_values_,
                                   &page_sums);
      }
      auto bm = buffer_manager_->lock();
      for (uint64_t i = 0; checked_ && i < run; ++i) {
        RUVO_TRY(compare_checksum(sums[i], p + i, page_checksums_, page_known_, file_.path));
      }
    }
    for (uint64_t i = 0; i < run && row < end; ++i, ++p) {
      const std::span<const uint8_t> page = pages[i];
      // Rows of page p: up to the next page's first row.
      const uint64_t page_end =
          p + 1 < num_pages_ ? std::max(page_row_offsets_[p + 1], row + 1) : end;
      const uint64_t stop = std::min(end, page_end);
      RUVO_TRY(check_page_count(page, p));
      RUVO_ASSIGN_OR_RETURN(const bool went_on, body(page, p, row, stop));
      if (!went_on) return false;
      row = stop;
    }
  }
  return true;
}

IoResult<void> DiskColumn::flush() {
  for (uint64_t p = 0; p < num_pages_; ++p) {
    auto bm = buffer_manager_->lock();
    RUVO_TRY(bm->flush_page(file_id_, p));
  }
  // The pages reach stable storage before any metadata that counts them.
  return buffer_manager_->lock()->sync_file(file_id_);
}

}  // namespace ruvo::storage
