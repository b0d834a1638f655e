/*
 * Caches fixed-size pages of registered files in memory and picks by a clock sweep which one
 * leaves when the pool is full. A request goes through fetch, which pins a cached frame, or else
 * evicts if needed, reads the page, inserts it pinned and may read ahead. The ring of linked
 * slots, the hand and the map from file and page to slot describe the same frames, so insert_frame
 * and remove_frame change them together. Changed pages reach their file through eviction or
 * flush_page, and sync_file then syncs a file that has been written.
 */
#include "storage/buffer/buffer_manager.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace ruvo::storage {

// The underscore between the numbers keeps names apart: column(1, 23) gives col_1_23 and
// column(12, 3) gives col_12_3.
FileKey FileKey::column(uint64_t table_id, uint64_t column_index) {
  return {FileKind::Column, "col_" + std::to_string(table_id) + "_" + std::to_string(column_index)};
}

size_t BufferManager::FileKeyHash::operator()(const FileKey& k) const {
  return std::hash<std::string>()(k.name) * 31 + static_cast<size_t>(k.kind);
}

void Frame::set_dirty(bool dirty) {
  if (dirty == dirty_) return;
  dirty_ = dirty;
  if (dirty_count_ != nullptr) {
    if (dirty) {
      ++*dirty_count_;
    } else {
      --*dirty_count_;
    }
  }
}

BufferManager::BufferManager(std::shared_ptr<MemoryAccount> account, BufferManagerOptions options,
                             std::shared_ptr<FileIo> io)
    : options_(options), account_(std::move(account)), io_(std::move(io)) {
  stats_.page_size = options_.page_size;
}

// Nothing is written back here: dirty frames that should reach their files must be flushed
// beforehand.
BufferManager::~BufferManager() = default;

// --- files -------------------------------------------------------------------

FileId BufferManager::intern(const FileKey& key) {
  auto it = ids_.find(key);
  if (it != ids_.end()) return it->second;
  // An id is the index into files_, and entries are not removed, so an id stays valid even after
  // purge_file.
  const auto id = static_cast<FileId>(files_.size());
  files_.push_back(FileEntry{key, std::nullopt, nullptr, false, false, std::nullopt, std::nullopt});
  ids_.emplace(key, id);
  return id;
}

FileId BufferManager::register_file(const FileKey& key, std::string path) {
  FileId id = intern(key);
  FileEntry& e = files_[id];
  e.path = std::move(path);
  // An open handle may belong to the earlier path; dropping it makes the next access open the new
  // one.
  close_handle(e);
  return id;
}

bool BufferManager::is_registered(FileId file) const {
  return file < files_.size() && files_[file].path.has_value();
}

std::optional<std::string> BufferManager::registered_path(FileId file) const {
  if (file >= files_.size()) return std::nullopt;
  return files_[file].path;
}

void BufferManager::close_handle(FileEntry& e) {
  if (e.handle) --open_files_;
  e.handle.reset();
  e.writable = false;
}

// Makes room for one more handle by closing the least recently used one. The closed file keeps its
// unsynced mark, so sync_file opens it again later. A max_open_files of 0 acts as 1.
void BufferManager::before_open() {
  if (open_files_ < std::max<size_t>(options_.max_open_files, 1)) return;
  FileEntry* oldest = nullptr;
  for (FileEntry& e : files_) {
    if (e.handle && (oldest == nullptr || e.last_use < oldest->last_use)) oldest = &e;
  }
  if (oldest != nullptr) close_handle(*oldest);
}

IoResult<OpenFile*> BufferManager::handle_for_read(FileEntry& e) {
  e.last_use = ++use_clock_;
  if (e.handle) return e.handle.get();
  before_open();
  // Opening for writing right away lets a later write use the same handle. A file confirmed absent
  // is reported as a null handle, not an error, and read_page turns that into zeros.
  auto opened = io_->open(*e.path, OpenMode::ReadWrite);
  if (opened.ok()) {
    e.handle = std::move(opened).value();
    e.writable = true;
    ++open_files_;
    return e.handle.get();
  }
  if (opened.error().kind == IoErrorKind::NotFound) {
    RUVO_TRY(confirm_absent(*io_, *e.path, std::move(opened).error()));
    return static_cast<OpenFile*>(nullptr);
  }
  if (opened.error().kind != IoErrorKind::PermissionDenied) {
    return make_unexpected(std::move(opened).error());
  }
  // A file we may read but not write: writes reopen it and fail then.
  RUVO_ASSIGN_OR_RETURN(e.handle, io_->open(*e.path, OpenMode::Read));
  e.writable = false;
  ++open_files_;
  return e.handle.get();
}

