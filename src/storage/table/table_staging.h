#pragma once

// The staging directory of a table ("col_{t}.staging"): the files of a
// table written whole, committed by the marker file "complete" that names
// them, then moved over the table's files (table_persistence.h tells the
// whole procedure).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"

namespace ruvo::storage {

constexpr std::string_view kCompleteMarker = "complete";

// Files of the staging directory, the marker excluded; NotFound: none.
IoResult<std::vector<std::string>> staged_files(FileIo& io, const std::string& staging,
                                                bool& complete);

// The marker's content: the names of the staged files, one a line.
std::vector<uint8_t> marker_bytes(const std::vector<std::string>& files);

IoResult<void> empty_staging(FileIo& io, const std::string& staging,
                             const std::vector<std::string>& files);

// Brings a table's staging directory to rest: finished when complete,
// emptied otherwise.
IoResult<void> settle_staging(FileIo& io, const std::string& dir, const std::string& staging,
                              uint64_t table_id);

// Removes a settled (empty) staging directory. A failure leaves an empty
// directory that the next persist or load of the table settles and removes.
void remove_staging(FileIo& io, const std::string& staging);

}  // namespace ruvo::storage
