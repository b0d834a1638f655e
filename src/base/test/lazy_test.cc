/*
 * Tests a value that is built on first use: concurrent readers share one build, and copies, moves
 * and resets carry the built state along. The builder is passed to each get call but runs only
 * while the value is unbuilt, so the tests give different builders different numbers and read off
 * which one ran.
 */
#include "base/lazy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ruvo {
namespace {

using Numbers = std::vector<int>;

TEST(Lazy, ReadersOnManyThreadsBuildOnce) {
  const Lazy<Numbers> lazy(false);
  std::atomic<int> builds{0};
  std::vector<std::thread> readers;
  // Sized before the threads start, so each thread writes an element of its own and the vector
  // does not reallocate under them.
  std::vector<size_t> sizes(8);
  for (size_t i = 0; i < sizes.size(); ++i) {
    readers.emplace_back([&, i] {
      sizes[i] = lazy.get([&](Numbers& n) {
                       builds.fetch_add(1);
                       n.assign(100, 7);
                     })
                     .size();
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(builds.load(), 1);
  for (size_t size : sizes) EXPECT_EQ(size, 100U);
}

TEST(Lazy, CopiesAndMovesCarryTheBuiltState) {
  const auto fill = [](int v) { return [v](Numbers& n) { n = {v}; }; };
  struct Case {
    const char* name;
    bool build_first;
    bool move;
    // What the result reads, and whether the source is built afterwards.
    Numbers read;
    bool source_built;
    Numbers source_read;
  };
  const Case cases[] = {
      {"copy of unbuilt builds from its own", false, false, {2}, false, {1}},
      {"copy of built keeps the value", true, false, {1}, true, {1}},
      {"move of unbuilt stays unbuilt", false, true, {2}, true, {}},
      {"move of built takes the value", true, true, {1}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lazy<Numbers> source(false);
    // The source's builder gives 1 and the target's gives 2, so a target reading 1 must have taken
    // the source's value.
    if (c.build_first) source.get(fill(1));
    Lazy<Numbers> target = c.move ? Lazy<Numbers>(std::move(source)) : Lazy<Numbers>(source);
    EXPECT_EQ(target.get(fill(2)), c.read);
    // Has to come before the source's get, which would itself build an unbuilt source.
    EXPECT_EQ(source.built(), c.source_built);
    EXPECT_EQ(source.get(fill(1)), c.source_read);
  }
}

TEST(Lazy, WritersSeeTheValueOnlyOnceBuilt) {
  Lazy<Numbers> lazy(false);
  EXPECT_EQ(lazy.if_built(), nullptr);
  lazy.build_now([](Numbers& n) { n = {3}; });
  ASSERT_NE(lazy.if_built(), nullptr);
  lazy.if_built()->push_back(4);
  EXPECT_EQ(lazy.get([](Numbers& n) { n = {9}; }), (Numbers{3, 4}));
  lazy.defer();
  EXPECT_FALSE(lazy.built());
  EXPECT_EQ(lazy.get([](Numbers& n) { n = {5}; }), Numbers{5});
  // Unlike defer, reset leaves an empty value that counts as built, so the builder giving 6 does
  // not run.
  lazy.reset();
  EXPECT_TRUE(lazy.built());
  EXPECT_TRUE(lazy.get([](Numbers& n) { n = {6}; }).empty());
}

}  // namespace
}  // namespace ruvo
