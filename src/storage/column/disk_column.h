#pragma once

// DiskColumn: the open handle of one persisted column's data file
// "col_{table}_{column}" in the database directory, and of its metadata file
// (the same name with the extension "meta").
//
// Values are appended in row order into pages of the buffer manager, a
// page of either form: the offset form (page.h), each value in its stored
// form (codec bytes, repacked by the column's compression kind), or the
// dense form (dense_page.h) for values of one fixed-width kind. Row r lives
// in the last page whose first row is at most r.
// `page_row_offsets[i]` is the first row of page i, and page i of the column
// is page i of the file.
//
// A DiskColumn is used by one thread at a time (its owner serialises persist
// and load); it takes the buffer manager's lock for each page operation.
//
// Metadata file (CMET), little-endian, no padding:
//   0  u32 magic 0x54454D43 ("CMET")   4 u32 version 3
//   8  u32 logical type id            12 u64 table id (unaligned)
//   20 u32 column index               24 u64 num_values
//   32 u64 num_pages                  40 num_pages entries of 12 bytes: the
//   page's first row (u64) and its checksum (u32, page_checksum)
//   then, only when some of the column's values live in the table's overflow
//   file, u64 the number of those values (so that a missing or cut overflow
//   file is noticed instead of read as Nulls); last, u32 the CRC-32 of every
//   byte before it. Version 2 files are laid out alike, written when every
//   page held at most 256 values (of the offset form); they are read as
//   they are and written back as version 3. Version 1 files (written before
//   the checksums) have
//   entries of the first row alone and no CRC-32 at the end; they are read
//   as they are, and a column loaded from one keeps that form (its pages
//   unchecked) until its table is written whole.
//
// Reading checks the metadata against the data file and the column it is
// opened for: its CRC-32, version, logical type, table id and column index
// must match; page_row_offsets start at 0 and rise, every page holds 1 to
// 256 values (version 3: to the most a dense page of the page size holds),
// and the data file holds num_pages whole pages. A page is
// checked against its checksum when it is first read, and data read from
// the pages is checked against their headers, so no damage reads back as
// other values without an error naming the file (in a version 1 column, a
// changed payload byte inside one value goes unnoticed). A column of
// version 1 keeps the offset form, and a dense page found in one is damage.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/block_aligned_allocator.h"
#include "base/io_error.h"
#include "base/value.h"
#include "catalog/compression_type.h"
#include "catalog/logical_type.h"
#include "storage/buffer/buffer_manager.h"
#include "storage/buffer/free_space_manager.h"
#include "storage/column/dense_page.h"
#include "storage/column/value_codec.h"

namespace ruvo::storage {

// Where a column's pages are allocated.
struct PageFile {
  std::string path;         // the data file
  uint64_t file_pages = 0;  // pages the data file holds
  uint64_t page_size = 0;
  std::shared_ptr<FreeSpaceManager> free_space;
};

enum class MetaLoad : uint8_t { Loaded, Absent };

// "col_{table}_{column}".
std::string column_file_name(uint64_t table_id, uint64_t column_index);

// The value kind a column of a logical type stores, when the type fixes
// one; none for the types whose values take several kinds (Any, Decimal,
// Uuid, Time, Array, Json, Node, Rel, RecursiveRel).
std::optional<ValueKind> stored_kind(LogicalType type);

class DiskColumn {
 public:
  static constexpr uint32_t kMetaMagic = 0x54454D43;  // "CMET"
  static constexpr uint32_t kMetaVersion = 3;
  // Metadata written when every page held at most 256 values.
  static constexpr uint32_t kOffsetMetaVersion = 2;
  // Metadata written before page checksums.
  static constexpr uint32_t kUncheckedMetaVersion = 1;
  static constexpr uint64_t kMetaHeaderSize = 40;

  // The checksum a page image is stored under: the CRC-32 of its bytes in
  // use (its header and values), of the whole page when its header is
  // damaged. The bytes after the values are never read.
  static uint32_t page_checksum(std::span<const uint8_t> page);

  // Registers the data file with the buffer manager (replacing an earlier
  // registration of the same column) and examines it. A data file that does
  // not exist is an empty column; any other failure to examine it is an
  // error.
  static IoResult<DiskColumn> open(LogicalType logical_type, uint64_t table_id,
                                   uint32_t column_index, const std::string& directory,
                                   SharedBufferManager buffer_manager, uint64_t page_size,
                                   CompressionType compression);