IoResult<OpenFile*> BufferManager::handle_for_write(FileEntry& e) {
  e.last_use = ++use_clock_;
  if (e.handle && e.writable) return e.handle.get();
  close_handle(e);
  before_open();
  RUVO_ASSIGN_OR_RETURN(auto handle, io_->open(*e.path, OpenMode::ReadWriteCreate));
  e.handle = std::move(handle);
  e.writable = true;
  ++open_files_;
  return e.handle.get();
}

// --- raw page I/O ----------------------------------------------------------------

IoResult<std::vector<uint8_t>> BufferManager::read_page(FileId file, uint64_t page) {
  std::vector<uint8_t> bytes;
  if (!spare_buffers_.empty()) {
    bytes = std::move(spare_buffers_.back());
    spare_buffers_.pop_back();
  }
  bytes.resize(options_.page_size);
  size_t n = 0;
  if (is_registered(file)) {
    FileEntry& e = files_[file];
    RUVO_ASSIGN_OR_RETURN(OpenFile * handle, handle_for_read(e));
    if (handle != nullptr) {
      RUVO_ASSIGN_OR_RETURN(n, read_full_at(*handle, page * options_.page_size, bytes));
    }
  }
  // A page wholly past the end of the file (or of a file that does not
  // exist) reads as zeros. Pages are written whole, so a file that ends
  // inside one was cut short: its missing bytes are not zeros but lost.
  if (n > 0 && n < options_.page_size) {
    return make_unexpected(IoError::make(
        IoErrorKind::UnexpectedEof, "page " + std::to_string(page) + " of " + *files_[file].path +
                                        " is cut short: the file ends after " + std::to_string(n) +
                                        " of its " + std::to_string(options_.page_size) +
                                        " bytes"));
  }
  // A recycled buffer still holds an older page, so everything from n on must be cleared; here n
  // is 0 or the full page size.
  std::fill(bytes.begin() + static_cast<ptrdiff_t>(n), bytes.end(), 0);
  return bytes;
}

IoResult<void> BufferManager::write_page(FileId file, uint64_t page,
                                         std::span<const uint8_t> bytes) {
  if (!is_registered(file)) return {};
  FileEntry& e = files_[file];
  RUVO_ASSIGN_OR_RETURN(OpenFile * handle, handle_for_write(e));
  // Marked before the write, because a write that fails may already have changed part of the file.
  e.unsynced = true;
  return write_all_at(*handle, page * options_.page_size, bytes);
}

void BufferManager::note_written(FileId file) {
  if (is_registered(file)) files_[file].unsynced = true;
}

IoResult<void> BufferManager::sync_file(FileId file) {
  if (!is_registered(file) || !files_[file].unsynced) return {};
  FileEntry& e = files_[file];
  RUVO_ASSIGN_OR_RETURN(OpenFile * handle, handle_for_write(e));
  RUVO_TRY(handle->sync());
  e.unsynced = false;
  return {};
}

// --- frames ------------------------------------------------------------------------

void BufferManager::pin(Frame& f) {
  if (f.pin_count_ == 0) ++live_pinned_;
  ++f.pin_count_;
}

Frame* BufferManager::find_frame(FileId file, uint64_t page) {
  auto it = frames_.find(FrameKey{file, page});
  return it == frames_.end() ? nullptr : slots_[it->second].get();
}

bool BufferManager::contains_frame(FileId file, uint64_t page) const {
  return frames_.count(FrameKey{file, page}) != 0;
}

Frame& BufferManager::insert_frame(FileId file, uint64_t page, std::vector<uint8_t> bytes,
                                   uint32_t pins) {
  uint32_t slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    slot = static_cast<uint32_t>(slots_.size());
    // Frames live behind unique_ptr so that their addresses hold while slots_ grows. A Frame
    // pointer stands for its page only until the slot is freed and reused.
    slots_.push_back(std::make_unique<Frame>());
  }
  Frame& f = *slots_[slot];
  f.data_ = std::move(bytes);
  f.pin_count_ = 0;
  // A reused frame may still carry its old marks, which remove_frame already took off the live
  // counters. They are overwritten directly, as set_dirty would count down a second time.
  f.dirty_ = false;
  f.referenced_ = true;
  f.file_ = file;
  f.page_ = page;
  f.dirty_count_ = &live_dirty_;
  if (pins > 0) {
    pin(f);
    f.pin_count_ = pins;
  }
  // Append to the end of the ring. A hand standing exactly one place past the
  // old end now designates the new entry.
  f.prev_ = clock_tail_;
  f.next_ = kNil;
  if (clock_tail_ != kNil) {
    slots_[clock_tail_]->next_ = slot;
  } else {
    clock_head_ = slot;
  }
  clock_tail_ = slot;
  ++clock_size_;
  // hand_overshoot_ is the number of entries that must still arrive before the one the hand will
  // stand on. With 3 entries and the hand at position 5 it is 2: two inserts count it down and the
  // third receives the hand.
  if (hand_ == kNil) {
    if (hand_overshoot_ == 0) {
      hand_ = slot;
    } else {
      --hand_overshoot_;
    }
  }
  frames_.emplace(FrameKey{file, page}, slot);
  account_->charge(options_.page_size);
  return f;
}

