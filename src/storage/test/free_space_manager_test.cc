/*
 * Checks which page a free-space manager hands out next, what is left of the range it came from,
 * and in which shard the rest lies. A range is written as start and length, and its length picks
 * the shard: as five pages shrink to one, the rest moves from shard 2 through 1 to 0.
 */
#include "storage/buffer/free_space_manager.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ruvo::storage {
namespace {

TEST(FreeSpaceManagerTest, NewManagerHasNothing) {
  FreeSpaceManager m;
  EXPECT_EQ(m.allocate(), std::nullopt);
  EXPECT_TRUE(m.empty());
}

TEST(FreeSpaceManagerTest, SplitsARangePageByPage) {
  FreeSpaceManager m;
  m.add_range({10, 5});
  EXPECT_EQ(m.allocate(), 10u);
  EXPECT_EQ(m.shard_ranges(2), (std::vector<FreeRange>{{11, 4}}));
  EXPECT_EQ(m.allocate(), 11u);
  EXPECT_EQ(m.shard_ranges(1), (std::vector<FreeRange>{{12, 3}}));
  EXPECT_EQ(m.allocate(), 12u);
  EXPECT_EQ(m.shard_ranges(1), (std::vector<FreeRange>{{13, 2}}));
  EXPECT_EQ(m.allocate(), 13u);
  EXPECT_EQ(m.shard_ranges(0), (std::vector<FreeRange>{{14, 1}}));
  EXPECT_EQ(m.allocate(), 14u);
  EXPECT_EQ(m.allocate(), std::nullopt);
}

TEST(FreeSpaceManagerTest, SmallestShardFirstThenLowestStart) {
  FreeSpaceManager a;
  a.add_range({7, 3});
  a.add_range({40, 1});
  EXPECT_EQ(a.allocate(), 40u);
  FreeSpaceManager b;
  b.add_range({9, 1});
  b.add_range({4, 1});
  EXPECT_EQ(b.allocate(), 4u);
  EXPECT_EQ(b.allocate(), 9u);
}

TEST(FreeSpaceManagerTest, ShardsBySizeClassAndRefusesDuplicates) {
  // The shard is the position of the length's highest set bit: 3 (binary 11) gives 1, and 4
  // (binary 100) gives 2.
  EXPECT_EQ(FreeSpaceManager::shard_of(1), 0u);
  EXPECT_EQ(FreeSpaceManager::shard_of(3), 1u);
  EXPECT_EQ(FreeSpaceManager::shard_of(4), 2u);
  EXPECT_EQ(FreeSpaceManager::shard_of(~0ull), 63u);
  FreeSpaceManager m;
  m.add_range({1, 2});
  EXPECT_THROW(m.add_range({1, 2}), std::logic_error);
}

}  // namespace
}  // namespace ruvo::storage
