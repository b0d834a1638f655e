/*
 * Makes a LogPosition from log bytes, converts it to and from its checksummed file form, and works
 * out from it how many leading records a table can skip. A position matches a log by the hash of a
 * prefix, not by length alone. Making and comparing positions must therefore hash the same bytes
 * the same way, which hash_prefix does for both.
 */
#include "storage/wal/log_position.h"

#include <string_view>

#include "base/byte_coding.h"
#include "base/hash.h"
#include "storage/wal/wal_reader.h"

namespace ruvo::storage {
namespace {

// The length must not exceed log.size(), since string_view does not check it.
uint64_t hash_prefix(std::span<const uint8_t> log, uint64_t length) {
  return siphash13(std::string_view(reinterpret_cast<const char*>(log.data()), length));
}

}  // namespace

std::vector<uint8_t> LogPosition::encode() const {
  std::vector<uint8_t> out;
  put_u64(out, length);
  put_u64(out, records);
  put_u64(out, hash);
  put_u64(out, last_start);
  put_u64(out, last_hash);
  // Left out when 0, so the size alone tells decode whether it is there: 40 + 4 = 44 bytes without
  // it, 48 + 4 = 52 with it.
  if (journal_block != 0) put_u64(out, journal_block);
  put_u32(out, wal_crc32(out));
  return out;
}

std::optional<LogPosition> LogPosition::decode(std::span<const uint8_t> bytes) {
  if (bytes.size() == kBlockEncodedSize || bytes.size() == kEncodedSize ||
      bytes.size() == kCheckedSize) {
    const size_t fields = bytes.size() - 4;
    if (load_u32(bytes.data() + fields) != wal_crc32(bytes.first(fields))) return std::nullopt;
  } else if (bytes.size() != kUncheckedSize) {
    return std::nullopt;
  }
  LogPosition p{load_le<uint64_t>(bytes.data()), load_le<uint64_t>(bytes.data() + 8),
                load_le<uint64_t>(bytes.data() + 16)};
  if (bytes.size() >= kEncodedSize) {
    p.last_start = load_le<uint64_t>(bytes.data() + 24);
    p.last_hash = load_le<uint64_t>(bytes.data() + 32);
  }
  if (bytes.size() == kBlockEncodedSize) p.journal_block = load_le<uint64_t>(bytes.data() + 40);
  return p;
}

LogPosition log_position_of(std::span<const uint8_t> log) {
  auto read = measure_wal_bytes(log);
  if (!read.ok() || read->valid_end > log.size()) return {};
  LogPosition p{read->valid_end, read->records, hash_prefix(log, read->valid_end)};
  if (read->records > 0 && read->last_start > 0) {
    p.last_start = read->last_start;
    p.last_hash = hash_prefix(log, read->last_start);
  }
  return p;
}

// Take a position with length 100, records 5 and last_start 80. A log of 100 bytes or more whose
// first 100 match gives 5; one cut to 90 bytes is compared on its first 80 and gives 4; one of 70
// bytes gives 0.
uint64_t records_held(const LogPosition& position, std::span<const uint8_t> log) {
  if (position.records == 0) return 0;
  if (position.length <= log.size()) {
    return hash_prefix(log, position.length) == position.hash ? position.records : 0;
  }
  if (position.last_start == 0 || position.last_start > log.size()) return 0;
  return hash_prefix(log, position.last_start) == position.last_hash ? position.records - 1 : 0;
}

}  // namespace ruvo::storage
