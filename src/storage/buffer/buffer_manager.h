#pragma once

// BufferManager: the page cache between the storage engine's files and
// memory. A file is registered under a FileKey and its pages are addressed
// by (file, page index); page p holds the bytes [p * page_size, (p + 1) *
// page_size) of the file. Up to `capacity` pages stay resident as frames;
// a miss on a full pool evicts one unpinned frame chosen by CLOCK (second
// chance), writing it back first when it is dirty. A miss on the page right
// after the previous load of the same file reads the next `read_ahead_pages`
// pages as well (never evicting for them).
//
// The manager is not thread-safe by itself: the engine shares one per
// database as a LockedBufferManager and takes its lock for each operation, or
// for a short sequence on one page (pin, change, set dirty, unpin). A Frame
// reference stays valid while the lock is held and the frame is pinned.
//
// Files stay open from their first use until their registration is purged
// or replaced, or the manager is dropped. Only a file that does not exist
// reads as zeros (and a page past its end); a failed read is an error, never
// a zero page.
//
// Registry keys carry the kind of file, so a user-named index page file can
// never take the registration of a column or vector-index file.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "common/memory_account.h"

namespace ruvo::storage {

enum class FileKind : uint8_t {
  Column,       // a column data file "col_{table}_{column}"
  VectorIndex,  // a vector-index page file "vi_{id}"
  Index,        // an index page file named by its user-chosen index name
};

struct FileKey {
  FileKind kind = FileKind::Column;
  std::string name;

  static FileKey column(uint64_t table_id, uint64_t column_index);
  static FileKey vector_index(std::string name) { return {FileKind::VectorIndex, std::move(name)}; }
  static FileKey index(std::string name) { return {FileKind::Index, std::move(name)}; }
  friend bool operator==(const FileKey&, const FileKey&) = default;
};

// A file's id within one buffer manager: fixed for the life of the manager,
// whether or not the file is registered at the moment.
using FileId = uint32_t;

class BufferManager;

class Frame {
 public:
  std::span<uint8_t> data() { return {data_.data(), data_.size()}; }
  std::span<const uint8_t> data() const { return {data_.data(), data_.size()}; }
  uint32_t pin_count() const { return pin_count_; }
  bool dirty() const { return dirty_; }
  // Only the holder of a pin sets dirty; a successful write-back clears it.
  void set_dirty(bool dirty);
  bool referenced() const { return referenced_; }
  FileId file() const { return file_; }
  uint64_t page_index() const { return page_; }

 private:
  friend class BufferManager;
  std::vector<uint8_t> data_;
  uint32_t pin_count_ = 0;
  bool dirty_ = false;
  bool referenced_ = false;
  FileId file_ = 0;
  uint64_t page_ = 0;
  // The CLOCK ring: slots of the neighbouring frames in creation order.
  uint32_t prev_ = 0;
  uint32_t next_ = 0;
  uint64_t* dirty_count_ = nullptr;
};

struct BufferManagerOptions {
  uint64_t page_size = 8192;
  // The frame count at or above which a miss first evicts one frame.
  uint64_t capacity = 8192;
  uint64_t read_ahead_pages = 4;
  bool read_ahead = true;
  // At most this many registered files are kept open at once; opening one
  // more closes the one used least recently (it reopens on its next use).
  size_t max_open_files = 256;
};

struct BufferStatistics {
  uint64_t page_size = 0;
  uint64_t used_frames = 0;
  uint64_t dirty_frames = 0;
  uint64_t pinned_frames = 0;
  friend bool operator==(const BufferStatistics&, const BufferStatistics&) = default;
};

class BufferManager {
 public:
  explicit BufferManager(std::shared_ptr<MemoryAccount> account, BufferManagerOptions options = {},
                         std::shared_ptr<FileIo> io = local_file_io());
  ~BufferManager();
  BufferManager(const BufferManager&) = delete;
  BufferManager& operator=(const BufferManager&) = delete;

  uint64_t page_size() const { return options_.page_size; }
  uint64_t capacity() const { return options_.capacity; }
  FileIo& io() const { return *io_; }
  // Registered files whose descriptor is open at the moment.
  size_t open_files() const { return open_files_; }

