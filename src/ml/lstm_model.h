#pragma once

// A stack of LSTM layers over 64-bit floats with a linear output projection.
//
// Every sum runs in index order, one product formed and added at a time, so
// the same model and inputs give the same floats on every run. Lists are
// indexed with checks: a list shorter than an operation needs is a fault (an
// MlError of kind IndexFault, see ml_error.h), never a read past its end.
// Lists longer than the sizes say are accepted; their extra entries are not
// read.
//
// A model made by LstmModel::create has exactly the shapes noted below; one
// read from a JSON document may hold lists of any length and any number of
// layers, and is run by the same rules.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ml/ml_error.h"

namespace ruvo::ml {

using Vector = std::vector<double>;
// Row-major; rows need not have equal lengths.
using Matrix = std::vector<Vector>;

struct LstmConfig {
  uint64_t input_size = 0;   // I: length of an input vector
  uint64_t hidden_size = 0;  // H: length of every layer's hidden and cell state
  uint64_t output_size = 0;  // O: length of the output vector
  uint64_t num_layers = 1;   // stored; the forward pass counts `layers` instead
};

// One layer's parameters. The 4H rows (entries) are four blocks of H: the
// input gate, the forget gate, the candidate and the output gate.
struct LstmLayer {
  Matrix w_ih;  // 4H rows over the layer's input (I for layer 1, else H)
  Matrix w_hh;  // 4H rows of H over the previous hidden state
  Vector b_ih;  // 4H
  Vector b_hh;  // 4H
};

// One cell step of one layer: the four gates (H entries each), the new cell
// and hidden state (min(H, len(c_prev)) entries each), and copies of the
// step's input and previous states, which the backward pass reads.
struct LstmCellCache {
  Vector input_gate;
  Vector forget_gate;
  Vector candidate;
  Vector output_gate;
  Vector cell_state;
  Vector hidden_state;
  Vector x;
  Vector h_prev;
  Vector c_prev;
};

// The states of every layer, layer 1 first.
using LayerStates = std::vector<Vector>;

struct StepResult {
  std::vector<LstmCellCache> caches;  // step_cached: one per layer; step: the top one
  LayerStates hidden;
  LayerStates cell;
};

struct SequenceResult {
  std::vector<LstmCellCache> caches;  // the top layer's, one per timestep
  Vector output;
};

class LstmModel {
 public:
  LstmConfig config;
  // layers[0] is layer 1 (the model's own w_ih, w_hh, b_ih, b_hh); the rest
  // are the extra layers, bottom first. Never empty.
  std::vector<LstmLayer> layers = std::vector<LstmLayer>(1);
  Matrix w_ho;  // O rows of H: top hidden state to outputs
  Vector b_ho;  // O

  // Random weights, zero biases. num_layers 0 is stored as 1. Throws
  // std::bad_alloc when the sizes ask for more memory than the machine has.
  static LstmModel create(const LstmConfig& config);

  // The number of layers the forward pass runs: 1 + the extra layers.
  size_t num_run_layers() const { return layers.size(); }
  size_t num_extra_layers() const { return layers.size() - 1; }

  // One timestep through every layer from the given states (exactly
  // num_run_layers() vectors each); caches of every layer.
  MlResult<StepResult> step_cached(const Vector& x, const LayerStates& hidden,
                                   const LayerStates& cell) const;
  // The same, keeping only the top layer's cache.
  MlResult<StepResult> step(const Vector& x, const LayerStates& hidden,
                            const LayerStates& cell) const;
  // One timestep whose given states are layer 1's; every higher layer
  // starts from zero states. The top layer's cache.
  MlResult<LstmCellCache> forward_cell(const Vector& x, const Vector& h_prev,
                                       const Vector& c_prev) const;
  // b_ho[k] + sum over j of w_ho[k][j] * h[j], for k below output_size.
  MlResult<Vector> project_output(const Vector& h) const;
  // The sequence from zero states: the top layer's cache of every timestep
  // and the projection of the top hidden state after the last one.
  MlResult<SequenceResult> run_sequence(const std::vector<Vector>& sequence) const;
  // The output of run_sequence, bit for bit, without keeping the records;
  // with `hidden`, also the top layer's hidden state of every timestep.
  MlResult<Vector> forward_sequence(const std::vector<Vector>& sequence,
                                    std::vector<Vector>* hidden = nullptr) const;
};

// One cell step of one layer (z = b_ih + b_hh + W_ih x + W_hh h_prev, each
// dot product over the given vector's length).
MlResult<LstmCellCache> cell_forward(const LstmLayer& layer, uint64_t hidden_size,
                                     const Vector& x, const Vector& h_prev, const Vector& c_prev);

// `rows` rows of `cols` values drawn uniformly from [-bound, bound) with the
// calling thread's generator, row by row, left to right.
Matrix uniform_matrix(uint64_t rows, uint64_t cols, double bound);

}  // namespace ruvo::ml
