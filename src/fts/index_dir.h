#pragma once

// Where full-text indexes live: "<database dir>/fts/<index name>". An index
// name must be one plain path component (not empty, not "." or "..", no '/',
// '\\' or NUL byte), so no name reaches outside "<database dir>/fts". A
// database without a directory (":memory:") has no index directories.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/result.h"

namespace ruvo::fts {

inline constexpr std::string_view kIndexesDir = "fts";
inline constexpr std::string_view kMetaFile = "meta.json";
inline constexpr std::string_view kMemoryPath = ":memory:";

// True when `db_dir` names a database with a directory of its own.
bool has_database_dir(const std::optional<std::string>& db_dir);

// Empty when `name` may name an index directory, else the refusal
// "Invalid FTS index name '{}': it must be one path component".
Result<void, std::string> check_index_name(std::string_view name);

// "<db_dir>/fts/<name>", or the refusal of check_index_name.
Result<std::string, std::string> fts_index_dir(std::string_view db_dir, std::string_view name);

// "<index dir>/meta.json".
std::string meta_path(std::string_view index_dir);

// Removes an index directory and the files in it; a missing directory is
// no error. The first failure ends it with its text.
Result<void, std::string> remove_index_dir(FileIo& io, const std::string& index_dir);

// Removes every index directory of "<db_dir>/fts" whose name `listed` does
// not accept: one left by an index dropped just before a crash, whose
// removal follows the save of the catalog without it. Only a directory that
// lies, links resolved, directly in "<db_dir>/fts" is removed; one that
// cannot be removed stays.
void remove_unlisted_index_dirs(FileIo& io, std::string_view db_dir,
                                const std::function<bool(std::string_view)>& listed);

}  // namespace ruvo::fts
