/*
 * Turns positional file access into sequential streams and picks who opens an input path. The
 * FileHandle helpers are built only on the virtual read and seek, so they work for a handler's
 * streams as well as for LocalFile, which keeps its own offset over an OpenFile.
 * FileSystemRegistry offers a path to its handlers in order and falls back to LocalFile; one
 * shared mutex guards the handler list.
 */
#include "base/file_system.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>

#include "base/io_error.h"

namespace ruvo {

// --- FileHandle ----------------------------------------------------------

Result<void, IoError> FileHandle::read_exact(std::span<uint8_t> buffer) {
  size_t done = 0;
  while (done < buffer.size()) {
    // A read may return fewer bytes than asked, so each pass requests only the unfilled rest. An
    // empty buffer succeeds without any read, and after an error the stream has already moved past
    // the bytes that were read.
    RUVO_ASSIGN_OR_RETURN(size_t got, read(buffer.subspan(done)));
    if (got == 0)
      return make_unexpected(
          IoError::make(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    done += got;
  }
  return {};
}

// Existing content of out is kept and not counted in the result. When a read fails midway, the
// chunks appended before it stay in out.
Result<size_t, IoError> FileHandle::read_to_end(std::vector<uint8_t>& out) {
  const size_t start = out.size();
  uint8_t chunk[64 * 1024];
  for (;;) {
    RUVO_ASSIGN_OR_RETURN(size_t got, read(chunk));
    if (got == 0) break;
    out.insert(out.end(), chunk, chunk + got);
  }
  return out.size() - start;
}

Result<void, IoError> FileHandle::rewind() {
  RUVO_TRY(seek(0, Whence::Start));
  return {};
}

Result<uint64_t, IoError> FileHandle::stream_position() { return seek(0, Whence::Current); }

Result<uint64_t, IoError> FileHandle::stream_len() {
  RUVO_ASSIGN_OR_RETURN(uint64_t here, seek(0, Whence::Current));
  RUVO_ASSIGN_OR_RETURN(uint64_t end, seek(0, Whence::End));
  // Skips the third seek when the stream already stood at its end. If one of the seeks fails, the
  // position may not be restored.
  if (end != here) RUVO_TRY(seek(static_cast<int64_t>(here), Whence::Start));
  return end;
}

Result<void, IoError> FileHandle::seek_relative(int64_t offset) {
  RUVO_TRY(seek(offset, Whence::Current));
  return {};
}

// --- LocalFile -----------------------------------------------------------

Result<std::unique_ptr<LocalFile>, IoError> LocalFile::open(const std::string& path, FileIo& io) {
  // FileIo::open refuses links by default, so Follow must be passed for a user's input path that
  // is a symbolic link.
  RUVO_ASSIGN_OR_RETURN(std::unique_ptr<OpenFile> file,
                        io.open(path, OpenMode::Read, Links::Follow));
  return std::make_unique<LocalFile>(std::move(file));
}

Result<size_t, IoError> LocalFile::read(std::span<uint8_t> buffer) {
  for (;;) {
    auto got = file_->read_at(position_, buffer);
    // The position has not moved yet, so the retry asks for the same range and callers never see
    // Interrupted.
    if (!got.ok() && got.error().kind == IoErrorKind::Interrupted) continue;
    if (got.ok()) position_ += *got;
    return got;
  }
}

Result<uint64_t, IoError> LocalFile::seek(int64_t offset, Whence whence) {
  int64_t base = 0;
  if (whence == Whence::Current) {
    base = static_cast<int64_t>(position_);
  } else if (whence == Whence::End) {
    RUVO_ASSIGN_OR_RETURN(uint64_t size, file_->size());
    base = static_cast<int64_t>(size);
  }
  // From position 10, an offset of -10 gives 0, while -11 fails with EINVAL and leaves the
  // position unchanged. A target past the end is accepted.
  if (offset < 0 && base < -offset) {
    return make_unexpected(IoError::from_errno(EINVAL));
  }
  position_ = static_cast<uint64_t>(base + offset);
  return position_;
}

// --- FileSystemRegistry --------------------------------------------------

FileSystemRegistry::~FileSystemRegistry() {
  // Resets front to back explicitly, because the vector's own destructor does not promise an
  // order.
  for (auto& handler : handlers_) handler.reset();
}

void FileSystemRegistry::add_handler(std::unique_ptr<FileSystemHandler> handler) {
  std::unique_lock lock(mutex_);
  handlers_.push_back(std::move(handler));
}

size_t FileSystemRegistry::num_handlers() const {
  std::shared_lock lock(mutex_);
  return handlers_.size();
}

Result<std::unique_ptr<FileHandle>, IoError> FileSystemRegistry::open_file(
    std::string_view path) const {
  // The shared lock lasts through the open itself, so add_handler waits until running opens
  // finish.
  std::shared_lock lock(mutex_);
  for (const auto& handler : handlers_) {
    // A handler is foreign code: whatever it throws is reported as an error
    // of the open, never allowed to unwind through the engine.
    try {
      if (handler->can_handle(path)) {
        // The first handler that accepts the path settles the outcome: its error is returned, and
        // neither later handlers nor the local file are tried.
        Result<std::unique_ptr<FileHandle>, IoError> opened = handler->open(path);
        // A handler that claims success without a handle has failed the open.
        if (opened.ok() && opened.value() == nullptr) {
          return make_unexpected(
              IoError::make(IoErrorKind::Other, "file-system handler opened no file"));
        }
        return opened;
      }
    } catch (const std::exception& e) {
      return make_unexpected(IoError::make(IoErrorKind::Other,
                                           std::string("file-system handler failed: ") + e.what()));
    } catch (...) {
      return make_unexpected(IoError::make(IoErrorKind::Other, "file-system handler failed"));
    }
  }
  RUVO_ASSIGN_OR_RETURN(std::unique_ptr<LocalFile> file, LocalFile::open(std::string(path), *io_));
  return std::unique_ptr<FileHandle>(std::move(file));
}

}  // namespace ruvo
