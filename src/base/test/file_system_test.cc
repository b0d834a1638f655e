/*
 * Checks how a registry turns a path into an open file handle: who serves the path, what the
 * handle's reads and seeks report, and what becomes of a handler that misbehaves. Handlers are
 * added first; open_file then looks for one that accepts the path and otherwise falls back to the
 * local file system. Real temporary files stand behind the prefix handlers and the local opens, so
 * the text read back shows which source was used. A handler's exception or missing handle must
 * come back as an IoError.
 */
#include "base/file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ruvo {
namespace {

// The process id keeps apart the files of test processes running at once, and the shared counter
// those made within one process.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    path_ = (std::filesystem::temp_directory_path() /
             ("ruvo-fs-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++)))
                .string();
    // The unnamed stream ends with this statement, which flushes and closes it, so the content can
    // be read by path once the constructor returns.
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::string path_;
};

// A handler serving paths with a prefix, counting how often it is asked.
class PrefixHandler : public FileSystemHandler {
 public:
  // The counter is borrowed and has to outlive the handler's last open.
  PrefixHandler(std::string prefix, std::string target, int* opens)
      : prefix_(std::move(prefix)), target_(std::move(target)), opens_(opens) {}
  bool can_handle(std::string_view path) const override { return path.starts_with(prefix_); }
  Result<std::unique_ptr<FileHandle>, IoError> open(std::string_view) override {
    ++*opens_;
    RUVO_ASSIGN_OR_RETURN(auto file, LocalFile::open(target_));
    return std::unique_ptr<FileHandle>(std::move(file));
  }

 private:
  std::string prefix_;
  std::string target_;
  int* opens_;
};

class ThrowingHandler : public FileSystemHandler {
 public:
  bool can_handle(std::string_view) const override { return true; }
  Result<std::unique_ptr<FileHandle>, IoError> open(std::string_view) override {
    throw std::runtime_error("remote store unreachable");
  }
};

std::string read_all(FileHandle& file) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(file.read_to_end(bytes).ok());
  return std::string(bytes.begin(), bytes.end());
}

TEST(FileSystemRegistryTest, LocalFiles) {
  FileSystemRegistry registry;
  auto missing = registry.open_file("/nonexistent/ruvo/file.csv");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);

  TempFile file("hello, world");
  auto opened = registry.open_file(file.path());
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  FileHandle& h = **opened;
  EXPECT_EQ(h.stream_position().value(), 0u);
  EXPECT_EQ(h.stream_len().value(), 12u);
  EXPECT_EQ(h.stream_position().value(), 0u);  // stream_len keeps the position

  uint8_t five[5];
  ASSERT_TRUE(h.read_exact(five).ok());
  EXPECT_EQ(std::string(five, five + 5), "hello");
  // Reading five bytes left the position at 5; skipping the comma and the space brings it to 7,
  // where the last word starts.
  ASSERT_TRUE(h.seek_relative(2).ok());
  EXPECT_EQ(read_all(h), "world");
  uint8_t one[1];
  EXPECT_EQ(h.read(one).value(), 0u);  // at the end
  // A plain read reports the end as zero bytes, while read_exact must fill its buffer and so
  // reports an error.
  EXPECT_EQ(h.read_exact(one).error().kind, IoErrorKind::UnexpectedEof);

  EXPECT_EQ(h.seek(-5, FileHandle::Whence::End).value(), 7u);
  EXPECT_EQ(read_all(h), "world");
  ASSERT_TRUE(h.rewind().ok());
  EXPECT_EQ(read_all(h), "hello, world");
  EXPECT_FALSE(h.seek(-1, FileHandle::Whence::Start).ok());
}

TEST(FileSystemRegistryTest, HandlersAreAskedInOrder) {
  TempFile first("first"), second("second");
  int first_opens = 0, second_opens = 0;
  FileSystemRegistry registry;
  registry.add_handler(std::make_unique<PrefixHandler>("mem://", first.path(), &first_opens));
  // Both handlers accept the prefix, so only the order of adding decides; the second counter
  // staying at 0 shows that the search stops at the first match.
  registry.add_handler(std::make_unique<PrefixHandler>("mem://", second.path(), &second_opens));
  EXPECT_EQ(registry.num_handlers(), 2u);

  auto opened = registry.open_file("mem://x");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(read_all(**opened), "first");
  EXPECT_EQ(first_opens, 1);
  EXPECT_EQ(second_opens, 0);

  // A path no handler serves goes to the local file system.
  auto local = registry.open_file(second.path());
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(read_all(**local), "second");
  EXPECT_EQ(first_opens + second_opens, 1);
}

TEST(FileSystemRegistryTest, FailingHandlerIsAnError) {
  FileSystemRegistry registry;
  registry.add_handler(std::make_unique<ThrowingHandler>());
  auto opened = registry.open_file("/any/path");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, IoErrorKind::Other);
  EXPECT_EQ(opened.error().message, "file-system handler failed: remote store unreachable");
}

// A handler that reports success without giving a handle.
class EmptyHandler : public FileSystemHandler {
 public:
  bool can_handle(std::string_view) const override { return true; }
  Result<std::unique_ptr<FileHandle>, IoError> open(std::string_view) override {
    // The Result is ok but holds a null pointer, so the registry has to look at the pointer as
    // well as the status before handing it on.
    return std::unique_ptr<FileHandle>();
  }
};

TEST(FileSystemRegistryTest, HandlerWithoutAHandleIsAnError) {
  FileSystemRegistry registry;
  registry.add_handler(std::make_unique<EmptyHandler>());
  auto opened = registry.open_file("/any/path");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, IoErrorKind::Other);
  EXPECT_EQ(opened.error().message, "file-system handler opened no file");
}

}  // namespace
}  // namespace ruvo
