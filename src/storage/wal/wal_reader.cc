#include "storage/wal/wal_reader.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/byte_coding.h"

namespace ruvo::storage {
namespace {

constexpr size_t kChecksumSize = 4;

bool has_framed_header(std::span<const uint8_t> bytes) {
  return bytes.size() >= kWalHeaderSize && std::equal(kWalHeader, kWalHeader + 4, bytes.begin()) &&
         load_u16(bytes.data() + 4) >= 2;
}

// The size of the intact frame at pos (checksum and record), or none when
// the bytes there are no whole frame or its checksum does not match.
std::optional<size_t> intact_frame(std::span<const uint8_t> bytes, size_t pos) {
  if (bytes.size() - pos <= kChecksumSize) return std::nullopt;
  const std::span<const uint8_t> rest = bytes.subspan(pos + kChecksumSize);
  const auto size = wal_record_size(rest);
  if (!size || *size > rest.size()) return std::nullopt;
  if (load_u32(bytes.data() + pos) != wal_crc32(rest.first(*size))) return std::nullopt;
  return kChecksumSize + *size;
}

// Whether an intact frame starts anywhere after the damaged frame at `bad`.
// The frame's own length is tried first; when that length is itself
// damaged, every later offset is.
bool intact_frame_after(std::span<const uint8_t> bytes, size_t bad) {
  if (bytes.size() - bad > kChecksumSize) {
    const auto size = wal_record_size(bytes.subspan(bad + kChecksumSize));
    const size_t next = size ? bad + kChecksumSize + *size : bytes.size();
    if (next < bytes.size() && intact_frame(bytes, next)) return true;
  }
  for (size_t at = bad + 1; at + kChecksumSize < bytes.size(); ++at) {
    if (intact_frame(bytes, at)) return true;
  }
  return false;
}

// Walks the intact frames from the header on, counting them and setting
// valid_end; their records go to `records` when it is given. An intact
// frame always decodes (wal_record_size accepted its tag and every field
// length), so counting alone decodes nothing.
IoResult<void> walk_frames(std::span<const uint8_t> bytes, std::string_view log_name,
                           std::vector<WalRecord>* records, WalFileShape& out) {
  size_t pos = kWalHeaderSize;
  out.valid_end = pos;
  while (pos < bytes.size()) {
    const auto size = intact_frame(bytes, pos);
    if (!size) {
      if (!intact_frame_after(bytes, pos)) return {};  // a torn tail
      return make_unexpected(IoError::make(
          IoErrorKind::InvalidData, "damaged frame at offset " + std::to_string(pos) + " of " +
                                        std::string(log_name) + " is followed by intact frames"));
    }
    out.last_start = pos;
    if (records == nullptr) {
      ++out.records;
      pos += *size;
      out.valid_end = pos;
      continue;
    }
    size_t at = 0;
    auto decoded = decode_wal_record(bytes.subspan(pos + kChecksumSize, *size - kChecksumSize), at);
    if (!decoded.ok()) {
      return make_unexpected(IoError::make(IoErrorKind::InvalidData,
                                           "frame at offset " + std::to_string(pos) + " of " +
                                               std::string(log_name) +
                                               " does not decode: " + decoded.error().message));
    }
    if (decoded->has_value()) {
      records->push_back(std::move(**decoded));
      ++out.records;
    }
    pos += *size;
    out.valid_end = pos;
  }
  return {};
}

}  // namespace

IoResult<WalFileRecords> read_wal_bytes(std::span<const uint8_t> bytes, std::string_view log_name) {
  WalFileRecords out;
  if (bytes.size() < kWalHeaderSize) return out;
  if (has_framed_header(bytes)) {
    out.framed = true;
    WalFileShape shape;
    RUVO_TRY(walk_frames(bytes, log_name, &out.records, shape));
    out.valid_end = shape.valid_end;
    return out;
  }
  // Without the header the file is of the unframed form; a framed log whose
  // header was damaged reads as one too, and fails here.
  size_t pos = 0;
  while (pos < bytes.size()) {
    auto record = decode_wal_record(bytes, pos);
    if (!record.ok()) {
      return make_unexpected(
          IoError::make(record.error().kind, std::string(log_name) +
                                                 " has no log header and does not read as "
                                                 "records without frames: " +
                                                 record.error().message));
    }
    if (*record) out.records.push_back(std::move(**record));
  }
  out.valid_end = bytes.size();
  return out;
}

IoResult<WalFileShape> measure_wal_bytes(std::span<const uint8_t> bytes) {
  WalFileShape shape;
  if (bytes.size() < kWalHeaderSize) return shape;
  if (has_framed_header(bytes)) {
    RUVO_TRY(walk_frames(bytes, "the log", nullptr, shape));
    return shape;
  }
  // The unframed form has no sizes of its own: its records are decoded, one
  // at a time.
  size_t pos = 0;
  while (pos < bytes.size()) {
    RUVO_ASSIGN_OR_RETURN(auto record, decode_wal_record(bytes, pos));
    if (record) ++shape.records;
  }
  shape.valid_end = bytes.size();
  return shape;
}

IoResult<std::vector<WalRecord>> parse_batch(std::span<const uint8_t> bytes) {
  std::vector<WalRecord> records;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const auto kind = wal_kind_of_tag(bytes[pos]);
    if (!kind || (*kind != WalRecordKind::Commit && *kind != WalRecordKind::Delete &&
                  *kind != WalRecordKind::DeleteRows && *kind != WalRecordKind::Insert &&
                  *kind != WalRecordKind::Update && *kind != WalRecordKind::W)) {
      break;
    }
    auto record = decode_wal_record(bytes, pos);
    if (!record.ok()) return make_unexpected(std::move(record).error());
    if (!record->has_value()) break;
    records.push_back(std::move(**record));
  }
  return records;
}

}  // namespace ruvo::storage
