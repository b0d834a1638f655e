/*
 * Turns a model into indented JSON text and back. Encoding first scans the weights for NaN and
 * infinity, then writes the members in the order of kModelFields. Decoding walks a Reader through
 * nested records and arrays that fill the model's lists as they are parsed, and appends the extra
 * layers at the end. A member's position in the name arrays is what ties the record shapes, the
 * readers' index dispatch and the writer together, so these must change as one. The file forms
 * wrap the two text forms.
 */
#include "ml/lstm_json.h"

#include <array>
#include <cmath>

#include "base/json/reader.h"
#include "base/json/record.h"
#include "base/json/writer.h"
#include "base/utf8.h"
#include "ml/lstm_fields.h"
#include "ml/model_file.h"

namespace ruvo::ml {

namespace {

using json::JsonError;
using json::Reader;
using json::RecordShape;
using json::Writer;

template <typename T>
using R = Result<T, JsonError>;

constexpr std::array<std::string_view, 4> kConfigFields = {"input_size", "hidden_size",
                                                           "output_size", "num_layers"};
constexpr std::array<std::string_view, 8> kModelFields = {
    "config",        kLayerFields[0], kLayerFields[1], kLayerFields[2],
    kLayerFields[3], "extra_layers",  "w_ho",          "b_ho"};
// Position in kModelFields: "config" is 0 and the four layer lists are 1 to 4, so "extra_layers"
// is 5, "w_ho" 6 and "b_ho" 7. The mask in kModelShape and the dispatch in read_model both rely on
// it.
constexpr size_t kExtraLayersField = 5;

// Bit i of the last mask stands for member i. Bit 3 is num_layers, which may be absent and then
// keeps the default set in read_config.
constexpr RecordShape kConfigShape{"struct LstmConfig", "struct LstmConfig with 4 elements",
                                   kConfigFields, 0, 1u << 3};
constexpr RecordShape kLayerShape{"struct LstmLayer", "struct LstmLayer with 4 elements",
                                  kLayerFields, 0, 0};
constexpr RecordShape kModelShape{"struct LstmModel", "struct LstmModel with 8 elements",
                                  kModelFields, 0, 1u << kExtraLayersField};

// --- writing ------------------------------------------------------------------

void write_list(Writer& w, const Vector& v) {
  w.begin_array();
  for (double x : v) w.f64_value(x);
  w.end_array();
}

void write_list(Writer& w, const Matrix& m) {
  w.begin_array();
  for (const Vector& row : m) write_list(w, row);
  w.end_array();
}

void write_layer_members(Writer& w, const LstmLayer& layer, size_t index,
                         const LstmConfig& config) {
  for_each_layer_list(layer, index, config, [&](std::string_view name, const auto& list, Shape) {
    w.key(name);
    write_list(w, list);
  });
}

// The path and value of the first weight that is NaN or infinite, if any.
std::optional<std::string> find_non_finite(const LstmModel& model) {
  std::optional<std::string> found;
  const auto describe = [&](double v, const std::string& where) {
    // NaN is tested first because v > 0 is false for it and would label it "-inf". A result reads
    // like "inf at extra_layers[0].w_hh[2][1]".
    found = std::string(std::isnan(v) ? "NaN" : v > 0 ? "inf" : "-inf") + " at " + where;
  };
  for_each_list(model, [&](const std::string& path, const auto& list, Shape) {
    // for_each_list cannot be stopped early, so the remaining lists are skipped here. This keeps
    // the first bad weight in file order as the one reported.
    if (found) return;
    // The choice must be made at compile time: list[r][c] does not compile when the list is a
    // Vector.
    if constexpr (kIsMatrix<std::remove_reference_t<decltype(list)>>) {
      for (size_t r = 0; r < list.size() && !found; ++r) {
        for (size_t c = 0; c < list[r].size(); ++c) {
          if (!std::isfinite(list[r][c])) {
            describe(list[r][c], path + "[" + std::to_string(r) + "][" + std::to_string(c) + "]");
            return;
          }
        }
      }
    } else {
      for (size_t i = 0; i < list.size(); ++i) {
        if (!std::isfinite(list[i])) {
          describe(list[i], path + "[" + std::to_string(i) + "]");
          return;
        }
      }
    }
  });
  return found;
}

// --- reading ------------------------------------------------------------------

R<void> read_list(Reader& r, Vector& out) {
  RUVO_TRY(r.begin_array("a sequence"));
  for (bool first = true;; first = false) {
    RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(first));
    if (!more) return {};
    RUVO_ASSIGN_OR_RETURN(double v, r.read_f64("f64"));
    // Appends without clearing, so the list passed in should start empty.
    out.push_back(v);
  }
}

R<void> read_list(Reader& r, Matrix& out) {
  RUVO_TRY(r.begin_array("a sequence"));
  for (bool first = true;; first = false) {
    RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(first));
    if (!more) return {};
    // The row is added before it is parsed and then filled in place. An empty inner array
    // therefore still counts as a row, and rows may differ in length.
    out.emplace_back();
    RUVO_TRY(read_list(r, out.back()));
  }
}

