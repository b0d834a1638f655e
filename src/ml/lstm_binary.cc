/*
 * Turns a model into bytes and back: a fixed header with the sizes, then every value as a 64-bit
 * pattern with no lengths or names between. Encoding therefore checks each list against the header
 * first, and decoding checks the byte count before it allocates. Both walk the model with
 * for_each_list, whose order is thus part of the format.
 */
#include "ml/lstm_binary.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/byte_coding.h"
#include "ml/lstm_fields.h"
#include "ml/model_file.h"

namespace ruvo::ml {

namespace {

constexpr std::string_view kMagic = "LSTM";
// 4 bytes of magic, 2 of version and four 2-byte sizes.
constexpr size_t kHeaderSize = 14;
constexpr uint64_t kMaxDimension = 0xFFFF;

// The argument's type decides how many bytes are written, hence the explicit casts at the calls.
template <std::unsigned_integral T>
void append_le(std::string& out, T v) {
  uint8_t bytes[sizeof(T)];
  store_le(bytes, v);
  out.append(reinterpret_cast<const char*>(bytes), sizeof(T));
}

// Does no bounds check; callers compare the length first.
const uint8_t* bytes_at(std::string_view bytes, size_t at) {
  return reinterpret_cast<const uint8_t*>(bytes.data()) + at;
}

// The four header sizes in order, num_layers 0 taken as 1.
std::array<uint64_t, 4> header_sizes(const LstmConfig& c) {
  return {c.input_size, c.hidden_size, c.output_size, c.num_layers == 0 ? 1 : c.num_layers};
}

// "binary: {path} has {n} rows, expected {m}" and the like: the first list
// whose shape is not the one the header implies.
MlResult<void> check_shapes(const LstmModel& model, uint64_t num_layers) {
  if (model.layers.size() != num_layers) {
    return invalid("binary: extra_layers has " + std::to_string(model.layers.size() - 1) +
                   " layers, expected " + std::to_string(num_layers - 1));
  }
  std::string error;
  for_each_list(model, [&](const std::string& path, const auto& list, Shape shape) {
    // The callback cannot stop the walk, so later lists are passed over to keep the first error.
    if (!error.empty()) return;
    const std::string unit =
        kIsMatrix<std::remove_reference_t<decltype(list)>> ? " rows" : " entries";
    if (list.size() != shape.rows) {
      error = "binary: " + path + " has " + std::to_string(list.size()) + unit + ", expected " +
              std::to_string(shape.rows);
      return;
    }
    if constexpr (kIsMatrix<std::remove_reference_t<decltype(list)>>) {
      // Row widths count as much as row numbers: one short row would shift every value after it
      // when read back.
      for (size_t r = 0; r < list.size(); ++r) {
        if (list[r].size() != shape.cols) {
          error = "binary: " + path + "[" + std::to_string(r) + "] has " +
                  std::to_string(list[r].size()) + " entries, expected " +
                  std::to_string(shape.cols);
          return;
        }
      }
    }
  });
  if (!error.empty()) return invalid(std::move(error));
  return {};
}

// The number of floats the body holds for the given sizes (at most about
// 2^51 for sizes below 2^16, so no overflow).
uint64_t body_floats(uint64_t in, uint64_t h, uint64_t out, uint64_t layers) {
  // `layers` must be at least 1, or the subtraction wraps. For in 2, h 3, out 1 and 2 layers,
  // gates is 12 and the sum 24 + 36 + 24 + 96 + 3 + 1 = 184 floats, a body of 1472 bytes.
  const uint64_t gates = 4 * h;
  return gates * in + gates * h + 2 * gates + (layers - 1) * (2 * gates * h + 2 * gates) + out * h +
         out;
}

}  // namespace

MlResult<std::string> encode_bin(const LstmModel& model) {
  const std::array<uint64_t, 4> sizes = header_sizes(model.config);
  for (uint64_t size : sizes) {
    // The cast to 16 bits below would otherwise drop the high bits and store 65536 as 0.
    if (size > kMaxDimension) {
      return invalid("binary: dimension " + std::to_string(size) + " exceeds u16");
    }
  }
  RUVO_TRY(check_shapes(model, sizes[3]));
  std::string out;
  out.reserve(kHeaderSize + 8 * body_floats(sizes[0], sizes[1], sizes[2], sizes[3]));
  out.append(kMagic);
  append_le(out, kBinaryVersion);
  for (uint64_t size : sizes) append_le(out, static_cast<uint16_t>(size));
  for_each_list(model, [&](const std::string&, const auto& list, Shape) {
    if constexpr (kIsMatrix<std::remove_reference_t<decltype(list)>>) {
      for (const Vector& row : list) {
        for (double v : row) append_le(out, std::bit_cast<uint64_t>(v));
      }
    } else {
      for (double v : list) append_le(out, std::bit_cast<uint64_t>(v));
    }
  });
  return out;
}

MlResult<LstmModel> decode_bin(std::string_view bytes) {
  // The length is checked again before each header part, so the error names the first part that is
  // cut off.
  if (bytes.size() < 4)
    return invalid("read magic: failed to fill whole buffer");
  if (bytes.substr(0, 4) != kMagic) {
    std::string found = "[";
    for (size_t i = 0; i < 4; ++i) {
      if (i > 0) found += ", ";
      // Through uint8_t, so bytes from 0x80 up print as 128 to 255 and not as negative numbers.
      found += std::to_string(static_cast<uint8_t>(bytes[i]));
    }
    return invalid("not an ruvo LSTM binary file (magic: " + found + "])");
  }
  if (bytes.size() < 6) {
    return invalid("read version: failed to fill whole buffer");
  }
  const uint16_t version = load_u16(bytes_at(bytes, 4));
  if (version != kBinaryVersion) {
    return invalid("unsupported LSTM binary version " + std::to_string(version) +
                   " (expected " + std::to_string(kBinaryVersion) + ")");
  }
  if (bytes.size() < kHeaderSize) {
    return invalid("read config: failed to fill whole buffer");
  }
  LstmModel model;
  model.config = {load_u16(bytes_at(bytes, 6)), load_u16(bytes_at(bytes, 8)),
                  load_u16(bytes_at(bytes, 10)), load_u16(bytes_at(bytes, 12))};
  // Must precede body_floats, which subtracts 1 from the layer count.
  if (model.config.num_layers == 0) model.config.num_layers = 1;
  const LstmConfig& c = model.config;

  // Sizes are checked against the bytes at hand before anything is sized by
  // them.
  const uint64_t needed = body_floats(c.input_size, c.hidden_size, c.output_size, c.num_layers);
  const uint64_t available = bytes.size() - kHeaderSize;
  // Together with the next test this lets only the exact length through: for 2 floats, 15 bytes
  // fail here (15 / 8 is 1) and 17 fail below as 1 trailing byte.
  if (available / 8 < needed) {
    return invalid("read: failed to fill whole buffer");
  }
  if (available > needed * 8) {
    return invalid("binary: " + std::to_string(available - needed * 8) +
                   " trailing bytes after model data");
  }

  model.layers.resize(c.num_layers);
  // `p` advances with no further check, so body_floats must agree with the shapes for_each_list
  // hands out; a change to one needs the other.
  const uint8_t* p = bytes_at(bytes, kHeaderSize);
  for_each_list(model, [&](const std::string&, auto& list, Shape shape) {
    list.resize(shape.rows);
    if constexpr (kIsMatrix<std::remove_reference_t<decltype(list)>>) {
      for (Vector& row : list) {
        row.resize(shape.cols);
        for (double& v : row) {
          v = std::bit_cast<double>(load_u64(p));
          p += 8;
        }
      }
    } else {
      for (double& v : list) {
        v = std::bit_cast<double>(load_u64(p));
        p += 8;
      }
    }
  });
  return model;
}

MlResult<void> write_bin_file(const LstmModel& model, const std::string& path) {
  // A model that cannot be encoded returns here, before the file is touched.
  RUVO_ASSIGN_OR_RETURN(const std::string bytes, encode_bin(model));
  return write_model_file(path, bytes);
}

MlResult<LstmModel> read_bin_file(const std::string& path) {
  RUVO_ASSIGN_OR_RETURN(const std::string bytes, read_model_file(path));
  return decode_bin(bytes);
}

}  // namespace ruvo::ml
