/*
 * Runs LSTM timesteps over weights rearranged once beforehand. Making a stack builds one prepared
 * layer per model layer; a step then forms the gate pre-activations, turns them into four gates,
 * and derives the new cell and hidden state, which becomes the input of the layer above. One path
 * returns records of the step for later use, the other overwrites the caller's states and reuses
 * scratch buffers. Both share the same arithmetic helpers, so a change there affects both alike.
 */
#include "ml/lstm_step.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace ruvo::ml {

namespace {

// A very negative v makes the exponential infinite and the result 0, so both ends saturate without
// NaN; v = 0 gives 0.5.
double sigmoid(double v) { return 1.0 / (std::exp(-v) + 1.0); }

MlResult<size_t> checked_size(uint64_t n) {
  if (n > std::vector<double>().max_size()) return index_fault(0, 0);
  return static_cast<size_t>(n);
}

}  // namespace

// The gate row count is checked against both biases before anything is
// sized by H.
MlResult<PreparedLayer> PreparedLayer::make(const LstmLayer& layer, size_t hidden_size,
                                            size_t max_input_len, size_t max_state_len) {
  RUVO_ASSIGN_OR_RETURN(const size_t rows, gate_rows(hidden_size));
  // The length doubles as the index of the first missing entry: with H = 2, eight are needed, and
  // a bias of 7 faults with len 7, index 7.
  if (layer.b_ih.size() < rows) return index_fault(layer.b_ih.size(), layer.b_ih.size());
  if (layer.b_hh.size() < rows) return index_fault(layer.b_hh.size(), layer.b_hh.size());
  return PreparedLayer(layer, hidden_size, rows, max_input_len, max_state_len);
}

// Reads rows_ entries of both biases unchecked, so make() must have compared their lengths first.
// rows_ is declared before the packed weights, which are initialised from it.
PreparedLayer::PreparedLayer(const LstmLayer& layer, size_t hidden_size, size_t rows,
                             size_t max_input_len, size_t max_state_len)
    : hidden_(hidden_size),
      rows_(rows),
      input_weights_(layer.w_ih, rows_, max_input_len),
      state_weights_(layer.w_hh, rows_, max_state_len) {
  // Entries past rows_ are padding and stay zero; they let z match the packed row count.
  bias_.assign(input_weights_.padded_rows(), 0.0);
  for (size_t i = 0; i < rows_; ++i) bias_[i] = layer.b_ih[i] + layer.b_hh[i];
}

MlResult<void> PreparedLayer::pre_activations(const Vector& x, const Vector& h_prev,
                                              Vector& z) const {
  // Starting from the biases also clears the previous step's values, since both products are added
  // on top.
  z.assign(bias_.begin(), bias_.end());
  RUVO_TRY(input_weights_.accumulate(x, z.data()));
  return state_weights_.accumulate(h_prev, z.data());
}

namespace {

// The four gates from the pre-activations; each output holds H entries.
void activate(const Vector& z, size_t h, Vector& i, Vector& f, Vector& g, Vector& o) {
  i.resize(h);
  f.resize(h);
  g.resize(h);
  o.resize(h);
  for (size_t k = 0; k < h; ++k) {
    // z holds four blocks of H: with H = 2, entries 0-1 feed the input gate, 2-3 the forget gate,
    // 4-5 the candidate, 6-7 the output gate.
    i[k] = sigmoid(z[k]);
    f[k] = sigmoid(z[h + k]);
    g[k] = std::tanh(z[2 * h + k]);
    o[k] = sigmoid(z[3 * h + k]);
  }
}

// The new cell and hidden state, m entries each. `cell` may be `c_prev`
// itself: entry k is read before it is written.
void update_states(const Vector& i, const Vector& f, const Vector& g, const Vector& o,
                   const Vector& c_prev, size_t m, Vector& cell, Vector& hidden) {
  // Growing but not shrinking here keeps the old entries readable when `cell` is `c_prev`; the cut
  // to m has to wait until the loop is done.
  cell.resize(std::max(m, cell.size()));
  hidden.resize(m);
  for (size_t k = 0; k < m; ++k) {
    const double kept = f[k] * c_prev[k];
    const double added = i[k] * g[k];
    cell[k] = kept + added;
    hidden[k] = o[k] * std::tanh(cell[k]);
  }
  cell.resize(m);
}

}  // namespace

