#pragma once

// Shorthands of the write operators' tests: a stored column and the
// property list of a CREATE or MERGE pattern.

#include <string>
#include <utility>
#include <vector>

#include "executor_fixture.h"
#include "storage/table/table_column.h"

namespace ruvo::processor::testing {

inline storage::TableColumn col(std::string name, LogicalType type, bool key = false) {
  return storage::TableColumn{std::move(name), key, CompressionType::Uncompressed, type};
}

inline parser::PropertyList props(std::vector<std::pair<std::string, std::string>> items) {
  parser::PropertyList out;
  for (auto& [name, text] : items) out.emplace_back(name, expr_of(text));
  return out;
}

}  // namespace ruvo::processor::testing
