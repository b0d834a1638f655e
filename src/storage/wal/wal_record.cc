/*
 * Turns log records into bytes and back, with one table giving each kind its tag byte and payload
 * fields in file order. The encoder, the decoder and both size functions walk that table, so a
 * layout is changed in one place and they stay in step. The static constructors build records,
 * packing or moving their data in. The frame functions put a CRC-32 in front of an encoded record,
 * and a reader measures a frame by its tag and length field before it trusts the checksum and
 * decodes.
 */
#include "storage/wal/wal_record.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/byte_coding.h"
#include "base/checksum.h"
#include "storage/wal/run_spill.h"

namespace ruvo::storage {
namespace {

// The slots of WalRecord a payload field reads and writes.
enum class Field : uint8_t { First, Second, Column, Flag, Bytes };

constexpr size_t field_width(Field f) {
  switch (f) {
    case Field::First:
    case Field::Second:
      return 8;
    case Field::Column:
    case Field::Bytes:  // the length field in front of the bytes
      return 4;
    case Field::Flag:
      return 1;
  }
  return 0;
}

// Only the first num_fields entries of `fields` count. The unused ones are zero, which is
// Field::First, so a loop that ran past num_fields would take them for real fields.
struct Layout {
  WalRecordKind kind;
  char tag;
  std::array<Field, 4> fields;
  uint8_t num_fields;
};

// Every kind's tag and payload fields, in file order; indexed by kind number.
constexpr Layout kRecordLayouts[] = {
    {WalRecordKind::Insert, 'I', {Field::First, Field::Bytes}, 2},
    {WalRecordKind::Delete, 'D', {Field::First, Field::Second}, 2},
    {WalRecordKind::Update, 'U', {Field::First, Field::Second, Field::Column, Field::Bytes}, 4},
    {WalRecordKind::F, 'F', {Field::First, Field::Flag}, 2},
    {WalRecordKind::W, 'W', {Field::First, Field::Column, Field::Second, Field::Bytes}, 4},
    {WalRecordKind::Batch, 'L', {Field::Bytes}, 1},
    {WalRecordKind::Commit, 'C', {Field::First}, 1},
    {WalRecordKind::Rollback, 'R', {Field::First}, 1},
    {WalRecordKind::Checkpoint, 'K', {}, 0},
    {WalRecordKind::T, 'T', {Field::First}, 1},
    {WalRecordKind::A, 'A', {Field::First}, 1},
    {WalRecordKind::M, 'M', {Field::First}, 1},
    {WalRecordKind::N, 'N', {Field::First}, 1},
    {WalRecordKind::X, 'X', {Field::First}, 1},
    {WalRecordKind::Q, 'Q', {Field::First}, 1},
    {WalRecordKind::DeleteRows, 'E', {Field::First, Field::Bytes}, 2},
};
static_assert(std::size(kRecordLayouts) == kWalRecordKinds.size());

// Checked at compile time because layout_of indexes the table by kind number without a search: a
// row out of place would give a kind another one's tag and fields.
constexpr bool layouts_in_kind_order() {
  for (size_t i = 0; i < std::size(kRecordLayouts); ++i) {
    if (static_cast<size_t>(kRecordLayouts[i].kind) != i) return false;
  }
  return true;
}
static_assert(layouts_in_kind_order());

const Layout& layout_of(WalRecordKind kind) { return kRecordLayouts[static_cast<size_t>(kind)]; }

// Inverts the table: tag byte to kind number, or -1 for a byte that is no tag. Zero could not mark
// those, since it is the number of Insert.
constexpr std::array<int8_t, 256> make_tag_index() {
  std::array<int8_t, 256> index{};
  for (auto& i : index) i = -1;
  for (size_t k = 0; k < std::size(kRecordLayouts); ++k) {
    index[static_cast<uint8_t>(kRecordLayouts[k].tag)] = static_cast<int8_t>(k);
  }
  return index;
}
constexpr std::array<int8_t, 256> kTagIndex = make_tag_index();

// The one error for a record cut short, whether a fixed field or the counted bytes run past the
// input.
IoError end_of_input() {
  return IoError::make(IoErrorKind::UnexpectedEof, "failed to fill whole buffer");
}

}  // namespace

uint8_t wal_tag(WalRecordKind kind) { return static_cast<uint8_t>(layout_of(kind).tag); }

std::optional<WalRecordKind> wal_kind_of_tag(uint8_t tag) {
  if (kTagIndex[tag] < 0) return std::nullopt;
  return static_cast<WalRecordKind>(kTagIndex[tag]);
}

WalRecord WalRecord::insert(uint64_t table_id, std::vector<uint8_t> row_bytes) {
  WalRecord r;
  r.kind = WalRecordKind::Insert;
  r.first = table_id;
  r.bytes = std::move(row_bytes);
  return r;
}

WalRecord WalRecord::delete_row(uint64_t table_id, uint64_t row) {
  WalRecord r;
  r.kind = WalRecordKind::Delete;
  r.first = table_id;
  r.second = row;
  return r;
}

// Stores each row as its distance from the one before, in groups of 7 bits, lowest first, the high
// bit set while more follow. Rows 5 and 300 give the distances 5 and 295, so the bytes 05 A7 02.
// The rows must ascend strictly, or deleted_rows() refuses the record.
WalRecord WalRecord::delete_rows(uint64_t table_id, std::span<const uint64_t> rows) {
  WalRecord r;
  r.kind = WalRecordKind::DeleteRows;
  r.first = table_id;
  r.bytes.reserve(rows.size() + 8);
  uint64_t previous = 0;
  for (uint64_t row : rows) {
    for (uint64_t v = row - previous;; v >>= 7) {
      if (v < 0x80) {
        r.bytes.push_back(static_cast<uint8_t>(v));
        break;
      }
      r.bytes.push_back(static_cast<uint8_t>((v & 0x7F) | 0x80));
    }
    previous = row;
  }
  return r;
}

// Undoes delete_rows by adding up the distances, and fails on bytes that do not give strictly
// ascending rows.
Result<std::vector<uint64_t>, IoError> WalRecord::deleted_rows() const {
  const auto damaged = [](const std::string& what) {
    return make_unexpected(IoError::make(IoErrorKind::InvalidData, "DeleteRows record: " + what));
  };
  std::vector<uint64_t> rows;
  // A number takes at least one byte, so the byte count bounds the number of rows.
  rows.reserve(bytes.size());
  uint64_t row = 0;
  for (size_t pos = 0; pos < bytes.size();) {
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (pos >= bytes.size()) return damaged("a number is cut short");
      // Ten groups of 7 bits, at shifts 0 to 63, cover a 64-bit number; an eleventh byte is
      // refused before a shift past the width of the type.
      if (shift > 63) return damaged("a number is too long");
      const uint8_t b = bytes[pos++];
      v |= uint64_t{b & 0x7FU} << shift;
      if ((b & 0x80U) == 0) break;
    }
    // Only the first distance may be 0, for row 0; a later 0 would repeat a row.
    if (!rows.empty() && v == 0) return damaged("its rows do not ascend");
    // Tested before the addition, which would wrap. It also catches descending input: 5 then 3 is
    // stored as the distance 2^64 - 2, more than the room left above 5.
    if (v > ~uint64_t{0} - row) return damaged("a row is out of range");
    row += v;
    rows.push_back(row);
  }
  return rows;
}

