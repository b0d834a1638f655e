/*
 * Checks how an LSTM model is built and how it runs forward, from one cell up to a whole sequence.
 * Seeded models and inputs go through both the model and a plain reference implementation, and the
 * two results are compared by bit pattern, so a change in rounding or in summation order counts as
 * a failure. Other tests build small models by hand, where the expected numbers follow from zero
 * weights or infinite inputs. Fallible calls return results: must takes the value out, and faulted
 * checks that lists too short for an operation end it with a fault. The choice of wide or plain
 * kernels is state shared by the tests, so the parameterised fixture sets it before each test and
 * puts it back after.
 */
#include "ml/lstm_model.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ml/lstm_kernels.h"
#include "ml/test/ml_result.h"
#include "ml/test/reference_lstm.h"

namespace ruvo::ml {
namespace {

uint64_t bits_of(double d) { return std::bit_cast<uint64_t>(d); }

// Comparing bits tells 0.0 from -0.0 and lets identical NaNs match, which == would not. The size
// check must be an ASSERT, because the loop indexes b by a's length; it leaves only this helper,
// so the calling test goes on.
void expect_bits_eq(const Vector& a, const Vector& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); ++i)
    EXPECT_EQ(bits_of(a[i]), bits_of(b[i])) << what << " [" << i << "]";
}

// The accepted range is half open: -bound itself passes, +bound does not. A matrix with no rows
// passes whatever the bound.
void expect_within(const Matrix& m, double bound, const std::string& what) {
  for (const Vector& row : m) {
    for (double v : row) {
      EXPECT_GE(v, -bound) << what;
      EXPECT_LT(v, bound) << what;
    }
  }
}

// A model whose weights are all zero, with b_ho as given.
LstmModel zero_model(uint64_t in, uint64_t h, uint64_t out, uint64_t layers) {
  // create draws random weights but starts biases at zero, so only the matrices need clearing.
  // b_ho therefore comes back as zeros until the caller sets it.
  LstmModel m = LstmModel::create({in, h, out, layers});
  for (LstmLayer& layer : m.layers) {
    for (Vector& row : layer.w_ih) std::fill(row.begin(), row.end(), 0.0);
    for (Vector& row : layer.w_hh) std::fill(row.begin(), row.end(), 0.0);
  }
  for (Vector& row : m.w_ho) std::fill(row.begin(), row.end(), 0.0);
  return m;
}

TEST(LstmModel, CreateShapesBoundsAndZeroBiases) {
  struct Case {
    LstmConfig config;
    uint64_t stored_layers;
  };
  // A request for 0 layers is stored as 1. The second row sets one size at a time to zero, which
  // must still give a consistent, partly empty model.
  const Case cases[] = {
      {{2, 3, 1, 0}, 1}, {{2, 3, 1, 1}, 1}, {{4, 5, 2, 3}, 3},
      {{0, 2, 1, 1}, 1}, {{3, 0, 2, 2}, 2}, {{3, 2, 0, 1}, 1},
  };
  for (const Case& c : cases) {
    const LstmConfig& k = c.config;
    const LstmModel m = LstmModel::create(k);
    const std::string what = std::to_string(k.input_size) + "/" + std::to_string(k.hidden_size) +
                             "/" + std::to_string(k.output_size) + "/" +
                             std::to_string(k.num_layers);
    EXPECT_EQ(m.config.num_layers, c.stored_layers) << what;
    EXPECT_EQ(m.config.input_size, k.input_size) << what;
    ASSERT_EQ(m.num_run_layers(), c.stored_layers) << what;
    const uint64_t h = k.hidden_size;
    for (size_t l = 0; l < m.layers.size(); ++l) {
      const LstmLayer& layer = m.layers[l];
      // Only layer 0 reads the input; each later layer reads the hidden state below it. For {4, 5,
      // 2, 3} the w_ih rows are 4 wide in layer 0 and 5 wide in layers 1 and 2, with 20 rows in
      // each.
      const uint64_t cols = l == 0 ? k.input_size : h;
      ASSERT_EQ(layer.w_ih.size(), 4 * h) << what;
      for (const Vector& row : layer.w_ih) EXPECT_EQ(row.size(), cols) << what;
      ASSERT_EQ(layer.w_hh.size(), 4 * h) << what;
      for (const Vector& row : layer.w_hh) EXPECT_EQ(row.size(), h) << what;
      EXPECT_EQ(layer.b_ih, Vector(4 * h, 0.0)) << what;
      EXPECT_EQ(layer.b_hh, Vector(4 * h, 0.0)) << what;
      // The bound is sqrt(6 / (columns + rows)), with all 4 * h gate rows counted together. For 2
      // inputs and 3 hidden units that is sqrt(6 / 14), about 0.655. With h = 0 the divisor can be
      // zero and the bound infinite, but then there are no rows to test.
      const double in_bound = std::sqrt(6.0 / static_cast<double>(cols + 4 * h));
      const double h_bound = std::sqrt(6.0 / static_cast<double>(5 * h));
      expect_within(layer.w_ih, in_bound, what + " w_ih");
      expect_within(layer.w_hh, h_bound, what + " w_hh");
    }
    ASSERT_EQ(m.w_ho.size(), k.output_size) << what;
    for (const Vector& row : m.w_ho) EXPECT_EQ(row.size(), h) << what;
    expect_within(m.w_ho, std::sqrt(6.0 / static_cast<double>(h + k.output_size)), what);
    EXPECT_EQ(m.b_ho, Vector(k.output_size, 0.0)) << what;
  }
}

