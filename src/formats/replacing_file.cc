/*
 * Writes go to a temporary file that commit() renames over the target; done_ tells the destructor
 * whether that file is still its to remove, and both a move from the object and a successful
 * rename set it.
 */
#include "formats/replacing_file.h"

#include <utility>

namespace ruvo::formats {

ReplacingFile::ReplacingFile(FileIo& io, std::string path, std::unique_ptr<OpenFile> file)
    : io_(&io), path_(std::move(path)), file_(std::move(file)) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : io_(other.io_),
      path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      done_(other.done_) {
  other.done_ = true;
}

Result<ReplacingFile, IoError> ReplacingFile::create(FileIo& io, std::string path) {
  auto file = io.open(path + ".tmp", OpenMode::WriteTruncate);
  if (!file.ok()) return make_unexpected(std::move(file).error());
  return ReplacingFile(io, std::move(path), std::move(file).value());
}

ReplacingFile::~ReplacingFile() {
  if (done_) return;
  file_.reset();
  // Best effort: the temporary file is not the target, so a failure here
  // loses nothing.
  (void)io_->remove(temp_path());
}

Result<void, IoError> ReplacingFile::commit() {
  RUVO_TRY(file_->sync());
  RUVO_TRY(file_->close());
  file_.reset();
  RUVO_TRY(io_->rename(temp_path(), path_));
  // Set before the directory sync: if that sync fails, the rename has already happened and no
  // temporary file is left to remove.
  done_ = true;
  return io_->sync_dir(parent_dir(path_));
}

}  // namespace ruvo::formats