WalRecord WalRecord::update(uint64_t table_id, uint64_t row, uint32_t column,
                            std::vector<uint8_t> value_bytes) {
  WalRecord r;
  r.kind = WalRecordKind::Update;
  r.first = table_id;
  r.second = row;
  r.column = column;
  r.bytes = std::move(value_bytes);
  return r;
}

WalRecord WalRecord::batch(std::vector<uint8_t> batch_bytes, KnownCrc crc) {
  WalRecord r;
  r.kind = WalRecordKind::Batch;
  r.bytes = std::move(batch_bytes);
  r.bytes_crc = crc;
  return r;
}

// The bytes stay in the run and `bytes` stays empty; append_wal_frame_head takes the length from
// the run. The checksum is read before the pointer is moved away.
WalRecord WalRecord::spilled_batch(std::shared_ptr<const RunSpill> run) {
  WalRecord r;
  r.kind = WalRecordKind::Batch;
  r.bytes_crc = run->crc();
  r.spilled = std::move(run);
  return r;
}

WalRecord WalRecord::commit(uint64_t txn_id) { return with_u64(WalRecordKind::Commit, txn_id); }
WalRecord WalRecord::rollback(uint64_t txn_id) { return with_u64(WalRecordKind::Rollback, txn_id); }
// Relies on a default-made record being of kind Checkpoint.
WalRecord WalRecord::checkpoint() { return WalRecord{}; }