void BufferManager::remove_frame(uint32_t slot) {
  Frame& f = *slots_[slot];
  if (hand_ == slot) {
    // The entries after the removed one move one place down; the hand keeps
    // its position and so designates the entry that followed.
    hand_ = f.next_;
    hand_overshoot_ = 0;
  }
  if (f.prev_ != kNil) {
    slots_[f.prev_]->next_ = f.next_;
  } else {
    clock_head_ = f.next_;
  }
  if (f.next_ != kNil) {
    slots_[f.next_]->prev_ = f.prev_;
  } else {
    clock_tail_ = f.prev_;
  }
  --clock_size_;
  if (f.dirty_) --live_dirty_;
  if (f.pin_count_ > 0) --live_pinned_;
  frames_.erase(FrameKey{f.file_, f.page_});
  spare_buffers_.push_back(std::move(f.data_));
  f.data_ = {};
  free_slots_.push_back(slot);
  account_->release(kBufferPoolConsumer, options_.page_size);
}

IoResult<void> BufferManager::evict_one() {
  uint32_t victim = kNil;
  // The ring must not be empty. One lap clears reference marks and the extra step returns to the
  // start: with 3 unpinned, referenced frames, steps 1 to 3 clear the marks and step 4 takes the
  // first frame.
  const uint64_t steps = clock_size_ + 1;
  for (uint64_t i = 0; i < steps; ++i) {
    if (hand_ == kNil) {
      hand_ = clock_head_;
      hand_overshoot_ = 0;
    }
    Frame& f = *slots_[hand_];
    if (f.pin_count_ > 0) {
      hand_ = f.next_;
    } else if (f.referenced_) {
      f.referenced_ = false;
      hand_ = f.next_;
    } else {
      victim = hand_;
      break;
    }
    hand_overshoot_ = 0;
  }
  // Without a victim the pool grows past its capacity until later misses
  // find one.
  if (victim == kNil) return {};
  Frame& v = *slots_[victim];
  // Written before removal, so a failed write leaves the frame and its data in the pool.
  if (v.dirty_) RUVO_TRY(write_page(v.file_, v.page_, v.data()));
  remove_frame(victim);
  return {};
}

void BufferManager::note_access(FileId file, uint64_t page) {
  FileEntry& e = files_[file];
  if (e.last_page) e.previous_page = e.last_page;
  e.last_page = page;
}

void BufferManager::refresh_statistics() {
  stats_.used_frames = frames_.size();
  stats_.dirty_frames = live_dirty_;
  stats_.pinned_frames = live_pinned_;
}

void BufferManager::read_ahead_after(FileId file, uint64_t page) {
  if (options_.read_ahead_pages == 0 || !options_.read_ahead) return;
  const FileEntry& e = files_[file];
  // Only a move from page - 1 to page counts as sequential. With read_ahead_pages at 2, loading 4
  // and then missing 5 brings in 6 and 7; loads of those are hits that note_access records, so a
  // miss on 8 continues the run.
  if (page == 0 || !e.previous_page || *e.previous_page != page - 1) return;
  for (uint64_t i = 1; i <= options_.read_ahead_pages; ++i) {
    const uint64_t p = page + i;
    if (contains_frame(file, p)) continue;
    if (frames_.size() >= options_.capacity) break;  // read-ahead never evicts
    auto bytes = read_page(file, p);
    if (!bytes.ok()) continue;  // a page that cannot be read is simply not read ahead
    insert_frame(file, p, std::move(bytes).value(), 0);
  }
}

IoResult<Frame*> BufferManager::fetch(FileId file, uint64_t page, Access access) {
  auto it = frames_.find(FrameKey{file, page});
  if (it != frames_.end()) {
    Frame& f = *slots_[it->second];
    pin(f);
    f.referenced_ = true;
    if (access == Access::Load) note_access(file, page);
    return &f;
  }
  // Eviction comes before the read so that read_page can take over the buffer it frees.
  if (frames_.size() >= options_.capacity && clock_size_ > 0) RUVO_TRY(evict_one());
  RUVO_ASSIGN_OR_RETURN(auto bytes, read_page(file, page));
  Frame& f = insert_frame(file, page, std::move(bytes), 1);
  refresh_statistics();
  note_access(file, page);
  read_ahead_after(file, page);
  return &f;
}