  // --- files --------------------------------------------------------------
  // Records key -> path, replacing an earlier registration of the key (and
  // closing its open file). The file need not exist.
  FileId register_file(const FileKey& key, std::string path);
  // The id of a key, registered or not.
  FileId intern(const FileKey& key);
  bool is_registered(FileId file) const;
  // The registered path, if any.
  std::optional<std::string> registered_path(FileId file) const;
  const FileKey& key_of(FileId file) const { return files_[file].key; }

  // --- pages ----------------------------------------------------------------
  // A copy of the page's bytes. The page stays resident with one pin more;
  // the caller unpins it once when done.
  IoResult<std::vector<uint8_t>> load_page(FileId file, uint64_t page);
  // load_page without the copy: the frame, pinned, which the caller may read
  // and change like a frame from pin_page while the lock is held. Hits and
  // misses update the access history exactly as load_page.
  IoResult<Frame*> acquire_page(FileId file, uint64_t page);
  // The resident frame with one pin more, which the caller may read and
  // change until it unpins it. A hit neither updates the access history nor
  // reads ahead; a miss is handled exactly as by load_page.
  IoResult<Frame*> pin_page(FileId file, uint64_t page);
  // One pin less when the frame is resident and pinned; otherwise nothing.
  void unpin_page(FileId file, uint64_t page);
  // unpin_page for a frame the caller holds.
  void unpin_frame(Frame& frame);
  // Writes a resident dirty frame back and clears dirty; a clean or absent
  // page succeeds without writing.
  IoResult<void> flush_page(FileId file, uint64_t page);
  // Writes bytes at page * page_size of the registered file (frames are not
  // consulted). An unregistered file: success, nothing is written.
  IoResult<void> write_page(FileId file, uint64_t page, std::span<const uint8_t> bytes);
  // Notes that the registered file was written through another handle, so
  // that the next sync_file syncs it.
  void note_written(FileId file);
  // Forces the pages written to the registered file to stable storage; a
  // file with no write since its last sync (or unregistered) succeeds at once.
  IoResult<void> sync_file(FileId file);
  // Reads a page from the registered file (frames are not consulted). An
  // unregistered file, a file that does not exist, and a page wholly past
  // the end of the file read as zeros; a failed read, and a page that the
  // file's end cuts short, are errors.
  IoResult<std::vector<uint8_t>> read_page(FileId file, uint64_t page);

  Frame* find_frame(FileId file, uint64_t page);
  bool contains_frame(FileId file, uint64_t page) const;
  // Makes a resident frame hold zeros and be clean: used when a page is
  // newly allocated on disk, so that no older content cached for that page
  // (for instance read ahead from beyond the file's last page in use) can
  // be taken for the new page's.
  void reset_frame(FileId file, uint64_t page);

  // Forgets a file: its frames are dropped without being written back, its
  // clock entries, registration, open file and access history removed.
  void purge_file(FileId file);

  // Drops every frame that is neither pinned nor dirty, and the page buffers
  // kept for reuse, so that their memory can go back to the system (a later
  // use of such a page reads it from its file again). Used once the tables
  // hold what the open read through the pool.
  void drop_clean_frames();

  // The last snapshot of the frame counts.
  BufferStatistics statistics() const { return stats_; }
  size_t num_frames() const { return frames_.size(); }
  // Every dirty frame's (file, page), for the checkpoint.
  std::vector<std::pair<FileId, uint64_t>> dirty_pages() const;
  // The CLOCK ring in order, and the position of the hand in it (for
  // inspection).
  std::vector<std::pair<FileId, uint64_t>> clock_order() const;
  uint64_t clock_hand() const;

