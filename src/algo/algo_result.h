#pragma once

// The result of a whole-graph algorithm: its name, one value per node
// position, and named measures of the run.

#include <map>
#include <string>
#include <vector>

namespace ruvo {

struct AlgoResult {
  std::string algorithm;
  std::vector<double> values;
  std::map<std::string, double> metrics;
};

}  // namespace ruvo
