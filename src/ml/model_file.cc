/*
 * Moves whole model files between strings and disk, turning file-system errors into Invalid errors
 * prefixed with the failed operation.
 */
#include "ml/model_file.h"

#include <cerrno>
#include <cstdint>
#include <span>
#include <system_error>

namespace ruvo::ml {

MlResult<std::string> read_model_file(const std::string& path, FileIo& io) {
  auto bytes = read_whole_file(io, path);
  if (!bytes.ok()) return invalid("read: " + bytes.error().os_text());
  // A read can succeed yet hold no value; that is reported with the system's text for a missing
  // file, so callers see an ordinary read error.
  if (!bytes->has_value()) {
    return invalid("read: " + std::generic_category().message(ENOENT));
  }
  const std::vector<uint8_t>& data = **bytes;
  return std::string(data.begin(), data.end());
}

MlResult<void> write_model_file(const std::string& path, std::string_view bytes,
                                           FileIo& io) {
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  auto written = replace_file(io, path, data);
  if (!written.ok()) return invalid("write: " + written.error().os_text());
  return {};
}

}  // namespace ruvo::ml
