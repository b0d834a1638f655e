#include "storage/table/table_journal.h"

#include <algorithm>
#include <utility>

#include "base/byte_coding.h"
#include "storage/wal/log_position.h"
#include "storage/wal/wal_record.h"

namespace ruvo::storage {
namespace {

constexpr uint32_t kHeaderMagic = 0x32484A52;    // "RJH2"
constexpr uint32_t kBlockMagic = 0x32424A52;     // "RJB2"
constexpr uint32_t kOldBlockMagic = 0x31424A52;  // "RJB1"
constexpr size_t kBlockHead = 4 + 8 + 8;
constexpr size_t kOldBlockHead = 4 + 8;
constexpr size_t kBlockTail = 4;

// The flags byte of a write.
constexpr uint8_t kCut = 1;       // the file is cut to the length after the write
constexpr uint8_t kZeroTail = 2;  // the bytes end in zeros, stored as their count
// A zero tail shorter than this is stored as bytes.
constexpr size_t kMinZeroTail = 16;
// A zero tail is part of one page image; a count above this is damage.
constexpr uint64_t kMaxZeroTail = uint64_t{1} << 30;

// Reads little-endian fields of a payload; any read past its end fails all
// later reads.
struct Reader {
  std::span<const uint8_t> bytes;
  size_t at = 0;
  bool ok = true;
  bool has(uint64_t n) {
    ok = ok && n <= bytes.size() - at;
    return ok;
  }
  uint64_t u64() {
    if (!has(8)) return 0;
    const uint64_t v = load_u64(bytes.data() + at);
    at += 8;
    return v;
  }
  uint32_t u32() {
    if (!has(4)) return 0;
    const uint32_t v = load_u32(bytes.data() + at);
    at += 4;
    return v;
  }
  uint8_t u8() {
    if (!has(1)) return 0;
    return bytes[at++];
  }
  std::span<const uint8_t> take(uint64_t n) {
    if (!has(n)) return {};
    const std::span<const uint8_t> out = bytes.subspan(at, n);
    at += n;
    return out;
  }
};

std::optional<std::vector<JournalWrite>> parse_payload(std::span<const uint8_t> payload) {
  Reader r{payload};
  const uint32_t count = r.u32();
  std::vector<JournalWrite> writes;
  for (uint32_t i = 0; i < count && r.ok; ++i) {
    JournalWrite w;
    const std::span<const uint8_t> name = r.take(r.u32());
    w.name.assign(name.begin(), name.end());
    w.offset = r.u64();
    const uint8_t flags = r.u8();
    if ((flags & ~(kCut | kZeroTail)) != 0) return std::nullopt;
    const uint64_t length = r.u64();
    if ((flags & kCut) != 0) w.length = length;
    const std::span<const uint8_t> bytes = r.take(r.u64());
    const uint64_t zeros = (flags & kZeroTail) != 0 ? r.u64() : 0;
    if (zeros > kMaxZeroTail) return std::nullopt;
    w.bytes.reserve(bytes.size() + zeros);
    w.bytes.assign(bytes.begin(), bytes.end());
    w.bytes.resize(bytes.size() + zeros);
    // A name must stay inside the directory.
    if (w.name.empty() || w.name.find('/') != std::string::npos || w.name == "." ||
        w.name == "..") {
      return std::nullopt;
    }
    writes.push_back(std::move(w));
  }
  if (!r.ok || r.at != payload.size()) return std::nullopt;
  return writes;
}

// The whole blocks of an older journal (no header, no numbers) from `at`.
void parse_old_blocks(std::span<const uint8_t> bytes, JournalContents& out) {
  size_t at = 0;
  while (bytes.size() - at >= kOldBlockHead + kBlockTail) {
    if (load_u32(bytes.data() + at) != kOldBlockMagic) break;
    const uint64_t length = load_u64(bytes.data() + at + 4);
    if (length > bytes.size() - at - kOldBlockHead - kBlockTail) break;
    const std::span<const uint8_t> payload = bytes.subspan(at + kOldBlockHead, length);
    if (load_u32(payload.data() + length) != wal_crc32(payload)) break;
    auto writes = parse_payload(payload);
    if (!writes) break;
    out.blocks.push_back({0, std::move(*writes)});
    at += kOldBlockHead + length + kBlockTail;
  }
  out.end = at;
}

bool is_position_file(std::string_view name) {
  return name.starts_with("col_") && name.ends_with(".pos");
}

// The highest journal block a position file of the directory names (0 for
// none). A position file that does not decode names none here: the load of
// its table refuses it.
IoResult<uint64_t> highest_written_block(FileIo& io, const std::string& directory) {
  auto names = io.list_dir(directory);
  if (!names.ok()) {
    if (names.error().kind == IoErrorKind::NotFound) return uint64_t{0};
    return make_unexpected(std::move(names).error());
  }
  uint64_t highest = 0;
  for (const std::string& name : *names) {
    if (!is_position_file(name)) continue;
    RUVO_ASSIGN_OR_RETURN(auto bytes, read_whole_file(io, directory + "/" + name));
    if (!bytes) continue;
    if (auto position = LogPosition::decode(*bytes)) {
      highest = std::max(highest, position->journal_block);
    }
  }
  return highest;
}

IoError damaged(const std::string& path, const std::string& what) {
  return IoError::make(IoErrorKind::InvalidData, path + " is damaged: " + what);
}

}  // namespace

std::vector<uint8_t> TableJournal::header_bytes(uint64_t settled) {
  std::vector<uint8_t> out;
  put_u32(out, kHeaderMagic);
  put_u64(out, settled);
  put_u32(out, wal_crc32(out));
  return out;
}

std::vector<uint8_t> TableJournal::block_bytes(uint64_t number,
                                               std::span<const JournalWrite> writes) {
  std::vector<uint8_t> payload;
  put_u32(payload, static_cast<uint32_t>(writes.size()));
  for (const JournalWrite& w : writes) {
    put_u32(payload, static_cast<uint32_t>(w.name.size()));
    payload.insert(payload.end(), w.name.begin(), w.name.end());
    put_u64(payload, w.offset);
    // A page image is mostly the zeros behind its last value: they are
    // stored as a count, so that a block holds what changed.
    const auto last =
        std::find_if(w.bytes.rbegin(), w.bytes.rend(), [](uint8_t b) { return b != 0; });
    const auto zeros = static_cast<size_t>(last - w.bytes.rbegin());
    const bool zero_tail = zeros >= kMinZeroTail && zeros <= kMaxZeroTail;
    const size_t stored = w.bytes.size() - (zero_tail ? zeros : 0);
    payload.push_back(static_cast<uint8_t>((w.length ? kCut : 0) | (zero_tail ? kZeroTail : 0)));
    put_u64(payload, w.length.value_or(0));
    put_u64(payload, stored);
    payload.insert(payload.end(), w.bytes.begin(),
                   w.bytes.begin() + static_cast<ptrdiff_t>(stored));
    if (zero_tail) put_u64(payload, zeros);
  }
  std::vector<uint8_t> out;
  out.reserve(kBlockHead + payload.size() + kBlockTail);
  put_u32(out, kBlockMagic);
  put_u64(out, number);
  put_u64(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  put_u32(out, wal_crc32(std::span<const uint8_t>(out).subspan(4)));
  return out;
}

Result<JournalContents, std::string> TableJournal::parse(std::span<const uint8_t> bytes) {
  JournalContents out;
  if (bytes.empty()) return out;
  if (bytes.size() >= 4 && load_u32(bytes.data()) == kOldBlockMagic) {
    parse_old_blocks(bytes, out);
    return out;
  }
  if (bytes.size() < kHeaderSize || load_u32(bytes.data()) != kHeaderMagic ||
      load_u32(bytes.data() + 12) != wal_crc32(bytes.first(12))) {
    return make_unexpected(std::string("its header does not check"));
  }
  out.settled = load_u64(bytes.data() + 4);
  size_t at = kHeaderSize;
  while (bytes.size() - at >= kBlockHead + kBlockTail) {
    if (load_u32(bytes.data() + at) != kBlockMagic) break;
    const uint64_t number = load_u64(bytes.data() + at + 4);
    const uint64_t length = load_u64(bytes.data() + at + 12);
    if (length > bytes.size() - at - kBlockHead - kBlockTail) break;
    const std::span<const uint8_t> checked = bytes.subspan(at + 4, kBlockHead - 4 + length);
    if (load_u32(bytes.data() + at + kBlockHead + length) != wal_crc32(checked)) break;
    // Blocks follow each other; the first is the one after the settled
    // block, or one before it that a retire cut short of removing.
    const bool in_order = out.blocks.empty() ? number != 0 && number <= *out.settled + 1
                                             : number == out.blocks.back().number + 1;
    if (!in_order) break;
    auto writes = parse_payload(bytes.subspan(at + kBlockHead, length));
    if (!writes) break;
    out.blocks.push_back({number, std::move(*writes)});
    at += kBlockHead + length + kBlockTail;
  }
  out.end = at;
  return out;
}

IoResult<uint64_t> TableJournal::next_block(FileIo& io) {
  if (!last_) {
    // The journal was replayed at the open (a header, no block) or never
    // written. Its header, or the position files when it has none, tell the
    // last block; behind that header the journal starts afresh.
    RUVO_ASSIGN_OR_RETURN(auto bytes, read_whole_file(io, path()));
    uint64_t last = 0;
    if (bytes) {
      auto contents = parse(*bytes);
      if (contents.ok() && contents->settled) last = *contents->settled;
    }
    RUVO_ASSIGN_OR_RETURN(const uint64_t written, highest_written_block(io, directory_));
    last = std::max(last, written);
    RUVO_ASSIGN_OR_RETURN(auto file, io.open(path(), OpenMode::ReadWriteCreate));
    RUVO_TRY(write_all_at(*file, 0, header_bytes(last)));
    RUVO_TRY(file->truncate(kHeaderSize));
    RUVO_TRY(file->sync());
    RUVO_TRY(file->close());
    RUVO_TRY(io.sync_dir(directory_));
    named_ = true;
    length_ = 0;
    last_ = last;
  }
  return *last_ + 1;
}

IoResult<void> TableJournal::commit(FileIo& io, std::span<const JournalWrite> writes) {
  RUVO_ASSIGN_OR_RETURN(const uint64_t number, next_block(io));
  const std::vector<uint8_t> block = block_bytes(number, writes);
  if (!file_) {
    RUVO_ASSIGN_OR_RETURN(file_, io.open(path(), OpenMode::ReadWriteCreate));
    zeroed_end_ = 0;
  }
  const uint64_t at = kHeaderSize + length_;
  const uint64_t size = block.size();
  auto written = [&]() -> IoResult<void> {
    if (at + size <= zeroed_end_) {
      // Over zeros of the file's length: the sync writes the block alone.
      RUVO_TRY(write_all_at(*file_, at, block));
      return file_->sync();
    }
    // Zeros behind the block, room for those that follow; whatever lay
    // behind them goes. They are written in slices small enough to go
    // through the page cache, which then holds the pages the next blocks
    // are written into (a page missing there is read from the disk first).
    const uint64_t end = (at + size + kRoomBytes - 1) / kRoomBytes * kRoomBytes;
    RUVO_TRY(write_all_at(*file_, at, block));
    static constexpr size_t kZeroSlice = size_t{64} << 10;
    static const std::vector<uint8_t> zeros(kZeroSlice, 0);
    for (uint64_t from = at + size; from < end; from += kZeroSlice) {
      const auto take = static_cast<size_t>(std::min<uint64_t>(kZeroSlice, end - from));
      RUVO_TRY(write_all_at(*file_, from, std::span(zeros).first(take)));
    }
    RUVO_TRY(file_->truncate(end));
    RUVO_TRY(file_->sync());
    zeroed_end_ = end;
    return {};
  }();
  if (written.ok() && !named_) {
    written = io.sync_dir(directory_);
    if (written.ok()) named_ = true;
  }
  if (!written.ok()) {
    (void)file_->truncate(at);
    (void)file_->close();
    file_.reset();
    zeroed_end_ = 0;
    return written;
  }
  length_ += size;
  last_ = number;
  return {};
}

IoResult<void> TableJournal::write_into(FileIo& io, const std::string& directory,
                                        std::span<const JournalWrite> writes) {
  if (writes.empty()) return {};
  RUVO_ASSIGN_OR_RETURN(auto file,
                        io.open(directory + "/" + writes.front().name, OpenMode::ReadWriteCreate));
  for (const JournalWrite& write : writes) {
    RUVO_TRY(write_all_at(*file, write.offset, write.bytes));
    if (write.length) RUVO_TRY(file->truncate(*write.length));
  }
  return file->close();
}

IoResult<void> TableJournal::apply(FileIo& io, std::span<const JournalWrite> writes) {
  if (writes.empty()) return {};
  touched_.insert(writes.front().name);
  return write_into(io, directory_, writes);
}

IoResult<void> TableJournal::sync_and_empty(FileIo& io, const std::string& directory,
                                            const std::set<std::string>& touched,
                                            uint64_t settled) {
  for (const std::string& name : touched) {
    auto file = io.open(directory + "/" + name, OpenMode::ReadWrite);
    if (!file.ok()) {
      if (file.error().kind == IoErrorKind::NotFound) continue;
      return make_unexpected(std::move(file).error());
    }
    RUVO_TRY((*file)->sync());
    RUVO_TRY((*file)->close());
  }
  RUVO_TRY(io.sync_dir(directory));
  // The header is durable before the blocks go, so that no moment leaves a
  // journal without the blocks and without the header that settles them.
  RUVO_ASSIGN_OR_RETURN(auto journal,
                        io.open(directory + "/" + kFileName, OpenMode::ReadWriteCreate));
  RUVO_TRY(write_all_at(*journal, 0, header_bytes(settled)));
  RUVO_TRY(journal->sync());
  RUVO_TRY(journal->truncate(kHeaderSize));
  RUVO_TRY(journal->sync());
  RUVO_TRY(journal->close());
  return io.sync_dir(directory);
}

IoResult<void> TableJournal::retire(FileIo& io) {
  if (length_ == 0) return {};
  if (poisoned_) {
    return make_unexpected(IoError::make(
        IoErrorKind::Other, "a block of " + path() + " was not written into the table files"));
  }
  // Cut to its header, the journal has no zeros behind it any more.
  if (file_) (void)file_->close();
  file_.reset();
  zeroed_end_ = 0;
  RUVO_TRY(sync_and_empty(io, directory_, touched_, last_.value_or(0)));
  touched_.clear();
  length_ = 0;
  return {};
}

IoResult<void> TableJournal::replay(FileIo& io, const std::string& directory) {
  const std::string journal = directory + "/" + kFileName;
  RUVO_ASSIGN_OR_RETURN(auto bytes, read_whole_file(io, journal));
  RUVO_ASSIGN_OR_RETURN(const uint64_t written, highest_written_block(io, directory));
  if (!bytes || bytes->empty()) {
    if (written == 0) return {};
    // The files hold a block of a journal that is gone.
    return make_unexpected(damaged(
        journal, bytes ? "it is empty, but the table files hold block " + std::to_string(written)
                       : "it is missing, but the table files hold "
                         "block " +
                             std::to_string(written)));
  }
  auto contents = parse(*bytes);
  if (!contents.ok()) return make_unexpected(damaged(journal, contents.error()));
  uint64_t last = contents->settled.value_or(0);
  if (!contents->blocks.empty()) last = std::max(last, contents->blocks.back().number);
  if (written > last) {
    return make_unexpected(
        damaged(journal, "the table files hold block " + std::to_string(written) +
                             ", but it holds whole blocks up to " + std::to_string(last) +
                             " only (" + std::to_string(bytes->size() - contents->end) +
                             " bytes behind them do not read as a block)"));
  }
  if (contents->blocks.empty() && contents->settled && bytes->size() == kHeaderSize) {
    return {};
  }
  std::set<std::string> touched;
  for (const JournalBlock& block : contents->blocks) {
    for (const JournalWrite& w : block.writes) {
      RUVO_TRY(write_into(io, directory, std::span(&w, 1)));
      touched.insert(w.name);
    }
  }
  return sync_and_empty(io, directory, touched, last);
}

}  // namespace ruvo::storage