TEST(LstmModel, TwoNewModelsDiffer) {
  const LstmModel a = LstmModel::create({3, 4, 2, 1});
  const LstmModel b = LstmModel::create({3, 4, 2, 1});
  // 16 rows of 3 random weights are compared, so a chance match is negligible; equality would mean
  // both calls drew the same numbers.
  EXPECT_NE(a.layers[0].w_ih, b.layers[0].w_ih);
}

TEST(LstmModel, SizesBeyondMemoryFailInsteadOfEndingTheProcess) {
  const uint64_t huge = uint64_t{1} << 40;
  // The gate weights alone would need 2^42 rows of 2^40 values, a count that no longer fits in 64
  // bits. The type matters too: std::vector reports an impossible length with std::length_error,
  // which is not a std::bad_alloc and would fail these checks.
  EXPECT_THROW(LstmModel::create({huge, huge, 1, 1}), std::bad_alloc);
  EXPECT_THROW(LstmModel::create({1, 1, 1, huge}), std::bad_alloc);
  EXPECT_THROW(LstmModel::create({0, 0, std::numeric_limits<uint64_t>::max(), 1}), std::bad_alloc);
}

// The kernels against the plain loops, bit for bit, over shapes that cover
// whole and partial groups of gate rows and several layers.
class LstmModelKernels : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { kernels::use_wide_kernels_for_testing(GetParam()); }
  // Restores the wide setting rather than the previous one, so tests outside this fixture do not
  // inherit the plain kernels.
  void TearDown() override { kernels::use_wide_kernels_for_testing(true); }
};

