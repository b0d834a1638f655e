#include "ml/lstm_training.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "ml/lstm_kernels.h"
#include "ml/test/ml_result.h"
#include "ml/test/reference_lstm.h"

namespace ruvo::ml {
namespace {

uint64_t double_bits(double d) { return std::bit_cast<uint64_t>(d); }

// Every weight of two models, bit for bit.
void expect_same_weights(const LstmModel& a, const LstmModel& b, const std::string& what) {
  ASSERT_EQ(a.layers.size(), b.layers.size()) << what;
  const auto wa = reference::weight_refs(a);
  const auto wb = reference::weight_refs(b);
  ASSERT_EQ(wa.size(), wb.size()) << what;
  for (size_t i = 0; i < wa.size(); ++i)
    ASSERT_EQ(double_bits(*wa[i]), double_bits(*wb[i])) << what << " #" << i;
}

// train_pair against the plain loops of the backward pass, bit for bit,
// for one, two and three layers, over several pairs in a row.
class LstmTrainingKernels : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { kernels::use_wide_kernels_for_testing(GetParam()); }
  void TearDown() override { kernels::use_wide_kernels_for_testing(true); }
};

TEST_P(LstmTrainingKernels, TrainPairMatchesPlainLoopsBitForBit) {
  const LstmConfig configs[] = {{3, 1, 1, 1}, {4, 5, 2, 1}, {3, 6, 3, 2}, {5, 4, 2, 3}};
  uint64_t seed = 100;
  for (const LstmConfig& c : configs) {
    LstmModel got = reference::seeded_model(c, seed++);
    LstmModel want = got;
    for (size_t steps : {1u, 4u, 7u}) {
      const auto seq = reference::seeded_sequence(steps, c.input_size, seed++);
      const Vector target = reference::seeded_sequence(1, c.output_size, seed++)[0];
      const reference::Forward before = reference::forward(want, seq);
      const PairResult r = must(train_pair(got, seq, target, 0.05));
      const double loss = reference::train_pair(want, seq, target, 0.05);
      const std::string what = "H=" + std::to_string(c.hidden_size) +
                               " L=" + std::to_string(c.num_layers) + " T=" + std::to_string(steps);
      EXPECT_EQ(double_bits(r.loss), double_bits(loss)) << what;
      EXPECT_EQ(r.final_hidden, before.records.back().back().h) << what;
      expect_same_weights(got, want, what);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, LstmTrainingKernels, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "wide" : "plain"; });

// The gradient is the loss's derivative: a small step along any one weight
// changes the loss by about lr times the gradient. Checked on a two-layer
// model for weights of both layers and of the projection.
TEST(LstmTraining, UpdateFollowsTheLossGradient) {
  const LstmModel start = reference::seeded_model({2, 3, 2, 2}, 21);
  const auto seq = reference::seeded_sequence(3, 2, 22);
  const Vector target = {0.3, -0.2};
  const auto loss_of = [&](const LstmModel& m) {
    const Vector y = must(m.run_sequence(seq)).output;
    double s = 0.0;
    for (size_t k = 0; k < y.size(); ++k) s += (y[k] - target[k]) * (y[k] - target[k]);
    return s / 2.0;
  };
  LstmModel trained = start;
  (void)must(train_pair(trained, seq, target, 1.0));  // p - g: the gradient is start - trained
  struct Probe {
    const char* name;
    double& (*at)(LstmModel&);
  };
  const Probe probes[] = {
      {"layer 1 w_ih", [](LstmModel& m) -> double& { return m.layers[0].w_ih[4][1]; }},
      {"layer 1 w_hh", [](LstmModel& m) -> double& { return m.layers[0].w_hh[10][2]; }},
      {"layer 1 b_hh", [](LstmModel& m) -> double& { return m.layers[0].b_hh[7]; }},
      {"layer 2 w_ih", [](LstmModel& m) -> double& { return m.layers[1].w_ih[1][0]; }},
      {"layer 2 w_hh", [](LstmModel& m) -> double& { return m.layers[1].w_hh[9][1]; }},
      {"w_ho", [](LstmModel& m) -> double& { return m.w_ho[1][2]; }},
      {"b_ho", [](LstmModel& m) -> double& { return m.b_ho[0]; }},
  };
  for (const Probe& p : probes) {
    LstmModel a = start, b = start, t = trained;
    const double grad = p.at(a) - p.at(t);
    const double eps = 1e-6;
    p.at(a) += eps;
    p.at(b) -= eps;
    const double numeric = (loss_of(a) - loss_of(b)) / (2 * eps);
    EXPECT_NEAR(grad, numeric, 1e-6 + 1e-4 * std::fabs(numeric)) << p.name;
  }
}

TEST(LstmTraining, TrainPairEdgeCases) {
  const LstmModel start = reference::seeded_model({2, 3, 2, 2}, 31);
  const auto seq = reference::seeded_sequence(3, 2, 32);

  // lr 0 keeps every weight; loss is the MSE of the output before the call.
  LstmModel m = start;
  const Vector y = must(start.run_sequence(seq)).output;
  const PairResult r = must(train_pair(m, seq, {0.5, -0.5}, 0.0));
  const double e0 = y[0] - 0.5, e1 = y[1] + 0.5;
  EXPECT_EQ(double_bits(r.loss), double_bits((0.0 + e0 * e0 + e1 * e1) / 2.0));
  EXPECT_EQ(r.final_hidden, must(start.run_sequence(seq)).caches.back().hidden_state);
  expect_same_weights(m, start, "lr 0");

  // A target equal to the output: zero loss, nothing moves.
  m = start;
  EXPECT_EQ(must(train_pair(m, seq, y, 0.5)).loss, 0.0);
  expect_same_weights(m, start, "exact target");

  // All-zero inputs leave layer 1's input weights alone.
  m = start;
  (void)must(train_pair(m, {{0, 0}, {0, 0}}, {1.0, 1.0}, 0.5));
  EXPECT_EQ(m.layers[0].w_ih, start.layers[0].w_ih);
  EXPECT_NE(m.layers[0].w_hh, start.layers[0].w_hh);

  // A short input changes only the leading columns of layer 1's w_ih.
  m = start;
  (void)must(train_pair(m, {{1.0}}, {1.0, 1.0}, 0.5));
  for (size_t n = 0; n < m.layers[0].w_ih.size(); ++n) {
    EXPECT_EQ(m.layers[0].w_ih[n][1], start.layers[0].w_ih[n][1]);
  }

  // A NaN rate turns every weight into NaN.
  m = start;
  (void)must(train_pair(m, seq, {0.0, 0.0}, NAN));
  EXPECT_TRUE(std::isnan(m.layers[1].w_hh[0][0]));
  EXPECT_TRUE(std::isnan(m.b_ho[1]));

  // No outputs: NaN loss, no gradient.
  LstmModel silent = reference::seeded_model({2, 3, 0, 1}, 33);
  const LstmModel silent_start = silent;
  EXPECT_TRUE(std::isnan(must(train_pair(silent, seq, {}, 0.5)).loss));
  expect_same_weights(silent, silent_start, "O = 0");

  // No hidden units: only b_ho moves, by -lr * dy.
  LstmModel empty = LstmModel::create({2, 0, 1, 1});
  empty.b_ho = {1.0};
  const PairResult e = must(train_pair(empty, seq, {0.0}, 0.25));
  EXPECT_TRUE(e.final_hidden.empty());
  EXPECT_EQ(e.loss, 1.0);
  EXPECT_EQ(empty.b_ho, Vector{1.0 - 2.0 * 0.25});
}

TEST(LstmTraining, TrainPairRefusalsLeaveTheModel) {
  const LstmModel start = reference::seeded_model({2, 3, 2, 1}, 41);
  struct Case {
    std::vector<Vector> input;
    Vector target;
    const char* error;  // nullptr: a fault
  };
  const Case cases[] = {
      {{}, {1.0}, "train_pair: input sequence must not be empty"},
      {{{1, 2}}, {1.0}, "train_pair: target length 1 must equal output_size 2"},
      {{{1, 2}}, {1.0, 2.0, 3.0}, "train_pair: target length 3 must equal output_size 2"},
      {{{1, 2}, {1, 2, 3}}, {1.0, 2.0}, nullptr},
  };
  for (const Case& c : cases) {
    LstmModel m = start;
    if (c.error == nullptr) {
      EXPECT_TRUE(faulted(train_pair(m, c.input, c.target, 0.1)));
    } else {
      auto r = train_pair(m, c.input, c.target, 0.1);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), MlError::Kind::Invalid);
      EXPECT_EQ(r.error().message(), c.error);
    }
    expect_same_weights(m, start, c.error ? c.error : "fault");
  }
}

