#pragma once

// A fresh directory under the system's temporary directory, removed with
// everything in it when the test ends, and small helpers that lay files,
// directories and links into it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace ruvo::binder::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ruvo-binder-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Writes `text` to the file `name` (inside sub-directories that exist).
  void write(std::string_view name, std::string_view text) const {
    std::ofstream out(*this / name, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << name;
  }
  void make_dir(std::string_view name) const { std::filesystem::create_directories(*this / name); }
  void link(std::string_view name, const std::string& target) const {
    std::filesystem::create_symlink(target, *this / name);
  }

 private:
  std::string path_;
};

// `text` with every "{dir}" replaced by `dir`.
inline std::string with_dir(std::string text, const std::string& dir) {
  for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at)) {
    text.replace(at, 5, dir);
    at += dir.size();
  }
  return text;
}

}  // namespace ruvo::binder::testing
