#pragma once

// An export written as a CSV file in the dialect of csv_writer.h: the header
// record first when there is one, then every row of every part. The file
// appears whole or not at all (replacing_file.h).

#include <span>
#include <string>

#include "base/file_io.h"
#include "base/result.h"
#include "formats/export_input.h"

namespace ruvo::formats {

// `header`: the header record's fields; empty, no header record. The error
// is the message the statement reports ("Cannot create file '...': ...",
// "CSV write error: ...", "CSV flush error: ...").
Result<void, std::string> write_csv_file(FileIo& io, const std::string& path,
                                         std::span<const std::string> header,
                                         const ExportInput& input);

}  // namespace ruvo::formats
