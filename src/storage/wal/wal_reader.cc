#include "storage/wal/wal_reader.h"

#include <algorithm>

#include "base/byte_coding.h"

namespace ruvo::storage {
namespace {

constexpr size_t kChecksumSize = 4;

bool has_framed_header(std::span<const uint8_t> bytes) {
  return bytes.size() >= kWalHeaderSize && std::equal(kWalHeader, kWalHeader + 4, bytes.begin()) &&
         load_u16(bytes.data() + 4) >= 2;
}

void walk_frames(std::span<const uint8_t> bytes, WalFileRecords& out) {
  size_t pos = kWalHeaderSize;
  out.valid_end = pos;
  while (bytes.size() - pos > kChecksumSize) {
    const std::span<const uint8_t> rest = bytes.subspan(pos + kChecksumSize);
    const auto size = wal_record_size(rest);
    if (!size || *size > rest.size()) return;
    const std::span<const uint8_t> record = rest.first(*size);
    pos += kChecksumSize + *size;
    out.valid_end = pos;
    if (load_u32(bytes.data() + pos - *size - kChecksumSize) != wal_crc32(record)) continue;
    size_t at = 0;
    auto decoded = decode_wal_record(record, at);
    if (decoded.ok() && decoded->has_value()) out.records.push_back(std::move(**decoded));
  }
}

}  // namespace

IoResult<WalFileRecords> read_wal_bytes(std::span<const uint8_t> bytes) {
  WalFileRecords out;
  if (bytes.size() < kWalHeaderSize) return out;
  if (has_framed_header(bytes)) {
    out.framed = true;
    walk_frames(bytes, out);
    return out;
  }
  size_t pos = 0;
  while (pos < bytes.size()) {
    RUVO_ASSIGN_OR_RETURN(auto record, decode_wal_record(bytes, pos));
    if (record) out.records.push_back(std::move(*record));
  }
  out.valid_end = bytes.size();
  return out;
}

IoResult<std::vector<WalRecord>> parse_batch(std::span<const uint8_t> bytes) {
  std::vector<WalRecord> records;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const auto kind = wal_kind_of_tag(bytes[pos]);
    if (!kind || (*kind != WalRecordKind::Commit && *kind != WalRecordKind::Delete &&
                  *kind != WalRecordKind::Insert && *kind != WalRecordKind::Update &&
                  *kind != WalRecordKind::W)) {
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
