// The pages of the dense form in DiskColumn (dense_page.h): their checks
// as they are read, the values read from them, and the appends that build
// them.

#include <optional>
#include <span>
#include <string>

#include "storage/buffer/page.h"
#include "storage/column/compression.h"
#include "storage/column/disk_column.h"

namespace ruvo::storage {

namespace {

IoError dense_damage(uint64_t page_index, const std::string& path, const std::string& what) {
  return IoError::make(IoErrorKind::InvalidData,
                       "page " + std::to_string(page_index) + " of " + path + ": " + what);
}

}  // namespace

IoResult<dense::Layout> DiskColumn::dense_layout(std::span<const uint8_t> page,
                                                 uint64_t page_index) const {
  if (!checked_) {
    return make_unexpected(dense_damage(
        page_index, file_.path, "a dense page in a column whose pages are all of the offset form"));
  }
  auto layout = dense::layout_of(page);
  if (!layout.ok()) return make_unexpected(dense_damage(page_index, file_.path, layout.error()));
  if (expected_kind_ && layout->tag != value_kind_traits(*expected_kind_).codec_tag) {
    return make_unexpected(dense_damage(page_index, file_.path,
                                        "a dense page of tag " + std::to_string(layout->tag) +
                                            " in a column of type " +
                                            std::string(logical_type_name(logical_type_))));
  }
  return *layout;
}

IoResult<void> DiskColumn::dense_value(std::span<const uint8_t> page, const dense::Layout& layout,
                                       uint64_t page_index, uint64_t i, Value& out) const {
  if (dense::decode(page, layout, i, out)) return {};
  return make_unexpected(
      dense_damage(page_index, file_.path, "value " + std::to_string(i) + " is damaged"));
}

IoResult<void> DiskColumn::value_in_page(std::span<const uint8_t> page, uint64_t page_index,
                                         uint64_t local, Value& out) const {
  if (dense::is_dense(page)) {
    RUVO_ASSIGN_OR_RETURN(const dense::Layout layout, dense_layout(page, page_index));
    if (local >= layout.count) {
      return make_unexpected(IoError::make(IoErrorKind::InvalidInput, "local row out of range"));
    }
    return dense_value(page, layout, page_index, local, out);
  }
  RUVO_ASSIGN_OR_RETURN(auto stored, stored_in_page(page, local));
  return decode_stored(stored, out);
}

namespace {

// Whether a column keeps an entry in its dense pages: of its kind, and no
// wider than a packed column's width.
std::optional<dense::Entry> kept_entry(std::optional<dense::Entry> entry,
                                       std::optional<ValueKind> kind, uint64_t width,
                                       CompressionType compression) {
  if (!entry || !entry->present) return entry;
  if (kind && entry->tag != value_kind_traits(*kind).codec_tag) return std::nullopt;
  if (is_packed(width, compression) && entry->width > width) return std::nullopt;
  return entry;
}

}  // namespace

std::optional<dense::Entry> DiskColumn::dense_entry(std::span<const uint8_t> stored) const {
  // A Null is its tag alone (float-packed, its tag and a zero count), which
  // a packed column's unpacking would widen.
  if (!stored.empty() && stored[0] == value_kind_traits(ValueKind::Null).codec_tag) {
    const bool null_form = stored.size() == 1 || (compression_ == CompressionType::Float &&
                                                  is_packed(value_width_, compression_) &&
                                                  stored.size() == 2 && stored[1] == 0);
    return null_form ? std::optional<dense::Entry>(dense::Entry{}) : std::nullopt;
  }
  uint8_t buf[16];
  return kept_entry(dense::entry_of_codec(unpack_value(stored, value_width_, compression_, buf)),
                    expected_kind_, value_width_, compression_);
}

std::optional<dense::Entry> DiskColumn::dense_entry(const Value& value) const {
  return kept_entry(dense::entry_of(value), expected_kind_, value_width_, compression_);
}

std::optional<dense::Entry> DiskColumn::dense_start(
    const std::optional<dense::Entry>& entry) const {
  // A column whose values may be of several kinds keeps the offset form: a
  // page of one kind would end at each change of kind.
  if (!checked_ || !dense_pages_ || !entry || !expected_kind_) return std::nullopt;
  const uint8_t tag = value_kind_traits(*expected_kind_).codec_tag;
  if (dense::payload_width(tag) == 0) return std::nullopt;
  dense::Entry start = *entry;
  start.tag = tag;
  // A page of a column that is not packed keeps whole payloads, so that any
  // value of the column's kind fits it when it is rewritten in place; a
  // packed one starts at the value's width and grows while it is built.
  if (!is_packed(value_width_, compression_)) start.width = dense::payload_width(tag);
  return start;
}

// ---- Appender ----------------------------------------------------------------

std::span<uint8_t> DiskColumn::Appender::open_page() {
  const uint64_t size = column_.file_.page_size;
  return std::span<uint8_t>(run_.data() + run_.size() - size, size);
}

bool DiskColumn::Appender::open_dense() {
  return open_page_ && !run_.empty() && dense::is_dense(open_page());
}

bool DiskColumn::Appender::append_dense(const dense::Entry& entry) {
  DiskColumn& c = column_;
  const std::span<uint8_t> data = open_page();
  if (!dense::put(data, layout_, entry)) {
    const bool widens = entry.present && entry.tag == layout_.tag && entry.width > layout_.width &&
                        c.num_pages_ - 1 >= own_from_;
    if (!widens || !dense::widen(data, layout_, entry.width) || !dense::put(data, layout_, entry)) {
      return false;
    }
  }
  ++c.num_values_;
  return true;
}

size_t DiskColumn::Appender::dense_run(std::span<const Value> values) {
  size_t done = 0;
  for (; done < values.size(); ++done) {
    // A value the page does not take goes the long way: it opens the next
    // page, or is refused there.
    const std::optional<dense::Entry> entry = column_.dense_entry(values[done]);
    if (!entry || !append_dense(*entry)) break;
  }
  return done;
}

size_t DiskColumn::Appender::dense_words(const SmallWords& run) {
  DiskColumn& c = column_;
  if (run.tag != layout_.tag) return 0;
  const bool packed = is_packed(c.value_width_, c.compression_);
  size_t done = 0;
  for (; done < run.words.size(); ++done) {
    dense::Entry entry;
    entry.tag = run.tag;
    entry.present = run.present.empty() || run.present[done] != 0;
    if (entry.present) {
      entry.payload = run.words[done];
      entry.width = dense::significant_width(entry.payload);
      if (packed && entry.width > c.value_width_) break;
    }
    if (!append_dense(entry)) break;
  }
  return done;
}

}  // namespace ruvo::storage
