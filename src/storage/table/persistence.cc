/*
 * Splits a column's values between its paged file and a side map of encoded values that no page
 * can take, and joins the two again on reading. Values that an appender does not take as a run go
 * through append_or_overflow, which fills the map and puts a Null in the column. The maps stay in
 * memory until write_overflow_file turns those of all columns into one file. On load,
 * read_overflow_file checks that file against each column's row count, overflow count and page
 * starts, so the columns' metadata must be loaded first. Reads let the map win over the column,
 * which alone would give Null for such a row.
 */
#include "storage/table/persistence.h"

#include <algorithm>
#include <optional>

#include "base/byte_coding.h"
#include "base/checksum.h"
#include "storage/column/value_codec.h"
#include "storage/storage_error.h"
#include "storage/table/property_column.h"

namespace ruvo::storage::persistence {
namespace {

// An empty directory gives the bare name, relative to the working directory; adding the slash
// anyway would point at the root of the file system.
std::string join(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

}  // namespace

std::string overflow_file_name(uint64_t table_id) {
  return "col_" + std::to_string(table_id) + ".ovf";
}

// Only the message survives the conversion, not the IoErrorKind, so code that branches on the kind
// has to do so before calling this, as append_or_overflow does with TooLargeForPage.
StorageError persist_error(const IoError& error) {
  return StorageError::page("persistence I/O error: " + error.message);
}

namespace {

// append_column_value through `append`, which appends a value to the column
// as DiskColumn::append_value does.
template <typename Append>
Result<void, StorageError> append_or_overflow(DiskColumn& column, OverflowMap& overflow,
                                              uint64_t row, const Value& value, Append&& append) {
  auto appended = append(value);
  if (appended.ok()) return {};
  // Only a value too large for a page takes the long way; any other failure goes back to the
  // caller with the map untouched.
  if (appended.error().kind != IoErrorKind::TooLargeForPage) {
    return make_unexpected(persist_error(appended.error()));
  }
  std::vector<uint8_t> bytes;
  value_codec::encode_value(bytes, value);
  // Checked before the map and the column's overflow count change, so a refused value leaves no
  // entry behind.
  if (bytes.size() > value_codec::kMaxLength) {
    return make_unexpected(persist_error(IoError::make(
        IoErrorKind::InvalidInput,
        "value of " + std::to_string(bytes.size()) + " bytes is too long for the overflow file")));
  }
  // Assignment through the index replaces an entry the row may already have, and the count is
  // taken from the map's size instead of being incremented. Appending row 5 again after an
  // interrupted attempt thus leaves one entry and a count of 1, not 2.
  overflow[row] = std::move(bytes);
  column.set_overflow_values(overflow.size());
  // The column had to allocate a fresh page before it found the value too
  // large, so the placeholder goes into that page.
  auto placeholder = append(Value::null());
  if (!placeholder.ok()) return make_unexpected(persist_error(placeholder.error()));
  return {};
}

}  // namespace

Result<void, StorageError> append_column_value(DiskColumn& column, OverflowMap& overflow,
                                               uint64_t row, const Value& value) {
  return append_or_overflow(column, overflow, row, value,
                            [&](const Value& v) { return column.append_value(v); });
}

// The value and its Null placeholder both pass through the appender, which keeps them in row order
// with the values before them; only the overflow count is set on the column directly.
Result<void, StorageError> append_column_value(DiskColumn& column, DiskColumn::Appender& appender,
                                               OverflowMap& overflow, uint64_t row,
                                               const Value& value) {
  return append_or_overflow(column, overflow, row, value,
                            [&](const Value& v) { return appender.append(v); });
}

Result<void, StorageError> append_column_values(DiskColumn& column, DiskColumn::Appender& appender,
                                                OverflowMap& overflow, uint64_t first_row,
                                                std::span<const Value> values) {
  // Runs of values that go straight into the page being built; the value
  // ending a run (it opens a page, or takes the long way) goes one by one.
  for (size_t i = 0; i < values.size();) {
    // The run may be empty; the single append below still moves i forward, so the loop ends. With
    // 10 values and a run of 6, value 6 is appended alone as row first_row + 6 and the next run
    // starts at 7.
    i += appender.append_small_run(values.subspan(i));
    // The run can reach the end, and values[i] below would then lie past the span.
    if (i == values.size()) break;
    RUVO_TRY(append_column_value(column, appender, overflow, first_row + i, values[i]));
    ++i;
  }
  return {};
}

Result<void, StorageError> append_column_words(DiskColumn& column, DiskColumn::Appender& appender,
                                               OverflowMap& overflow, uint64_t first_row,
                                               ValueKind kind, std::span<const uint64_t> words,
                                               std::span<const uint8_t> present) {
  const auto value = [&](size_t i) {
    return present.empty() || present[i] != 0 ? PropertyColumn::value_of(kind, words[i]) : Value();
  };
  // The stored forms of a value of the kind (told from one of a known
  // word) and of a Null, as the value by value way makes them: the values
  // go straight into the page being built when the form is a tag and the
  // word, else one by one.
  constexpr uint64_t kProbe = 0x0807060504030201;
  // The forms are learned by encoding a probe value, not assumed from the kind. The probe's eight
  // bytes all differ, so a form that drops, reorders or converts part of the word does not match
  // the expected bytes.
  uint8_t form[value_codec::kMaxSmallEncoded] = {};
  uint8_t null_form[value_codec::kMaxSmallEncoded] = {};
  uint8_t expected[value_codec::kMaxSmallEncoded] = {};
  // Kind Null gets length 0, which rules out the straight way below and sends its rows through
  // append_column_value.
  const size_t length = kind == ValueKind::Null ? 0
                                                : value_codec::encode_flat(
                                                      PropertyColumn::value_of(kind, kProbe), form);
  expected[0] = form[0];
  store_u64(expected + 1, kProbe);
  const size_t null_length = value_codec::encode_flat(Value(), null_form);
  // When this is false only speed is lost: the loop then appends each row as a Value, with the
  // same meaning.
  const bool straight =
      length == sizeof(expected) && std::ranges::equal(form, expected) && null_length > 0;
  for (size_t i = 0; i < words.size();) {
    if (straight) {
      // An empty present is passed on as it is, because taking a subspan at i > 0 of an empty span
      // would be out of range.
      i += appender.append_small_words(
          {kind, form[0], std::span<const uint8_t>(null_form, null_length), words.subspan(i),
           present.empty() ? present : present.subspan(i)});
      if (i == words.size()) break;
    }
    RUVO_TRY(append_column_value(column, appender, overflow, first_row + i, value(i)));
    ++i;
  }
  return {};
}

// The maps iterate in ascending row order, which parse_overflow_file insists on. One column with a
// single 3-byte value takes 31 bytes: 4 magic, 4 column count, 4 entry count, 8 row, 4 length, 3
// value and 4 checksum.
std::vector<uint8_t> overflow_file_bytes(const std::vector<OverflowMap>& maps) {
  std::vector<uint8_t> out;
  put_u32(out, kOverflowMagic);
  put_u32(out, static_cast<uint32_t>(maps.size()));
  for (const OverflowMap& m : maps) {
    put_u32(out, static_cast<uint32_t>(m.size()));
    for (const auto& [row, bytes] : m) {
      put_u64(out, row);
      put_u32(out, static_cast<uint32_t>(bytes.size()));
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
  // The checksum is computed before put_u32 grows the buffer, so it covers the magic up to the
  // last value but not itself.
  put_u32(out, crc32_of(out));
  return out;
}

Result<void, StorageError> write_overflow_file(uint64_t table_id,
                                               const std::vector<OverflowMap>& maps,
                                               const std::string& directory, FileIo& io) {
  const std::string path = join(directory, overflow_file_name(table_id));
  bool any = false;
  for (const OverflowMap& m : maps) any = any || !m.empty();
  // Having no file is a valid state: read_overflow_file accepts it as long as every column's
  // metadata counts zero overflow values.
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

IoResult<std::vector<OverflowMap>> parse_overflow_file(std::span<const uint8_t> b,
                                                       size_t num_columns) {
  // Without the magic, the first four bytes are already the column count and there is no checksum
  // to strip.
  if (b.size() >= 4 && load_le_n(b.data(), 4) == kOverflowMagic) {
    // The size test comes first because a magic and a checksum need 8 bytes; in a shorter file the
    // two would overlap.
    if (b.size() < 8 || crc32_of(b.first(b.size() - 4)) != load_le_n(b.data() + b.size() - 4, 4)) {
      return make_unexpected(IoError::make(IoErrorKind::InvalidData,
                                           "the file is damaged: its checksum does not match"));
    }
    // Drops the magic in front and the checksum at the end, so 31 bytes become 23. Positions in
    // later messages count from here: byte 0 is byte 4 of such a file.
    b = b.subspan(4, b.size() - 8);
  }
  // Sized by the caller's column count, not the file's, so a wild count in the file allocates
  // nothing; the loop below stops at the first read that does not fit.
  std::vector<OverflowMap> maps(num_columns);
  const auto cut = [&](size_t pos, const std::string& field) {
    return make_unexpected(IoError::make(IoErrorKind::UnexpectedEof,
                                         "cut short at byte " + std::to_string(pos) + " (of " +
                                             std::to_string(b.size()) + ") reading " + field));
  };
  if (b.size() < 4) return cut(0, "the column count");
  const uint64_t file_columns = load_le_n(b.data(), 4);
  size_t pos = 4;
  for (uint64_t c = 0; c < file_columns; ++c) {
    const std::string column = "column " + std::to_string(c);
    // Every bounds check subtracts pos from the size instead of adding to pos. As pos moves only
    // over bytes already checked, it never passes the end and the subtraction cannot wrap.
    if (b.size() - pos < 4) return cut(pos, "the entry count of " + column);
    const uint64_t entries = load_le_n(b.data() + pos, 4);
    pos += 4;
    std::optional<uint64_t> previous;
    for (uint64_t e = 0; e < entries; ++e) {
      if (b.size() - pos < 12) return cut(pos, "an entry of " + column);
      const uint64_t row = load_le_n(b.data() + pos, 8);
      const uint64_t len = load_le_n(b.data() + pos + 8, 4);
      if (b.size() - pos - 12 < len)
        return cut(pos + 12, "the value of row " + std::to_string(row));
      // The optional lets the first entry be any row, 0 included; after it, an equal row is
      // refused just like a smaller one.
      if (previous && row <= *previous) {
        return make_unexpected(
            IoError::make(IoErrorKind::InvalidData, "rows of " + column + " do not increase: row " +
                                                        std::to_string(row) + " follows row " +
                                                        std::to_string(*previous)));
      }
      previous = row;
      // Columns beyond the caller's count are still walked and checked, since the end-of-file test
      // needs pos to pass them, but their values are not kept. The hint at the end fits because
      // rows arrive in ascending order.
      if (c < num_columns) {
        maps[c].emplace_hint(
            maps[c].end(), row,
            std::vector<uint8_t>(b.begin() + static_cast<ptrdiff_t>(pos + 12),
                                 b.begin() + static_cast<ptrdiff_t>(pos + 12 + len)));
      }
      pos += 12 + len;
    }
  }
  if (pos != b.size()) {
    return make_unexpected(
        IoError::make(IoErrorKind::InvalidData,
                      std::to_string(b.size() - pos) + " bytes follow the last column"));
  }
  return maps;
}

Result<std::vector<OverflowMap>, StorageError> read_overflow_file(
    uint64_t table_id, const std::vector<DiskColumn>& columns, const std::string& directory,
    FileIo& io) {
  const std::string path = join(directory, overflow_file_name(table_id));
  const auto damaged = [&](IoErrorKind kind, const std::string& what) {
    return make_unexpected(
        persist_error(IoError::make(kind, "overflow file " + path + ": " + what)));
  };
  auto content = read_whole_file(io, path);
  if (!content.ok()) return make_unexpected(persist_error(content.error()));
  std::vector<OverflowMap> maps(columns.size());
  // An absent file leaves the empty maps in place and goes through the same checks as one that was
  // read.
  if (*content) {
    auto parsed = parse_overflow_file(**content, columns.size());
    if (!parsed.ok()) return damaged(parsed.error().kind, parsed.error().message);
    maps = std::move(parsed).value();
  }
  for (size_t c = 0; c < columns.size(); ++c) {
    const DiskColumn& column = columns[c];
    OverflowMap& m = maps[c];
    // Entries past the column's rows were left by a persist that stopped
    // before it wrote the metadata that would count them.
    m.erase(m.lower_bound(column.num_values()), m.end());
    // The trim has to come first. If the metadata counts 100 rows and 1 overflow value while the
    // file holds rows 7 and 120, row 120 is dropped and the remaining 1 matches; counting before
    // the trim would refuse the file.
    if (m.size() != column.overflow_values()) {
      if (!*content) {
        return damaged(IoErrorKind::NotFound, "missing, but " + column.name() + " keeps " +
                                                  std::to_string(column.overflow_values()) +
                                                  " values in it");
      }
      return damaged(IoErrorKind::InvalidData, "holds " + std::to_string(m.size()) + " values of " +
                                                   column.name() + ", whose metadata counts " +
                                                   std::to_string(column.overflow_values()));
    }
    // An overflowed value's placeholder is the first value of a fresh page.
    const auto& starts = column.page_row_offsets();
    for (const auto& entry : m) {
      // The search relies on page starts being in ascending order. With pages starting at rows 0,
      // 40 and 41, an entry for row 41 passes and one for row 42 is refused.
      if (!std::binary_search(starts.begin(), starts.end(), entry.first)) {
        return damaged(IoErrorKind::InvalidData, "row " + std::to_string(entry.first) + " of " +
                                                     column.name() +
                                                     " is not a row whose value overflowed");
      }
    }
  }
  return maps;
}

Result<Value, StorageError> read_persisted_value(const std::vector<OverflowMap>& overflow,
                                                 std::vector<DiskColumn>& columns,
                                                 size_t column_index, uint64_t row) {
  // A column the files do not have (added after they were written) reads as
  // Null.
  if (column_index >= columns.size()) return Value::null();
  DiskColumn& column = columns[column_index];
  const auto failed = [&](const IoError& e) {
    return make_unexpected(persist_error(IoError::make(
        e.kind, "row " + std::to_string(row) + " of " + column.name() + ": " + e.message)));
  };
  // The map is asked first because the column holds only a Null placeholder for such a row, and
  // reading it would succeed with the wrong value.
  if (column_index < overflow.size()) {
    const OverflowMap& m = overflow[column_index];
    if (auto it = m.find(row); it != m.end()) {
      size_t pos = 0;
      auto v = value_codec::decode_value(it->second, pos);
      if (!v.ok()) return failed(IoError::make(IoErrorKind::InvalidData, v.error().message));
      // The decoder stops at the end of one value, so leftover bytes mean the entry is not what
      // was encoded.
      if (pos != it->second.size()) {
        return failed(
            IoError::make(IoErrorKind::InvalidData, "overflow value has " +
                                                        std::to_string(it->second.size() - pos) +
                                                        " bytes after its end"));
      }
      // A value from the map does not pass through column.read_value, so its kind is checked
      // against the column here.
      if (auto kind = column.check_kind(*v, IoErrorKind::InvalidData); !kind.ok())
        return failed(kind.error());
      return std::move(v).value();
    }
  }
  auto v = column.read_value(row);
  if (!v.ok()) return failed(v.error());
  return std::move(v).value();
}

Result<void, StorageError> read_persisted_values(const std::vector<OverflowMap>& overflow,
                                                 std::vector<DiskColumn>& columns,
                                                 size_t column_index, uint64_t first,
                                                 uint64_t count, std::vector<Value>& out) {
  // The caller's out may already hold values; base marks where this range begins, both for undoing
  // a partial read and for placing overflow values.
  const size_t base = out.size();
  if (column_index >= columns.size()) {
    out.resize(base + count);
    return {};
  }
  // The bulk read's own error is dropped. If the second pass over the rows succeeds, the call
  // succeeds too, and overflow values are already in place because read_persisted_value looks them
  // up.
  if (!columns[column_index].read_values(first, count, out).ok()) {
    // Row by row, so that the failure names its row.
    out.resize(base);
    for (uint64_t row = first; row < first + count; ++row) {
      RUVO_ASSIGN_OR_RETURN(Value v, read_persisted_value(overflow, columns, column_index, row));
      out.push_back(std::move(v));
    }
    return {};
  }
  if (column_index < overflow.size()) {
    const OverflowMap& m = overflow[column_index];
    // The bulk read left placeholders for overflowed rows, which are replaced here. With first =
    // 10, an entry for row 12 lands in out[base + 2].
    for (auto it = m.lower_bound(first); it != m.end() && it->first < first + count; ++it) {
      RUVO_ASSIGN_OR_RETURN(out[base + (it->first - first)],
                            read_persisted_value(overflow, columns, column_index, it->first));
    }
  }
  return {};
}

void delete_table_files(uint64_t table_id, size_t num_columns, const std::string& directory,
                        LockedBufferManager& buffer_manager) {
  // Fetched under the lock but used after its release, so the removals do not hold up the buffer
  // manager; the FileIo has to outlive this call.
  FileIo* io;
  {
    auto bm = buffer_manager.lock();
    // Purging comes before the removals, so that no cached frame of these columns is left to be
    // written once their files are gone.
    for (size_t c = 0; c < num_columns; ++c) bm->purge_file(FileKey::column(table_id, c));
    io = &bm->io();
  }
  // Each result is ignored, so a name that does not exist, as the .tmp ones may not, does not keep
  // the others from being removed.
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
