#pragma once

// Shared fixtures of the storage tests: a temporary directory, and a file
// system that fails chosen operations.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/file_io.h"

namespace ruvo::storage::testing {

class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "ruvo-storage-XXXXXX").string();
    char* made = ::mkdtemp(templ.data());
    EXPECT_NE(made, nullptr);
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> read_file_bytes(const std::string& path) {
  auto r = read_whole_file(*local_file_io(), path);
  EXPECT_TRUE(r.ok());
  return r.ok() && *r ? **r : std::vector<uint8_t>{};
}

inline void write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  auto f = local_file_io()->open(path, OpenMode::WriteTruncate);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(write_all_at(**f, 0, bytes).ok());
}

// A file system over the local one whose operations can be made to fail.
// Every read_at and write_at counts as one operation of its kind; a rule
// decides per operation whether it fails, is cut short or is interrupted.
class FaultyFileIo : public FileIo {
 public:
  enum class Op { Read, Write, Open, Stat, Rename, Close };
  enum class Fault { None, Fail, Short, Interrupt, Zero };
  // Decides the fault of the n-th operation (from 0) of a kind on a path.
  using Rule = std::function<Fault(Op op, const std::string& path, uint64_t n)>;

  void set_rule(Rule rule) { rule_ = std::move(rule); }
  uint64_t count(Op op) const { return counts_[static_cast<int>(op)]; }

  Fault decide(Op op, const std::string& path) {
    const uint64_t n = counts_[static_cast<int>(op)]++;
    return rule_ ? rule_(op, path, n) : Fault::None;
  }

  IoResult<std::unique_ptr<OpenFile>> open(const std::string& path, OpenMode mode) override;
  IoResult<std::optional<uint64_t>> file_size(const std::string& path) override {
    if (decide(Op::Stat, path) == Fault::Fail) {
      return make_unexpected(IoError::make(IoErrorKind::PermissionDenied, "injected stat failure"));
    }
    return inner_.file_size(path);
  }
  IoResult<void> remove(const std::string& path) override { return inner_.remove(path); }
  IoResult<void> rename(const std::string& from, const std::string& to) override {
    if (decide(Op::Rename, to) == Fault::Fail) {
      return make_unexpected(IoError::make(IoErrorKind::Other, "injected rename failure"));
    }
    return inner_.rename(from, to);
  }

 private:
  PosixFileIo inner_;
  Rule rule_;
  std::atomic<uint64_t> counts_[6] = {};
};

class FaultyOpenFile : public OpenFile {
 public:
  FaultyOpenFile(FaultyFileIo& io, std::unique_ptr<OpenFile> inner, std::string path)
      : io_(io), inner_(std::move(inner)), path_(std::move(path)) {}

  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
    switch (io_.decide(FaultyFileIo::Op::Read, path_)) {
      case FaultyFileIo::Fault::Fail:
        return make_unexpected(IoError::make(IoErrorKind::Other, "injected read failure"));
      case FaultyFileIo::Fault::Interrupt:
        return make_unexpected(IoError::make(IoErrorKind::Interrupted, "interrupted"));
      case FaultyFileIo::Fault::Short:
        return inner_->read_at(offset, out.first(std::min<size_t>(out.size(), 100)));
      default:
        return inner_->read_at(offset, out);
    }
  }
  IoResult<size_t> write_at(uint64_t offset, std::span<const uint8_t> bytes) override {
    switch (io_.decide(FaultyFileIo::Op::Write, path_)) {
      case FaultyFileIo::Fault::Fail:
        return make_unexpected(IoError::make(IoErrorKind::Other, "injected write failure"));
      case FaultyFileIo::Fault::Interrupt:
        return make_unexpected(IoError::make(IoErrorKind::Interrupted, "interrupted"));
      case FaultyFileIo::Fault::Zero:
        return size_t{0};
      case FaultyFileIo::Fault::Short:
        return inner_->write_at(offset, bytes.first(std::min<size_t>(bytes.size(), 100)));
      default:
        return inner_->write_at(offset, bytes);
    }
  }
  IoResult<uint64_t> size() override { return inner_->size(); }
  IoResult<void> close() override {
    RUVO_TRY(inner_->close());
    if (io_.decide(FaultyFileIo::Op::Close, path_) == FaultyFileIo::Fault::Fail) {
      return make_unexpected(IoError::make(IoErrorKind::Other, "injected close failure"));
    }
    return {};
  }

 private:
  FaultyFileIo& io_;
  std::unique_ptr<OpenFile> inner_;
  std::string path_;
};

inline IoResult<std::unique_ptr<OpenFile>> FaultyFileIo::open(const std::string& path,
                                                              OpenMode mode) {
  if (decide(Op::Open, path) == Fault::Fail) {
    return make_unexpected(IoError::make(IoErrorKind::Other, "injected open failure"));
  }
  RUVO_ASSIGN_OR_RETURN(auto inner, inner_.open(path, mode));
  return std::unique_ptr<OpenFile>(std::make_unique<FaultyOpenFile>(*this, std::move(inner), path));
}

}  // namespace ruvo::storage::testing
