#pragma once

// Layers prepared once for the many cell steps of one call: the gate
// weights packed for the wide kernel and the two bias vectors summed. The
// results are those of cell_forward step for step; preparing only moves
// the work of rearranging the weights out of the timestep loop. A prepared
// stack borrows its model, which must not change while it is used.

#include <cstddef>
#include <vector>

#include "ml/lstm_kernels.h"
#include "ml/lstm_model.h"
#include "ml/ml_error.h"

namespace ruvo::ml {

// Buffers of one layer's steps that keep no records, reused from step to
// step.
struct StepScratch {
  Vector z, i, f, g, o, h;
};

class PreparedLayer {
 public:
  // Faults when either bias has fewer than 4H entries. Input and previous
  // hidden vectors may be up to max_input_len and max_state_len long (a
  // longer one is refused as the weights are, with a fault when a row is
  // too short).
  static MlResult<PreparedLayer> make(const LstmLayer& layer, size_t hidden_size,
                                      size_t max_input_len, size_t max_state_len);

  MlResult<LstmCellCache> forward(const Vector& x, const Vector& h_prev,
                                  const Vector& c_prev) const;
  // The same step without its record: h and c become the new states. The
  // floats are those of forward().
  MlResult<void> advance(const Vector& x, Vector& h, Vector& c, StepScratch& scratch) const;

 private:
  PreparedLayer(const LstmLayer& layer, size_t hidden_size, size_t rows, size_t max_input_len,
                size_t max_state_len);
  MlResult<void> pre_activations(const Vector& x, const Vector& h_prev, Vector& z) const;

  size_t hidden_;
  size_t rows_;  // 4H
  kernels::PackedRows input_weights_;
  kernels::PackedRows state_weights_;
  Vector bias_;  // b_ih[i] + b_hh[i], padded to the packed row count
};

class PreparedStack {
 public:
  // Layer 1 takes inputs up to max_input_len long, the layers above the
  // hidden states of the layer below (at most H); every layer takes
  // previous hidden states up to max_state_len long.
  static MlResult<PreparedStack> make(const LstmModel& model, size_t max_input_len,
                                      size_t max_state_len);

  enum class Keep { Top, All };
  // One timestep through every layer; `hidden` and `cell` hold one state per
  // layer (a fault otherwise).
  MlResult<StepResult> step(const Vector& x, const LayerStates& hidden, const LayerStates& cell,
                            Keep keep) const;

  // One timestep without records: every layer's states are replaced by the
  // new ones (exactly one per layer, a fault otherwise).
  MlResult<void> advance(const Vector& x, LayerStates& hidden, LayerStates& cell,
                         std::vector<StepScratch>& scratch) const;

  size_t num_layers() const { return layers_.size(); }

 private:
  PreparedStack() = default;
  std::vector<PreparedLayer> layers_;
};

// L vectors of H zeros, the state every sequence starts from.
LayerStates zero_states(size_t num_layers, size_t hidden_size);

}  // namespace ruvo::ml
