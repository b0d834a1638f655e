/*
 * Creates models with random weights and runs them over single timesteps or whole sequences. The
 * running methods derive the hidden length through gate_rows(), build a PreparedStack from the
 * weights, and step it from given or zero states. Over a sequence one stack serves all timesteps,
 * each step's states feed the next, and project_output() turns the last top hidden state into the
 * result. Shape faults travel back as MlError values, while sizes too large for memory make
 * create() throw.
 */
#include "ml/lstm_model.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <random>

#include "base/thread_cache.h"
#include "ml/lstm_step.h"

namespace ruvo::ml {

namespace {

constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

// An overflowing product sticks at the maximum, and add_sat keeps it there, so an impossible size
// cannot wrap round to a small one.
uint64_t mul_sat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? kSaturated : r;
}
uint64_t add_sat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? kSaturated : r;
}

uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  // If the system gives no answer, memory counts as unlimited and check_model_fits refuses
  // nothing.
  if (pages <= 0 || page_size <= 0) return kSaturated;
  return mul_sat(static_cast<uint64_t>(pages), static_cast<uint64_t>(page_size));
}

// Refuses sizes whose lists could not all be held in the machine's memory
// before any of them is allocated (drawing into memory the system only
// promised would end the process instead of failing the call).
void check_model_fits(const LstmConfig& c, uint64_t num_layers) {
  const uint64_t gates = mul_sat(4, c.hidden_size);
  // An extra layer holds w_hh and two biases, 4H * (H + 2), plus w_ih, 4H * H. With H = 2 that is
  // 32 + 16 = 48.
  const uint64_t layer_floats = add_sat(mul_sat(gates, add_sat(c.hidden_size, 2)),
                                        mul_sat(gates, c.hidden_size));  // w_ih, w_hh, biases
  uint64_t floats =
      add_sat(mul_sat(gates, c.input_size), mul_sat(gates, add_sat(c.hidden_size, 2)));
  // num_layers must be at least 1, or the subtraction wraps. For I = 3, H = 2, O = 1 and two
  // layers, the total runs 56, then 104, then 107 floats with the projection.
  floats = add_sat(floats, mul_sat(num_layers - 1, layer_floats));
  floats = add_sat(floats, mul_sat(c.output_size, add_sat(c.hidden_size, 1)));
  // Each matrix row is a Vector object of its own, whose size counts besides its floats. With
  // small rows this is a large share of the total.
  const uint64_t rows =
      add_sat(mul_sat(mul_sat(gates, 2), num_layers), add_sat(c.output_size, num_layers));
  uint64_t bytes = add_sat(mul_sat(floats, sizeof(double)), mul_sat(rows, sizeof(Vector)));
  bytes = add_sat(bytes, mul_sat(num_layers, sizeof(LstmLayer)));
  if (bytes > physical_memory_bytes()) throw std::bad_alloc();
}

// sqrt(6 / (rows + cols)), the sum taken as an integer.
double glorot_bound(uint64_t rows, uint64_t cols) {
  // 8 rows and 2 columns give sqrt(0.6), about 0.775. Two zeros give infinity, which does no harm
  // because uniform_matrix returns before using the bound when there are no columns.
  return std::sqrt(6.0 / static_cast<double>(rows + cols));
}

std::mt19937_64& thread_generator() {
  static ThreadCache<std::mt19937_64> generators;
  return generators.get([] {
    std::random_device device;
    std::seed_seq seeds{device(), device(), device(), device()};
    return std::mt19937_64(seeds);
  });
}

// The checked projection of a zero hidden state, without allocating H
// zeros before the lists have shown that they hold H columns.
MlResult<Vector> project_zero_state(const LstmModel& model) {
  const uint64_t outputs = model.config.output_size;
  // Tested before anything is sized by the config, whose numbers may exceed the lists a document
  // really holds.
  if (model.b_ho.size() < outputs) return index_fault(model.b_ho.size(), model.b_ho.size());
  if (outputs == 0) return Vector();
  const uint64_t hidden = model.config.hidden_size;
  if (hidden > 0) {
    // Only row 0 is looked at here, enough to bound the allocation below; project_output checks
    // the others.
    RUVO_ASSIGN_OR_RETURN(const Vector* row, checked_at(model.w_ho, 0));
    if (row->size() < hidden) return index_fault(row->size(), row->size());
  }
  // The products with zero are still formed: an infinite or NaN weight makes the output NaN, so
  // returning b_ho alone would differ.
  return model.project_output(Vector(static_cast<size_t>(hidden), 0.0));
}