TEST_P(LstmModelKernels, ForwardMatchesPlainLoopsBitForBit) {
  const LstmConfig configs[] = {{3, 1, 1, 1},   {5, 4, 2, 1},  {7, 5, 3, 2},
                                {16, 17, 4, 3}, {1, 33, 2, 1}, {0, 3, 1, 2}};
  // Each model and sequence takes the next seed, so the cases differ from each other but repeat
  // exactly from run to run.
  uint64_t seed = 1;
  for (const LstmConfig& c : configs) {
    const LstmModel m = reference::seeded_model(c, seed++);
    for (size_t steps : {1u, 2u, 9u}) {
      const auto seq = reference::seeded_sequence(steps, c.input_size, seed++);
      const SequenceResult got = must(m.run_sequence(seq));
      const reference::Forward want = reference::forward(m, seq);
      const std::string what = "H=" + std::to_string(c.hidden_size) + " T=" + std::to_string(steps);
      expect_bits_eq(got.output, want.y, what + " output");
      ASSERT_EQ(got.caches.size(), steps);
      for (size_t t = 0; t < steps; ++t) {
        // run_sequence keeps one cache per step, for the top layer, while the reference records
        // every layer; back() picks the matching one.
        const reference::Cell& r = want.records[t].back();
        const LstmCellCache& g = got.caches[t];
        expect_bits_eq(g.input_gate, r.i, what + " i");
        expect_bits_eq(g.forget_gate, r.f, what + " f");
        expect_bits_eq(g.candidate, r.g, what + " g");
        expect_bits_eq(g.output_gate, r.o, what + " o");
        expect_bits_eq(g.cell_state, r.c, what + " c");
        expect_bits_eq(g.hidden_state, r.h, what + " h");
        // With one layer x is the step's input. With more it is the hidden state of the layer
        // below, so this also checks what is passed between layers.
        expect_bits_eq(g.x, r.x, what + " x");
      }
      // Without records: the same output and hidden states.
      std::vector<Vector> hidden;
      expect_bits_eq(must(m.forward_sequence(seq, &hidden)), got.output, what + " no records");
      ASSERT_EQ(hidden.size(), steps);
      for (size_t t = 0; t < steps; ++t) {
        expect_bits_eq(hidden[t], got.caches[t].hidden_state, what + " hidden");
      }
      // Running again gives the same floats.
      expect_bits_eq(must(m.run_sequence(seq)).output, got.output, what + " rerun");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, LstmModelKernels, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "wide" : "plain"; });

TEST(LstmModel, StepCachedKeepsEveryLayerAndStepKeepsTheTop) {
  const LstmModel m = reference::seeded_model({3, 4, 2, 3}, 7);
  // One state vector per layer, with different constants for h and c so that swapping them would
  // change the results.
  const LayerStates h(3, Vector(4, 0.25)), c(3, Vector(4, -0.5));
  const Vector x = {1.0, -1.0, 0.5};
  const StepResult all = must(m.step_cached(x, h, c));
  const StepResult top = must(m.step(x, h, c));
  ASSERT_EQ(all.caches.size(), 3u);
  ASSERT_EQ(top.caches.size(), 1u);
  expect_bits_eq(top.caches[0].hidden_state, all.caches[2].hidden_state, "top");
  // The labels count layers from 1, the indexes from 0: caches[1] belongs to layer 2.
  expect_bits_eq(all.caches[1].x, all.caches[0].hidden_state, "layer 2 input");
  const reference::Cell r1 = reference::cell(m.layers[0], 4, x, h[0], c[0]);
  expect_bits_eq(all.caches[0].hidden_state, r1.h, "layer 1");
  ASSERT_EQ(all.hidden.size(), 3u);

  // States of any length, against rows long enough for them.
  LstmModel wide = m;
  // Widens the top layer's recurrent rows from 4 to 5 columns to match the fifth state entry added
  // below. The recurrent sum runs over the state's length, not over hidden_size.
  for (Vector& row : wide.layers[2].w_hh) row.push_back(0.75);
  LayerStates long_h = h;
  long_h[2].push_back(2.0);
  const StepResult stretched = must(wide.step_cached(x, long_h, c));
  // The layer 2 output from the earlier run can serve as input here, because only layer 3's
  // weights and state were changed.
  const reference::Cell r3 =
      reference::cell(wide.layers[2], 4, all.caches[1].hidden_state, long_h[2], c[2]);
  expect_bits_eq(stretched.caches[2].hidden_state, r3.h, "long state");
  // In the unchanged model the rows have 4 columns, so the fifth state entry has no weight to
  // meet.
  EXPECT_TRUE(faulted(m.step_cached(x, long_h, c)));
  expect_bits_eq(all.cell[2], all.caches[2].cell_state, "cell");
}

TEST(LstmModel, ForwardCellFeedsLayerOneAndZeroStatesAbove) {
  const LstmModel m = reference::seeded_model({2, 3, 1, 2}, 13);
  const Vector x = {0.5, -1.0}, h = {0.1, 0.2, 0.3}, c = {-0.4, 0.5, 0.6};
  const LstmCellCache top = must(m.forward_cell(x, h, c));
  // The caller's h and c go to the first layer only; the layer above starts from zeros and takes
  // one.h as its input.
  const reference::Cell one = reference::cell(m.layers[0], 3, x, h, c);
  const reference::Cell two =
      reference::cell(m.layers[1], 3, one.h, Vector(3, 0.0), Vector(3, 0.0));
  expect_bits_eq(top.hidden_state, two.h, "top hidden");
  expect_bits_eq(top.candidate, two.g, "top candidate");
  expect_bits_eq(must(m.forward_cell(x, h, c)).cell_state, top.cell_state, "no state kept");
  // The weights are random here, but zero inputs, states and biases make each gate sum 0. Hence
  // sigmoid(0) = 0.5 for the gates and tanh(0) = 0 for the candidate.
  const LstmCellCache zero =
      must(LstmModel::create({2, 3, 1, 1}).forward_cell({0, 0}, {0, 0, 0}, {0, 0, 0}));
  EXPECT_EQ(zero.forget_gate, Vector(3, 0.5));
  EXPECT_EQ(zero.candidate, Vector(3, 0.0));
  EXPECT_TRUE(faulted(m.forward_cell(x, {1, 2, 3, 4}, c)));
}

TEST(LstmModel, ZeroWeightsGiveTheOutputBias) {
  LstmModel m = zero_model(1, 2, 1, 1);
  m.b_ho = {0.5};
  EXPECT_EQ(must(m.run_sequence({{1.0}})).output, Vector{0.5});
  // No cell runs for an empty sequence, but the output projection still does, from a zero hidden
  // state, which leaves b_ho.
  EXPECT_EQ(must(m.run_sequence({})).output, Vector{0.5});
  EXPECT_TRUE(must(m.run_sequence({})).caches.empty());

  const LstmModel fresh = LstmModel::create({3, 4, 2, 2});
  // Zero is a fixed point: the cell is 0.5 * 0 + 0.5 * 0 = 0 and the hidden state 0.5 * tanh(0) =
  // 0, so the second step starts just like the first.
  const SequenceResult r = must(fresh.run_sequence({{0, 0, 0}, {0, 0, 0}}));
  EXPECT_EQ(r.output, Vector(2, 0.0));
  for (const LstmCellCache& cache : r.caches) {
    EXPECT_EQ(cache.hidden_state, Vector(4, 0.0));
    EXPECT_EQ(cache.cell_state, Vector(4, 0.0));
    EXPECT_EQ(cache.input_gate, Vector(4, 0.5));
  }
}

TEST(LstmModel, EdgeShapes) {
  // hidden_size 0: empty gates and states, output b_ho.
  LstmModel none = LstmModel::create({2, 0, 2, 1});
  none.b_ho = {1.5, -2.0};
  const SequenceResult r = must(none.run_sequence({{1.0, 2.0}}));
  // The outer parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(r.output, (Vector{1.5, -2.0}));
  EXPECT_TRUE(r.caches[0].input_gate.empty());

  // input_size 0: an empty input uses only the recurrent terms.
  const LstmModel blind = reference::seeded_model({0, 3, 1, 1}, 3);
  expect_bits_eq(must(blind.run_sequence({{}, {}})).output, reference::forward(blind, {{}, {}}).y,
                 "input_size 0");

  // An input shorter than input_size uses the leading columns.
  const LstmModel m = reference::seeded_model({4, 3, 1, 1}, 4);
  expect_bits_eq(must(m.run_sequence({{0.5, 1.0}})).output, reference::forward(m, {{0.5, 1.0}}).y,
                 "short input");

  // A short c_prev shortens the new states, not the gates.
  const LstmCellCache cache = must(cell_forward(m.layers[0], 3, {1, 2, 3, 4}, {0, 0, 0}, {1.0}));
  // Three gates are computed, but one c_prev entry yields one cell value and so one hidden value.
  // Unlike the short weight and bias lists tested below, this is not a fault.
  EXPECT_EQ(cache.input_gate.size(), 3u);
  EXPECT_EQ(cache.cell_state.size(), 1u);
  EXPECT_EQ(cache.hidden_state.size(), 1u);
}

TEST(LstmModel, NonFiniteInputsFlowThrough) {
  LstmModel m = zero_model(1, 1, 1, 1);
  // One hidden unit has four gate rows. With a weight of 1 in each and all else zero, the input
  // itself becomes every gate's sum.
  m.layers[0].w_ih = {{1.0}, {1.0}, {1.0}, {1.0}};
  const LstmCellCache up = must(cell_forward(m.layers[0], 1, {INFINITY}, {0.0}, {0.0}));
  // The limits must be exact. A sigmoid computed as e^x / (1 + e^x) would give infinity over
  // infinity here, a NaN instead of 1.
  EXPECT_EQ(up.input_gate[0], 1.0);
  EXPECT_EQ(up.candidate[0], 1.0);
  const LstmCellCache down = must(cell_forward(m.layers[0], 1, {-INFINITY}, {0.0}, {0.0}));
  EXPECT_EQ(down.input_gate[0], 0.0);
  EXPECT_EQ(down.candidate[0], -1.0);
  const LstmCellCache nan = must(cell_forward(m.layers[0], 1, {NAN}, {0.0}, {0.0}));
  EXPECT_TRUE(std::isnan(nan.hidden_state[0]));
}

// Lists shorter than an operation needs end it with an index fault; longer
// ones are read no further than needed.
TEST(LstmModel, ShortListsFault) {
  // change is a plain function pointer, so its lambdas cannot capture; each edits the model it is
  // handed.
  struct Case {
    const char* name;
    void (*change)(LstmModel&);
    std::vector<Vector> sequence;
    bool faults;
  };
  // The cases edit a {2, 3, 2, 2} model, which has 4 * 3 = 12 gate rows and biases per layer.
  // Lists are checked only when read: a missing w_ih row does no harm if the step has no input
  // entries, and a missing bias none if there are no steps. A missing w_ho row faults even then,
  // since the projection still runs. Note that {} is no steps, while {{}} is one step with an
  // empty input.
  const Case cases[] = {
      {"input longer than input_size", [](LstmModel&) {}, {{1, 2, 3}}, true},
      {"short b_ih", [](LstmModel& m) { m.layers[0].b_ih.pop_back(); }, {{1, 2}}, true},
      {"short b_hh of layer 2", [](LstmModel& m) { m.layers[1].b_hh.resize(3); }, {{1, 2}}, true},
      {"short bias, empty sequence", [](LstmModel& m) { m.layers[0].b_ih.clear(); }, {}, false},
      {"few w_ih rows", [](LstmModel& m) { m.layers[0].w_ih.pop_back(); }, {{1, 2}}, true},
      {"few w_ih rows, empty input",
       [](LstmModel& m) { m.layers[0].w_ih.pop_back(); },
       {{}},
       false},
      {"short w_hh row", [](LstmModel& m) { m.layers[0].w_hh[5].pop_back(); }, {{1, 2}}, true},
      {"short b_ho", [](LstmModel& m) { m.b_ho.pop_back(); }, {{1, 2}}, true},
      {"few w_ho rows", [](LstmModel& m) { m.w_ho.pop_back(); }, {{1, 2}}, true},
      {"few w_ho rows, empty sequence", [](LstmModel& m) { m.w_ho.pop_back(); }, {}, true},
      {"long lists",
       [](LstmModel& m) {
         m.layers[0].w_ih.push_back({9, 9});
         m.layers[0].b_ih.push_back(9);
         m.w_ho.push_back({9, 9, 9});
         m.b_ho.push_back(9);
         // Runs after the 13th row is added, so that row is widened as well. The added column is
         // never reached by an input of 2 entries.
         for (Vector& row : m.layers[0].w_ih) row.push_back(9);
       },
       {{1, 2}},
       false},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because change would otherwise carry its damage into the next one.
    LstmModel m = reference::seeded_model({2, 3, 2, 2}, 11);
    c.change(m);
    if (c.faults) {
      EXPECT_TRUE(faulted(m.run_sequence(c.sequence))) << c.name;
      EXPECT_TRUE(faulted(m.forward_sequence(c.sequence))) << c.name;
    } else {
      EXPECT_TRUE(m.run_sequence(c.sequence).ok()) << c.name;
      EXPECT_TRUE(m.forward_sequence(c.sequence).ok()) << c.name;
    }
  }
  const LstmModel m = reference::seeded_model({2, 3, 2, 1}, 12);
  EXPECT_TRUE(faulted(cell_forward(m.layers[0], 3, {1, 2}, {1, 2, 3, 4}, {0, 0, 0})));
  // Surplus c_prev entries are ignored, whereas the surplus h_prev entry above faults for want of
  // a weight column.
  EXPECT_TRUE(cell_forward(m.layers[0], 3, {1, 2}, {1, 2, 3}, {0, 0, 0, 0, 0}).ok());
}

TEST(LstmModel, SizesNoListCanBackFaultWithoutAllocating) {
  LstmModel m = LstmModel::create({1, 1, 1, 1});
  // Four gates times 2^62 is 2^64, which wraps to 0 in 64 bits. A size check on the wrapped
  // product would take the model for one with no gate rows and let it through.
  m.config.hidden_size = uint64_t{1} << 62;
  EXPECT_TRUE(faulted(m.run_sequence({{1.0}})));
  // Even without steps, the one output row would need 2^62 columns but has 1.
  EXPECT_TRUE(faulted(m.run_sequence({})));
  // With no output rows nothing reads the hidden state, so the huge size does no harm and the
  // output is empty.
  m.config.output_size = 0;
  EXPECT_EQ(must(m.run_sequence({})).output, Vector{});
  // Here the product wraps to 2^64 - 4 instead of 0. The fault now comes from the step itself, as
  // there is no output left to project.
  m.config.hidden_size = std::numeric_limits<uint64_t>::max();
  EXPECT_TRUE(faulted(m.run_sequence({{1.0}})));
}

}  // namespace
}  // namespace ruvo::ml
