#pragma once

// The binder tests' temporary directory, with small helpers that lay files,
// directories and links into it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/test/temp_dir.h"

namespace ruvo::binder::testing {

class TempDir : public ruvo::testing::TempDir {
 public:
  TempDir() : ruvo::testing::TempDir("ruvo-binder") {}

  std::string operator/(std::string_view name) const { return file(name); }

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
