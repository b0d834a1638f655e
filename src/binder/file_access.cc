#include "binder/file_access.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/utf8.h"

namespace ruvo::binder::files {
namespace fs = std::filesystem;

namespace {
constexpr size_t kLineBuffer = 8192;
}  // namespace

PathKind path_kind(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return PathKind::Missing;
  if (fs::is_regular_file(status)) return PathKind::File;
  if (fs::is_directory(status)) return PathKind::Directory;
  return PathKind::Other;
}

Result<std::string, LineError> read_first_line(const std::string& path) {
  std::ifstream in;
  char buffer[kLineBuffer];
  in.rdbuf()->pubsetbuf(buffer, sizeof buffer);
  in.open(path, std::ios::binary);
  if (!in) return make_unexpected(LineError{true, std::strerror(errno)});
  std::string line;
  std::getline(in, line);
  if (in.bad()) return make_unexpected(LineError{false, std::strerror(errno)});
  return line;
}

Result<std::string, std::string> canonical_path(const std::string& path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return make_unexpected(ec.message());
  return canonical.string();
}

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

Result<std::string, std::string> read_text_file(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return make_unexpected(std::string(std::strerror(EISDIR)));
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_unexpected(std::string(std::strerror(errno)));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return make_unexpected(std::string(std::strerror(errno)));
  if (!is_utf8(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
    return make_unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return text;
}

}  // namespace ruvo::binder::files
