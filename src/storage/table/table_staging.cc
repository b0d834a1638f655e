#include "storage/table/table_staging.h"

#include <optional>
#include <set>
#include <utility>

#include "storage/table/persistence.h"

namespace ruvo::storage {
namespace {

std::vector<std::string> marker_files(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> files;
  std::string name;
  for (uint8_t b : bytes) {
    if (b == '\n') {
      files.push_back(std::move(name));
      name.clear();
    } else {
      name.push_back(static_cast<char>(b));
    }
  }
  return files;
}

// The data file name "col_{t}_{c}" of a column file of the table (the data
// file itself, its ".meta" or ".meta.tmp"); none for any other name.
std::optional<std::string> column_file_base(const std::string& name, uint64_t table_id) {
  const std::string prefix = "col_" + std::to_string(table_id) + "_";
  if (!name.starts_with(prefix)) return std::nullopt;
  size_t end = prefix.size();
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
  if (end == prefix.size()) return std::nullopt;
  const std::string_view suffix = std::string_view(name).substr(end);
  if (!suffix.empty() && suffix != ".meta" && suffix != ".meta.tmp") return std::nullopt;
  return name.substr(0, end);
}

// Moves the files a complete staging directory's marker names over the
// table's files (those already moved are passed over), removes the table's
// overflow file and deletion marks when the new state has none, and the column files of
// positions the new state does not have (left by a dropped column), then
// drops the marker. Idempotent: a crash at any step is finished at the next
// load.
IoResult<void> finish_staging(FileIo& io, const std::string& dir, const std::string& staging,
                              uint64_t table_id, const std::vector<std::string>& present) {
  const std::string marker = staging + "/" + std::string(kCompleteMarker);
  RUVO_ASSIGN_OR_RETURN(auto content, read_whole_file(io, marker));
  const std::vector<std::string> files = marker_files(content ? *content : std::vector<uint8_t>{});
  const std::set<std::string> here(present.begin(), present.end());
  const std::string ovf = persistence::overflow_file_name(table_id);
  const std::string marks = deletion_marks_file_name(table_id);
  bool new_overflow = false;
  bool new_marks = false;
  for (const std::string& f : files) {
    new_overflow = new_overflow || f == ovf;
    new_marks = new_marks || f == marks;
    if (here.contains(f)) RUVO_TRY(io.rename(staging + "/" + f, dir + "/" + f));
  }
  // A table written whole stores its deleted rows as Nulls: marks of the
  // old files would only hide rows put back since.
  for (const auto& [name, staged] : {std::pair{&ovf, new_overflow}, std::pair{&marks, new_marks}}) {
    if (staged) continue;
    auto removed = io.remove(dir + "/" + *name);
    if (!removed.ok() && removed.error().kind != IoErrorKind::NotFound) return removed;
  }
  // A column the new state has keeps its files (an empty column has no
  // data file, only metadata).
  std::set<std::string> kept;
  for (const std::string& f : files) {
    if (auto base = column_file_base(f, table_id)) kept.insert(*base);
  }
  RUVO_ASSIGN_OR_RETURN(std::vector<std::string> in_dir, io.list_dir(dir));
  for (const std::string& f : in_dir) {
    const std::optional<std::string> base = column_file_base(f, table_id);
    if (!base || kept.contains(*base)) continue;
    auto removed = io.remove(dir + "/" + f);
    if (!removed.ok() && removed.error().kind != IoErrorKind::NotFound) return removed;
  }
  RUVO_TRY(io.sync_dir(dir));
  for (const std::string& f : present) {
    if (f.ends_with(".tmp")) (void)io.remove(staging + "/" + f);
  }
  RUVO_TRY(io.remove(marker));
  return io.sync_dir(staging);
}

}  // namespace

IoResult<std::vector<std::string>> staged_files(FileIo& io, const std::string& staging,
                                                bool& complete) {
  complete = false;
  auto names = io.list_dir(staging);
  if (!names.ok()) {
    if (names.error().kind != IoErrorKind::NotFound)
      return make_unexpected(std::move(names).error());
    RUVO_TRY(confirm_absent(io, staging, std::move(names).error()));
    return std::vector<std::string>{};
  }
  std::vector<std::string> files;
  for (std::string& n : *names) {
    if (n == kCompleteMarker) {
      complete = true;
    } else {
      files.push_back(std::move(n));
    }
  }
  return files;
}

std::vector<uint8_t> marker_bytes(const std::vector<std::string>& files) {
  std::vector<uint8_t> out;
  for (const std::string& f : files) {
    out.insert(out.end(), f.begin(), f.end());
    out.push_back('\n');
  }
  return out;
}

IoResult<void> empty_staging(FileIo& io, const std::string& staging,
                             const std::vector<std::string>& files) {
  for (const std::string& f : files) RUVO_TRY(io.remove(staging + "/" + f));
  return {};
}

IoResult<void> settle_staging(FileIo& io, const std::string& dir, const std::string& staging,
                              uint64_t table_id) {
  bool complete = false;
  RUVO_ASSIGN_OR_RETURN(std::vector<std::string> files, staged_files(io, staging, complete));
  if (complete) return finish_staging(io, dir, staging, table_id, files);
  return empty_staging(io, staging, files);
}

void remove_staging(FileIo& io, const std::string& staging) { (void)io.remove_dir(staging); }

}  // namespace ruvo::storage