R<void> read_size(Reader& r, uint64_t& out) {
  RUVO_ASSIGN_OR_RETURN(out, r.read_int<uint64_t>("u64"));
  return {};
}

R<void> read_config(Reader& r, LstmConfig& config) {
  config = LstmConfig{};  // num_layers 1 unless given
  // Same order as kConfigFields, since the record reader hands back only an index. Swapping two
  // entries here would silently swap two sizes.
  uint64_t* sizes[] = {&config.input_size, &config.hidden_size, &config.output_size,
                       &config.num_layers};
  return json::read_record(r, kConfigShape, [&](size_t i) { return read_size(r, *sizes[i]); });
}

// Member i of a layer record, in kLayerFields order.
R<void> read_layer_member(Reader& r, LstmLayer& layer, size_t i) {
  switch (i) {
    case 0:
      return read_list(r, layer.w_ih);
    case 1:
      return read_list(r, layer.w_hh);
    case 2:
      return read_list(r, layer.b_ih);
    default:
      return read_list(r, layer.b_hh);
  }
}

R<void> read_extra_layers(Reader& r, std::vector<LstmLayer>& layers) {
  RUVO_TRY(r.begin_array("a sequence"));
  for (bool first = true;; first = false) {
    RUVO_ASSIGN_OR_RETURN(bool more, r.array_next(first));
    if (!more) return {};
    // A fresh layer for each element, because the list readers append.
    LstmLayer layer;
    RUVO_TRY(json::read_record(r, kLayerShape,
                               [&](size_t i) { return read_layer_member(r, layer, i); }));
    layers.push_back(std::move(layer));
  }
}

R<LstmModel> read_model(Reader& r) {
  // A new model already has one empty layer, so the lists of layer 1 are read straight into
  // layers[0].
  LstmModel model;
  std::vector<LstmLayer> extra;
  RUVO_TRY(json::read_record(r, kModelShape, [&](size_t i) -> R<void> {
    if (i == 0) return read_config(r, model.config);
    // Members 1 to 4 are the lists of layer 1; taking off 1 gives their index in kLayerFields, so
    // member 2 (w_hh) becomes 1.
    if (i <= kLayerFields.size()) return read_layer_member(r, model.layers[0], i - 1);
    if (i == kExtraLayersField) return read_extra_layers(r, extra);
    if (i == 6) return read_list(r, model.w_ho);
    return read_list(r, model.b_ho);
  }));
  RUVO_TRY(r.finish());
  // Appended after layer 1, bottom first. config.num_layers stays as read and is not compared with
  // the resulting number of layers.
  for (LstmLayer& layer : extra) model.layers.push_back(std::move(layer));
  return model;
}

}  // namespace

MlResult<std::string> encode_json(const LstmModel& model) {
  // Checked before any output is built, so a refused model yields no partial text.
  if (std::optional<std::string> where = find_non_finite(model)) {
    return invalid("serialize: non-finite weight " + *where);
  }
  std::string out;
  Writer w(out, Writer::Layout::kIndented);
  w.begin_object();
  w.key(kModelFields[0]);
  w.begin_object();
  // Must follow the order of kConfigFields, which supplies the key for each value by index.
  const uint64_t sizes[] = {model.config.input_size, model.config.hidden_size,
                            model.config.output_size, model.config.num_layers};
  for (size_t i = 0; i < kConfigFields.size(); ++i) {
    w.key(kConfigFields[i]);
    w.u64_value(sizes[i]);
  }
  w.end_object();
  // The lists of layer 1 become members of the top object itself, while the extra layers below
  // each get an object of their own.
  write_layer_members(w, model.layers[0], 0, model.config);
  if (model.layers.size() > 1) {
    w.key(kModelFields[kExtraLayersField]);
    w.begin_array();
    for (size_t l = 1; l < model.layers.size(); ++l) {
      w.begin_object();
      write_layer_members(w, model.layers[l], l, model.config);
      w.end_object();
    }
    w.end_array();
  }
  w.key(kModelFields[6]);
  write_list(w, model.w_ho);
  w.key(kModelFields[7]);
  write_list(w, model.b_ho);
  w.end_object();
  return out;
}

MlResult<LstmModel> decode_json(std::string_view text) {
  Reader reader(text);
  R<LstmModel> model = read_model(reader);
  // The parser's own error type ends here; callers see its text inside an MlError.
  if (!model.ok()) return invalid("deserialize: " + model.error().to_string());
  return std::move(model).value();
}

MlResult<void> write_json_file(const LstmModel& model, const std::string& path) {
  // The whole text exists before the file is touched, so a non-finite weight fails the call
  // without any write.
  RUVO_ASSIGN_OR_RETURN(const std::string text, encode_json(model));
  return write_model_file(path, text);
}

MlResult<LstmModel> read_json_file(const std::string& path) {
  RUVO_ASSIGN_OR_RETURN(const std::string text, read_model_file(path));
  // Tested before parsing so that bad encoding is reported as a read error, not as a "deserialize"
  // error with a position.
  if (!is_utf8(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
    return invalid("read: stream did not contain valid UTF-8");
  }
  return decode_json(text);
}

}  // namespace ruvo::ml
