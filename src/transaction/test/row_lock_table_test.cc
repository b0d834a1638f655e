#include "transaction/row_lock_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>

namespace ruvo::transaction {
namespace {

// Random locks and releases over a few tables and a narrow row range (so
// that probe chains meet and removals shift entries), checked against a map
// after every step.
TEST(RowLockTableTest, AgreesWithAMapThroughInsertsAndRemovals) {
  RowLockTable locks;
  std::map<std::pair<uint64_t, uint64_t>, uint64_t> model;
  std::mt19937_64 rng(7);
  for (int step = 0; step < 20000; ++step) {
    const uint64_t table = rng() % 3;
    const uint64_t row = rng() % 512;
    const uint64_t holder = 1 + rng() % 4;
    const auto found = model.find({table, row});
    if (rng() % 3 != 0) {
      if (found == model.end()) {
        locks.insert(table, row, holder);
        model[{table, row}] = holder;
      }
    } else {
      const bool held = found != model.end() && found->second == holder;
      EXPECT_EQ(locks.erase(table, row, holder), held);
      if (held) model.erase(found);
    }
    ASSERT_EQ(locks.size(), model.size());
    if (step % 97 == 0) {
      for (uint64_t t = 0; t < 3; ++t) {
        for (uint64_t r = 0; r < 512; ++r) {
          const auto m = model.find({t, r});
          const auto l = locks.find(t, r);
          ASSERT_EQ(l.has_value(), m != model.end()) << t << " " << r;
          if (l) {
            ASSERT_EQ(*l, m->second);
          }
        }
      }
    }
  }
  size_t seen = 0;
  locks.for_each([&](uint64_t t, uint64_t r, uint64_t h) {
    ++seen;
    EXPECT_EQ(model.at({t, r}), h);
  });
  EXPECT_EQ(seen, model.size());
  locks.clear();
  EXPECT_EQ(locks.size(), 0u);
  EXPECT_FALSE(locks.find(0, 0).has_value());
}

}  // namespace
}  // namespace ruvo::transaction