// One epoch equals train_pair over the pairs in order; the epoch loss is the
// mean of their losses. Holds for every layer count.
TEST(LstmTraining, EpochsAreTrainPairsInOrder) {
  for (uint64_t layers : {1u, 2u}) {
    const LstmModel start = reference::seeded_model({2, 3, 2, layers}, 50 + layers);
    const std::vector<Sequence> inputs = {reference::seeded_sequence(2, 2, 1),
                                          reference::seeded_sequence(3, 2, 2),
                                          reference::seeded_sequence(1, 2, 3)};
    // Extra target entries are not read.
    const std::vector<Vector> targets = {{0.1, 0.2, 99.0}, {-0.3, 0.4}, {0.5, -0.6}};
    LstmModel batch = start;
    auto result = train_model(batch, inputs, targets, 2, 0.1);
    ASSERT_TRUE(result.ok());
    LstmModel online = start;
    std::vector<double> history;
    for (int e = 0; e < 2; ++e) {
      double sum = 0.0;
      for (size_t p = 0; p < inputs.size(); ++p) {
        const Vector target(targets[p].begin(), targets[p].begin() + 2);
        sum += must(train_pair(online, inputs[p], target, 0.1)).loss;
      }
      history.push_back(sum / 3.0);
    }
    expect_same_weights(batch, online, "layers " + std::to_string(layers));
    EXPECT_EQ(result->loss_history, history);
    EXPECT_EQ(result->final_loss, history.back());
    EXPECT_EQ(result->epochs, 2u);
  }
}