size_t longest(const std::vector<Vector>& vectors) {
  size_t n = 0;
  for (const Vector& v : vectors) n = std::max(n, v.size());
  return n;
}

}  // namespace

Matrix uniform_matrix(uint64_t rows, uint64_t cols, double bound) {
  Matrix m(rows);
  // Rows without columns stay empty and draw nothing from the generator.
  if (cols == 0) return m;
  std::mt19937_64& generator = thread_generator();
  const double width = bound + bound;
  for (Vector& row : m) {
    row.resize(cols);
    for (double& v : row) {
      // The top 52 bits as the fraction of u in [0, 1).
      const double u = static_cast<double>(generator() >> 12) * 0x1p-52;
      // Maps [0, 1) onto [-bound, bound): with bound 0.5, u = 0 gives -0.5 and u = 0.75 gives
      // 0.25.
      v = u * width - bound;
    }
  }
  return m;
}

LstmModel LstmModel::create(const LstmConfig& config) {
  LstmModel model;
  model.config = config;
  // Raised before the layers are sized, since layers must never be empty.
  if (model.config.num_layers == 0) model.config.num_layers = 1;
  const uint64_t n = model.config.num_layers;
  // Has to come before the first allocation. The layer count is passed separately because config
  // may still say 0.
  check_model_fits(config, n);

  const uint64_t in = config.input_size;
  const uint64_t h = config.hidden_size;
  const uint64_t out = config.output_size;
  model.layers.resize(n);
  // Drawn in this order: the extra layers bottom first, then layer 1, then
  // the projection.
  for (uint64_t l = 1; l < n; ++l) {
    model.layers[l].w_ih = uniform_matrix(4 * h, h, glorot_bound(4 * h, h));
    model.layers[l].w_hh = uniform_matrix(4 * h, h, glorot_bound(4 * h, h));
  }
  model.layers[0].w_ih = uniform_matrix(4 * h, in, glorot_bound(4 * h, in));
  model.layers[0].w_hh = uniform_matrix(4 * h, h, glorot_bound(4 * h, h));
  model.w_ho = uniform_matrix(out, h, glorot_bound(out, h));
  for (LstmLayer& layer : model.layers) {
    layer.b_ih.assign(4 * h, 0.0);
    layer.b_hh.assign(4 * h, 0.0);
  }
  model.b_ho.assign(out, 0.0);
  return model;
}

MlResult<LstmCellCache> cell_forward(const LstmLayer& layer, uint64_t hidden_size, const Vector& x,
                                     const Vector& h_prev, const Vector& c_prev) {
  // The row count covers four gate blocks, so a quarter of it is the hidden length.
  RUVO_ASSIGN_OR_RETURN(const size_t rows, gate_rows(hidden_size));
  RUVO_ASSIGN_OR_RETURN(const PreparedLayer prepared,
                        PreparedLayer::make(layer, rows / 4, x.size(), h_prev.size()));
  return prepared.forward(x, h_prev, c_prev);
}

namespace {

MlResult<StepResult> step_keeping(const LstmModel& model, const Vector& x,
                                  const LayerStates& hidden, const LayerStates& cell,
                                  PreparedStack::Keep keep) {
  // Prepares the weights anew on every call; run_sequence and forward_sequence avoid that by
  // keeping one stack. The states may differ in length, so the longest sets the size.
  RUVO_ASSIGN_OR_RETURN(const PreparedStack stack,
                        PreparedStack::make(model, x.size(), longest(hidden)));
  return stack.step(x, hidden, cell, keep);
}

// A sequence run from zero states: the prepared stack and every layer's
// hidden and cell state.
struct SequenceRun {
  PreparedStack stack;
  LayerStates h;
  LayerStates c;
};

MlResult<SequenceRun> start_sequence(const LstmModel& model, const std::vector<Vector>& sequence) {
  // Preparing checks every layer's biases against H before the states are
  // sized by it.
  RUVO_ASSIGN_OR_RETURN(const size_t rows, gate_rows(model.config.hidden_size));
  const size_t hidden = rows / 4;
  // Sized for the longest input, so that one stack can take every vector of the sequence.
  RUVO_ASSIGN_OR_RETURN(PreparedStack stack, PreparedStack::make(model, longest(sequence), hidden));
  LayerStates h = zero_states(model.layers.size(), hidden);
  LayerStates c = h;
  return SequenceRun{std::move(stack), std::move(h), std::move(c)};
}

}  // namespace

