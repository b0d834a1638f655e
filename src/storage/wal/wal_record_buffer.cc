/*
 * Turns table changes into log records and gathers them in the order they are appended. The log
 * functions encode their values with encode_row, build a record and pass it to append; the
 * relationship forms first put the two endpoints in front of the properties and then go through
 * the plain insert forms. The record list is shared between threads, so append, take and records
 * each hold the mutex while they touch it. encode_batch works on any span of records and needs no
 * buffer.
 */
#include "storage/wal/wal_record_buffer.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "storage/column/value_codec.h"

namespace ruvo::storage {

// No count is written, so a reader has to know how many values to ask for; replay takes that from
// the table's columns. The 16 bytes a value are only a first reservation, and longer values make
// the vector grow.
std::vector<uint8_t> encode_row(std::span<const Value> values) {
  std::vector<uint8_t> out;
  out.reserve(values.size() * 16);
  for (const Value& v : values) value_codec::encode_value(out, v);
  return out;
}

std::vector<uint8_t> encode_batch(std::span<const WalRecord> records) {
  std::vector<uint8_t> out;
  for (const WalRecord& r : records) encode_wal_record(r, out);
  return out;
}

void WalRecordBuffer::append(WalRecord record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

// The swap happens under the lock, so a record appended at the same time lands either in the
// returned list or in the emptied buffer, and is not lost.
std::vector<WalRecord> WalRecordBuffer::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(records_, {});
}

std::vector<WalRecord> WalRecordBuffer::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void WalRecordBuffer::log_insert(WalRecordBuffer* buffer, uint64_t table_id,
                                 std::span<const Value> values) {
  if (buffer == nullptr) return;
  buffer->append(WalRecord::insert(table_id, encode_row(values)));
}

void WalRecordBuffer::log_delete(WalRecordBuffer* buffer, uint64_t table_id, uint64_t row) {
  if (buffer == nullptr) return;
  buffer->append(WalRecord::delete_row(table_id, row));
}

void WalRecordBuffer::log_deletes(WalRecordBuffer* buffer, uint64_t table_id,
                                  std::span<const uint64_t> rows) {
  if (buffer == nullptr || rows.empty()) return;
  if (rows.size() == 1) return log_delete(buffer, table_id, rows[0]);
  // The record stores distances between ascending rows, so order and repeats are settled here: {7,
  // 3, 7} becomes {3, 7}. Two equal rows pass the size test above and give a DeleteRows record of
  // one row.
  std::vector<uint64_t> sorted(rows.begin(), rows.end());
  std::ranges::sort(sorted);
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  buffer->append(WalRecord::delete_rows(table_id, sorted));
}

void WalRecordBuffer::log_update(WalRecordBuffer* buffer, uint64_t table_id, uint64_t row,
                                 uint32_t column, const Value& value) {
  if (buffer == nullptr) return;
  // The single value is encoded as a row of one, which is why replay decodes it with a count of 1.
  buffer->append(WalRecord::update(table_id, row, column, encode_row({&value, 1})));
}

namespace {

// The endpoints must stay at places 0 and 1, where replay_rel looks for them; it takes everything
// from place 2 on as properties.
std::vector<Value> rel_row(uint64_t src, uint64_t dst, std::span<const Value> properties) {
  std::vector<Value> values;
  values.reserve(properties.size() + 2);
  values.push_back(Value::make_uint64(src));
  values.push_back(Value::make_uint64(dst));
  values.insert(values.end(), properties.begin(), properties.end());
  return values;
}

}  // namespace

void WalRecordBuffer::log_rel_insert(WalRecordBuffer* buffer, uint64_t rel_table_id, uint64_t src,
                                     uint64_t dst, std::span<const Value> properties) {
  // Tested here although log_insert tests it too, so that no row is built when nothing is logged.
  if (buffer == nullptr) return;
  log_insert(buffer, rel_table_id, rel_row(src, dst, properties));
}

void WalRecordBuffer::log_insert_at(WalRecordBuffer* buffer, uint64_t table_id, uint64_t row,
                                    std::span<const Value> values) {
  if (buffer == nullptr) return;
  buffer->append(WalRecord::insert_at(table_id, row, encode_row(values)));
}

void WalRecordBuffer::log_rel_insert_at(WalRecordBuffer* buffer, uint64_t rel_table_id,
                                        uint64_t edge, uint64_t src, uint64_t dst,
                                        std::span<const Value> properties) {
  if (buffer == nullptr) return;
  log_insert_at(buffer, rel_table_id, edge, rel_row(src, dst, properties));
}

}  // namespace ruvo::storage
