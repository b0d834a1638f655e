#pragma once

// Keeping a full-text index in step with its table through a crash. The
// index is written after the commit that changed its table is durable, so
// a crash between the two leaves the index behind. Before such a commit
// becomes durable the index directory gets the marker file "unsettled"
// (synced); a database closed in order takes it away once every write of
// the index has been made. At open, an index whose directory holds the
// marker, or whose database no longer opens, is built again from its
// table's rows, so that it answers exactly the committed rows. The marker
// holds a copy of the index's "meta.json", so that a build cut short by a
// crash, which leaves the directory without it, is made again at the next
// open. A settled index keeps the CRC-32 and size of each of its files in
// the file "checksums" (written as the marker goes, last line the CRC-32 of
// the lines before); at open an index whose files differ from it is built
// again as well, and one whose "meta.json" differs is refused, its schema
// being unknown.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "base/result.h"
#include "fts/index_writer.h"

namespace ruvo::fts {

inline constexpr std::string_view kUnsettledMarker = "unsettled";
inline constexpr std::string_view kChecksumsFile = "checksums";

// Creates the marker in the index directory `dir` holding a copy of its
// "meta.json" (synced with its name), unless it is there or the directory
// holds no index ("meta.json").
Result<void, std::string> mark_index_unsettled(FileIo& io, const std::string& dir);
// Writes the checksums of the index's files, then removes the marker (its
// removal synced); an index without the marker only gets its checksums when
// it has none.
Result<void, std::string> clear_index_unsettled(FileIo& io, const std::string& dir);

// At open: builds the index in `dir` again from `documents` (the text of
// column `column` of every row) when it holds the marker or its database
// does not open, then removes the marker. Nothing for a directory with
// neither "meta.json" nor the marker. Errors: "{path} is damaged: {what}"
// for a "meta.json" that does not read without a marker to take the
// schema from (the index cannot be built again without it), and those of
// the build.
Result<void, std::string> settle_index(FileIo& io, const std::string& dir, std::string_view column,
                                       const std::function<std::vector<FtsRowUpdate>()>& documents);

}  // namespace ruvo::fts