  // Whether a value may be stored in or read from this column: Null, or a
  // value of the one kind the column's logical type stores (stored_kind).
  // Anything else fails with "value of kind {} in {name} of type {}": of
  // kind InvalidInput for a value to store, InvalidData for one read back
  // (a damaged tag byte).
  IoResult<void> check_kind(const Value& value, IoErrorKind failure) const;

  // Appends a value as row num_values. A value whose stored form does not fit
  // even an empty page fails with the page-overflow error (kind TooLargeForPage,
  // "value of {} bytes does not fit in page (page_size={}, used={})") after a
  // fresh page was allocated for it; that page receives the next value. A
  // value that cannot be stored in a form that reads back (a string of 4 GiB
  // or more, nesting beyond the codec's bound, a payload wider than a packed
  // column) fails with InvalidInput and changes nothing, and so does a value
  // that check_kind refuses.
  IoResult<void> append_value(const Value& value);
  class Appender;

  // Allocates the next page: page num_pages of the file, written as zeros
  // on disk (over whatever an interrupted persist may have left there) and in
  // any frame holding it. Returns its index.
  IoResult<uint64_t> allocate_page();
  // Appends a stored form to a page that takes it (an empty page takes
  // the dense form when the value has one).
  IoResult<void> append_to_page(uint64_t page_index, std::span<const uint8_t> stored);
  // A copy of a page's bytes, as they are (unchecked).
  IoResult<std::vector<uint8_t>> fetch_page(uint64_t page_index);
  // The image of a page holding `values`: of the dense form at the least
  // width they take when they have one and fit it, else of the offset form
  // (1 to 256 values) as appends of their stored forms to an empty page
  // build it; nullopt when they fit neither. A value the column cannot store is append_value's
  // error. Nothing of the column changes.
  IoResult<std::optional<std::vector<uint8_t>>> page_image(std::span<const Value> values);
  // Takes `image` as the content of page `page_index` for the metadata (its
  // checksum): every page the column writes, and one its owner writes in
  // the same change as the metadata (overwrite_pages).
  void note_page_image(uint64_t page_index, std::span<const uint8_t> image);
  // The page holding row (row < num_values, num_pages > 0).
  uint64_t page_of(uint64_t row) const;
  // The value of one row.
  IoResult<Value> read_value(uint64_t row);
  // The values of rows [first, first + count), appended to out; each page is
  // read once.
  IoResult<void> read_values(uint64_t first, uint64_t count, std::vector<Value>& out);
  // read_values that hands each value to take() as it is decoded instead of
  // keeping them (take may move it away); the values before a failure have
  // been taken.
  IoResult<void> read_each(uint64_t first, uint64_t count, const std::function<void(Value&)>& take);
  // The payloads of rows [first, first + count) when every value is of
  // `kind`, a kind whose payload is one 8-byte word (value_payload Int,
  // UInt or Double, of width 8), or Null where `present` is given: each
  // word appended to `words` (and a flag to `present`, 0 for a Null with a
  // zero word), with no Value made. False when a value is of another form,
  // and for any damage, which read_each names; what was appended is then to
  // be dropped.
  template <typename Word>
  IoResult<bool> read_words(uint64_t first, uint64_t count, ValueKind kind,
                            std::vector<Word>& words, std::vector<uint8_t>* present);
  // The texts of rows [first, first + count) when every value is a String
  // in UTF-8 of at most `longest` bytes: their bytes appended to `chars`
  // one after another and the end of each in `chars` to `ends`. False as
  // read_words.
  IoResult<bool> read_texts(uint64_t first, uint64_t count, size_t longest,
                            std::vector<char>& chars, std::vector<uint32_t>& ends);
  // Writes back every dirty page of the column, in page order, and syncs the
  // file; the first failure ends the flush.
  IoResult<void> flush();

  // A page image the column held back instead of writing it (hold_pages).
  struct HeldPage {
    uint64_t page = 0;
    std::vector<uint8_t> bytes;
  };
  // From now on the pages below `below` that the column writes go into
  // `held`, in the order written (a page written twice comes twice, the
  // later image last), and neither the file nor the frames see them; a null
  // `held` ends it. The owner writes them later with overwrite_pages.
  void hold_pages(uint64_t below, std::vector<HeldPage>* held) {
    hold_below_ = held != nullptr ? below : 0;
    held_ = held;
  }
  // Writes whole page images at page `first` into the file and into any
  // frame that holds one of those pages.
  IoResult<void> overwrite_pages(uint64_t first, std::span<const uint8_t> bytes);

