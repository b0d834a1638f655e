#include "storage/wal/wal.h"

#include <cerrno>
#include <memory>
#include <new>
#include <set>
#include <utility>

#include "storage/wal/run_spill.h"

namespace ruvo::storage {
namespace {

// Batch records of at least this many bytes are written without a copy.
constexpr size_t kDirectBatchBytes = 64 * 1024;
// The most bytes flush writes and hashes at once: small enough that a slice
// is still in the cache beside the copy a direct write makes of it, and no
// smaller than the writes that go direct (base/file_io.cc).
constexpr uint64_t kWriteSliceBytes = uint64_t{256} << 10;

}  // namespace

Wal::Wal(Key, std::shared_ptr<FileIo> io, std::string path, std::string private_dir)
    : io_(std::move(io)), path_(std::move(path)), private_dir_(std::move(private_dir)) {}

IoResult<std::unique_ptr<Wal>> Wal::open(std::shared_ptr<FileIo> io, const std::string& db_path) {
  if (db_path != kMemoryPath) {
    return std::make_unique<Wal>(Key(), std::move(io), db_path + "/" + kWalFileName, "");
  }
  RUVO_ASSIGN_OR_RETURN(std::string dir, io->make_private_dir("ruvo-wal-"));
  auto wal = std::make_unique<Wal>(Key(), io, dir + "/" + kWalFileName, dir);
  // Created exclusively: the name cannot already exist, nor be a link.
  auto file = io->open(wal->path_, OpenMode::CreateExclusive);
  if (!file) return make_unexpected(std::move(file).error());
  wal->file_ = std::move(*file);
  wal->end_known_ = true;
  wal->known_empty();
  wal->dir_synced_ = true;  // the log of a ":memory:" database need not outlive it
  return wal;
}

Wal::~Wal() {
  if (private_dir_.empty()) return;
  file_.reset();
  (void)io_->remove(path_);
  (void)io_->remove_dir(private_dir_);
}

uint64_t Wal::counted_size(const WalRecord& record) {
  switch (record.kind) {
    case WalRecordKind::Batch:
      return record.spilled ? record.spilled->size() : record.bytes.size();
    case WalRecordKind::Commit:
    case WalRecordKind::Rollback:
    case WalRecordKind::Checkpoint:
      return 8;
    default:
      return 0;
  }
}

uint64_t Wal::append(WalRecord record) {
  at_rest_ = false;
  logged_bytes_ += counted_size(record);
  pending_.push_back(std::move(record));
  return next_seq_++;
}

bool Wal::is_durable(uint64_t seq) const {
  if (seq > durable_through_) return false;
  for (const auto& [first, end] : dropped_) {
    if (seq >= first && seq < end) return false;
  }
  return true;
}

void Wal::known_empty() {
  file_known_ = true;
  file_hash_ = SipHasher13();
  file_records_ = 0;
  file_last_start_ = 0;
  file_last_hash_ = 0;
}

std::optional<LogPosition> Wal::file_position() const {
  if (!file_known_ || !end_known_ || cut_needed_) return std::nullopt;
  return LogPosition{end_, file_records_, file_hash_.finish(), file_last_start_, file_last_hash_};
}

void Wal::adopt_file(std::vector<WalRecord> records, uint64_t valid_end, uint64_t file_length) {
  at_rest_ = false;
  // A file without a whole record is cut to nothing before the next write.
  file_known_ = false;
  if (valid_end == 0) known_empty();
  pending_ = std::move(records);
  flushed_ = pending_.size();
  logged_bytes_ = file_length;
  needs_header_ = valid_end == 0;
  end_ = valid_end;
  end_known_ = true;
  cut_needed_ = valid_end < file_length;
}

IoResult<void> Wal::ensure_open() {
  if (file_) return {};
  RUVO_ASSIGN_OR_RETURN(file_, io_->open(path_, OpenMode::ReadWriteCreate));
  auto size = file_->size();
  if (!size) {
    file_.reset();
    return make_unexpected(std::move(size).error());
  }
  if (!end_known_) {
    end_ = *size;
    if (end_ == 0) known_empty();
  }
  end_known_ = true;
  return {};
}

IoResult<void> Wal::cut_back() {
  RUVO_TRY(file_->truncate(end_));
  RUVO_TRY(file_->sync());
  cut_needed_ = false;
  return {};
}

IoError Wal::fail_flush(IoError error) {
  // The records not yet written are the latest appended. Written in part,
  // they are cut off again first: what is left of them must never be read
  // as a commit.
  const std::pair<uint64_t, uint64_t> dropped{next_seq_ - (pending_.size() - flushed_), next_seq_};
  pending_.resize(flushed_);
  cut_needed_ = true;
  try {
    if (file_) (void)cut_back();
  } catch (const std::bad_alloc&) {
    // The next flush cuts the file back before it writes.
  }
  try {
    dropped_.push_back(dropped);
  } catch (const std::bad_alloc&) {
  }
  return error;
}

IoResult<void> Wal::flush() {
  // Short of memory halfway, the flush fails as one that could not write:
  // the records may have reached the file in part, and are cut off.
  try {
    return write_pending();
  } catch (const std::bad_alloc&) {
    return make_unexpected(fail_flush(IoError::from_errno(ENOMEM)));
  }
}

IoResult<void> Wal::write_pending() {
  if (flushed_ >= pending_.size()) return {};
  if (auto r = ensure_open(); !r) return make_unexpected(fail_flush(std::move(r).error()));
  if (cut_needed_) {
    if (auto r = cut_back(); !r) return make_unexpected(fail_flush(std::move(r).error()));
  }
  std::vector<uint8_t> bytes;
  if (needs_header_) bytes.assign(std::begin(kWalHeader), std::end(kWalHeader));
  uint64_t at = end_;
  SipHasher13 hash = file_hash_;
  // Where the last record's frame starts, and the hash of the bytes before
  // it, taken on the way.
  uint64_t last_start = 0;
  uint64_t last_hash = 0;
  auto hash_written = [&](std::span<const uint8_t> slice, uint64_t from) {
    if (from <= last_start && last_start < from + slice.size()) {
      const auto before = static_cast<size_t>(last_start - from);
      hash.update(slice.data(), before);
      last_hash = hash.finish();
      slice = slice.subspan(before);
    }
    hash.update(slice.data(), slice.size());
  };
  // Bytes go out a slice at a time, each hashed right after it is written,
  // while writing it has just brought it into the cache (a large batch is
  // far larger than the caches). Slices end at file offsets that are
  // multiples of the slice size, so that every write after the first starts
  // aligned.
  auto write = [&](std::span<const uint8_t> out) -> IoResult<void> {
    while (!out.empty()) {
      const auto take = static_cast<size_t>(
          std::min<uint64_t>(out.size(), kWriteSliceBytes - at % kWriteSliceBytes));
      RUVO_TRY(write_all_at(*file_, at, out.first(take)));
      if (file_known_) hash_written(out.first(take), at);
      at += take;
      out = out.subspan(take);
    }
    return {};
  };
  for (size_t i = flushed_; i < pending_.size(); ++i) {
    const WalRecord& record = pending_[i];
    if (i + 1 == pending_.size()) last_start = at + bytes.size();
    if (record.kind != WalRecordKind::Batch ||
        (!record.spilled && record.bytes.size() < kDirectBatchBytes)) {
      append_wal_frame(record, bytes);
      continue;
    }
    // A large batch is written from the record itself, behind its frame
    // head; a spilled one from its file, a slice at a time.
    append_wal_frame_head(record, bytes);
    if (auto r = write(bytes); !r) return make_unexpected(fail_flush(std::move(r).error()));
    bytes.clear();
    auto body = record.spilled ? record.spilled->for_each_slice(kWriteSliceBytes, write)
                               : write(record.bytes);
    if (!body) return make_unexpected(fail_flush(std::move(body).error()));
  }
  if (auto r = write(bytes); !r) return make_unexpected(fail_flush(std::move(r).error()));
  if (auto r = file_->sync(); !r) return make_unexpected(fail_flush(std::move(r).error()));
  if (!dir_synced_) {
    if (auto r = io_->sync_dir(parent_dir(path_)); !r) {
      return make_unexpected(fail_flush(std::move(r).error()));
    }
    dir_synced_ = true;
  }
  end_ = at;
  file_hash_ = hash;
  file_records_ += pending_.size() - flushed_;
  file_last_start_ = last_start;
  file_last_hash_ = last_hash;
  needs_header_ = false;
  flushed_ = pending_.size();
  durable_through_ = next_seq_ - 1;
  return {};
}

IoResult<void> Wal::checkpoint(LockedBufferManager* buffers) {
  RUVO_TRY(flush());
  std::optional<LockedBufferManager::Guard> bm;
  if (buffers != nullptr) {
    bm.emplace(buffers->lock());
    std::set<FileId> written;
    for (const auto& [file, page] : (*bm)->dirty_pages()) {
      RUVO_TRY((*bm)->flush_page(file, page));
      written.insert(file);
    }
    for (FileId file : written) RUVO_TRY((*bm)->sync_file(file));
  }
  if (at_rest_) return {};
  RUVO_TRY(ensure_open());
  if (auto r = file_->truncate(0); !r) {
    // The file may be cut anywhere; the next flush cuts it back to end_.
    cut_needed_ = true;
    return r;
  }
  // The file is empty now: the fields follow it, also when the sync below
  // fails (the next flush then repeats the cut before writing).
  end_ = 0;
  known_empty();
  pending_.clear();
  flushed_ = 0;
  logged_bytes_ = 0;
  needs_header_ = true;
  // One sync makes the cut and the new header durable together. A crash
  // before it may leave the old log, whose records the tables already hold
  // (their files name the position), or the new bytes over the old ones,
  // which read as the same log or end in a torn tail.
  cut_needed_ = false;
  append(WalRecord::checkpoint());
  RUVO_TRY(flush());
  at_rest_ = true;
  return {};
}

}  // namespace ruvo::storage
