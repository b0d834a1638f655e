#pragma once

// The JSON model file: one object with the members "config" (input_size,
// hidden_size, output_size, num_layers), "w_ih", "w_hh", "b_ih", "b_hh",
// "extra_layers" (left out when empty; objects of w_ih, w_hh, b_ih, b_hh),
// "w_ho" and "b_ho", indented by two spaces, one number per line, each
// weight in its shortest round-trip form. Every finite weight survives a
// save and load bit for bit.

#include <string>
#include <string_view>

#include "base/result.h"
#include "ml/lstm_model.h"
#include "ml/ml_error.h"

namespace ruvo::ml {

// Refuses a NaN or infinite weight, which JSON cannot hold ("serialize:
// non-finite weight {} at {}"); the binary file keeps such models exactly.
MlResult<std::string> encode_json(const LstmModel& model);
// "deserialize: {} at line {} column {}" for a text that is not a model
// document. The lists are taken as they are: their lengths are not compared
// with the sizes.
MlResult<LstmModel> decode_json(std::string_view text);

// The file forms: "read: {}" (also "read: stream did not contain valid
// UTF-8") and "write: {}" carry the operating system's message. A failed
// write leaves an existing file unchanged.
MlResult<void> write_json_file(const LstmModel& model, const std::string& path);
MlResult<LstmModel> read_json_file(const std::string& path);

}  // namespace ruvo::ml
