/*
 * Lets Arrow read and write through the engine's own file types, each adapter keeping its own
 * position. On input, Seek only records the position; the pointer form of Read moves the handle
 * there and fills the caller's memory, and the buffer form sizes its allocation with GetSize
 * before calling it. After Close, the input refuses seeks and reads and the output refuses writes.
 */
#include "formats/arrow_file.h"

#include <arrow/buffer.h>

#include <algorithm>
#include <span>

#include "formats/buffer_pool.h"

namespace ruvo::formats {

arrow::Status FileHandleInput::fail(IoError error) {
  arrow::Status status = arrow::Status::IOError(error.message);
  // Moved only after the message has been copied into the status.
  io_error_ = std::move(error);
  return status;
}

arrow::Status FileHandleInput::Close() {
  file_.reset();
  return arrow::Status::OK();
}

arrow::Status FileHandleInput::Seek(int64_t position) {
  if (file_ == nullptr) return arrow::Status::Invalid("file is closed");
  if (position < 0) return arrow::Status::Invalid("negative seek position");
  position_ = position;
  return arrow::Status::OK();
}

arrow::Result<int64_t> FileHandleInput::GetSize() {
  if (file_ == nullptr) return arrow::Status::Invalid("file is closed");
  // Asked once and kept, so later calls rely on the length staying the same.
  if (!size_) {
    auto len = file_->stream_len();
    if (!len.ok()) return fail(std::move(len).error());
    size_ = static_cast<int64_t>(*len);
  }
  return *size_;
}

arrow::Result<int64_t> FileHandleInput::Read(int64_t nbytes, void* out) {
  if (file_ == nullptr) return arrow::Status::Invalid("file is closed");
  if (nbytes <= 0) return 0;
  auto at = file_->seek(position_, FileHandle::Whence::Start);
  if (!at.ok()) return fail(std::move(at).error());
  auto* bytes = static_cast<uint8_t*>(out);
  int64_t done = 0;
  while (done < nbytes) {
    auto n = file_->read(std::span<uint8_t>(bytes + done, static_cast<size_t>(nbytes - done)));
    if (!n.ok()) return fail(std::move(n).error());
    // Zero bytes means end of file; a short read just goes round again.
    if (*n == 0) break;
    done += static_cast<int64_t>(*n);
  }
  position_ += done;
  return done;
}

arrow::Result<std::shared_ptr<arrow::Buffer>> FileHandleInput::Read(int64_t nbytes) {
  ARROW_ASSIGN_OR_RAISE(const int64_t size, GetSize());
  const int64_t available = std::max<int64_t>(0, size - position_);
  // With 100 bytes in the file and position 90, a request for 50 is cut to 10.
  nbytes = std::clamp<int64_t>(nbytes, 0, available);
  ARROW_ASSIGN_OR_RAISE(std::unique_ptr<arrow::ResizableBuffer> buffer,
                        arrow::AllocateResizableBuffer(nbytes, buffer_pool()));
  ARROW_ASSIGN_OR_RAISE(const int64_t n, Read(nbytes, buffer->mutable_data()));
  if (n < nbytes) ARROW_RETURN_NOT_OK(buffer->Resize(n));
  return std::shared_ptr<arrow::Buffer>(std::move(buffer));
}

arrow::Status OpenFileOutput::Close() {
  closed_ = true;
  return arrow::Status::OK();
}

arrow::Status OpenFileOutput::Write(const void* data, int64_t nbytes) {
  if (closed_) return arrow::Status::Invalid("file is closed");
  if (nbytes <= 0) return arrow::Status::OK();
  auto written = write_all_at(
      file_, static_cast<uint64_t>(position_),
      std::span<const uint8_t>(static_cast<const uint8_t*>(data), static_cast<size_t>(nbytes)));
  if (!written.ok()) return arrow::Status::IOError(written.error().message);
  // Advances only after success, so a failed write leaves the position where it was.
  position_ += nbytes;
  return arrow::Status::OK();
}

}  // namespace ruvo::formats
