// Binding of COPY FROM, COPY TO, EXPORT DATABASE and IMPORT DATABASE.

#include <string>
#include <utility>
#include <vector>

#include "base/white_space.h"
#include "binder/binder_messages.h"
#include "binder/file_access.h"
#include "binder/query_binding.h"
#include "binder/statement_handlers.h"
#include "catalog/case_mapping.h"
#include "parser/parse_entry.h"

namespace ruvo::binder {
namespace {

// The value under the first of the keys present.
const std::string* option(const parser::OptionMap& options, std::string_view upper,
                          std::string_view lower) {
  // The upper-case key is tried first, so HEADER wins when both HEADER and header are given; a
  // mixed spelling such as Header matches neither. The result points into the map, so it must be
  // read before the options are moved on.
  for (std::string_view key : {upper, lower}) {
    const auto it = options.find(std::string(key));
    if (it != options.end()) return &it->second;
  }
  return nullptr;
}

// A header line must have as many fields as the table has columns (a
// relationship table also has its from and to columns).
BindResult<void> check_header(FileIo& io, const std::string& path, char delimiter,
                              const std::string& table, size_t expected) {
  auto line = files::read_first_line(io, path);
  if (!line.ok()) {
    const files::LineError& e = line.error();
    return message({e.opening ? "Cannot open file '" : "Cannot read file '", path, "': ", e.text});
  }
  const std::string_view header = trim_white_space(*line);
  if (header.empty()) return message({"File '", path, "' is empty, cannot validate header"});
  // Fields are one more than delimiters: "a,b,c" holds two commas and so counts three fields.
  size_t fields = 1;
  for (char c : header) fields += c == delimiter ? 1 : 0;
  if (fields != expected) {
    return message({"Column count mismatch: CSV header has ", std::to_string(fields),
                    " columns but table '", table, "' has ", std::to_string(expected), " columns"});
  }
  return {};
}

constexpr std::string_view kSchemaScript = "schema.cypher";
constexpr std::string_view kCopyScript = "copy.cypher";
constexpr std::string_view kIndexScript = "index.cypher";

// A script of the import directory, which must resolve inside it.
BindResult<std::string> read_import_file(FileIo& io, const std::string& dir,
                                         std::string_view name) {
  const std::string file(name);
  // The path is resolved before the check, so links are judged by where they lead, and the file is
  // then read by that same resolved path. The caller must pass dir already resolved, or the two
  // would not be comparable.
  auto canonical = files::canonical_path(io, files::join(dir, file));
  if (!canonical.ok()) return message({"Cannot read ", file, ": ", canonical.error()});
  if (!files::is_inside(*canonical, dir)) {
    return message({"'", file, "' resolves outside the import directory (", dir, ")"});
  }
  auto text = files::read_text_file(io, *canonical);
  if (!text.ok()) return message({"Cannot read ", file, ": ", text.error()});
  return std::move(*text);
}

// Only a whole component counts: "a/../b" and ".." match, "a..b/c" does not.
bool has_parent_component(const std::string& path) {
  size_t start = 0;
  // With <=, the empty component after a trailing slash is still visited; start then becomes size
  // + 1 and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

BindResult<BoundStatement> bind_copy_from(const BinderContext& ctx, stmt::CopyFrom s) {
  std::vector<CatalogColumn> columns;
  uint64_t table_id = 0;
  bool is_rel = false;
  {
    // The guard lives only in this block, so it is released before any file is touched; what is
    // needed later is therefore copied out of the entry.
    RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx, LockWording::Poisoned));
    const CatalogEntry* entry = guard->find_entry(s.table_name);
    if (entry == nullptr) return message({"Table '", s.table_name, "' not found"});
    if (const auto* c = entry->columns()) columns = *c;
    table_id = entry->id();
    is_rel = entry->kind() == CatalogEntryKind::RelTable;
  }
  const FileKind kind = files::path_kind(*ctx.io, s.file_path);
  if (kind == FileKind::Missing) return message({"File '", s.file_path, "' not found"});
  if (kind != FileKind::File) return message({"'", s.file_path, "' is not a file"});
  if (!s.options.empty()) {
    const std::string* header = option(s.options, "HEADER", "header");
    const std::string* delim = option(s.options, "DELIM", "delim");
    // The header is checked only when both options are present and HEADER spells true in any ASCII
    // case.
    if (header != nullptr && delim != nullptr && header->size() == 4 &&
        ascii_iequals(*header, "true")) {
      // An empty DELIM means a comma; of a longer one only the first character is used.
      const char delimiter = delim->empty() ? ',' : delim->front();
      // A relationship table with three columns expects 3 + 2 = 5 fields, a node table with three
      // expects 3.
      RUVO_TRY(check_header(*ctx.io, s.file_path, delimiter, s.table_name,
                            columns.size() + (is_rel ? 2 : 0)));
    }
  }
  return bound::CopyFrom{std::move(s.table_name), std::move(s.file_path), std::move(s.options),
                         std::move(columns), table_id};
}

BindResult<BoundStatement> bind_copy_to(const BinderContext& ctx, stmt::CopyTo s) {
  // Only the query is bound here; the target path is passed on without looking at the file system.
  RUVO_ASSIGN_OR_RETURN(BoundQuery query, bind_query(ctx, std::move(s.query)));
  return bound::CopyTo{std::move(s.file_path), std::move(query), s.format, s.header};
}

BindResult<BoundStatement> bind_export_database(stmt::ExportDatabase s) {
  std::string file_type = "csv";
  if (const auto it = s.options.find("FORMAT"); it != s.options.end()) {
    // Lowering first lets "CSV" and "Parquet" through and leaves the payload with one of two exact
    // spellings.
    file_type = unicode_to_lower(it->second);
    if (file_type != "csv" && file_type != "parquet") {
      return message({"Unsupported export format '", file_type, "'. Supported: csv, parquet"});
    }
  }
  const auto schema = s.options.find("SCHEMA_ONLY");
  // Only the exact text "true" turns this on; a missing option or another value leaves it false.
  const bool schema_only = schema != s.options.end() && schema->second == "true";
  return bound::ExportDatabase{std::move(s.file_path), std::move(file_type), schema_only,
                               std::move(s.options)};
}

BindResult<BoundStatement> bind_import_database(const BinderContext& ctx, stmt::ImportDatabase s) {
  const std::string& path = s.file_path;
  if (path.empty()) return bind_error("IMPORT DATABASE requires a non-empty directory path");
  if (path.find('\0') != std::string::npos) {
    return bind_error("IMPORT DATABASE path contains a NUL byte");
  }
  // This must look at the path as written, since resolving it below would remove the ".."
  // components.
  if (has_parent_component(path)) {
    return message(
        {"IMPORT DATABASE path '", path, "' contains '..' \u2014 path traversal is not allowed"});
  }
  FileIo& io = *ctx.io;
  const FileKind kind = files::path_kind(io, path);
  if (kind == FileKind::Missing) return message({"Import directory '", path, "' not found"});
  if (kind != FileKind::Directory) return message({"'", path, "' is not a directory"});
  auto dir = files::canonical_path(io, path);
  if (!dir.ok()) return message({"Cannot resolve import directory '", path, "': ", dir.error()});
  // Anything but Missing counts as present, so a directory with a script's name goes on to
  // read_import_file instead of being skipped as absent.
  auto exists = [&](std::string_view name) {
    return files::path_kind(io, files::join(*dir, std::string(name))) != FileKind::Missing;
  };
  if (!exists(kSchemaScript))
    return message({std::string(kSchemaScript), " not found in '", path, "'"});
  RUVO_ASSIGN_OR_RETURN(std::string query, read_import_file(io, *dir, kSchemaScript));
  if (exists(kCopyScript)) {
    RUVO_ASSIGN_OR_RETURN(const std::string copy, read_import_file(io, *dir, kCopyScript));
    // The line break keeps the last line of the schema script apart from the first of the copy
    // script when the former ends without one.
    query += '\n';
    query += copy;
  }
  std::optional<std::string> index_query;
  // An absent index script leaves the optional empty, while one that is present but cannot be read
  // fails the whole import. Its text stays out of query, so the two can be run separately.
  if (exists(kIndexScript)) {
    RUVO_ASSIGN_OR_RETURN(index_query, read_import_file(io, *dir, kIndexScript));
  }
  // The local path refers to s.file_path, so it must not be used once this move has happened.
  return bound::ImportDatabase{std::move(s.file_path), std::move(query), std::move(index_query)};
}

}  // namespace ruvo::binder
