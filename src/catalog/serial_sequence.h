#pragma once

// The sequence that fills a SERIAL column: "{table}_{column}_serial", made
// with the table.

#include <string>
#include <string_view>

namespace ruvo {

inline std::string serial_sequence_name(std::string_view table, std::string_view column) {
  return std::string(table) + "_" + std::string(column) + "_serial";
}

}  // namespace ruvo