  // Makes the metadata file describe the column (written to a temporary
  // name and renamed over the old file, so a failed write leaves the old
  // metadata whole).
  IoResult<void> write_meta() const;
  // Loads num_values, num_pages, page_row_offsets and the overflow value
  // count from the metadata file. Absent only when the file does not exist;
  // a file that exists but cannot be read is an error, and so is one that
  // is malformed or does not describe this column and its data file (the
  // message names the metadata file). On error the column is unchanged.
  IoResult<MetaLoad> read_meta();
  // The CMET bytes of the column.
  std::vector<uint8_t> meta_bytes() const;
  // Bytes [at, end) of meta_bytes(), made without the rest: the CRC-32 at
  // the end comes from the checksums of runs of entries kept since they
  // last changed, so a persist that changes a few pages pays for those.
  std::vector<uint8_t> meta_slice(uint64_t at, uint64_t end) const;
  // The length of meta_bytes().
  uint64_t meta_size() const {
    return meta_entry_at(num_pages_) + (overflow_values_ > 0 ? 8 : 0) + (checked_ ? 4 : 0);
  }
  // Where the metadata entry of page `page_index` starts in the file, and
  // how long an entry is (12 bytes; 8 in a version 1 column).
  uint64_t meta_entry_at(uint64_t page_index) const {
    return kMetaHeaderSize + meta_entry_size() * page_index;
  }
  uint64_t meta_entry_size() const { return checked_ ? 12 : 8; }
  // Whether the column's pages carry checksums (its metadata is not of
  // version 1).
  bool checked() const { return checked_; }
  // The version of the metadata the column writes: 1 while unchecked, 2
  // until it holds a dense page, 3 from then on.
  uint32_t meta_version() const { return checked_ ? version_ : kUncheckedMetaVersion; }
  // Whether the pages the column starts may take the dense form: true
  // unless the environment variable RUVO_COLUMN_PAGES is "offset" when it
  // is opened (databases as they were written before the dense form).
  bool dense_pages() const { return dense_pages_; }
  void set_dense_pages(bool dense) { dense_pages_ = dense; }

  const std::string& name() const { return name_; }
  const std::string& path() const { return file_.path; }
  std::string meta_path() const { return file_.path + ".meta"; }
  const PageFile& file() const { return file_; }
  FileId file_id() const { return file_id_; }
  uint64_t table_id() const { return table_id_; }
  uint32_t column_index() const { return column_index_; }
  LogicalType logical_type() const { return logical_type_; }
  CompressionType compression() const { return compression_; }
  uint64_t value_width() const { return value_width_; }
  uint64_t num_values() const { return num_values_; }
  uint64_t num_pages() const { return num_pages_; }
  const std::vector<uint64_t>& page_row_offsets() const { return page_row_offsets_; }
  // How many rows of the column keep their value in the overflow file (the
  // column holds a Null in their place, the first value of its page).
  uint64_t overflow_values() const { return overflow_values_; }
  void set_overflow_values(uint64_t n) { overflow_values_ = n; }
  const SharedBufferManager& buffer_manager() const { return buffer_manager_; }