TEST(LstmTraining, TrainRefusalsAndEmptyRuns) {
  const LstmConfig config{2, 3, 2, 1};
  const auto one = reference::seeded_sequence(2, 2, 9);

  auto none = train(config, {}, {}, 0, 0.1);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->loss_history.empty());
  EXPECT_EQ(none->final_loss, 0.0);
  EXPECT_EQ(none->epochs, 0u);

  auto empty = train(config, {}, {}, 3, 0.1);
  ASSERT_TRUE(empty.ok());
  ASSERT_EQ(empty->loss_history.size(), 3u);
  for (double v : empty->loss_history) EXPECT_TRUE(std::isnan(v));
  EXPECT_TRUE(std::isnan(empty->final_loss));

  struct Case {
    std::vector<Sequence> inputs;
    std::vector<Vector> targets;
    uint64_t epochs;
    const char* error;
  };
  const Case cases[] = {
      {{one, one}, {{1, 1}}, 0, "inputs and targets must have same length: 2 inputs, 1 targets"},
      {{one, {}}, {{1, 1}, {1, 1}}, 1, "train: input sequence 1 must not be empty"},
      {{one}, {{1}}, 1, "train: target 0 has length 1, less than output_size 2"},
  };
  for (const Case& c : cases) {
    auto r = train(config, c.inputs, c.targets, c.epochs, 0.1);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
  EXPECT_TRUE(faulted(train(config, {{{1, 2, 3}}}, {{1, 1}}, 1, 0.1)));
}

}  // namespace
}  // namespace ruvo::ml