  // --- conveniences by key ---------------------------------------------------
  IoResult<std::vector<uint8_t>> load_page(const FileKey& k, uint64_t p) {
    return load_page(intern(k), p);
  }
  IoResult<Frame*> pin_page(const FileKey& k, uint64_t p) { return pin_page(intern(k), p); }
  void unpin_page(const FileKey& k, uint64_t p) { unpin_page(intern(k), p); }
  IoResult<void> flush_page(const FileKey& k, uint64_t p) { return flush_page(intern(k), p); }
  bool contains_frame(const FileKey& k, uint64_t p) { return contains_frame(intern(k), p); }
  Frame* find_frame(const FileKey& k, uint64_t p) { return find_frame(intern(k), p); }
  void purge_file(const FileKey& k) { purge_file(intern(k)); }

 private:
  static constexpr uint32_t kNil = 0xFFFFFFFFu;

  struct FrameKey {
    FileId file;
    uint64_t page;
    friend bool operator==(const FrameKey&, const FrameKey&) = default;
  };
  struct FrameKeyHash {
    size_t operator()(const FrameKey& k) const {
      uint64_t h = k.page * 0x9E3779B97F4A7C15ull ^ (uint64_t{k.file} << 1);
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
  struct FileKeyHash {
    size_t operator()(const FileKey& k) const;
  };
  struct FileEntry {
    FileKey key;
    std::optional<std::string> path;
    std::unique_ptr<OpenFile> handle;
    bool writable = false;
    bool unsynced = false;  // written since the last sync
    std::optional<uint64_t> last_page;
    std::optional<uint64_t> previous_page;
    uint64_t last_use = 0;  // for closing the least recently used file
  };
  enum class Access : uint8_t { Load, Pin };

  IoResult<Frame*> fetch(FileId file, uint64_t page, Access access);
  IoResult<void> evict_one();
  Frame& insert_frame(FileId file, uint64_t page, std::vector<uint8_t> bytes, uint32_t pins);
  void remove_frame(uint32_t slot);
  void note_access(FileId file, uint64_t page);
  void read_ahead_after(FileId file, uint64_t page);
  void refresh_statistics();
  void pin(Frame& f);
  IoResult<OpenFile*> handle_for_read(FileEntry& e);
  IoResult<OpenFile*> handle_for_write(FileEntry& e);
  // Makes room for one more open file.
  void before_open();
  void close_handle(FileEntry& e);

  BufferManagerOptions options_;
  std::shared_ptr<MemoryAccount> account_;
  std::shared_ptr<FileIo> io_;

  std::vector<FileEntry> files_;
  std::unordered_map<FileKey, FileId, FileKeyHash> ids_;
  size_t open_files_ = 0;
  uint64_t use_clock_ = 0;

  std::unordered_map<FrameKey, uint32_t, FrameKeyHash> frames_;
  std::vector<std::unique_ptr<Frame>> slots_;
  std::vector<uint32_t> free_slots_;
  std::vector<std::vector<uint8_t>> spare_buffers_;
  // The CLOCK ring as a list of slots in creation order. The hand is a slot,
  // or kNil when it stands `hand_overshoot_` places past the last entry.
  uint32_t clock_head_ = kNil;
  uint32_t clock_tail_ = kNil;
  uint64_t clock_size_ = 0;
  uint32_t hand_ = kNil;
  uint64_t hand_overshoot_ = 0;

  uint64_t live_dirty_ = 0;
  uint64_t live_pinned_ = 0;
  BufferStatistics stats_;
};

// The database's buffer manager behind its one lock.
class LockedBufferManager {
 public:
  class Guard {
   public:
    BufferManager* operator->() const { return bm_; }
    BufferManager& operator*() const { return *bm_; }

   private:
    friend class LockedBufferManager;
    Guard(std::mutex& m, BufferManager* bm) : lock_(m), bm_(bm) {}
    std::unique_lock<std::mutex> lock_;
    BufferManager* bm_;
  };

  explicit LockedBufferManager(std::shared_ptr<MemoryAccount> account,
                               BufferManagerOptions options = {},
                               std::shared_ptr<FileIo> io = local_file_io())
      : bm_(std::move(account), options, std::move(io)) {}

  Guard lock() { return Guard(mutex_, &bm_); }

 private:
  std::mutex mutex_;
  BufferManager bm_;
};

using SharedBufferManager = std::shared_ptr<LockedBufferManager>;

}  // namespace ruvo::storage
