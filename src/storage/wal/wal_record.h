#pragma once

// WalRecord: one record of the write-ahead log, and its byte form.
//
// A record is a tag byte (an ASCII letter) followed by the payload of its
// kind; the layout table in wal_record.cc (kRecordLayouts) is the one
// description of every kind's tag and fields, and drives encoding, decoding
// and the size of a record. All integers are little-endian; a byte field is
// a u32 length followed by that many bytes; the flag of kind F is one byte,
// written 0 or 1 and read as true for any non-zero byte.
//
//   kind        tag  payload
//   Insert      I    table id u64, row bytes
//   Delete      D    table id u64, row u64
//   DeleteRows  E    table id u64, rows bytes: a Delete of each of the
//                    rows, ascending and each once, written as LEB128
//                    numbers: the first row, then each row's distance
//                    from the one before
//   Update      U    table id u64, row u64, column u32, value bytes
//   F           F    u64, flag
//   W           W    table id u64, u32 0, row u64, row bytes: an insert
//                    at a row (edge) number (see below)
//   Batch       L    batch bytes (records of one transaction, unframed)
//   Commit      C    transaction id u64
//   Rollback    R    transaction id u64
//   Checkpoint  K    nothing
//   T A M N X Q      u64
//
// The kinds F, T, A, M, N, X and Q are reserved: they are written and read
// like the others, nothing creates them and replay ignores them.
//
// W is the insert the table writes log: it carries the
// row number the insert took, so that replay puts the row back under the
// same number (numbers between are filled with deleted rows) and later
// Delete and Update records, and edges naming the row, find it. Replay
// still accepts Insert, appending the row.
//
// For a relationship table the row of a Delete, Update or W is the edge
// index and the column of an Update the property index; the row bytes of an
// Insert or W start with the source and destination offsets as UInt64
// values.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/enum_table.h"
#include "base/io_error.h"
#include "base/result.h"

namespace ruvo::storage {

class RunSpill;

// The numbers are the kinds' places in the enumeration.
enum class WalRecordKind : uint8_t {
  Insert = 0,
  Delete = 1,
  Update = 2,
  F = 3,
  W = 4,
  Batch = 5,
  Commit = 6,
  Rollback = 7,
  Checkpoint = 8,
  T = 9,
  A = 10,
  M = 11,
  N = 12,
  X = 13,
  Q = 14,
  DeleteRows = 15,
};

inline constexpr EnumTable kWalRecordKinds = make_enum_table<WalRecordKind>({
    {WalRecordKind::Insert, "Insert"},
    {WalRecordKind::Delete, "Delete"},
    {WalRecordKind::Update, "Update"},
    {WalRecordKind::F, "F"},
    {WalRecordKind::W, "W"},
    {WalRecordKind::Batch, "Batch"},
    {WalRecordKind::Commit, "Commit"},
    {WalRecordKind::Rollback, "Rollback"},
    {WalRecordKind::Checkpoint, "Checkpoint"},
    {WalRecordKind::T, "T"},
    {WalRecordKind::A, "A"},
    {WalRecordKind::M, "M"},
    {WalRecordKind::N, "N"},
    {WalRecordKind::X, "X"},
    {WalRecordKind::Q, "Q"},
    {WalRecordKind::DeleteRows, "DeleteRows"},
});
constexpr const auto& enum_table(WalRecordKind) { return kWalRecordKinds; }

// The tag byte of a kind, and the kind of a tag byte (none for a byte that
// is no tag).
uint8_t wal_tag(WalRecordKind kind);
std::optional<WalRecordKind> wal_kind_of_tag(uint8_t tag);

// The CRC-32 (wal_crc32) of a record's bytes, worked out by the code that
// made them while they were still in the cache, so that framing the record
// need not read them again. It stands for the bytes only while they have
// the length it names; any other length (0 included) means none is known.
// A figure kept alongside the record, left out of its comparisons.
struct KnownCrc {
  uint32_t crc = 0;
  size_t length = 0;
  std::optional<uint32_t> of(std::span<const uint8_t> bytes) const {
    if (length == 0 || length != bytes.size()) return std::nullopt;
    return crc;
  }
  friend bool operator==(const KnownCrc&, const KnownCrc&) { return true; }
};

// The fields of every kind live in the same five slots; a kind uses those
// its layout names, the others stay zero. The named accessors say which slot
// means what.
struct WalRecord {
  WalRecordKind kind = WalRecordKind::Checkpoint;
  uint64_t first = 0;          // table id, transaction id, or the reserved u64
  uint64_t second = 0;         // row (Delete, Update) or W's second u64
  uint32_t column = 0;         // Update's column, W's u32
  bool flag = false;           // F's flag
  std::vector<uint8_t> bytes;  // row, value or batch bytes, W's bytes
  KnownCrc bytes_crc;          // of bytes, when the maker worked it out
  // A Batch whose bytes wait in a file (storage/wal/run_spill.h): `bytes`
  // is then empty and `bytes_crc` is the file's. Only the log writes such a
  // record (Wal::flush); nothing encodes it in memory.
  std::shared_ptr<const RunSpill> spilled;