// `column` is left at its default but is still written, between table and row: the part before the
// row bytes is 1 + 8 + 4 + 8 + 4 = 25 bytes, ending in their length.
WalRecord WalRecord::insert_at(uint64_t table_id, uint64_t row, std::vector<uint8_t> row_bytes) {
  WalRecord r;
  r.kind = WalRecordKind::W;
  r.first = table_id;
  r.second = row;
  r.bytes = std::move(row_bytes);
  return r;
}

WalRecord WalRecord::with_u64(WalRecordKind kind, uint64_t value) {
  WalRecord r;
  r.kind = kind;
  r.first = value;
  return r;
}

namespace {

// The number of bytes encode_wal_record appends for the record.
size_t encoded_size(const WalRecord& record) {
  const Layout& layout = layout_of(record.kind);
  size_t size = 1;
  for (uint8_t i = 0; i < layout.num_fields; ++i) {
    size += field_width(layout.fields[i]);
    if (layout.fields[i] == Field::Bytes) size += record.bytes.size();
  }
  return size;
}

}  // namespace

void encode_wal_record(const WalRecord& record, std::vector<uint8_t>& out) {
  // The record is laid out in place: the buffer grows once.
  const Layout& layout = layout_of(record.kind);
  size_t at = out.size();
  out.resize(at + encoded_size(record));
  // Taken after the resize, which may move the buffer.
  uint8_t* p = out.data();
  p[at++] = static_cast<uint8_t>(layout.tag);
  for (uint8_t i = 0; i < layout.num_fields; ++i) {
    switch (layout.fields[i]) {
      case Field::First:
        store_u64(p + at, record.first);
        break;
      case Field::Second:
        store_u64(p + at, record.second);
        break;
      case Field::Column:
        store_u32(p + at, record.column);
        break;
      case Field::Flag:
        p[at] = record.flag ? 1 : 0;
        break;
      case Field::Bytes:
        store_u32(p + at, static_cast<uint32_t>(record.bytes.size()));
        // An empty vector may have a null data pointer, which memcpy must not be given even for a
        // length of 0.
        if (!record.bytes.empty()) {
          std::memcpy(p + at + 4, record.bytes.data(), record.bytes.size());
        }
        // Counts the data only; the length field in front of it is added below the switch, as for
        // every field.
        at += record.bytes.size();
        break;
    }
    at += field_width(layout.fields[i]);
  }
}

// Reads one record at pos and moves pos past it, so that calls in a row walk a run of records. At
// the end of the input it succeeds with an empty optional, which callers must tell apart from a
// record. Input cut short fails with pos at the end; an unknown tag fails with pos just behind the
// tag.
Result<std::optional<WalRecord>, IoError> decode_wal_record(std::span<const uint8_t> bytes,
                                                            size_t& pos) {
  if (pos >= bytes.size()) {
    pos = bytes.size();
    return std::optional<WalRecord>();
  }
  const uint8_t tag = bytes[pos++];
  const auto kind = wal_kind_of_tag(tag);
  if (!kind) {
    char text[48];
    std::snprintf(text, sizeof text, "WAL: unknown record tag byte: 0x%02x", tag);
    return make_unexpected(IoError::make(IoErrorKind::InvalidData, text));
  }
  WalRecord record;
  record.kind = *kind;
  const Layout& layout = layout_of(*kind);
  for (uint8_t i = 0; i < layout.num_fields; ++i) {
    const Field f = layout.fields[i];
    if (bytes.size() - pos < field_width(f)) {
      pos = bytes.size();
      return make_unexpected(end_of_input());
    }
    const uint8_t* p = bytes.data() + pos;
    pos += field_width(f);
    switch (f) {
      case Field::First:
        record.first = load_u64(p);
        break;
      case Field::Second:
        record.second = load_u64(p);
        break;
      case Field::Column:
        record.column = load_u32(p);
        break;
      case Field::Flag:
        record.flag = *p != 0;
        break;
      case Field::Bytes: {
        const uint32_t length = load_u32(p);
        // Compared with what is left before anything is copied, so a damaged length cannot cause a
        // huge allocation or a read past the input.
        if (bytes.size() - pos < length) {
          pos = bytes.size();
          return make_unexpected(end_of_input());
        }
        record.bytes.assign(bytes.begin() + static_cast<ptrdiff_t>(pos),
                            bytes.begin() + static_cast<ptrdiff_t>(pos + length));
        pos += length;
        break;
      }
    }
  }
  return std::optional<WalRecord>(std::move(record));
}