 private:
  DiskColumn() = default;
  // The stored bytes of local value `local` of a page of the offset form
  // held pinned, checked against the page's bounds.
  IoResult<std::span<const uint8_t>> stored_in_page(std::span<const uint8_t> page,
                                                    uint64_t local) const;
  // Checks a page of a checked column against its checksum, once: a page
  // the column wrote or checked before passes (page_index < num_pages).
  IoResult<void> verify_page(std::span<const uint8_t> page, uint64_t page_index);
  // Checks a page's value count against the metadata (page_index <
  // num_pages), and the header of a dense page.
  IoResult<void> check_page_count(std::span<const uint8_t> page, uint64_t page_index) const;
  // Hands the pages holding rows [first, first + count) to body(page,
  // page index, first row wanted, end of the rows wanted) in order, each
  // checked (checksum, count) first; false as soon as body gives false.
  using PageBody =
      std::function<IoResult<bool>(std::span<const uint8_t>, uint64_t, uint64_t, uint64_t)>;
  IoResult<bool> for_each_page(uint64_t first, uint64_t count, const PageBody& body);
  // Decodes a stored form into out.
  IoResult<void> decode_stored(std::span<const uint8_t> stored, Value& out) const;
  // The layout of page `page_index`, of the dense form: its header checked,
  // and its kind against the column's.
  IoResult<dense::Layout> dense_layout(std::span<const uint8_t> page, uint64_t page_index) const;
  // Value `local` of page `page_index`, of either form, into out.
  IoResult<void> value_in_page(std::span<const uint8_t> page, uint64_t page_index, uint64_t local,
                               Value& out) const;
  // Value i of a dense page into out, named in the error when its bytes
  // are not a value.
  IoResult<void> dense_value(std::span<const uint8_t> page, const dense::Layout& layout,
                             uint64_t page_index, uint64_t i, Value& out) const;
  // The dense entry of a stored form, or of a value, when the column may
  // keep it in a dense page: of its kind and, packed, no wider than its width.
  std::optional<dense::Entry> dense_entry(std::span<const uint8_t> stored) const;
  std::optional<dense::Entry> dense_entry(const Value& value) const;
  // The entry that starts an empty page as a dense one, its tag and width
  // those of the page (a Null takes the column's kind; a column that is not
  // packed keeps whole payloads): none when the column keeps the offset form
  // (version 1, or dense_pages false) or the value has no dense form.
  std::optional<dense::Entry> dense_start(const std::optional<dense::Entry>& entry) const;
  IoResult<void> append_locked(BufferManager& bm, uint64_t page_index,
                               std::span<const uint8_t> stored);
  // Appends a stored form to a pinned frame; false when it does not fit.
  IoResult<bool> append_to_frame(Frame& frame, std::span<const uint8_t> stored);
  IoResult<uint64_t> allocate_locked(BufferManager& bm);
  IoResult<void> trim_last_page(Frame& frame, uint64_t page_index, uint64_t expected);
  // Cuts the values of a last page beyond `expected` off its bytes; true
  // when there were any.
  IoResult<bool> trim_page(std::span<uint8_t> data, uint64_t page_index, uint64_t expected) const;
  // The metadata header, and the entries of pages [first, end), appended to out.
  void put_meta_header(std::vector<uint8_t>& out) const;
  void put_meta_entries(std::vector<uint8_t>& out, uint64_t first, uint64_t end) const;
  // The CRC-32 of the metadata up to its entries' end, then of `trailer`.
  uint32_t meta_crc(std::span<const uint8_t> trailer) const;
  // The entry of page `page_index` changed or was added.
  void meta_entry_changed(uint64_t page_index) {
    if (const uint64_t run = page_index / kMetaCrcPages; run < entry_crcs_.size()) {
      entry_crcs_[run].reset();
    }
  }

  std::string name_;
  PageFile file_;
  FileId file_id_ = 0;
  std::vector<uint64_t> page_row_offsets_;
  SharedBufferManager buffer_manager_;
  uint64_t table_id_ = 0;
  uint32_t column_index_ = 0;
  CompressionType compression_ = CompressionType::Uncompressed;
  LogicalType logical_type_ = LogicalType::Any;
  std::optional<ValueKind> expected_kind_;  // stored_kind(logical_type_)
  uint64_t value_width_ = 0;
  uint64_t num_values_ = 0;
  uint64_t num_pages_ = 0;
  uint64_t overflow_values_ = 0;
  // Per page: its checksum, and whether its content is known good (written
  // by the column, or checked since the metadata was read).
  std::vector<uint32_t> page_checksums_;
  std::vector<uint8_t> page_known_;
  bool checked_ = true;
  uint32_t version_ = kOffsetMetaVersion;
  bool dense_pages_ = true;
  // The CRC-32 of the metadata entries of each run of kMetaCrcPages pages,
  // until one of them changes (absent: not known).
  static constexpr uint64_t kMetaCrcPages = 256;
  mutable std::vector<std::optional<uint32_t>> entry_crcs_;
  uint64_t hold_below_ = 0;
  std::vector<HeldPage>* held_ = nullptr;
  // Scratch buffers of append_value.
  std::vector<uint8_t> encoded_;
  std::vector<uint8_t> stored_;
  // The stored form of a value in stored_, or the InvalidInput error that
  // append_value gives for it.
  IoResult<void> store(const Value& value);
  // The stored form of a value written into `out` when it is the value's
  // small codec form (value_codec::encode_small) and the column takes the
  // value as it is: its count of bytes; 0 otherwise (store gives the form or
  // the error).
  size_t store_small(const Value& value, uint8_t (&out)[value_codec::kMaxSmallEncoded]) const;
  // The stored form of a value: its small form in `small` when it has one,
  // else store's form in stored_.
  IoResult<std::span<const uint8_t>> stored_form(const Value& value,
                                                 uint8_t (&small)[value_codec::kMaxSmallEncoded]);
  // Writes whole pages [first, first + bytes / page_size) of the file from
  // bytes, and puts them into any frame that holds one of them (clean).
  IoResult<void> write_pages(BufferManager& bm, uint64_t first, std::span<const uint8_t> bytes);
  // The part of write_pages before and after the file write: takes the
  // pages held back (hold_pages) off the front of `bytes` and returns the
  // first page of the rest; then puts the rest into any frame holding one
  // of its pages.
  uint64_t take_held(uint64_t first, std::span<const uint8_t>& bytes);
  void refresh_frames(BufferManager& bm, uint64_t first, std::span<const uint8_t> bytes);
};

// Appends many values to a column with the result of append_value for each
// in turn (the same file bytes, pages, offsets, counts and errors), but
// builds each page in memory and hands it to the file once, a run of pages
// at a time, instead of fetching the column's last page for every value.
//
// The column must not be used otherwise while an appender is open. What was
// appended reaches the file at finish, and before an append returns an
// error; an appender dropped without finish leaves the column counting
// values its file does not hold, so the caller gives up the column's files
// in that case.
class DiskColumn::Appender {
 public:
  explicit Appender(DiskColumn& column) : column_(column) {}

