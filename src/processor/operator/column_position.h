#pragma once

// Where an operator finds a property's column among a table's columns (a
// write naming a property, the vector scan its vector column): the first
// column of exactly that name (case included).

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "storage/table/table_column.h"

namespace ruvo::processor {

inline std::optional<size_t> column_position(const std::vector<storage::TableColumn>& columns,
                                             std::string_view name) {
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].name == name) return c;
  }
  return std::nullopt;
}

}  // namespace ruvo::processor
