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
// Blocks are numbered, one after another over the life of the directory,
// and every block writes the position file of each table it changes, which
// names the block (LogPosition::journal_block). A block is counted as
// committed only once its writes are in the files, so the highest block a
// position file names is always in the journal, or settled (synced into
// the files by a retire, which the header records). A journal that lacks
// that block was damaged (cut, or a block changed): replay refuses it
// instead of applying the blocks before, which would bring back an older
// state over the files.
//
// The journal keeps zeros written behind its last block, room for the
// blocks that follow: a block that fits in them changes no file length, so
// its sync writes the block alone (no file-system metadata). A read stops
// at the zeros as at any bytes that do not start a block.
//
// File: a header, then blocks back to back, then zeros. Header: u32 magic "RJH2", u64
// the last settled block, u32 wal_crc32 of the magic and that number. A
// block: u32 magic "RJB2", u64 its number, u64 payload length, the
// payload, u32 wal_crc32 of the number, the length and the payload.
// Journals of older versions hold "RJB1" blocks without header or number
// (magic, length, payload, checksum of the payload); they are still
// replayed, without the check. Payload: u32 write count, then
// per write u32 name length, the name (a file of the database directory),
// u64 offset, u8 flags (1: the file is cut to a length after the write; 2:
// the written bytes end in zeros that are not stored), u64 that length, u64
// stored byte count, the stored bytes, and with flag 2 the u64 count of the
// zeros that follow them.

#include <cstdint>
#include <memory>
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

// A whole block of a journal: its number (0 in a journal of an older
// version) and its writes.
struct JournalBlock {
  uint64_t number = 0;
  std::vector<JournalWrite> writes;
};

// What a journal's bytes hold: the header's settled block (none for a
// journal of an older version), the whole blocks, and where they end.
struct JournalContents {
  std::optional<uint64_t> settled;
  std::vector<JournalBlock> blocks;
  uint64_t end = 0;
};

class TableJournal {
 public:
  static constexpr char kFileName[] = "tables.journal";
  static constexpr uint64_t kRetireBytes = uint64_t{16} << 20;
  static constexpr uint64_t kHeaderSize = 4 + 8 + 4;
  // The zeros written behind a block when it does not fit in those there.
  static constexpr uint64_t kRoomBytes = uint64_t{1} << 20;

  explicit TableJournal(std::string directory) : directory_(std::move(directory)) {}

  // The number the next block gets. The first call reads the journal's
  // header (writing one when there is none).
  IoResult<uint64_t> next_block(FileIo& io);
  // Appends a block of the writes, numbered next_block, and syncs the
  // journal (with kRoomBytes of zeros behind it when it does not fit in
  // the zeros there). A failure leaves the journal as it was before (the
  // block cut off) and the writes without effect.
  IoResult<void> commit(FileIo& io, std::span<const JournalWrite> writes);
  // Notes that the file was written by a committed block, to be synced when
  // the journal is emptied.
  void touched(const std::string& name) { touched_.insert(name); }
  // Writes writes of a committed block, all of one file, into it in order
  // through `io` (opened once, without a sync) and notes the file.
  IoResult<void> apply(FileIo& io, std::span<const JournalWrite> writes);
  // Syncs every file the blocks wrote, then empties the journal (synced).
  // Nothing to do when the journal is empty. A failure keeps the journal.
  IoResult<void> retire(FileIo& io);
  uint64_t length() const { return length_; }
  // After a committed block could not be written into its files: retire
  // fails from then on, so the journal stays for the replay at the next open.
  void poison() { poisoned_ = true; }

  // At open: applies every whole block of the journal in `directory` in
  // order, syncs the files written, and empties the journal; a torn block at
  // the end is dropped. Nothing when there is no journal. A damaged journal
  // (a header that does not check, or missing a block the table files hold)
  // is the InvalidData error "{path} is damaged: {what}", and nothing is
  // written.
  static IoResult<void> replay(FileIo& io, const std::string& directory);

  // The header bytes naming `settled`.
  static std::vector<uint8_t> header_bytes(uint64_t settled);
  // The block bytes of the writes.
  static std::vector<uint8_t> block_bytes(uint64_t number, std::span<const JournalWrite> writes);
  // The header and the whole blocks of journal bytes, which end at the
  // first block that is torn, damaged or not numbered after the one before.
  // Bytes that start with neither a header nor an older block are an error
  // (the text of what is wrong).
  static Result<JournalContents, std::string> parse(std::span<const uint8_t> bytes);

 private:
  std::string path() const { return directory_ + "/" + kFileName; }
  // Makes `writes`, all of the file of the first, in order.
  static IoResult<void> write_into(FileIo& io, const std::string& directory,
                                   std::span<const JournalWrite> writes);
  // Syncs the files, then records `settled` in the header (synced) and cuts
  // the journal to it (synced).
  static IoResult<void> sync_and_empty(FileIo& io, const std::string& directory,
                                       const std::set<std::string>& touched, uint64_t settled);

  std::string directory_;
  // Bytes of the blocks behind the header.
  uint64_t length_ = 0;
  // The number of the last block committed or settled, once known.
  std::optional<uint64_t> last_;
  // Whether the journal's directory entry is known to be durable.
  bool named_ = false;
  // The journal, kept open from one block to the next.
  std::unique_ptr<OpenFile> file_;
  // The file's length, when every byte of it behind the blocks is a zero
  // already synced (0: not known).
  uint64_t zeroed_end_ = 0;
  bool poisoned_ = false;
  std::set<std::string> touched_;
};

}  // namespace ruvo::storage
