#include "storage/wal/wal_insert_run.h"

#include <utility>

#include "base/byte_coding.h"
#include "storage/column/value_codec.h"
#include "storage/wal/wal_record.h"

namespace ruvo::storage {
namespace {

// Encodes the W record with an empty row, appends the row bytes behind it
// and sets the row length: the u32 in front of the row bytes, the last
// field of the record.
template <typename AppendRow>
void encode_w(std::vector<uint8_t>& out, uint64_t table_id, uint64_t row, AppendRow&& append_row) {
  encode_wal_record(WalRecord::insert_at(table_id, row, {}), out);
  const size_t start = out.size();
  append_row(out);
  const auto length = static_cast<uint32_t>(out.size() - start);
  store_u32(out.data() + start - 4, length);
}

}  // namespace

void encode_insert_at(std::vector<uint8_t>& out, uint64_t table_id, uint64_t row,
                      std::span<const Value> values) {
  encode_w(out, table_id, row, [&](std::vector<uint8_t>& bytes) {
    for (const Value& v : values) value_codec::encode_value(bytes, v);
  });
}

InsertAtEncoder::InsertAtEncoder(uint64_t table_id) {
  encode_wal_record(WalRecord::insert_at(table_id, 0, {}), head_);
  // The row number's place: where the record of the largest row differs.
  std::vector<uint8_t> other;
  encode_wal_record(WalRecord::insert_at(table_id, ~uint64_t{0}, {}), other);
  while (row_at_ < head_.size() && head_[row_at_] == other[row_at_]) ++row_at_;
}

void InsertAtEncoder::append(std::vector<uint8_t>& out, uint64_t row,
                             std::span<const Value* const> values) const {
  const size_t at = out.size();
  out.insert(out.end(), head_.begin(), head_.end());
  store_u64(out.data() + at + row_at_, row);
  const size_t start = out.size();
  value_codec::encode_values(out, values);
  store_u32(out.data() + start - 4, static_cast<uint32_t>(out.size() - start));
}

void encode_rel_insert_at(std::vector<uint8_t>& out, uint64_t rel_table_id, uint64_t edge,
                          uint64_t src, uint64_t dst, std::span<const Value> properties) {
  encode_w(out, rel_table_id, edge, [&](std::vector<uint8_t>& bytes) {
    value_codec::encode_value(bytes, Value::make_uint64(src));
    value_codec::encode_value(bytes, Value::make_uint64(dst));
    for (const Value& v : properties) value_codec::encode_value(bytes, v);
  });
}

IoResult<void> RunBuilder::expect(uint64_t records) {
  const uint64_t expected = bytes_.size() * records + bytes_.size() * records / 8;
  if (buffer_ != nullptr && buffer_->spill_io() != nullptr &&
      expected >= buffer_->spill_min_bytes()) {
    RUVO_ASSIGN_OR_RETURN(spill_, RunSpill::create(buffer_->spill_io()));
    bytes_.reserve(kSliceBytes + bytes_.size());
    return settle();
  }
  // Room for the rest at the first record's size and a little more: a run
  // grown by doubling holds the old and the new copy at once.
  bytes_.reserve(expected);
  return {};
}

IoResult<void> RunBuilder::drain() {
  RUVO_TRY(spill_->append(bytes_));
  bytes_.clear();
  return {};
}

void RunBuilder::log() {
  if (buffer_ == nullptr) return;
  if (spill_ != nullptr) {
    if (spill_->size() > 0) buffer_->append(WalRecord::spilled_batch(std::move(spill_)));
    return;
  }
  log_insert_run(buffer_, std::move(bytes_));
}

void log_insert_run(WalRecordBuffer* buffer, std::vector<uint8_t> run, KnownCrc crc) {
  if (buffer == nullptr || run.empty()) return;
  buffer->append(WalRecord::batch(std::move(run), crc));
}

}  // namespace ruvo::storage