IoResult<std::vector<uint8_t>> BufferManager::load_page(FileId file, uint64_t page) {
  // The caller gets a copy, but the pin taken by fetch remains until it is released, for instance
  // with unpin_page.
  RUVO_ASSIGN_OR_RETURN(Frame * f, fetch(file, page, Access::Load));
  return f->data_;
}

IoResult<Frame*> BufferManager::acquire_page(FileId file, uint64_t page) {
  return fetch(file, page, Access::Load);
}

IoResult<Frame*> BufferManager::pin_page(FileId file, uint64_t page) {
  return fetch(file, page, Access::Pin);
}

void BufferManager::unpin_frame(Frame& f) {
  if (f.pin_count_ > 0 && --f.pin_count_ == 0) --live_pinned_;
  refresh_statistics();
}

void BufferManager::unpin_page(FileId file, uint64_t page) {
  if (Frame* f = find_frame(file, page); f != nullptr && f->pin_count_ > 0) {
    if (--f->pin_count_ == 0) --live_pinned_;
  }
  refresh_statistics();
}

IoResult<void> BufferManager::flush_page(FileId file, uint64_t page) {
  if (Frame* f = find_frame(file, page); f != nullptr && f->dirty_) {
    RUVO_TRY(write_page(file, page, f->data()));
    f->set_dirty(false);
  }
  refresh_statistics();
  return {};
}

void BufferManager::reset_frame(FileId file, uint64_t page) {
  if (Frame* f = find_frame(file, page); f != nullptr) {
    std::fill(f->data_.begin(), f->data_.end(), 0);
    // The zeros stay in memory: with the mark cleared, no write-back follows for them.
    f->set_dirty(false);
  }
}

std::vector<std::pair<FileId, uint64_t>> BufferManager::dirty_pages() const {
  std::vector<std::pair<FileId, uint64_t>> out;
  for (uint32_t s = clock_head_; s != kNil; s = slots_[s]->next_) {
    if (slots_[s]->dirty_) out.emplace_back(slots_[s]->file_, slots_[s]->page_);
  }
  return out;
}

std::vector<std::pair<FileId, uint64_t>> BufferManager::clock_order() const {
  std::vector<std::pair<FileId, uint64_t>> out;
  for (uint32_t s = clock_head_; s != kNil; s = slots_[s]->next_) {
    out.emplace_back(slots_[s]->file_, slots_[s]->page_);
  }
  return out;
}

uint64_t BufferManager::clock_hand() const {
  if (hand_ == kNil) return clock_size_ + hand_overshoot_;
  uint64_t pos = 0;
  for (uint32_t s = clock_head_; s != hand_; s = slots_[s]->next_) ++pos;
  return pos;
}

void BufferManager::drop_clean_frames() {
  std::vector<uint32_t> doomed;
  for (uint32_t s = clock_head_; s != kNil; s = slots_[s]->next_) {
    if (slots_[s]->pin_count_ == 0 && !slots_[s]->dirty_) doomed.push_back(s);
  }
  for (uint32_t s : doomed) remove_frame(s);
  // remove_frame moved the buffers of the dropped frames here, so their memory is given back only
  // by emptying the list.
  spare_buffers_ = {};
  refresh_statistics();
}

void BufferManager::purge_file(FileId file) {
  if (file >= files_.size()) return;
  // The hand keeps its position in the ring: it designates whatever entry
  // comes to stand there once the file's entries are gone.
  const uint64_t hand_pos = clock_hand();
  std::vector<uint32_t> doomed;
  for (uint32_t s = clock_head_; s != kNil; s = slots_[s]->next_) {
    // Pinned and dirty frames go too, and their changes are not written.
    if (slots_[s]->file_ == file) doomed.push_back(s);
  }
  // With no hand set, remove_frame leaves it alone, and the walk below restores the numeric
  // position. With A B C D, the hand on C at position 2 and A purged, it ends on D.
  hand_ = kNil;
  for (uint32_t s : doomed) remove_frame(s);
  hand_ = clock_head_;
  uint64_t pos = 0;
  while (hand_ != kNil && pos < hand_pos) {
    hand_ = slots_[hand_]->next_;
    ++pos;
  }
  hand_overshoot_ = hand_ == kNil ? hand_pos - clock_size_ : 0;
  FileEntry& e = files_[file];
  e.path.reset();
  close_handle(e);
  e.unsynced = false;
  // Otherwise the first load after a new registration could pass for the next step of an old run
  // and start read-ahead.
  e.last_page.reset();
  e.previous_page.reset();
  refresh_statistics();
}

}  // namespace ruvo::storage
