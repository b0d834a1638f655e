/*
 * Wraps one text as the answer of an operator: a String vector of length 1 becomes an Arrow array
 * and then a single chunk with a named column.
 */
#include "processor/operator/ddl/message_result.h"

#include <string>

#include "common/value_vector.h"

namespace ruvo::processor {
namespace {

std::vector<DataChunk> one_cell(const ValueVector& vector, std::string_view column) {
  auto [array, type] = vector.to_arrow_array();
  std::vector<DataChunk> out;
  out.push_back(DataChunk({std::move(array)}, {type}, 1).with_field_names({std::string(column)}));
  return out;
}

}  // namespace

ChunksResult message_result(std::string_view text) {
  ValueVector vector(PhysicalType::String, 1);
  if (auto stored = vector.set_value(0, Value::make_string(std::string(text))); !stored.ok()) {
    return make_unexpected(ExecutionError::other(stored.error()));
  }
  return one_cell(vector, kResultColumn);
}

// The return type leaves no room for an error, so a text that cannot be stored is replaced by an
// empty one, where message_result would fail.
std::vector<DataChunk> message_in_column(std::string_view text, std::string_view column) {
  ValueVector vector(PhysicalType::String, 1);
  if (!vector.set_value(0, Value::make_string(std::string(text))).ok()) {
    (void)vector.set_value(0, Value::make_string(""));
  }
  return one_cell(vector, column);
}

}  // namespace ruvo::processor
