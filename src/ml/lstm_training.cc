/*
 * Fits an LSTM by gradient descent, one input sequence and target at a time. The shared pair step
 * runs the sequence forward while recording each layer and timestep, measures the squared error of
 * the projected final state, then walks the records backwards to fill a set of gradients shaped
 * like the model. The weights change only after that walk, because the backward pass reads the
 * same weights the forward pass used. The public functions check their arguments, build or borrow
 * the model and repeat the pair step over epochs.
 */
#include "ml/lstm_training.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "ml/lstm_kernels.h"
#include "ml/lstm_step.h"

namespace ruvo::ml {

namespace {

// Gradient accumulators, shaped like the parameters they belong to and
// zero-filled.
struct Gradients {
  std::vector<LstmLayer> layers;
  Matrix w_ho;
  Vector b_ho;
};

// Copies each row's own length, so the result matches m even where rows differ in length.
Matrix zeros_like(const Matrix& m) {
  Matrix z(m.size());
  for (size_t i = 0; i < m.size(); ++i) z[i].assign(m[i].size(), 0.0);
  return z;
}

Vector zeros_like(const Vector& v) { return Vector(v.size(), 0.0); }

Gradients zero_gradients(const LstmModel& model) {
  Gradients g;
  g.layers.reserve(model.layers.size());
  for (const LstmLayer& layer : model.layers) {
    g.layers.push_back({zeros_like(layer.w_ih), zeros_like(layer.w_hh), zeros_like(layer.b_ih),
                        zeros_like(layer.b_hh)});
  }
  g.w_ho = zeros_like(model.w_ho);
  g.b_ho = zeros_like(model.b_ho);
  return g;
}

// Subtracts lr * d from p in place: p = 1.0, d = 0.5 and lr = 0.1 give 0.95. The length comes from
// p, so d must be at least as long, which zero_gradients ensures by copying the model's shape.
void descend(Vector& p, const Vector& d, double lr) {
  kernels::subtract_scaled(d.data(), lr, p.data(), p.size());
}

void descend(Matrix& p, const Matrix& d, double lr) {
  for (size_t i = 0; i < p.size(); ++i) descend(p[i], d[i], lr);
}

// Layer 1 first, each layer's four fields in order, then the projection.
void apply_update(LstmModel& model, const Gradients& g, double lr) {
  for (size_t l = 0; l < model.layers.size(); ++l) {
    descend(model.layers[l].w_ih, g.layers[l].w_ih, lr);
    descend(model.layers[l].w_hh, g.layers[l].w_hh, lr);
    descend(model.layers[l].b_ih, g.layers[l].b_ih, lr);
    descend(model.layers[l].b_hh, g.layers[l].b_hh, lr);
  }
  descend(model.w_ho, g.w_ho, lr);
  descend(model.b_ho, g.b_ho, lr);
}

// The gradient of one layer's gate pre-activations at one timestep, with
// the cell-state gradient passed to the step before. `dh` and `dc` are the
// gradients reaching the layer's hidden and cell state.
void gate_gradients(const LstmCellCache& r, const Vector& dh, const Vector& dc_in, size_t h,
                    Vector& dgates, Vector& dc_prev) {
  for (size_t j = 0; j < h; ++j) {
    const double tc = std::tanh(r.cell_state[j]);
    const double d_o = dh[j] * tc;
    // The cell state affects the loss in two ways: through the next timestep's cell (dc_in) and
    // through this step's hidden state o * tanh(c), whose slope in c is o * (1 - tanh(c)^2).
    const double dc = dc_in[j] + (1.0 - tc * tc) * (dh[j] * r.output_gate[j]);
    const double d_i = dc * r.candidate[j];
    const double d_f = dc * r.c_prev[j];
    const double d_g = dc * r.input_gate[j];
    const double i = r.input_gate[j];
    const double f = r.forget_gate[j];
    const double g = r.candidate[j];
    const double o = r.output_gate[j];
    // The stored gates are already activated, so the slopes come from the outputs: s * (1 - s) for
    // a sigmoid, 1 - g^2 for tanh. An input gate of 0.5 scales d_i by 0.25. The block order
    // matches the one activate() reads from z.
    dgates[j] = (1.0 - i) * i * d_i;
    dgates[h + j] = (1.0 - f) * f * d_f;
    dgates[2 * h + j] = (1.0 - g * g) * d_g;
    dgates[3 * h + j] = (1.0 - o) * o * d_o;
    // The new cell is f * c_prev + i * g, so the gradient reaches the older cell scaled by the
    // forget gate.
    dc_prev[j] = dc * f;
  }
}

// The step shared by train_pair and train. `target` holds output_size
// entries and `input` at least one vector.
MlResult<PairResult> fit_pair(LstmModel& model, const Sequence& input,
                              std::span<const double> target, double lr) {
  const size_t num_layers = model.layers.size();
  RUVO_ASSIGN_OR_RETURN(const size_t rows, gate_rows(model.config.hidden_size));
  const size_t h = rows / 4;
  const size_t outputs = target.size();

  // Forward, keeping every layer's record of every timestep.
  size_t longest_input = 0;
  // The packed input weights of layer 1 are sized for the longest vector in the sequence; shorter
  // ones still fit.
  for (const Vector& x : input) longest_input = std::max(longest_input, x.size());
  // The stack borrows the model, so its steps must all be finished before apply_update changes the
  // weights.
  RUVO_ASSIGN_OR_RETURN(const PreparedStack stack, PreparedStack::make(model, longest_input, h));
  LayerStates hidden = zero_states(num_layers, h);
  LayerStates cell = hidden;
  std::vector<std::vector<LstmCellCache>> records;
  records.reserve(input.size());
  for (const Vector& x : input) {
    // Keep::All is required: the backward pass looks up records[t][l] for each layer, not just the
    // top one.
    RUVO_ASSIGN_OR_RETURN(StepResult r, stack.step(x, hidden, cell, PreparedStack::Keep::All));
    hidden = std::move(r.hidden);
    cell = std::move(r.cell);
    records.push_back(std::move(r.caches));
  }
  RUVO_ASSIGN_OR_RETURN(const Vector y, model.project_output(hidden.back()));

  // Loss and output gradient.
  double sum = 0.0;
  Vector dy(outputs);
  const double count = static_cast<double>(outputs);
  for (size_t k = 0; k < outputs; ++k) {
    const double e = y[k] - target[k];
    sum += e * e;
    // Derivative of the mean of squares. With y = 3, target = 1 and two outputs, e = 2 adds 4 to
    // the sum and dy is 4 / 2 = 2.
    dy[k] = (e + e) / count;
  }
  PairResult result{sum / count, records.back().back().hidden_state};

  // Projection.
  Gradients grad = zero_gradients(model);
  const Vector& last_hidden = result.final_hidden;
  for (size_t k = 0; k < outputs; ++k) {
    // The gradient of w_ho[k][m] is dy[k] * last_hidden[m]. The guard skips the kernel when the
    // vectors are empty and their data pointers may be null.
    if (h > 0) kernels::axpy(dy[k], last_hidden.data(), grad.w_ho[k].data(), h);
    grad.b_ho[k] += dy[k];
  }
  // Only the top layer's last hidden state feeds the projection, so the other layers, and all cell
  // states, start the backward pass with zero gradient.
  LayerStates dh_next = zero_states(num_layers, h);
  LayerStates dc_next = dh_next;
  RUVO_TRY(kernels::add_scaled_rows(model.w_ho, dy, dh_next.back().data(), h));

  // Backward through time, the top layer first within a timestep.
  Vector dgates(4 * h);
  Vector below(h);
  // The test compares before decrementing, so three records are visited as 2, 1, 0 and the
  // unsigned counter is not used after wrapping.
  for (size_t t = records.size(); t-- > 0;) {
    // A copy, because each layer adds to the entry of the layer below during this timestep. Cell
    // gradients cross timesteps but not layers, so a reference is enough for them.
    LayerStates dh_cur = dh_next;
    const LayerStates& dc_cur = dc_next;
    LayerStates new_dh = zero_states(num_layers, h);
    LayerStates new_dc = zero_states(num_layers, h);
    for (size_t l = num_layers; l-- > 0;) {
      const LstmCellCache& r = records[t][l];
      const LstmLayer& w = model.layers[l];
      LstmLayer& g = grad.layers[l];
      // By now dh_cur[l] holds both parts: what came back from timestep t + 1 and what layer l + 1
      // added at this timestep.
      gate_gradients(r, dh_cur[l], dc_cur[l], h, dgates, new_dc[l]);
      for (size_t n = 0; n < 4 * h; ++n) {
        const double dg = dgates[n];
        if (!r.x.empty()) kernels::axpy(dg, r.x.data(), g.w_ih[n].data(), r.x.size());
        kernels::axpy(dg, r.h_prev.data(), g.w_hh[n].data(), h);
        // Both biases enter the pre-activation as a plain sum, so they receive the same gradient.
        g.b_ih[n] += dg;
        g.b_hh[n] += dg;
      }
      RUVO_TRY(kernels::add_scaled_rows(w.w_hh, dgates, new_dh[l].data(), h));
      // This layer's input was the hidden state of the layer below at the same timestep, so its
      // input gradient belongs there. Layer 0 read the data itself and has nothing to pass on.
      if (l > 0) {
        std::fill(below.begin(), below.end(), 0.0);
        RUVO_TRY(kernels::add_scaled_rows(w.w_ih, dgates, below.data(), h));
        for (size_t m = 0; m < h; ++m) dh_cur[l - 1][m] += below[m];
      }
    }
    dh_next = std::move(new_dh);
    dc_next = std::move(new_dc);
  }

  // The faults above return before this point, which is what leaves the model unchanged when a
  // pair fails.
  apply_update(model, grad, lr);
  return result;
}

}  // namespace

MlResult<PairResult> train_pair(LstmModel& model, const Sequence& input, const Vector& target,
                                double lr) {
  if (input.empty()) return invalid("train_pair: input sequence must not be empty");
  if (target.size() != model.config.output_size) {
    return invalid("train_pair: target length " + std::to_string(target.size()) +
                   " must equal output_size " + std::to_string(model.config.output_size));
  }
  return fit_pair(model, input, target, lr);
}

MlResult<TrainingResult> train(const LstmConfig& config, const std::vector<Sequence>& inputs,
                               const std::vector<Vector>& targets, uint64_t epochs, double lr) {
  LstmModel model = LstmModel::create(config);
  return train_model(model, inputs, targets, epochs, lr);
}

MlResult<TrainingResult> train_model(LstmModel& model, const std::vector<Sequence>& inputs,
                                     const std::vector<Vector>& targets, uint64_t epochs,
                                     double lr) {
  if (inputs.size() != targets.size()) {
    return invalid("inputs and targets must have same length: " + std::to_string(inputs.size()) +
                   " inputs, " + std::to_string(targets.size()) + " targets");
  }
  const uint64_t outputs = model.config.output_size;
  TrainingResult result;
  result.epochs = epochs;
  // The history grows by one per epoch; reserve no more than a modest run
  // needs, whatever count the caller names.
  result.loss_history.reserve(static_cast<size_t>(std::min<uint64_t>(epochs, 1u << 16)));
  for (uint64_t e = 0; e < epochs; ++e) {
    double sum = 0.0;
    for (size_t p = 0; p < inputs.size(); ++p) {
      // Pairs are checked when their turn comes, so a refusal here leaves the updates of earlier
      // pairs in the model.
      if (inputs[p].empty()) {
        return invalid("train: input sequence " + std::to_string(p) + " must not be empty");
      }
      if (targets[p].size() < outputs) {
        return invalid("train: target " + std::to_string(p) + " has length " +
                       std::to_string(targets[p].size()) + ", less than output_size " +
                       std::to_string(outputs));
      }
      // Cuts the target to output_size: of five entries with output_size 3, the first three are
      // used.
      const std::span<const double> target(targets[p].data(), static_cast<size_t>(outputs));
      RUVO_ASSIGN_OR_RETURN(const PairResult pair, fit_pair(model, inputs[p], target, lr));
      sum += pair.loss;
    }
    // Each loss was taken before its own update but after those of earlier pairs, so this mean
    // spans a changing model rather than one fixed set of weights.
    result.loss_history.push_back(sum / static_cast<double>(inputs.size()));
  }
  if (!result.loss_history.empty()) result.final_loss = result.loss_history.back();
  return result;
}

}  // namespace ruvo::ml
