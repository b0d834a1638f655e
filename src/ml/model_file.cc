#include "ml/model_file.h"

#include <cerrno>
#include <cstdint>
#include <span>
#include <system_error>

namespace ruvo::ml {

Result<std::string, std::string> read_model_file(const std::string& path, FileIo& io) {
  auto bytes = read_whole_file(io, path);
  if (!bytes.ok()) return make_unexpected("read: " + bytes.error().os_text());
  if (!bytes->has_value()) {
    return make_unexpected("read: " + std::generic_category().message(ENOENT));
  }
  const std::vector<uint8_t>& data = **bytes;
  return std::string(data.begin(), data.end());
}

Result<void, std::string> write_model_file(const std::string& path, std::string_view bytes,
                                           FileIo& io) {
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  auto written = replace_file(io, path, data);
  if (!written.ok()) return make_unexpected("write: " + written.error().os_text());
  return {};
}

}  // namespace ruvo::ml
