#pragma once

// A fresh directory for one test, benchmark or fuzz run: made with a unique
// name under the system's temporary directory (or a parent of the caller's
// choice) and removed, with everything in it, when the object goes. It needs
// the standard library only, so that targets without GoogleTest use it too.

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace ruvo::testing {

class TempDir {
 public:
  // The directory is named `prefix`, a dash and a unique suffix; it is made
  // in `parent`, or in the system's temporary directory when that is empty.
  // Failing to make it ends the process: no caller can go on without it.
  explicit TempDir(std::string_view prefix = "ruvo", std::string parent = {}) {
    if (parent.empty()) {
      std::error_code ec;
      parent = std::filesystem::temp_directory_path(ec).string();
      if (ec) fail("no temporary directory: " + ec.message());
    }
    path_ = parent + "/" + std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(path_.data()) == nullptr) {
      fail("cannot make " + path_ + ": " + std::strerror(errno));
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` (which may hold sub-directories) inside the directory.
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  [[noreturn]] static void fail(const std::string& what) {
    std::fprintf(stderr, "temporary directory: %s\n", what.c_str());
    std::abort();
  }

  std::string path_;
};

}  // namespace ruvo::testing
