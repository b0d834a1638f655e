#pragma once

// The weight lists of a model in file order, with their names and the
// shapes a model of given sizes has. Both model files and the checks on
// them walk these lists; nothing else names them.
//
//   layer 1: w_ih, w_hh, b_ih, b_hh
//   each extra layer, bottom first: w_ih, w_hh, b_ih, b_hh
//   the projection: w_ho, b_ho

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "ml/lstm_model.h"

namespace ruvo::ml {

inline constexpr std::array<std::string_view, 4> kLayerFields = {"w_ih", "w_hh", "b_ih", "b_hh"};

// The shape a list should have: `rows` rows of `cols` entries for a matrix,
// `rows` entries for a vector.
struct Shape {
  uint64_t rows = 0;
  uint64_t cols = 0;
};

// Calls visit(name, list, shape) for each list of one layer; `layer` is 0
// for layer 1. `Layer` is LstmLayer or const LstmLayer.
template <typename Layer, typename Visit>
void for_each_layer_list(Layer& layer, size_t index, const LstmConfig& c, Visit&& visit) {
  const uint64_t gates = 4 * c.hidden_size;
  const uint64_t inputs = index == 0 ? c.input_size : c.hidden_size;
  visit(kLayerFields[0], layer.w_ih, Shape{gates, inputs});
  visit(kLayerFields[1], layer.w_hh, Shape{gates, c.hidden_size});
  visit(kLayerFields[2], layer.b_ih, Shape{gates, 0});
  visit(kLayerFields[3], layer.b_hh, Shape{gates, 0});
}

// Calls visit(path, list, shape) for every list of the model in file order;
// paths name the list as "w_ih" or "extra_layers[0].w_hh". `Model` is
// LstmModel or const LstmModel.
template <typename Model, typename Visit>
void for_each_list(Model& model, Visit&& visit) {
  for (size_t l = 0; l < model.layers.size(); ++l) {
    const std::string prefix =
        l == 0 ? std::string() : "extra_layers[" + std::to_string(l - 1) + "].";
    for_each_layer_list(model.layers[l], l, model.config,
                        [&](std::string_view name, auto& list, Shape shape) {
                          visit(prefix + std::string(name), list, shape);
                        });
  }
  visit(std::string("w_ho"), model.w_ho, Shape{model.config.output_size, model.config.hidden_size});
  visit(std::string("b_ho"), model.b_ho, Shape{model.config.output_size, 0});
}

template <typename List>
inline constexpr bool kIsMatrix = std::is_same_v<std::remove_const_t<List>, Matrix>;

}  // namespace ruvo::ml
