#include "ml/lstm_step.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "ml/index_fault.h"

namespace ruvo::ml {

namespace {

double sigmoid(double v) { return 1.0 / (std::exp(-v) + 1.0); }

size_t checked_size(uint64_t n) {
  if (n > std::vector<double>().max_size()) throw_index_fault(0, 0);
  return static_cast<size_t>(n);
}

}  // namespace

// The gate row count of a layer whose biases cover it; checked before
// anything is sized by H.
size_t PreparedLayer::checked_rows(const LstmLayer& layer, size_t hidden_size) {
  const size_t rows = gate_rows(hidden_size);
  if (layer.b_ih.size() < rows) throw_index_fault(layer.b_ih.size(), layer.b_ih.size());
  if (layer.b_hh.size() < rows) throw_index_fault(layer.b_hh.size(), layer.b_hh.size());
  return rows;
}

PreparedLayer::PreparedLayer(const LstmLayer& layer, size_t hidden_size, size_t max_input_len,
                             size_t max_state_len)
    : hidden_(hidden_size),
      rows_(checked_rows(layer, hidden_size)),
      input_weights_(layer.w_ih, rows_, max_input_len),
      state_weights_(layer.w_hh, rows_, max_state_len) {
  bias_.assign(input_weights_.padded_rows(), 0.0);
  for (size_t i = 0; i < rows_; ++i) bias_[i] = layer.b_ih[i] + layer.b_hh[i];
}

LstmCellCache PreparedLayer::forward(const Vector& x, const Vector& h_prev,
                                     const Vector& c_prev) const {
  const size_t h = hidden_;
  Vector z = bias_;
  input_weights_.accumulate(x, z.data());
  state_weights_.accumulate(h_prev, z.data());

  LstmCellCache cache;
  cache.input_gate.resize(h);
  cache.forget_gate.resize(h);
  cache.candidate.resize(h);
  cache.output_gate.resize(h);
  for (size_t k = 0; k < h; ++k) {
    cache.input_gate[k] = sigmoid(z[k]);
    cache.forget_gate[k] = sigmoid(z[h + k]);
    cache.candidate[k] = std::tanh(z[2 * h + k]);
    cache.output_gate[k] = sigmoid(z[3 * h + k]);
  }
  const size_t m = std::min(h, c_prev.size());
  cache.cell_state.resize(m);
  cache.hidden_state.resize(m);
  for (size_t k = 0; k < m; ++k) {
    const double kept = cache.forget_gate[k] * c_prev[k];
    const double added = cache.input_gate[k] * cache.candidate[k];
    cache.cell_state[k] = kept + added;
    cache.hidden_state[k] = cache.output_gate[k] * std::tanh(cache.cell_state[k]);
  }
  cache.x = x;
  cache.h_prev = h_prev;
  cache.c_prev = c_prev;
  return cache;
}

PreparedStack::PreparedStack(const LstmModel& model, size_t max_input_len, size_t max_state_len) {
  const size_t h = checked_size(model.config.hidden_size);
  layers_.reserve(model.layers.size());
  for (size_t l = 0; l < model.layers.size(); ++l) {
    const size_t input_len = l == 0 ? max_input_len : h;
    layers_.emplace_back(model.layers[l], h, input_len, max_state_len);
  }
}

StepResult PreparedStack::step(const Vector& x, const LayerStates& hidden, const LayerStates& cell,
                               Keep keep) const {
  StepResult out;
  const size_t n = layers_.size();
  out.hidden.reserve(n);
  out.cell.reserve(n);
  out.caches.reserve(keep == Keep::All ? n : 1);
  const Vector* input = &x;
  for (size_t l = 0; l < n; ++l) {
    LstmCellCache cache = layers_[l].forward(*input, checked_at(hidden, l), checked_at(cell, l));
    out.hidden.push_back(cache.hidden_state);
    out.cell.push_back(cache.cell_state);
    if (keep == Keep::All || l + 1 == n) {
      out.caches.push_back(std::move(cache));
    }
    // `hidden` was reserved for every layer: the pointer stays valid.
    input = &out.hidden.back();
  }
  return out;
}

LayerStates zero_states(size_t num_layers, size_t hidden_size) {
  return LayerStates(num_layers, Vector(hidden_size, 0.0));
}

}  // namespace ruvo::ml
