#include "fts/index_settle.h"

#include <xapian.h>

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
  RUVO_ASSIGN_OR_RETURN(const bool indexed, exists(io, meta_path(dir)));
  if (!indexed) return {};
  auto made = [&]() -> IoResult<void> {
    RUVO_ASSIGN_OR_RETURN(auto file, io.open(marker, OpenMode::ReadWriteCreate));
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

Result<void, std::string> settle_index(
    FileIo& io, const std::string& dir, std::string_view column,
    const std::function<std::vector<FtsRowUpdate>()>& documents) {
  const std::string meta = meta_path(dir);
  auto bytes = read_whole_file(io, meta);
  if (!bytes.ok()) return make_unexpected("FTS: " + bytes.error().to_string());
  if (!bytes->has_value()) return {};
  auto schema = decode_meta_json(
      std::string_view(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size()));
  if (!schema.ok()) return make_unexpected(meta + " is damaged: " + schema.error());
  RUVO_ASSIGN_OR_RETURN(const bool marked, exists(io, marker_path(dir)));
  const bool reads = database_reads(dir);
  if (!marked && reads) return {};
  if (!reads) {
    // The database goes, all but the schema and the marker, and is made
    // afresh below.
    auto names = io.list_dir(dir);
    if (!names.ok()) return make_unexpected("FTS: " + names.error().to_string());
    for (const std::string& name : *names) {
      if (name == std::string(kMetaFile) || name == std::string(kUnsettledMarker)) continue;
      auto removed = io.remove(dir + "/" + name);
      if (!removed.ok()) return make_unexpected("FTS: " + removed.error().to_string());
    }
  }
  const std::vector<FtsRowUpdate> rows = documents();
  RUVO_TRY(fts_build_index(io, dir, *schema, column, rows));
  return clear_index_unsettled(io, dir);
}

}  // namespace ruvo::fts
