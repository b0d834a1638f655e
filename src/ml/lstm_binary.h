#pragma once

// The binary model file: a 14-byte header ("LSTM", version 1, then
// input_size, hidden_size, output_size and num_layers, each a little-endian
// u16; num_layers 0 is written as 1) followed by every weight as a
// little-endian binary64, in the order of lstm_fields.h, with nothing
// between them and nothing after. The shapes follow from the header. Every
// weight survives a round trip bit for bit.

#include <string>
#include <string_view>

#include "base/result.h"
#include "ml/lstm_model.h"
#include "ml/ml_error.h"

namespace ruvo::ml {

inline constexpr uint16_t kBinaryVersion = 1;

// Refuses a size above 65535 ("binary: dimension {} exceeds u16") and lists
// whose shapes disagree with the sizes (which would read back regrouped).
MlResult<std::string> encode_bin(const LstmModel& model);
// Checks, in order: the magic, the version, the header, then that the
// body holds exactly the floats the sizes call for; nothing is allocated
// beyond what the bytes at hand fill.
MlResult<LstmModel> decode_bin(std::string_view bytes);

// The file forms: "read: {}" and "write: {}" carry the operating system's
// message. A failed write leaves an existing file unchanged.
MlResult<void> write_bin_file(const LstmModel& model, const std::string& path);
MlResult<LstmModel> read_bin_file(const std::string& path);

}  // namespace ruvo::ml
