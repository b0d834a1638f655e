#include "fts/index_settle.h"

#include <xapian.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "base/checksum.h"
#include "common/task_system.h"
#include "fts/index.h"
#include "fts/index_dir.h"

namespace ruvo::fts {
namespace {

std::string marker_path(const std::string& dir) {
  return dir + "/" + std::string(kUnsettledMarker);
}

Result<bool, std::string> exists(FileIo& io, const std::string& path) {
  auto size = io.file_size(path);
  if (!size.ok()) return make_unexpected("FTS: " + size.error().to_string());
  return size->has_value();
}

// Whether the index's database opens: its version file and the roots of
// its tables read.
bool database_reads(const std::string& dir) {
  try {
    Xapian::Database db(dir);
    (void)db.get_doccount();
    (void)db.get_lastdocid();
    (void)db.get_total_length();
    return true;
  } catch (const Xapian::Error&) {
    return false;
  }
}

std::string checksums_path(const std::string& dir) {
  return dir + "/" + std::string(kChecksumsFile);
}

std::string hex8(uint32_t v) {
  char out[9];
  std::snprintf(out, sizeof out, "%08x", v);
  return out;
}

// A file is read a block at a time by one thread, and the pieces of each
// block are checksummed side by side on the data-parallel pool.
constexpr size_t kCrcPieceBytes = size_t{1} << 20;
constexpr size_t kCrcBlockPieces = 16;

struct FileCrc {
  uint32_t crc = 0;
  uint64_t bytes = 0;
};

// The CRC-32 and size of the file at `path` as it is read to its end (none
// when it is not there). `block` is the caller's room for a block.
IoResult<std::optional<FileCrc>> file_crc(FileIo& io, const std::string& path,
                                          std::vector<uint8_t>& block) {
  auto file = io.open(path, OpenMode::Read);
  if (!file.ok()) {
    if (file.error().kind != IoErrorKind::NotFound) return make_unexpected(std::move(file).error());
    RUVO_TRY(confirm_absent(io, path, std::move(file).error()));
    return std::optional<FileCrc>();
  }
  block.resize(kCrcPieceBytes * kCrcBlockPieces);
  FileCrc whole;
  std::vector<uint32_t> crcs(kCrcBlockPieces);
  while (true) {
    RUVO_ASSIGN_OR_RETURN(const size_t got, read_full_at(**file, whole.bytes, block));
    const size_t pieces = (got + kCrcPieceBytes - 1) / kCrcPieceBytes;
    const auto piece = [&](size_t p) {
      const size_t begin = p * kCrcPieceBytes;
      return std::span<const uint8_t>(block).subspan(begin, std::min(kCrcPieceBytes, got - begin));
    };
    auto ran = parallel_for(pieces, 1, [&](size_t begin, size_t end) {
      for (size_t p = begin; p < end; ++p) crcs[p] = crc32_of(piece(p));
    });
    if (!ran.ok()) {
      // The pool failed to run them: one thread does.
      for (size_t p = 0; p < pieces; ++p) crcs[p] = crc32_of(piece(p));
    }
    for (size_t p = 0; p < pieces; ++p) {
      whole.crc = crc32_combine(whole.crc, crcs[p], piece(p).size());
    }
    whole.bytes += got;
    if (got < block.size()) break;
  }
  RUVO_TRY((*file)->close());
  return std::optional<FileCrc>(whole);
}

// The lines of the checksums file for the files of `dir` as they are.
Result<std::string, std::string> checksum_lines(FileIo& io, const std::string& dir) {
  auto names = io.list_dir(dir);
  if (!names.ok()) return make_unexpected("FTS: " + names.error().to_string());
  std::sort(names->begin(), names->end());
  std::string lines;
  std::vector<uint8_t> block;
  for (const std::string& name : *names) {
    if (name == kUnsettledMarker || name == kChecksumsFile) continue;
    auto crc = file_crc(io, dir + "/" + name, block);
    if (!crc.ok()) return make_unexpected("FTS: " + crc.error().to_string());
    if (!crc->has_value()) continue;
    lines += hex8((*crc)->crc) + " " + std::to_string((*crc)->bytes) + " " + name + "\n";
  }
  return lines;
}

// Writes the checksums of the files of `dir` (durably).
Result<void, std::string> write_checksums(FileIo& io, const std::string& dir) {
  RUVO_ASSIGN_OR_RETURN(std::string text, checksum_lines(io, dir));
  text += hex8(crc32_of(text)) + "\n";
  auto written = replace_file(
      io, checksums_path(dir),
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (!written.ok()) return make_unexpected("FTS: " + written.error().to_string());
  return {};
}

// What the checksums file says of the files of a settled index directory.
enum class Checked : uint8_t {
  Unchecked,    // no checksums file (written before them)
  Whole,        // every file as the checksums say
  Damaged,      // some file other than "meta.json" differs, or the checksums file itself
  MetaDamaged,  // "meta.json" differs
};

Result<Checked, std::string> check_files(FileIo& io, const std::string& dir) {
  auto saved = read_whole_file(io, checksums_path(dir));
  if (!saved.ok()) return make_unexpected("FTS: " + saved.error().to_string());
  if (!saved->has_value()) return Checked::Unchecked;
  const std::string text((*saved)->begin(), (*saved)->end());
  // The last line is the CRC-32 of the lines before it.
  const size_t last = text.size() < 10 ? std::string::npos : text.size() - 9;
  if (last == std::string::npos ||
      text.substr(last) != hex8(crc32_of(text.substr(0, last))) + "\n") {
    return Checked::Damaged;
  }
  RUVO_ASSIGN_OR_RETURN(const std::string now, checksum_lines(io, dir));
  if (now == text.substr(0, last)) return Checked::Whole;
  // Which lines differ: one of "meta.json" means its schema is not to be trusted.
  const auto lines_of = [](std::string_view lines) {
    std::set<std::string_view> out;
    for (size_t at = 0, end = 0; at < lines.size(); at = end + 1) {
      end = lines.find('\n', at);
      out.insert(lines.substr(at, end - at));
    }
    return out;
  };
  const std::set<std::string_view> before = lines_of(std::string_view(text).substr(0, last));
  const std::set<std::string_view> after = lines_of(now);
  const std::string meta_end = " " + std::string(kMetaFile);
  for (const auto& [one, other] : {std::pair(&before, &after), std::pair(&after, &before)}) {
    for (std::string_view line : *one) {
      if (line.ends_with(meta_end) && !other->contains(line)) return Checked::MetaDamaged;
    }
  }
  return Checked::Damaged;
}

}  // namespace

Result<void, std::string> mark_index_unsettled(FileIo& io, const std::string& dir) {
  const std::string marker = marker_path(dir);
  RUVO_ASSIGN_OR_RETURN(const bool marked, exists(io, marker));
  if (marked) return {};
  auto meta = read_whole_file(io, meta_path(dir));
  if (!meta.ok()) return make_unexpected("FTS: " + meta.error().to_string());
  if (!meta->has_value()) return {};
  auto made = [&]() -> IoResult<void> {
    RUVO_ASSIGN_OR_RETURN(auto file, io.open(marker, OpenMode::ReadWriteCreate));
    RUVO_TRY(write_all_at(*file, 0, **meta));
    RUVO_TRY(file->sync());
    RUVO_TRY(file->close());
    return io.sync_dir(dir);
  }();
  if (!made.ok()) return make_unexpected("FTS: " + made.error().to_string());
  return {};
}

Result<void, std::string> clear_index_unsettled(FileIo& io, const std::string& dir) {
  const std::string marker = marker_path(dir);
  RUVO_ASSIGN_OR_RETURN(const bool marked, exists(io, marker));
  if (!marked) {
    // An index settled before it had checksums gets them.
    RUVO_ASSIGN_OR_RETURN(const bool checked, exists(io, checksums_path(dir)));
    RUVO_ASSIGN_OR_RETURN(const bool index, exists(io, meta_path(dir)));
    if (!checked && index) RUVO_TRY(write_checksums(io, dir));
    return {};
  }
  RUVO_TRY(write_checksums(io, dir));
  auto removed = io.remove(marker);
  if (removed.ok()) removed = io.sync_dir(dir);
  if (!removed.ok()) return make_unexpected("FTS: " + removed.error().to_string());
  return {};
}

namespace {

// The schema in a file (none when it is missing); the error is the text of
// what is wrong with it.
Result<std::optional<FtsSchema>, std::string> schema_in(FileIo& io, const std::string& path) {
  auto bytes = read_whole_file(io, path);
  if (!bytes.ok()) return make_unexpected("FTS: " + bytes.error().to_string());
  if (!bytes->has_value()) return std::optional<FtsSchema>();
  RUVO_ASSIGN_OR_RETURN(FtsSchema schema,
                        decode_meta_json(std::string_view(
                            reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size())));
  return std::optional<FtsSchema>(std::move(schema));
}

}  // namespace

Result<void, std::string> settle_index(
    FileIo& io, const std::string& dir, std::string_view column,
    const std::function<std::vector<FtsRowUpdate>()>& documents) {
  const std::string meta = meta_path(dir);
  const std::string marker = marker_path(dir);
  auto schema = schema_in(io, meta);
  auto kept = schema_in(io, marker);
  const bool meta_reads = schema.ok() && schema->has_value();
  const bool kept_reads = kept.ok() && kept->has_value();
  // The marker's copy stands in for a schema file that is missing or does
  // not read: a build was cut short, or the file was damaged.
  if (!meta_reads) {
    if (!kept_reads) {
      if (schema.ok()) return {};  // no index: neither file
      return make_unexpected(meta + " is damaged: " + schema.error());
    }
    schema = std::move(kept);
  }
  RUVO_ASSIGN_OR_RETURN(const bool marked, exists(io, marker));
  Checked checked = Checked::Unchecked;
  if (!marked) {
    RUVO_ASSIGN_OR_RETURN(checked, check_files(io, dir));
    // A schema file that reads but is not the one written cannot be built
    // from.
    if (checked == Checked::MetaDamaged && !kept_reads) {
      return make_unexpected(meta + " is damaged: its checksum does not match");
    }
  }
  const bool whole = meta_reads && checked != Checked::Damaged && checked != Checked::MetaDamaged &&
                     database_reads(dir);
  if (!marked && whole) return {};
  // The database is made afresh, never changed in place: its files may be
  // damaged past what opening it reads. Everything goes but the marker,
  // made to hold the schema first; the build writes the database and then
  // "meta.json".
  // The marker holding the schema, in a directory made when missing.
  const auto keep_marker = [&]() -> Result<void, std::string> {
    RUVO_TRY(create_index_dir(io, dir));
    const std::string text = encode_meta_json(**schema);
    auto copied = replace_file(
        io, marker,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (!copied.ok()) return make_unexpected("FTS: " + copied.error().to_string());
    return {};
  };
  if (!kept_reads) {
    RUVO_TRY(clear_index_unsettled(io, dir));
    RUVO_TRY(keep_marker());
  }
  auto names = io.list_dir(dir);
  if (!names.ok()) return make_unexpected("FTS: " + names.error().to_string());
  for (const std::string& name : *names) {
    if (name == std::string(kUnsettledMarker)) continue;
    // A build cut short may leave the directories of its parts.
    const std::string path = dir + "/" + name;
    auto kind = io.file_kind(path);
    if (!kind.ok()) return make_unexpected("FTS: " + kind.error().to_string());
    if (*kind == FileKind::Directory) {
      if (auto removed = remove_index_dir(io, path); !removed.ok()) {
        return make_unexpected("FTS: " + removed.error());
      }
      continue;
    }
    auto removed = io.remove(path);
    if (!removed.ok()) return make_unexpected("FTS: " + removed.error().to_string());
  }
  const std::vector<FtsRowUpdate> rows = documents();
  if (auto built = fts_build_index(io, dir, **schema, column, rows); !built.ok()) {
    // A failed build takes its directory back, the marker with it: the
    // marker goes back, so that the next open builds the index again
    // instead of finding none.
    (void)keep_marker();
    return make_unexpected(built.error());
  }
  return clear_index_unsettled(io, dir);
}

}  // namespace ruvo::fts