MlResult<StepResult> LstmModel::step_cached(const Vector& x, const LayerStates& hidden,
                                            const LayerStates& cell) const {
  return step_keeping(*this, x, hidden, cell, PreparedStack::Keep::All);
}

MlResult<StepResult> LstmModel::step(const Vector& x, const LayerStates& hidden,
                                     const LayerStates& cell) const {
  return step_keeping(*this, x, hidden, cell, PreparedStack::Keep::Top);
}

MlResult<LstmCellCache> LstmModel::forward_cell(const Vector& x, const Vector& h_prev,
                                                const Vector& c_prev) const {
  // Preparing checks every layer's biases against H before the zero states
  // of the higher layers are sized by it.
  RUVO_ASSIGN_OR_RETURN(const size_t rows, gate_rows(config.hidden_size));
  const size_t hidden = rows / 4;
  // Layer 1 takes h_prev at whatever length the caller gives, the higher layers zero states of
  // length H, so room is made for the longer of the two.
  RUVO_ASSIGN_OR_RETURN(const PreparedStack stack,
                        PreparedStack::make(*this, x.size(), std::max(h_prev.size(), hidden)));
  LayerStates h = zero_states(layers.size(), hidden);
  LayerStates c = h;
  // Replaces only the bottom layer's zero states; the higher ones keep theirs.
  h[0] = h_prev;
  c[0] = c_prev;
  RUVO_ASSIGN_OR_RETURN(StepResult r, stack.step(x, h, c, PreparedStack::Keep::Top));
  return std::move(r.caches.back());
}

MlResult<Vector> LstmModel::project_output(const Vector& h) const {
  const uint64_t outputs = config.output_size;
  // Comes before the output is allocated, so a large output_size with a short b_ho faults instead
  // of asking for memory.
  if (b_ho.size() < outputs) return index_fault(b_ho.size(), b_ho.size());
  Vector out(static_cast<size_t>(outputs));
  for (size_t k = 0; k < out.size(); ++k) {
    double sum = b_ho[k];
    // An empty state leaves just the biases, and w_ho is not touched, so missing rows are no fault
    // then.
    if (!h.empty()) {
      RUVO_ASSIGN_OR_RETURN(const Vector* row, checked_at(w_ho, k));
      if (row->size() < h.size()) return index_fault(row->size(), row->size());
      // The sum starts from the bias and not from zero; adding the bias last could round
      // differently. With bias 1, row {2, 3} and h {0.5, -1} it goes 1, 2, -1.
      for (size_t j = 0; j < h.size(); ++j) sum += (*row)[j] * h[j];
    }
    out[k] = sum;
  }
  return out;
}

MlResult<SequenceResult> LstmModel::run_sequence(const std::vector<Vector>& sequence) const {
  SequenceResult result;
  if (sequence.empty()) {
    // No timestep means no caches, but the output is still a checked projection of the zero state.
    RUVO_ASSIGN_OR_RETURN(result.output, project_zero_state(*this));
    return result;
  }
  RUVO_ASSIGN_OR_RETURN(SequenceRun run, start_sequence(*this, sequence));
  result.caches.reserve(sequence.size());
  for (const Vector& x : sequence) {
    RUVO_ASSIGN_OR_RETURN(StepResult r, run.stack.step(x, run.h, run.c, PreparedStack::Keep::Top));
    // The step has returned its own new states, so they can be moved in to replace the old ones
    // for the next timestep.
    run.h = std::move(r.hidden);
    run.c = std::move(r.cell);
    result.caches.push_back(std::move(r.caches.back()));
  }
  RUVO_ASSIGN_OR_RETURN(result.output, project_output(run.h.back()));
  return result;
}

MlResult<Vector> LstmModel::forward_sequence(const std::vector<Vector>& sequence,
                                             std::vector<Vector>* hidden) const {
  // Returns before hidden is touched, so the caller's list stays as it was.
  if (sequence.empty()) return project_zero_state(*this);
  RUVO_ASSIGN_OR_RETURN(SequenceRun run, start_sequence(*this, sequence));
  // Lives outside the loop so that the timesteps share it.
  std::vector<StepScratch> scratch;
  if (hidden != nullptr) hidden->reserve(sequence.size());
  for (const Vector& x : sequence) {
    RUVO_TRY(run.stack.advance(x, run.h, run.c, scratch));
    // A copy, because the next advance still reads run.h. Entries are appended to whatever the
    // list holds, and those of finished timesteps remain if a later one faults.
    if (hidden != nullptr) hidden->push_back(run.h.back());
  }
  return project_output(run.h.back());
}

}  // namespace ruvo::ml
