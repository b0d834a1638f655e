// The column files of a one-column table from arbitrary bytes: the metadata
// file, the overflow file and the data file. Input layout: one byte choosing
// the column's type and compression, a u16 length of the metadata and a u16
// length of the overflow file (little-endian), those two files, and the rest
// as the data file. No crash, no exhausted memory, and a load that succeeds
// reads every row alike one by one and in one batch.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/test/temp_dir.h"
#include "common/memory_account.h"
#include "fuzz_check.h"
#include "storage/column/disk_column.h"
#include "storage/table/persistence.h"
#include "storage/column/value_codec.h"

namespace {

using namespace ruvo;
using namespace ruvo::storage;

constexpr uint64_t kTable = 7;
constexpr LogicalType kTypes[] = {LogicalType::Int64,  LogicalType::String, LogicalType::Double,
                                  LogicalType::Bool,   LogicalType::Int32,  LogicalType::List,
                                  LogicalType::Struct, LogicalType::Blob};
constexpr CompressionType kCompressions[] = {
    CompressionType::Uncompressed, CompressionType::IntegerBitpacking, CompressionType::Float,
    CompressionType::StringDictionary};
constexpr uint64_t kMaxRows = 4096;

const std::string& directory() {
  static const ruvo::testing::TempDir dir("ruvo-column-fuzz");
  return dir.path();
}

void put_file(const std::string& name, std::span<const uint8_t> bytes, bool present) {
  const std::string path = directory() + "/" + name;
  (void)local_file_io()->remove(path);
  if (!present) return;
  auto file = local_file_io()->open(path, OpenMode::WriteTruncate);
  RUVO_FUZZ_CHECK(file.ok());
  RUVO_FUZZ_CHECK(write_all_at(**file, 0, bytes).ok());
  RUVO_FUZZ_CHECK((*file)->close().ok());
}

std::vector<uint8_t> encoded(const Value& v) {
  std::vector<uint8_t> out;
  value_codec::encode_value(out, v);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t choice = data[0];
  const size_t meta_size = data[1] | size_t{data[2]} << 8;
  const size_t ovf_size = data[3] | size_t{data[4]} << 8;
  std::span<const uint8_t> rest(data + 5, size - 5);
  if (meta_size > rest.size()) return 0;
  const auto meta = rest.first(meta_size);
  rest = rest.subspan(meta_size);
  // An overflow length of 0xFFFF means no overflow file.
  const bool has_ovf = ovf_size != 0xFFFF;
  if (has_ovf && ovf_size > rest.size()) return 0;
  const auto ovf = has_ovf ? rest.first(ovf_size) : rest.first(0);
  const auto data_file = has_ovf ? rest.subspan(ovf_size) : rest;

  const LogicalType type = kTypes[choice % std::size(kTypes)];
  const CompressionType compression =
      kCompressions[(choice / std::size(kTypes)) % std::size(kCompressions)];
  const std::string name = column_file_name(kTable, 0);
  put_file(name + ".meta", meta, true);
  put_file(persistence::overflow_file_name(kTable), ovf, has_ovf);
  put_file(name, data_file, true);

  auto bm = std::make_shared<LockedBufferManager>(std::make_shared<MemoryAccount>());
  auto column = DiskColumn::open(type, kTable, 0, directory(), bm, 8192, compression);
  RUVO_FUZZ_CHECK(column.ok());
  auto loaded = column->read_meta();
  if (!loaded.ok() || *loaded == MetaLoad::Absent) return 0;
  std::vector<DiskColumn> columns;
  columns.push_back(std::move(column).value());
  auto maps = persistence::read_overflow_file(kTable, columns, directory());
  if (!maps.ok()) return 0;

  const uint64_t rows = std::min(columns[0].num_values(), kMaxRows);
  std::vector<Value> batch;
  const bool batch_ok = columns[0].read_values(0, rows, batch).ok();
  for (uint64_t row = 0; row < rows; ++row) {
    auto v = persistence::read_persisted_value(*maps, columns, 0, row);
    if (!v.ok()) return 0;
    if (batch_ok && !(*maps)[0].contains(row)) {
      RUVO_FUZZ_CHECK(encoded(*v) == encoded(batch[row]));
    }
  }
  return 0;
}
