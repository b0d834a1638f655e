#pragma once

// TableJournal: the redo journal "tables.journal" of the database directory,
// through which a checkpoint changes table files in place.
//
// A checkpoint that appends rows to a table's files, or changes rows whose
// pages can be rebuilt in place, changes a bounded part of them: the last
// page of each column, the pages holding the changed rows, the metadata, the
// position file. It writes those changes as one block at the end of the
// journal and syncs the journal; that is the moment they count. Only then
// are they written into the table files, without a sync. New pages past a column's
// last page in use are written to the column file directly, and synced,
// before the block that counts them (no metadata names them before).
//
// A crash leaves the table files either as they were before a block (the
// block is torn or missing: its checksum fails, nothing of it was written
// into them) or with some of the block's writes done. Replay at open applies
// every whole block again, in order (the writes are idempotent), then syncs
// the files and empties the journal. While the database runs, the journal is
// emptied the same way (retire) once it grows past kRetireBytes, and before
// any other change of table files (a table written whole, a table dropped),
// so that an old block is never applied over a newer file.
//
// File: blocks back to back. A block: u32 magic "RJB1", u64 payload length,
// the payload, u32 wal_crc32 of the payload. Payload: u32 write count, then
// per write u32 name length, the name (a file of the database directory),
// u64 offset, u8 flags (1: the file is cut to a length after the write; 2:
// the written bytes end in zeros that are not stored), u64 that length, u64
// stored byte count, the stored bytes, and with flag 2 the u64 count of the
// zeros that follow them.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/file_io.h"

namespace ruvo::storage {

// One write of a block: `bytes` at `offset` of the file `name`, then, when
// `length` is set, the file cut (or extended with zeros) to that length.
struct JournalWrite {
  std::string name;
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
  std::optional<uint64_t> length;
};

class TableJournal {
 public:
  static constexpr char kFileName[] = "tables.journal";
  static constexpr uint64_t kRetireBytes = uint64_t{16} << 20;

  explicit TableJournal(std::string directory) : directory_(std::move(directory)) {}

  // Appends a block of the writes and syncs the journal. A failure leaves
  // the journal as it was before (the block cut off) and the writes without
  // effect.
  IoResult<void> commit(FileIo& io, std::span<const JournalWrite> writes);
  // Notes that the file was written by a committed block, to be synced when
  // the journal is emptied.
  void touched(const std::string& name) { touched_.insert(name); }
  // Writes one write of a committed block into its file through `io`
  // (without a sync) and notes the file.
  IoResult<void> apply(FileIo& io, const JournalWrite& write);
  // Syncs every file the blocks wrote, then empties the journal (synced).
  // Nothing to do when the journal is empty. A failure keeps the journal.
  IoResult<void> retire(FileIo& io);
  uint64_t length() const { return length_; }
  // After a committed block could not be written into its files: retire
  // fails from then on, so the journal stays for the replay at the next open.
  void poison() { poisoned_ = true; }

  // At open: applies every whole block of the journal in `directory` in
  // order, syncs the files written, and empties the journal; a torn block at
  // the end is dropped. Nothing when there is no journal.
  static IoResult<void> replay(FileIo& io, const std::string& directory);

  // The block bytes of the writes.
  static std::vector<uint8_t> block_bytes(std::span<const JournalWrite> writes);
  // The writes of the whole blocks of journal bytes, block after block.
  static std::vector<std::vector<JournalWrite>> parse(std::span<const uint8_t> bytes);

 private:
  std::string path() const { return directory_ + "/" + kFileName; }
  static IoResult<void> write_into(FileIo& io, const std::string& directory,
                                   const JournalWrite& write);
  static IoResult<void> sync_and_empty(FileIo& io, const std::string& directory,
                                       const std::set<std::string>& touched);

  std::string directory_;
  uint64_t length_ = 0;
  // Whether the journal's directory entry is known to be durable.
  bool named_ = false;
  bool poisoned_ = false;
  std::set<std::string> touched_;
};

}  // namespace ruvo::storage
