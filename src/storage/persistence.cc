/*
 * Keeps column values that do not fit a page in a per-table overflow file beside the column files.
 * append_column_value puts such a value into an OverflowMap under its row and leaves a Null in the
 * column, so row positions stay aligned. The maps, one per column, are written as one file and
 * parsed back from it. read_persisted_value must be given those maps along with the columns, since
 * the column alone shows only the Null.
 */
#include "storage/persistence.h"

#include "base/byte_coding.h"
#include "storage/value_codec.h"

namespace ruvo::storage::persistence {
namespace {

// An empty directory gives the bare name, a relative path, where "/" + name would point to the
// root.
std::string join(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

}  // namespace

std::string overflow_file_name(uint64_t table_id) {
  return "col_" + std::to_string(table_id) + ".ovf";
}

StorageError persist_error(const IoError& error) {
  return StorageError::page("persistence I/O error: " + error.message);
}

Result<void, StorageError> append_column_value(DiskColumn& column, OverflowMap& overflow,
                                               uint64_t row, const Value& value) {
  auto appended = column.append_value(value);
  if (appended.ok()) return {};
  // Only this kind leads to the overflow map; other failures go back to the caller with no
  // placeholder written.
  if (appended.error().kind != IoErrorKind::TooLargeForPage) {
    return make_unexpected(persist_error(appended.error()));
  }
  std::vector<uint8_t> bytes;
  value_codec::encode_value(bytes, value);
  // Checked before the map is touched, so a refused value leaves no entry behind.
  if (bytes.size() > value_codec::kMaxLength) {
    return make_unexpected(persist_error(IoError::make(
        IoErrorKind::InvalidInput,
        "value of " + std::to_string(bytes.size()) + " bytes is too long for the overflow file")));
  }
  overflow[row] = std::move(bytes);
  // The column had to allocate a fresh page before it found the value too
  // large, so the placeholder goes into that page.
  auto placeholder = column.append_value(Value::null());
  if (!placeholder.ok()) return make_unexpected(persist_error(placeholder.error()));
  return {};
}

// Layout: the number of columns, then for each its number of entries, then each entry as an 8-byte
// row, a 4-byte length and the bytes. Counts take 4 bytes. One column holding a 3-byte value takes
// 4 + 4 + 12 + 3 = 23 bytes. An empty map still writes its zero count, because columns are
// identified by position alone.
std::vector<uint8_t> overflow_file_bytes(const std::vector<OverflowMap>& maps) {
  std::vector<uint8_t> out;
  put_u32(out, static_cast<uint32_t>(maps.size()));
  for (const OverflowMap& m : maps) {
    put_u32(out, static_cast<uint32_t>(m.size()));
    for (const auto& [row, bytes] : m) {
      put_u64(out, row);
      put_u32(out, static_cast<uint32_t>(bytes.size()));
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
  return out;
}

Result<void, StorageError> write_overflow_file(uint64_t table_id,
                                               const std::vector<OverflowMap>& maps,
                                               const std::string& directory, FileIo& io) {
  const std::string path = join(directory, overflow_file_name(table_id));
  bool any = false;
  for (const OverflowMap& m : maps) any = any || !m.empty();
  // With nothing to store the file is removed, because entries left from an earlier write would
  // take precedence over the column's values when read. The result is ignored, as there may be no
  // file.
  if (!any) {
    (void)io.remove(path);
    return {};
  }
  const std::vector<uint8_t> bytes = overflow_file_bytes(maps);
  if (auto ok = replace_file(io, path, bytes); !ok.ok()) {
    return make_unexpected(persist_error(ok.error()));
  }
  return {};
}

// Returns exactly num_columns maps whatever the content holds. Input that ends early is no error:
// the entries read up to there are kept.
std::vector<OverflowMap> parse_overflow_file(std::span<const uint8_t> b, size_t num_columns) {
  std::vector<OverflowMap> maps(num_columns);
  if (b.size() < 4) return maps;
  const uint64_t file_columns = load_le_n(b.data(), 4);
  size_t pos = 4;
  // Columns the file has beyond num_columns are ignored, and columns it lacks keep empty maps.
  for (uint64_t c = 0; c < std::min<uint64_t>(file_columns, num_columns); ++c) {
    if (b.size() - pos < 4) break;
    const uint64_t entries = load_le_n(b.data() + pos, 4);
    pos += 4;
    for (uint64_t e = 0; e < entries; ++e) {
      // pos never passes b.size(), so the subtraction cannot wrap. Comparing against the remaining
      // bytes also avoids adding an unchecked length to pos.
      if (b.size() - pos < 12) break;
      const uint64_t row = load_le_n(b.data() + pos, 8);
      const uint64_t len = load_le_n(b.data() + pos + 8, 4);
      if (b.size() - pos - 12 < len) {
        // The next column's count is read right after this entry's head.
        pos += 12;
        break;
      }
      // When a row occurs twice, the later entry replaces the earlier one.
      maps[c][row] = std::vector<uint8_t>(b.begin() + static_cast<ptrdiff_t>(pos + 12),
                                          b.begin() + static_cast<ptrdiff_t>(pos + 12 + len));
      pos += 12 + len;
    }
  }
  return maps;
}

Result<std::vector<OverflowMap>, StorageError> read_overflow_file(uint64_t table_id,
                                                                  size_t num_columns,
                                                                  const std::string& directory,
                                                                  FileIo& io) {
  auto content = read_whole_file(io, join(directory, overflow_file_name(table_id)));
  if (!content.ok()) return make_unexpected(persist_error(content.error()));
  // No content means no overflow values, the state write_overflow_file expresses by removing the
  // file.
  if (!*content) return std::vector<OverflowMap>(num_columns);
  return parse_overflow_file(**content, num_columns);
}

Value read_persisted_value(const std::vector<OverflowMap>& overflow,
                           std::vector<DiskColumn>& columns, size_t column_index, uint64_t row) {
  // The overflow map is asked first, because the column holds a Null placeholder for these rows.
  // Decoding and read failures also come back as Null, so a caller cannot tell them from a stored
  // Null.
  if (column_index < overflow.size()) {
    const OverflowMap& m = overflow[column_index];
    if (auto it = m.find(row); it != m.end()) {
      size_t pos = 0;
      auto v = value_codec::decode_value(it->second, pos);
      return v.ok() ? std::move(v).value() : Value::null();
    }
  }
  if (column_index >= columns.size()) return Value::null();
  auto v = columns[column_index].read_value(row);
  return v.ok() ? std::move(v).value() : Value::null();
}

void delete_table_files(uint64_t table_id, size_t num_columns, const std::string& directory,
                        LockedBufferManager& buffer_manager) {
  FileIo* io;
  {
    // The lock covers the purge of every column and ends with this block, so the file removals
    // below run without holding it. Only the io pointer is carried out.
    auto bm = buffer_manager.lock();
    for (size_t c = 0; c < num_columns; ++c) bm->purge_file(FileKey::column(table_id, c));
    io = &bm->io();
  }
  // Results are ignored, so files that do not exist do not stop the rest from being removed.
  for (size_t c = 0; c < num_columns; ++c) {
    const std::string data = join(directory, column_file_name(table_id, c));
    (void)io->remove(data);
    (void)io->remove(data + ".meta");
    (void)io->remove(data + ".meta.tmp");
  }
  const std::string ovf = join(directory, overflow_file_name(table_id));
  (void)io->remove(ovf);
  (void)io->remove(ovf + ".tmp");
}

}  // namespace ruvo::storage::persistence
