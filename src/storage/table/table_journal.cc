#include "storage/table/table_journal.h"

#include <algorithm>
#include <utility>

#include "base/byte_coding.h"
#include "storage/wal/wal_record.h"

namespace ruvo::storage {
namespace {

constexpr uint32_t kBlockMagic = 0x31424A52;  // "RJB1"
constexpr size_t kBlockHead = 4 + 8;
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

}  // namespace

std::vector<uint8_t> TableJournal::block_bytes(std::span<const JournalWrite> writes) {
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
  put_u64(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  put_u32(out, wal_crc32(payload));
  return out;
}

std::vector<std::vector<JournalWrite>> TableJournal::parse(std::span<const uint8_t> bytes) {
  std::vector<std::vector<JournalWrite>> blocks;
  size_t at = 0;
  while (bytes.size() - at >= kBlockHead + kBlockTail) {
    if (load_u32(bytes.data() + at) != kBlockMagic) break;
    const uint64_t length = load_u64(bytes.data() + at + 4);
    if (length > bytes.size() - at - kBlockHead - kBlockTail) break;
    const std::span<const uint8_t> payload = bytes.subspan(at + kBlockHead, length);
    if (load_u32(payload.data() + length) != wal_crc32(payload)) break;
    auto writes = parse_payload(payload);
    if (!writes) break;
    blocks.push_back(std::move(*writes));
    at += kBlockHead + length + kBlockTail;
  }
  return blocks;
}

IoResult<void> TableJournal::commit(FileIo& io, std::span<const JournalWrite> writes) {
  const std::vector<uint8_t> block = block_bytes(writes);
  RUVO_ASSIGN_OR_RETURN(auto file, io.open(path(), OpenMode::ReadWriteCreate));
  auto written = [&]() -> IoResult<void> {
    RUVO_TRY(write_all_at(*file, length_, block));
    // Whatever lies behind the block (left by a journal not replayed) goes.
    RUVO_TRY(file->truncate(length_ + block.size()));
    RUVO_TRY(file->sync());
    if (!named_) {
      RUVO_TRY(io.sync_dir(directory_));
      named_ = true;
    }
    return {};
  }();
  if (!written.ok()) {
    (void)file->truncate(length_);
    (void)file->close();
    return written;
  }
  RUVO_TRY(file->close());
  length_ += block.size();
  return {};
}

IoResult<void> TableJournal::write_into(FileIo& io, const std::string& directory,
                                        const JournalWrite& write) {
  RUVO_ASSIGN_OR_RETURN(auto file,
                        io.open(directory + "/" + write.name, OpenMode::ReadWriteCreate));
  RUVO_TRY(write_all_at(*file, write.offset, write.bytes));
  if (write.length) RUVO_TRY(file->truncate(*write.length));
  return file->close();
}

IoResult<void> TableJournal::apply(FileIo& io, const JournalWrite& write) {
  touched_.insert(write.name);
  return write_into(io, directory_, write);
}

IoResult<void> TableJournal::sync_and_empty(FileIo& io, const std::string& directory,
                                            const std::set<std::string>& touched) {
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
  RUVO_ASSIGN_OR_RETURN(auto journal, io.open(directory + "/" + kFileName, OpenMode::ReadWrite));
  RUVO_TRY(journal->truncate(0));
  RUVO_TRY(journal->sync());
  return journal->close();
}

IoResult<void> TableJournal::retire(FileIo& io) {
  if (length_ == 0) return {};
  if (poisoned_) {
    return make_unexpected(IoError::make(
        IoErrorKind::Other, "a block of " + path() + " was not written into the table files"));
  }
  RUVO_TRY(sync_and_empty(io, directory_, touched_));
  touched_.clear();
  length_ = 0;
  return {};
}

IoResult<void> TableJournal::replay(FileIo& io, const std::string& directory) {
  const std::string journal = directory + "/" + kFileName;
  RUVO_ASSIGN_OR_RETURN(auto size, io.file_size(journal));
  if (!size || *size == 0) return {};
  RUVO_ASSIGN_OR_RETURN(auto bytes, read_whole_file(io, journal));
  if (!bytes) return {};
  std::set<std::string> touched;
  for (const std::vector<JournalWrite>& block : parse(*bytes)) {
    for (const JournalWrite& w : block) {
      RUVO_TRY(write_into(io, directory, w));
      touched.insert(w.name);
    }
  }
  return sync_and_empty(io, directory, touched);
}

}  // namespace ruvo::storage