  uint64_t table_id() const { return first; }
  uint64_t txn_id() const { return first; }
  uint64_t row() const { return second; }

  static WalRecord insert(uint64_t table_id, std::vector<uint8_t> row_bytes);
  // A W record: the insert of row `row`.
  static WalRecord insert_at(uint64_t table_id, uint64_t row, std::vector<uint8_t> row_bytes);
  static WalRecord delete_row(uint64_t table_id, uint64_t row);
  // A DeleteRows record of `rows` (ascending, each once).
  static WalRecord delete_rows(uint64_t table_id, std::span<const uint64_t> rows);
  // The rows of a DeleteRows record; InvalidData when its bytes are cut
  // or its rows do not ascend.
  Result<std::vector<uint64_t>, IoError> deleted_rows() const;
  static WalRecord update(uint64_t table_id, uint64_t row, uint32_t column,
                          std::vector<uint8_t> value_bytes);
  static WalRecord batch(std::vector<uint8_t> batch_bytes, KnownCrc crc = {});
  static WalRecord spilled_batch(std::shared_ptr<const RunSpill> run);
  static WalRecord commit(uint64_t txn_id);
  static WalRecord rollback(uint64_t txn_id);
  static WalRecord checkpoint();
  // A kind whose payload is one u64 (Commit, Rollback and the reserved T, A,
  // M, N, X, Q).
  static WalRecord with_u64(WalRecordKind kind, uint64_t value);

  friend bool operator==(const WalRecord&, const WalRecord&) = default;
};

// Appends the tag byte and the payload of the record.
void encode_wal_record(const WalRecord& record, std::vector<uint8_t>& out);

// Decodes the record whose tag byte is at pos and moves pos past it. At or
// past the end: none, pos set to the end. A tag that names no kind:
// InvalidData "WAL: unknown record tag byte: 0x{:02x}". Bytes that end
// inside the record: UnexpectedEof "failed to fill whole buffer", pos set to
// the end.
Result<std::optional<WalRecord>, IoError> decode_wal_record(std::span<const uint8_t> bytes,
                                                            size_t& pos);

// The size (tag included) of the record that starts at bytes[0], when the
// bytes given are enough to know it; none when they are not, or when bytes[0]
// is no tag (wal_kind_of_tag tells the two apart).
std::optional<uint64_t> wal_record_size(std::span<const uint8_t> bytes);

// The log's file header: the magic "RUVO" and the format version 2 (u16).
inline constexpr uint8_t kWalHeader[6] = {'R', 'U', 'V', 'O', 0x02, 0x00};
inline constexpr size_t kWalHeaderSize = sizeof(kWalHeader);

// Appends one framed record: the CRC-32 (zlib's) of the record's tag and
// payload, then the tag and payload.
void append_wal_frame(const WalRecord& record, std::vector<uint8_t>& out);

// The frame of a record whose payload ends in its bytes (Insert, Update, W,
// Batch) without those bytes: append_wal_frame's bytes up to the bytes'
// length field. The record's bytes written right behind complete the frame
// (for a spilled Batch, the bytes of its file).
void append_wal_frame_head(const WalRecord& record, std::vector<uint8_t>& out);

// The CRC-32 of IEEE 802.3, as zlib computes it; `crc` carries the CRC-32
// of bytes before these (0 for none).
uint32_t wal_crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);
// The CRC-32 of bytes A then B from the CRC-32 of each and B's length.
uint32_t wal_crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);

}  // namespace ruvo::storage
