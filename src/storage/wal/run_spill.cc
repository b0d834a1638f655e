/*
 * Keeps a growing run of bytes in one file inside a private directory. Appends extend the file
 * together with its size and checksum, and reads cover only the bytes counted so far. The object
 * owns both file and directory and tries to remove them when it is destroyed.
 */
#include "storage/wal/run_spill.h"

#include <utility>

namespace ruvo::storage {
namespace {

constexpr const char* kRunFileName = "run";

}  // namespace

IoResult<std::shared_ptr<RunSpill>> RunSpill::create(std::shared_ptr<FileIo> io) {
  RUVO_ASSIGN_OR_RETURN(std::string dir, io->make_private_dir("ruvo-run-"));
  auto file = io->open(dir + "/" + kRunFileName, OpenMode::CreateExclusive);
  // No RunSpill exists yet whose destructor would remove the directory.
  if (!file) {
    (void)io->remove_dir(dir);
    return make_unexpected(std::move(file).error());
  }
  return std::make_shared<RunSpill>(std::move(io), std::move(dir), std::move(*file));
}

RunSpill::RunSpill(std::shared_ptr<FileIo> io, std::string dir, std::unique_ptr<OpenFile> file)
    : io_(std::move(io)), dir_(std::move(dir)), file_(std::move(file)) {}

RunSpill::~RunSpill() {
  // The file is closed before its name is removed, and the directory goes last because it holds
  // the file.
  file_.reset();
  (void)io_->remove(dir_ + "/" + kRunFileName);
  (void)io_->remove_dir(dir_);
}

IoResult<void> RunSpill::append(std::span<const uint8_t> bytes) {
  // A failed write leaves size_ and crc_ unchanged, so the next append starts at the same offset.
  RUVO_TRY(write_all_at(*file_, size_, bytes));
  size_ += bytes.size();
  crc_ = wal_crc32(bytes, crc_);
  return {};
}

IoResult<void> RunSpill::read_slice(uint64_t at, std::span<uint8_t> out) const {
  RUVO_ASSIGN_OR_RETURN(const size_t got, read_full_at(*file_, at, out));
  if (got != out.size()) {
    return make_unexpected(IoError::make(IoErrorKind::UnexpectedEof, "log run file ended early"));
  }
  return {};
}

IoResult<void> RunSpill::read_into(std::vector<uint8_t>& out) const {
  const size_t before = out.size();
  out.resize(before + size_);
  auto read = read_slice(0, std::span<uint8_t>(out).subspan(before));
  // On failure the caller gets the vector back at its old length, without the bytes resize added.
  if (!read) out.resize(before);
  return read;
}

}  // namespace ruvo::storage
