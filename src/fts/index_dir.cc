/*
 * Builds the paths of full-text index directories and deletes the directories themselves. A name
 * becomes a path through fts_index_dir alone, which puts it through check_index_name first; the
 * sweep of leftover directories takes the same way for names it read from disk. Removal reports
 * its first failure as text, while the sweep drops errors and moves on to the next entry.
 */
#include "fts/index_dir.h"

namespace ruvo::fts {

bool has_database_dir(const std::optional<std::string>& db_dir) {
  return db_dir.has_value() && !db_dir->empty() && *db_dir != kMemoryPath;
}

Result<void, std::string> check_index_name(std::string_view name) {
  // Only a whole name of "." or ".." is refused: "a..b" stays one component and passes.
  const bool plain =
      !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
      name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
  if (plain) return {};
  std::string message = "Invalid FTS index name '";
  message += name;
  message += "': it must be one path component";
  return make_unexpected(std::move(message));
}

Result<std::string, std::string> fts_index_dir(std::string_view db_dir, std::string_view name) {
  RUVO_TRY(check_index_name(name));
  std::string dir(db_dir);
  // "/data" and "/data/" both lead to "/data/fts/<name>".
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

Result<void, std::string> remove_index_dir(FileIo& io, const std::string& index_dir) {
  auto kind = io.file_kind(index_dir);
  if (!kind.ok()) return make_unexpected(kind.error().message);
  if (*kind == FileKind::Missing) return {};
  auto names = io.list_dir(index_dir);
  if (!names.ok()) return make_unexpected(names.error().message);
  for (const std::string& name : *names) {
    const std::string path = index_dir + "/" + name;
    auto entry = io.file_kind(path);
    if (!entry.ok()) return make_unexpected(entry.error().message);
    if (*entry == FileKind::Directory) {
      // Depth first, since the directory itself is removed only once its entries are gone. A
      // failure leaves the rest in place, and a later call carries on from there.
      RUVO_TRY(remove_index_dir(io, path));
    } else if (auto removed = io.remove(path); !removed.ok()) {
      return make_unexpected(removed.error().message);
    }
  }
  auto removed = io.remove_dir(index_dir);
  if (!removed.ok()) return make_unexpected(removed.error().message);
  return {};
}

void remove_unlisted_index_dirs(FileIo& io, std::string_view db_dir,
                                const std::function<bool(std::string_view)>& listed) {
  std::string root(db_dir);
  if (root.empty() || root.back() != '/') root += '/';
  root += kIndexesDir;
  auto kind = io.file_kind(root);
  if (!kind.ok() || *kind != FileKind::Directory) return;
  auto names = io.list_dir(root);
  auto real_root = io.canonical_path(root);
  if (!names.ok() || !real_root.ok()) return;
  for (const std::string& name : *names) {
    if (listed(name)) continue;
    Result<std::string, std::string> dir = fts_index_dir(db_dir, name);
    if (!dir.ok()) continue;
    auto entry = io.file_kind(*dir);
    auto real_dir = io.canonical_path(*dir);
    // With the root at "/data/fts", entry "old" must resolve to "/data/fts/old"; a link to a
    // directory elsewhere, or to a sibling index, resolves differently and is left alone.
    if (!entry.ok() || *entry != FileKind::Directory || !real_dir.ok() ||
        *real_dir != *real_root + "/" + name) {
      continue;
    }
    (void)remove_index_dir(io, *dir);
  }
}

}  // namespace ruvo::fts