  // As column.append_value(value).
  IoResult<void> append(const Value& value);
  // Appends the leading values of `values` that take their small stored
  // form and fit the page being built, as append would; returns how many.
  // The rest, from the first that does not, are for append (which opens
  // the next page or reports why the value cannot be stored).
  size_t append_small_run(std::span<const Value> values);
  // Values of one kind given as words: each stored as `tag` and its word
  // (8 bytes, little-endian), a Null (present[i] == 0; none when `present`
  // is empty) as `null_form`.
  struct SmallWords {
    ValueKind kind;
    uint8_t tag;
    std::span<const uint8_t> null_form;
    std::span<const uint64_t> words;
    std::span<const uint8_t> present;
  };
  // As append_small_run for the values of `run`, whose stored forms the
  // caller made sure are the ones given.
  size_t append_small_words(const SmallWords& run);
  // Writes the pages built so far.
  IoResult<void> finish();

 private:
  // Pages of the run written at once.
  static constexpr uint64_t kRunPages = 128;

  // Opens the page being built: the column's last page, read, when it has
  // one (its values beyond the counted ones cut off, as append_value does).
  IoResult<void> start();
  // Appends a stored form to the page being built; false when it does not fit.
  bool append_stored(std::span<const uint8_t> stored);
  // Appends an entry to the page being built, of the dense form, widening
  // it when the entry needs it and the page is one the appender made;
  // false when it does not fit.
  bool append_dense(const dense::Entry& entry);
  // The page being built, and whether it is of the dense form.
  std::span<uint8_t> open_page();
  bool open_dense();
  // append_small_run and append_small_words into a dense page being built.
  size_t dense_run(std::span<const Value> values);
  size_t dense_words(const SmallWords& run);
  // Lays values 0 .. count - 1 into the page being built while the page
  // takes more: encode(i, room) writes value i at the start of room and
  // returns its length, or 0 to stop there (it does not fit, or goes the
  // long way). Returns how many were laid.
  template <typename Encode>
  size_t lay_into_open_page(size_t count, Encode&& encode);
  // Allocates the next page of the column and starts building it.
  IoResult<void> next_page();
  // Writes the run's pages; the page being built stays in the run.
  IoResult<void> write_run();
  // The failure of the previous run's write, if it failed.
  IoResult<void> wait_written();
  IoResult<void> fail(IoError error);

  DiskColumn& column_;
  bool started_ = false;
  bool open_page_ = false;  // the run's last page is the column's last page
  // The pages from this one on are the appender's own: a dense one of them
  // may be laid out again at a larger width (the column's last page as
  // found keeps its bytes, which its metadata's checksum covers).
  uint64_t own_from_ = 0;
  dense::Layout layout_;    // of the page being built, when it is dense
  uint64_t run_first_ = 0;  // the page index of the run's first page
  // Whole page images, the last one being built; aligned, so that a run
  // goes to the file without a copy.
  std::vector<uint8_t, BlockAlignedAllocator<uint8_t>> run_;
  // The pages of the run last written, through a handle of the appender's
  // own.
  std::vector<uint8_t, BlockAlignedAllocator<uint8_t>> writing_;
  std::unique_ptr<OpenFile> file_;
  IoResult<void> written_;  // the last run's write
};

}  // namespace ruvo::storage