// The size the record claims, from its tag and length field alone. It may exceed the bytes given,
// and for kinds without a byte field their presence is not checked, so the caller compares: a lone
// Commit tag gives 9.
std::optional<uint64_t> wal_record_size(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto kind = wal_kind_of_tag(bytes[0]);
  if (!kind) return std::nullopt;
  const Layout& layout = layout_of(*kind);
  uint64_t size = 1;
  for (uint8_t i = 0; i < layout.num_fields; ++i) {
    const Field f = layout.fields[i];
    size += field_width(f);
    if (f != Field::Bytes) continue;
    // Only the last field of a layout is a byte field; its length is known
    // once the bytes before the data are there.
    if (bytes.size() < size) return std::nullopt;
    // `size` already includes the length field, which therefore starts 4 bytes back: for an
    // Insert, 1 + 8 + 4 = 13 and the length is read at 9. The sum is 64 bits wide, so a large
    // length does not wrap it.
    size += load_u32(bytes.data() + size - 4);
  }
  return size;
}

// `crc_before` is the checksum of the bytes that precede these, which lets a checksum be carried
// on over separate pieces.
uint32_t wal_crc32(std::span<const uint8_t> bytes, uint32_t crc_before) {
  return crc32_of(bytes, crc_before);
}

// The checksum of a followed by b, from the two checksums and the length of b, without reading
// either again.
uint32_t wal_crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
  return crc32_combine(crc_a, crc_b, length_b);
}

void append_wal_frame(const WalRecord& record, std::vector<uint8_t>& out) {
  const size_t crc_at = out.size();
  // Room for the frame, growing by doubling over a run of frames.
  if (const size_t need = crc_at + 4 + encoded_size(record); need > out.capacity()) {
    // Reserving just `need` each time could move the whole buffer for every frame of a run.
    out.reserve(std::max(need, 2 * out.capacity()));
  }
  // Holds the checksum's place until the record behind it is encoded; the checksum covers the
  // record, not itself.
  out.resize(crc_at + 4);
  encode_wal_record(record, out);
  const std::span<const uint8_t> body(out.data() + crc_at + 4, out.size() - crc_at - 4);
  store_u32(out.data() + crc_at, wal_crc32(body));
}

// Appends a frame up to and including the length field; the bytes themselves must follow it in the
// file. Only for kinds whose layout ends in a byte field, since the last 4 bytes are overwritten
// with the length. A Batch of 1000 bytes adds 4 + 1 + 4 = 9 bytes here, and its checksum covers
// the 1000 as well.
void append_wal_frame_head(const WalRecord& record, std::vector<uint8_t>& out) {
  const size_t crc_at = out.size();
  out.resize(crc_at + 4);
  // The last three members are left empty, so the payload is not copied.
  WalRecord head{record.kind, record.first, record.second, record.column, record.flag, {}, {}, {}};
  encode_wal_record(head, out);
  // The length field ends the payload written.
  const uint64_t length = record.spilled ? record.spilled->size() : record.bytes.size();
  // Must come before the checksum is taken, which covers the length field; the encoder wrote 0
  // there for the empty bytes.
  store_u32(out.data() + out.size() - 4, static_cast<uint32_t>(length));
  const std::span<const uint8_t> body(out.data() + crc_at + 4, out.size() - crc_at - 4);
  const uint32_t head_crc = wal_crc32(body);
  // A spilled run's checksum is always known: its file took every byte.
  const std::optional<uint32_t> known = record.spilled
                                            ? std::optional<uint32_t>(record.bytes_crc.crc)
                                            : record.bytes_crc.of(record.bytes);
  // With the payload's checksum known, the two are combined without reading the payload; otherwise
  // the head's checksum is carried on over the bytes. Both give the same value.
  store_u32(out.data() + crc_at, known ? wal_crc32_combine(head_crc, *known, length)
                                       : wal_crc32(record.bytes, head_crc));
}

}  // namespace ruvo::storage
