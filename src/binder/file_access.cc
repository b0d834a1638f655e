/*
 * Turns the outcome of each FileIo call into a plain value or an error text, and works on path
 * strings. The two readers open the file with links followed, then read, and hand back the text of
 * the first step that fails. Nothing is kept between calls. The containment test compares the
 * strings it is given, so both paths go through the canonical step first.
 */
#include "binder/file_access.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/utf8.h"

namespace ruvo::binder::files {
namespace fs = std::filesystem;

namespace {
constexpr size_t kLineBuffer = 8192;
}  // namespace

FileKind path_kind(FileIo& io, const std::string& path) {
  auto kind = io.file_kind(path);
  return kind.ok() ? *kind : FileKind::Missing;
}

Result<std::string, LineError> read_first_line(FileIo& io, const std::string& path) {
  auto file = io.open(path, OpenMode::Read, Links::Follow);
  if (!file.ok()) return make_unexpected(LineError{true, file.error().os_text()});
  std::string line;
  uint8_t chunk[kLineBuffer];
  // A chunk that comes back short marks the end of the file. An unbroken line of 10000 bytes takes
  // two rounds, 8192 and then 1808; one of exactly 8192 takes a second round that reads nothing.
  for (uint64_t offset = 0;;) {
    auto n = read_full_at(**file, offset, chunk);
    if (!n.ok()) return make_unexpected(LineError{false, n.error().os_text()});
    const std::string_view read(reinterpret_cast<const char*>(chunk), *n);
    const size_t end = read.find('\n');
    // Without a line feed `end` is npos, and substr then takes the whole chunk. A carriage return
    // before the feed stays in the line.
    line.append(read.substr(0, end));
    if (end != std::string_view::npos || *n < sizeof chunk) return line;
    offset += *n;
  }
}

Result<std::string, std::string> canonical_path(FileIo& io, const std::string& path) {
  auto canonical = io.canonical_path(path);
  if (!canonical.ok()) return make_unexpected(canonical.error().os_text());
  return std::move(*canonical);
}

// Walks both paths in step, so /database is not inside /data, while a path equal to `dir` counts
// as inside.
bool is_inside(const std::string& path, const std::string& dir) {
  const fs::path p(path);
  const fs::path d(dir);
  auto pi = p.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++pi) {
    if (di->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *di) return false;
  }
  return true;
}

std::string join(const std::string& dir, const std::string& name) {
  return (fs::path(dir) / name).string();
}

// A directory opens, and its read fails with "Is a directory".
Result<std::string, std::string> read_text_file(FileIo& io, const std::string& path) {
  auto file = io.open(path, OpenMode::Read, Links::Follow);
  if (!file.ok()) return make_unexpected(file.error().os_text());
  auto bytes = read_to_end(**file);
  if (!bytes.ok()) return make_unexpected(bytes.error().os_text());
  if (!is_utf8(bytes->data(), bytes->size())) {
    return make_unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace ruvo::binder::files
