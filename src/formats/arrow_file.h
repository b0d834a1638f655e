#pragma once

// Arrow's file interfaces over the engine's own file access, so that the
// Parquet reader and writer touch files only through FileSystemRegistry and
// FileIo.
//
// FileHandleInput serves Arrow's random reads from an opened input file. A
// read never allocates more than the bytes the file still holds from the
// read's position, whatever length a damaged file's metadata asks for. The
// last I/O failure is kept so that callers can tell it from a format error.
//
// OpenFileOutput appends Arrow's writes to an open file from offset 0.

#include <arrow/io/interfaces.h>
#include <arrow/result.h>

#include <memory>
#include <optional>

#include "base/file_io.h"
#include "base/file_system.h"

namespace ruvo::formats {

class FileHandleInput final : public arrow::io::RandomAccessFile {
 public:
  explicit FileHandleInput(std::unique_ptr<FileHandle> file) : file_(std::move(file)) {}

  arrow::Status Close() override;
  bool closed() const override { return file_ == nullptr; }
  arrow::Result<int64_t> Tell() const override { return position_; }
  arrow::Status Seek(int64_t position) override;
  arrow::Result<int64_t> GetSize() override;
  arrow::Result<int64_t> Read(int64_t nbytes, void* out) override;
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t nbytes) override;

  // The I/O failure behind the last failed call, if any.
  const std::optional<IoError>& io_error() const { return io_error_; }

 private:
  arrow::Status fail(IoError error);

  std::unique_ptr<FileHandle> file_;
  int64_t position_ = 0;
  std::optional<int64_t> size_;
  std::optional<IoError> io_error_;
};

class OpenFileOutput final : public arrow::io::OutputStream {
 public:
  explicit OpenFileOutput(OpenFile& file) : file_(file) {}

  arrow::Status Close() override;
  bool closed() const override { return closed_; }
  arrow::Result<int64_t> Tell() const override { return position_; }
  arrow::Status Write(const void* data, int64_t nbytes) override;

 private:
  OpenFile& file_;
  int64_t position_ = 0;
  bool closed_ = false;
};

}  // namespace ruvo::formats
