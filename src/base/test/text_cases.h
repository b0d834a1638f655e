#pragma once

// A table of texts a test computed beside the texts they must be: error
// messages, printed forms.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruvo::testing {

struct TextPair {
  std::string actual;
  std::string expected;
};

inline void expect_texts(const std::vector<TextPair>& pairs) {
  for (const TextPair& p : pairs) EXPECT_EQ(p.actual, p.expected);
}

}  // namespace ruvo::testing
