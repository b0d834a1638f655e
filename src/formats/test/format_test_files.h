#pragma once

// Small files for the readers' tests, written through the file seam.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/test/temp_dir.h"

namespace ruvo::formats {

class TestFiles {
 public:
  // Writes `content` to a new file `name` in the test's directory; returns
  // its path.
  std::string write(const std::string& name, std::string_view content) {
    const std::string path = dir_.path() + "/" + name;
    const auto done =
        replace_file(*local_file_io(), path,
                     std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
    if (!done.ok()) std::abort();
    return path;
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

 private:
  testing::TempDir dir_{"formats"};
};

}  // namespace ruvo::formats
