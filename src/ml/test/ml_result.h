#pragma once

// Model calls in tests: the value of one that must succeed, and whether one
// ended with an index fault.

#include <gtest/gtest.h>

#include <utility>

#include "ml/ml_error.h"

namespace ruvo::ml {

// The value, or a test failure and a default value.
template <typename T>
T must(MlResult<T> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? std::move(r).value() : T{};
}

template <typename T>
bool faulted(const MlResult<T>& r) {
  return !r.ok() && r.error().kind() == MlError::Kind::IndexFault;
}

}  // namespace ruvo::ml