MlResult<LstmCellCache> PreparedLayer::forward(const Vector& x, const Vector& h_prev,
                                               const Vector& c_prev) const {
  LstmCellCache cache;
  Vector z;
  RUVO_TRY(pre_activations(x, h_prev, z));
  activate(z, hidden_, cache.input_gate, cache.forget_gate, cache.candidate, cache.output_gate);
  // A previous cell state shorter than H limits both new states to its length, which keeps the
  // reads of c_prev in range.
  update_states(cache.input_gate, cache.forget_gate, cache.candidate, cache.output_gate, c_prev,
                std::min(hidden_, c_prev.size()), cache.cell_state, cache.hidden_state);
  cache.x = x;
  cache.h_prev = h_prev;
  cache.c_prev = c_prev;
  return cache;
}

// A fault can arise only before h and c are touched, so they keep their old values then. The swap
// hands the old h buffer to the scratch for the next step.
MlResult<void> PreparedLayer::advance(const Vector& x, Vector& h, Vector& c,
                                      StepScratch& s) const {
  RUVO_TRY(pre_activations(x, h, s.z));
  activate(s.z, hidden_, s.i, s.f, s.g, s.o);
  update_states(s.i, s.f, s.g, s.o, c, std::min(hidden_, c.size()), c, s.h);
  std::swap(h, s.h);
  return {};
}

MlResult<PreparedStack> PreparedStack::make(const LstmModel& model, size_t max_input_len,
                                            size_t max_state_len) {
  RUVO_ASSIGN_OR_RETURN(const size_t h, checked_size(model.config.hidden_size));
  PreparedStack stack;
  stack.layers_.reserve(model.layers.size());
  for (size_t l = 0; l < model.layers.size(); ++l) {
    const size_t input_len = l == 0 ? max_input_len : h;
    RUVO_ASSIGN_OR_RETURN(PreparedLayer layer,
                          PreparedLayer::make(model.layers[l], h, input_len, max_state_len));
    stack.layers_.push_back(std::move(layer));
  }
  return stack;
}

MlResult<StepResult> PreparedStack::step(const Vector& x, const LayerStates& hidden,
                                         const LayerStates& cell, Keep keep) const {
  StepResult out;
  const size_t n = layers_.size();
  out.hidden.reserve(n);
  out.cell.reserve(n);
  out.caches.reserve(keep == Keep::All ? n : 1);
  const Vector* input = &x;
  for (size_t l = 0; l < n; ++l) {
    RUVO_ASSIGN_OR_RETURN(const Vector* h_prev, checked_at(hidden, l));
    RUVO_ASSIGN_OR_RETURN(const Vector* c_prev, checked_at(cell, l));
    RUVO_ASSIGN_OR_RETURN(LstmCellCache cache, layers_[l].forward(*input, *h_prev, *c_prev));
    out.hidden.push_back(cache.hidden_state);
    out.cell.push_back(cache.cell_state);
    // Keep::Top stores just the last layer's record. The states were copied out above, so the
    // record can be moved.
    if (keep == Keep::All || l + 1 == n) {
      out.caches.push_back(std::move(cache));
    }
    // `hidden` was reserved for every layer: the pointer stays valid.
    input = &out.hidden.back();
  }
  return out;
}

MlResult<void> PreparedStack::advance(const Vector& x, LayerStates& hidden, LayerStates& cell,
                                      std::vector<StepScratch>& scratch) const {
  scratch.resize(layers_.size());
  // The unchecked hidden[l - 1] is in range because the previous round checked that index. A fault
  // in layer l leaves the layers below it already advanced.
  for (size_t l = 0; l < layers_.size(); ++l) {
    // Layer l reads the new hidden state of the layer below.
    const Vector& input = l == 0 ? x : hidden[l - 1];
    RUVO_ASSIGN_OR_RETURN(Vector * h, checked_at(hidden, l));
    RUVO_ASSIGN_OR_RETURN(Vector * c, checked_at(cell, l));
    RUVO_TRY(layers_[l].advance(input, *h, *c, scratch[l]));
  }
  return {};
}

LayerStates zero_states(size_t num_layers, size_t hidden_size) {
  return LayerStates(num_layers, Vector(hidden_size, 0.0));
}

}  // namespace ruvo::ml
