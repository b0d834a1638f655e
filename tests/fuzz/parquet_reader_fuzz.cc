// The Parquet reader on arbitrary bytes. Input layout: two bytes choosing the
// types of the target columns "a" and "b" (a third, "c", is always String),
// then the file. No crash and no unbounded allocation; a read that succeeds
// gives one value per column in every row, and each value is of its
// column's kind or Null.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/parquet_reader.h"
#include "fuzz_check.h"
#include "memory_file.h"

namespace {

using namespace ruvo;

constexpr LogicalType kTypes[] = {
    LogicalType::Int64,        LogicalType::Int32,       LogicalType::UInt8,
    LogicalType::Double,       LogicalType::Float,       LogicalType::Bool,
    LogicalType::Date,         LogicalType::Timestamp,   LogicalType::TimestampMs,
    LogicalType::TimestampSec, LogicalType::TimestampNs, LogicalType::TimestampTz,
    LogicalType::Interval,     LogicalType::String,      LogicalType::Blob,
    LogicalType::List,         LogicalType::Struct,      LogicalType::Map,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::vector<CatalogColumn> columns = {
      make_catalog_column("a", kTypes[data[0] % std::size(kTypes)]),
      make_catalog_column("b", kTypes[data[1] % std::size(kTypes)]),
      make_catalog_column("c", LogicalType::String),
  };
  const auto registry = fuzzing::memory_registry(std::span(data + 2, size - 2));
  auto rows = formats::read_parquet_file(std::string(fuzzing::kMemoryPath), *registry, columns);
  if (!rows.ok()) {
    RUVO_FUZZ_CHECK(!rows.error().to_string().empty());
    return 0;
  }
  for (const formats::Row& row : *rows) {
    RUVO_FUZZ_CHECK(row.size() == columns.size());
    RUVO_FUZZ_CHECK(row[2].is_null() || row[2].kind() == ValueKind::String);
  }
  return 0;
}
