#pragma once

// Vectors of standard normal coordinates from a seed, for the index tests.

#include <cstdint>
#include <random>
#include <vector>

namespace ruvo::test_vectors {

inline std::vector<std::vector<double>> random_vectors(size_t count, size_t dim, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::vector<std::vector<double>> out(count, std::vector<double>(dim));
  for (auto& v : out) {
    for (double& x : v) x = normal(rng);
  }
  return out;
}

}  // namespace ruvo::test_vectors
