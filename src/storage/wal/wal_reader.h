#pragma once

// Reading a log file back: the records a file holds and where its whole
// records end.
//
// Forms:
// - Empty, or shorter than the header (1 to 5 bytes: a header cut short by a
//   crash): no records; the file is to be cut to 0.
// - Framed: starts with the header at version 2 or above. Frames are read
//   until the bytes end. A frame that is cut short, has a tag without a kind
//   or fails its checksum ends the walk there when no intact frame follows
//   it anywhere (a torn tail, not an error); valid_end is the end of the
//   last whole frame, and bytes after it are cut before anything is
//   appended. A damaged frame with an intact frame after it is damage in
//   the middle of the log: the reading fails naming the frame's offset,
//   since replaying around it would give a state that never existed. So
//   does an intact frame whose record does not decode.
// - Legacy (any other file of 6 bytes or more, such as a header of an older
//   version): records back to back from byte 0 with no checksum; an unknown
//   tag or a record cut short fails the reading.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "storage/wal/wal_record.h"

namespace ruvo::storage {

struct WalFileRecords {
  std::vector<WalRecord> records;
  uint64_t valid_end = 0;  // bytes from the start that hold the header and whole records
  bool framed = false;
};

// `log_name` names the file in the error of damage in the middle.
IoResult<WalFileRecords> read_wal_bytes(std::span<const uint8_t> bytes,
                                        std::string_view log_name = "the log");

// What read_wal_bytes finds, without the records: their number and
// valid_end (or its error), the records of a framed log not decoded.
struct WalFileShape {
  uint64_t records = 0;
  uint64_t valid_end = 0;
  uint64_t last_start = 0;  // where the last whole frame starts (framed form; else 0)
};
IoResult<WalFileShape> measure_wal_bytes(std::span<const uint8_t> bytes);

// The records of a Batch record's bytes. Only Commit, Delete, Insert, W and
// Update are read; any other tag ends the list there (not an error). A
// record cut short fails the whole batch with "failed to fill whole buffer".
IoResult<std::vector<WalRecord>> parse_batch(std::span<const uint8_t> bytes);

}  // namespace ruvo::storage
