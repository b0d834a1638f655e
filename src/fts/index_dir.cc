#include "fts/index_dir.h"

namespace ruvo::fts {

bool has_database_dir(const std::optional<std::string>& db_dir) {
  return db_dir.has_value() && !db_dir->empty() && *db_dir != kMemoryPath;
}

Result<void, std::string> check_index_name(std::string_view name) {
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find('/') == std::string_view::npos &&
                     name.find('\\') == std::string_view::npos &&
                     name.find('\0') == std::string_view::npos;
  if (plain) return {};
  std::string message = "Invalid FTS index name '";
  message += name;
  message += "': it must be one path component";
  return make_unexpected(std::move(message));
}

Result<std::string, std::string> fts_index_dir(std::string_view db_dir, std::string_view name) {
  RUVO_TRY(check_index_name(name));
  std::string dir(db_dir);
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir += kIndexesDir;
  dir += '/';
  dir += name;
  return dir;
}

std::string meta_path(std::string_view index_dir) {
  std::string path(index_dir);
  path += '/';
  path += kMetaFile;
  return path;
}

}  // namespace ruvo::fts
