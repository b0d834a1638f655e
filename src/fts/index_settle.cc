#include "fts/index_settle.h"

#include <xapian.h>

#include <optional>
#include <span>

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
  if (!marked) return {};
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
  const bool whole = meta_reads && database_reads(dir);
  if (!marked && whole) return {};
  // The database is made afresh, never changed in place: its files may be
  // damaged past what opening it reads. Everything goes but the marker,
  // made to hold the schema first; the build writes the database and then
  // "meta.json".
  if (!kept_reads) {
    RUVO_TRY(clear_index_unsettled(io, dir));
    const std::string text = encode_meta_json(**schema);
    auto copied = replace_file(
        io, marker,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (!copied.ok()) return make_unexpected("FTS: " + copied.error().to_string());
  }
  auto names = io.list_dir(dir);
  if (!names.ok()) return make_unexpected("FTS: " + names.error().to_string());
  for (const std::string& name : *names) {
    if (name == std::string(kUnsettledMarker)) continue;
    auto removed = io.remove(dir + "/" + name);
    if (!removed.ok()) return make_unexpected("FTS: " + removed.error().to_string());
  }
  const std::vector<FtsRowUpdate> rows = documents();
  RUVO_TRY(fts_build_index(io, dir, **schema, column, rows));
  return clear_index_unsettled(io, dir);
}

}  // namespace ruvo::fts
