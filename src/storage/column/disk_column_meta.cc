// The metadata file of a DiskColumn (its layout is in disk_column.h): made
// whole or in slices, written, and read back with its checks.

#include <algorithm>
#include <string>
#include <vector>

#include "base/byte_coding.h"
#include "base/checksum.h"
#include "base/file_io.h"
#include "storage/buffer/page.h"
#include "storage/column/dense_page.h"
#include "storage/column/disk_column.h"

namespace ruvo::storage {

// The order and widths here are the offsets read_meta loads from: magic at byte 0, version at 4,
// logical type at 8, table id at 12, column index at 20, value count at 24 and page count at 32. A
// field added or widened on one side only would shift all that follow it.
void DiskColumn::put_meta_header(std::vector<uint8_t>& out) const {
  put_u32(out, kMetaMagic);
  put_u32(out, meta_version());
  put_u32(out, logical_type_id(logical_type_));
  put_u64(out, table_id_);
  put_u32(out, column_index_);
  put_u64(out, num_values_);
  put_u64(out, num_pages_);
}

// Entries are 8 bytes, or 12 with a checksum. A page with no checksum recorded yet still gets a
// zero, because meta_slice and read_meta find entries by a fixed stride.
void DiskColumn::put_meta_entries(std::vector<uint8_t>& out, uint64_t first, uint64_t end) const {
  for (uint64_t p = first; p < end; ++p) {
    put_u64(out, page_row_offsets_[p]);
    if (checked_) put_u32(out, p < page_checksums_.size() ? page_checksums_[p] : 0);
  }
}

// Gives the CRC-32 of header, entries and trailer without going through all the entries each time:
// they are summed in runs of kMetaCrcPages pages, and each run's sum is kept in entry_crcs_. A
// kept sum holds only while the offsets, checksums and number of pages of its run stay as they
// were, so a change to any of these must reset it.
uint32_t DiskColumn::meta_crc(std::span<const uint8_t> trailer) const {
  std::vector<uint8_t> bytes;
  put_meta_header(bytes);
  uint32_t crc = crc32_of(bytes);
  // Rounds up so that a partly filled last run has its own slot; slots added here start empty and
  // are computed below.
  entry_crcs_.resize((num_pages_ + kMetaCrcPages - 1) / kMetaCrcPages);
  for (uint64_t run = 0; run < entry_crcs_.size(); ++run) {
    const uint64_t first = run * kMetaCrcPages;
    const uint64_t end = std::min(num_pages_, first + kMetaCrcPages);
    if (!entry_crcs_[run]) {
      bytes.clear();
      put_meta_entries(bytes, first, end);
      entry_crcs_[run] = crc32_of(bytes);
    }
    // Joining needs the byte length of the appended run, which is shorter for a partly filled last
    // run.
    crc = crc32_combine(crc, *entry_crcs_[run], (end - first) * meta_entry_size());
  }
  return crc32_of(trailer, crc);
}

std::vector<uint8_t> DiskColumn::meta_bytes() const { return meta_slice(0, meta_size()); }

// Builds just the parts that [at, end) touches, each in `part`, and trims them with take, so a
// slice equals the same bytes of the whole file.
std::vector<uint8_t> DiskColumn::meta_slice(uint64_t at, uint64_t end) const {
  std::vector<uint8_t> out;
  out.reserve(end > at ? end - at : 0);
  std::vector<uint8_t> part;
  // Appends bytes [at, end) of a part of the file that starts at `from`.
  const auto take = [&](uint64_t from) {
    // Positions relative to the part's start; a part lying outside the slice gives lo >= hi and
    // adds nothing.
    const uint64_t lo = std::max(at, from) - from;
    const uint64_t hi = std::min<uint64_t>(end - from, part.size());
    if (lo < hi) out.insert(out.end(), part.begin() + lo, part.begin() + hi);
  };
  const uint64_t entries_end = meta_entry_at(num_pages_);
  if (at < kMetaHeaderSize) {
    put_meta_header(part);
    take(0);
  }
  if (at < entries_end && end > kMetaHeaderSize) {
    const uint64_t size = meta_entry_size();
    // Rounds the start down and the end up to whole entries. With 12-byte entries, bytes 30 to 50
    // after the header give first 2 and last 5, so entries 2 to 4 (bytes 24 to 60) are made and
    // take keeps 20 bytes from the sixth on.
    const uint64_t first = (std::max(at, kMetaHeaderSize) - kMetaHeaderSize) / size;
    const uint64_t last = (std::min(end, entries_end) - kMetaHeaderSize + size - 1) / size;
    part.clear();
    put_meta_entries(part, first, last);
    take(meta_entry_at(first));
  }
  if (end > entries_end) {
    part.clear();
    // Written only when nonzero; its presence shows in the file's length alone, and read_meta
    // refuses a stored zero.
    if (overflow_values_ > 0) put_u64(part, overflow_values_);
    // The sum is computed before put_u32 appends it, so it covers the overflow count but not
    // itself.
    if (checked_) put_u32(part, meta_crc(part));
    take(entries_end);
  }
  return out;
}

IoResult<void> DiskColumn::write_meta() const {
  const std::vector<uint8_t> bytes = meta_bytes();
  FileIo& io = buffer_manager_->lock()->io();
  return replace_file(io, meta_path(), bytes);
}

// Decodes into locals and sets the members only after the last check, so a refused file leaves the
// column as it was. A file that does not exist is reported as Absent, not as an error.
IoResult<MetaLoad> DiskColumn::read_meta() {
  FileIo& io = buffer_manager_->lock()->io();
  const std::string path = meta_path();
  RUVO_ASSIGN_OR_RETURN(auto content, read_whole_file(io, path));
  if (!content) return MetaLoad::Absent;
  const std::vector<uint8_t>& b = *content;
  const auto bad = [&](const std::string& what) {
    return make_unexpected(
        IoError::make(IoErrorKind::InvalidData, "column metadata " + path + ": " + what));
  };
  if (b.size() < kMetaHeaderSize) return bad("file too small");
  if (page::load_u32(b.data()) != kMetaMagic) return bad("invalid magic bytes");
  const uint32_t version = page::load_u32(b.data() + 4);
  if (version != kMetaVersion && version != kOffsetMetaVersion &&
      version != kUncheckedMetaVersion) {
    return bad("version " + std::to_string(version) + ", expected " + std::to_string(kMetaVersion));
  }
  const bool checked = version != kUncheckedMetaVersion;
  // The bytes the entries and the overflow count take: all but the CRC-32.
  uint64_t body = b.size();
  if (checked) {
    // Keeps body at or above the header size once the 4 bytes are taken off, so the subtraction in
    // the page count check cannot wrap.
    if (b.size() < kMetaHeaderSize + 4) return bad("file too small");
    body -= 4;
    if (crc32_of(std::span(b).first(body)) != page::load_u32(b.data() + body)) {
      return bad("the file is damaged: its checksum does not match");
    }
  }
  const uint64_t entry = checked ? 12 : 8;
  const uint64_t num_values = load_u64(b.data() + 24);
  const uint64_t num_pages = load_u64(b.data() + 32);
  // Dividing the room avoids multiplying an unchecked count, which could overflow; after this,
  // entry * num_pages is bounded by the file's length.
  if (num_pages > (body - kMetaHeaderSize) / entry) {
    return bad("truncated (" + std::to_string(num_pages) + " page entries)");
  }
  const auto expect = [&](const char* field, uint64_t found, uint64_t expected) {
    return found == expected ? std::string()
                             : std::string(field) + " " + std::to_string(found) + ", expected " +
                                   std::to_string(expected);
  };
  // An empty string means the field matches; the first that differs is reported.
  for (const std::string& mismatch :
       {expect("logical type", page::load_u32(b.data() + 8), logical_type_id(logical_type_)),
        expect("table id", load_u64(b.data() + 12), table_id_),
        expect("column index", page::load_u32(b.data() + 20), column_index_)}) {
    if (!mismatch.empty()) return bad(mismatch);
  }
  const uint64_t entries_end = kMetaHeaderSize + entry * num_pages;
  uint64_t overflow_values = 0;
  // Exactly 8 bytes past the entries are the overflow count; any other surplus is refused below.
  if (body == entries_end + 8) {
    overflow_values = load_u64(b.data() + entries_end);
    if (overflow_values == 0 || overflow_values > num_pages) {
      return bad(std::to_string(overflow_values) + " overflow values in " +
                 std::to_string(num_pages) + " pages");
    }
  } else if (body != entries_end) {
    return bad(std::to_string(b.size()) + " bytes where " + std::to_string(num_pages) +
               " pages take " + std::to_string(entries_end + (checked ? 4 : 0)));
  }
  // Every page holds 1 to 256 values, or, since dense pages, to the most
  // a dense page holds.
  const uint64_t most =
      version >= kMetaVersion
          ? std::max<uint64_t>(page::kMaxValuesPerPage, dense::max_values(file_.page_size))
          : page::kMaxValuesPerPage;
  // (num_pages is bounded by the file's length above, so the product holds.)
  if (num_values > most * num_pages || num_values < num_pages) {
    return bad(std::to_string(num_values) + " values cannot fill " + std::to_string(num_pages) +
               " pages of 1 to " + std::to_string(most) + " values");
  }
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> checksums;
  offsets.reserve(num_pages);
  checksums.reserve(checked ? num_pages : 0);
  for (uint64_t i = 0; i < num_pages; ++i) {
    const uint8_t* at = b.data() + kMetaHeaderSize + entry * i;
    const uint64_t first = load_u64(at);
    // The last page ends at num_values. Offsets 0 and 256 with 300 values give pages of 256 and 44
    // rows; a repeated offset would mean an empty page and is refused.
    const uint64_t next = i + 1 < num_pages ? load_u64(at + entry) : num_values;
    if ((i == 0 && first != 0) || next <= first || next - first > most) {
      return bad("page " + std::to_string(i) + " starts at row " + std::to_string(first) +
                 " and the next at row " + std::to_string(next) + " (of " +
                 std::to_string(num_values) + " values)");
    }
    offsets.push_back(first);
    if (checked) checksums.push_back(page::load_u32(at + 8));
  }
  RUVO_ASSIGN_OR_RETURN(auto data_size, io.file_size(file_.path));
  // Whole pages only. The data file may hold more than the metadata counts, but not fewer.
  const uint64_t file_pages = data_size ? *data_size / file_.page_size : 0;
  if (file_pages < num_pages) {
    return bad("the data file holds " + std::to_string(file_pages) + " whole pages of " +
               std::to_string(num_pages));
  }
  file_.file_pages = file_pages;
  num_values_ = num_values;
  num_pages_ = num_pages;
  page_row_offsets_ = std::move(offsets);
  overflow_values_ = overflow_values;
  checked_ = checked;
  // An unchecked file takes the offset form's version here; checked_ alone keeps the difference.
  version_ = checked ? version : kOffsetMetaVersion;
  page_checksums_ = std::move(checksums);
  page_known_.assign(checked ? num_pages : 0, 0);
  // The kept sums belong to the entries just replaced.
  entry_crcs_.clear();
  return MetaLoad::Loaded;
}

}  // namespace ruvo::storage
