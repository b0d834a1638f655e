#pragma once

// Training by gradient descent with backpropagation through time. The loss
// is the mean squared error between the output after the last timestep and
// the target; the update is plain SGD with a fixed learning rate, applied
// once per pair after the whole backward pass. Every sum runs in a fixed
// order, so the same model, data and rate give the same floats.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "ml/lstm_model.h"
#include "ml/ml_error.h"

namespace ruvo::ml {

using Sequence = std::vector<Vector>;

struct PairResult {
  double loss = 0.0;
  Vector final_hidden;  // the top layer's hidden state after the last timestep
};

// One forward pass keeping every layer's step records, one backward pass
// through every timestep and layer, and one update of every weight of every
// layer and of the projection, in place. Refuses an empty input ("train_pair:
// input sequence must not be empty") and a target whose length is not
// output_size; the model is then unchanged, as it is after a fault (an input
// vector longer than its weight rows, MlError::Kind::IndexFault).
MlResult<PairResult> train_pair(LstmModel& model, const Sequence& input, const Vector& target,
                                double lr);

struct TrainingResult {
  double final_loss = 0.0;  // the last epoch's loss, 0.0 without epochs
  uint64_t epochs = 0;
  std::vector<double> loss_history;  // the mean pair loss of each epoch
};

// Trains a new model with random weights: `epochs` passes over the pairs in
// order, one train_pair step per pair (every layer trained), each pair's
// loss measured before its own update. Target entries beyond output_size are
// not read. The model is dropped at the end. Refuses inputs and targets of
// different counts, an empty input sequence and a target shorter than
// output_size.
MlResult<TrainingResult> train(const LstmConfig& config, const std::vector<Sequence>& inputs,
                               const std::vector<Vector>& targets, uint64_t epochs, double lr);

// The epochs of train() on a given model, which is changed in place.
MlResult<TrainingResult> train_model(LstmModel& model, const std::vector<Sequence>& inputs,
                                     const std::vector<Vector>& targets, uint64_t epochs,
                                     double lr);

}  // namespace ruvo::ml
