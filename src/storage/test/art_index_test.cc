// The adaptive radix tree: prefix splits, rows of one key, node growth and
// shrinking, keys of mixed kinds, and an in-order walk and seek that agree
// with std::map over many random keys.

#include "storage/index/art_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "storage/index/index_key.h"

namespace ruvo::storage {
namespace {

using Rows = std::vector<uint64_t>;
using Model = std::map<std::string, Rows>;

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// Every key holding rows, in walk order, with its rows.
Model walk(const ArtIndex& index) {
  Model out;
  ArtCursor c(index);
  for (c.seek_first(); c.valid(); c.next()) out[std::string(c.key())] = c.node().rows();
  return out;
}

// Whether the walk visits exactly the model's keys, in its order, each with
// its rows.
::testing::AssertionResult walks_like(const ArtIndex& index, const Model& model) {
  ArtCursor c(index);
  c.seek_first();
  for (const auto& [key, rows] : model) {
    if (!c.valid()) return ::testing::AssertionFailure() << "walk ends early";
    if (c.key() != key || c.node().rows() != rows) {
      return ::testing::AssertionFailure() << "walk differs at key of " << key.size() << " bytes";
    }
    c.next();
  }
  if (c.valid()) return ::testing::AssertionFailure() << "walk goes on";
  return ::testing::AssertionSuccess();
}

TEST(ArtIndex, SplitsAPrefixWhereKeysDiffer) {
  ArtIndex index;
  index.insert(bytes({0x61, 0x62, 0x63, 0x00}), 1);
  index.insert(bytes({0x61, 0x62, 0x64, 0x00}), 2);
  const ArtNode& root = index.root();
  ASSERT_EQ(root.child_count(), 1);
  const ArtNode* mid = root.find_child(0x61);
  ASSERT_NE(mid, nullptr);
  EXPECT_EQ(mid->prefix(), bytes({0x62}));
  EXPECT_FALSE(mid->has_rows());
  ASSERT_EQ(mid->child_count(), 2);
  const ArtNode* left = mid->find_child(0x63);
  const ArtNode* right = mid->find_child(0x64);
  ASSERT_TRUE(left && right);
  EXPECT_EQ(left->prefix(), bytes({0x00}));
  EXPECT_EQ(left->rows(), Rows{1});
  EXPECT_EQ(right->prefix(), bytes({0x00}));
  EXPECT_EQ(right->rows(), Rows{2});
  EXPECT_EQ(index.entry_count(), 2u);
  EXPECT_TRUE(index.dirty());

  // Removing one key merges the middle node with the survivor again.
  EXPECT_TRUE(index.remove(bytes({0x61, 0x62, 0x63, 0x00}), 1));
  const ArtNode* only = index.root().find_child(0x61);
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(only->prefix(), bytes({0x62, 0x64, 0x00}));
  EXPECT_EQ(only->rows(), Rows{2});
  EXPECT_EQ(index.lookup(bytes({0x61, 0x62, 0x64, 0x00})), Rows{2});
}

TEST(ArtIndex, OneKeyHoldsSeveralRows) {
  ArtIndex index;
  const std::string key = *IndexKey::encode(Value::make_int64(42));
  index.insert(key, 5);
  index.insert(key, 9);
  index.insert(key, 5);
  const ArtNode* node = index.find(key);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->first_row(), 5u);
  EXPECT_EQ(node->further_rows(), (Rows{9, 5}));
  EXPECT_EQ(index.entry_count(), 3u);

  struct Step {
    uint64_t row;
    bool removed;
    Rows left;
  };
  const std::vector<Step> steps = {
      {7, false, {5, 9, 5}}, {5, true, {9, 5}}, {5, true, {9}}, {9, true, {}}, {9, false, {}},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(index.remove(key, s.row), s.removed) << s.row;
    EXPECT_EQ(index.lookup(key), s.left) << s.row;
  }
  EXPECT_EQ(index.entry_count(), 0u);
  EXPECT_EQ(index.find(key), nullptr);
  EXPECT_EQ(index.root().child_count(), 0);

  index.clear_dirty();
  index.insert("", 1);
  EXPECT_FALSE(index.remove("", 1));
  EXPECT_EQ(index.find(""), nullptr);
  EXPECT_EQ(index.entry_count(), 0u);
  EXPECT_FALSE(index.dirty());
}

TEST(ArtIndex, NodesGrowAndShrink) {
  ArtIndex index;
  // Children of the root: one per first byte, 2 * b spreads them out.
  auto key = [](int b) { return bytes({2 * b, 0x00}); };
  struct Step {
    int children;  // after inserting or removing up to this count
    ArtNodeKind kind;
  };
  const std::vector<Step> growth = {{4, ArtNodeKind::Node4},    {5, ArtNodeKind::Node16},
                                    {16, ArtNodeKind::Node16},  {17, ArtNodeKind::Node48},
                                    {48, ArtNodeKind::Node48},  {49, ArtNodeKind::Node256},
                                    {100, ArtNodeKind::Node256}};
  int n = 0;
  for (const auto& s : growth) {
    for (; n < s.children; ++n) index.insert(key(n), static_cast<uint64_t>(n));
    EXPECT_EQ(index.root().kind(), s.kind) << s.children;
    EXPECT_EQ(index.root().child_count(), s.children);
  }
  const std::vector<Step> shrink = {{41, ArtNodeKind::Node256}, {40, ArtNodeKind::Node48},
                                    {13, ArtNodeKind::Node48},  {12, ArtNodeKind::Node16},
                                    {4, ArtNodeKind::Node16},   {3, ArtNodeKind::Node4},
                                    {0, ArtNodeKind::Node4}};
  for (const auto& s : shrink) {
    for (; n > s.children; --n) {
      ASSERT_TRUE(index.remove(key(n - 1), static_cast<uint64_t>(n - 1)));
    }
    EXPECT_EQ(index.root().kind(), s.kind) << s.children;
    // Every remaining key is still found after the node changed kind.
    for (int i = 0; i < n; ++i) ASSERT_EQ(index.lookup(key(i)), Rows{static_cast<uint64_t>(i)});
  }
}

// Keys of different kinds can be prefixes of each other (Bool 01 and Int16
// 01 02); neither order of insertion may lose or misplace a row.
TEST(ArtIndex, KeysEndingInsideAPrefix) {
  const std::vector<std::vector<std::string>> orders = {
      {bytes({1, 2, 3}), bytes({1}), bytes({1, 2})},
      {bytes({1}), bytes({1, 2, 3}), bytes({1, 2})},
      {bytes({1, 2}), bytes({1, 2, 3}), bytes({1})},
      {bytes({7, 7, 7, 7}), bytes({7, 7}), bytes({7, 8}), bytes({7})},
  };
  for (const auto& keys : orders) {
    ArtIndex index;
    Model model;
    for (size_t i = 0; i < keys.size(); ++i) {
      index.insert(keys[i], i);
      model[keys[i]].push_back(i);
    }
    EXPECT_EQ(walk(index), model);
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_TRUE(index.remove(keys[i], i));
      model.erase(keys[i]);
      EXPECT_TRUE(walks_like(index, model));
    }
  }
}

// A random key of one of several kinds, drawn from small ranges so that
// keys repeat and share prefixes.
std::string random_key(std::mt19937_64& rng) {
  switch (rng() % 6) {
    case 0:
      return *IndexKey::encode(Value::make_int64(static_cast<int64_t>(rng() % 200000) - 100000));
    case 1:
      return *IndexKey::encode(Value::make_int64(static_cast<int64_t>(rng())));
    case 2: {
      std::string s(rng() % 12, 'a');
      for (char& c : s) c = "ab\0\x01\xff"[rng() % 5];
      return *IndexKey::encode(Value::make_string(s));
    }
    case 3:
      return *IndexKey::encode(Value::make_double(static_cast<double>(rng() % 1000) / 7 - 70));
    case 4:
      return *IndexKey::encode(Value::make_bool(rng() & 1));
    default:
      return *IndexKey::encode(Value::make_int16(static_cast<int16_t>(rng() % 50)));
  }
}

TEST(ArtIndex, WalkSeekAndLookupAgreeWithAnOrderedMap) {
  std::mt19937_64 rng(20261214);
  ArtIndex index;
  Model model;
  std::vector<std::pair<std::string, uint64_t>> pairs;
  for (uint64_t row = 0; row < 100000; ++row) {
    std::string key = random_key(rng);
    index.insert(key, row);
    model[key].push_back(row);
    pairs.emplace_back(std::move(key), row);
  }
  EXPECT_EQ(index.entry_count(), 100000u);

  auto check = [&](const ArtIndex& idx, const Model& m) {
    ASSERT_TRUE(walks_like(idx, m));
    ArtCursor c(idx);
    for (int i = 0; i < 1000; ++i) {
      const std::string probe = random_key(rng).substr(0, rng() % 10);
      EXPECT_EQ(idx.lookup(probe), m.count(probe) ? m.at(probe) : Rows{});
      c.seek(probe);
      auto it = m.lower_bound(probe);
      ASSERT_EQ(c.valid(), it != m.end()) << i;
      if (it == m.end()) continue;
      EXPECT_EQ(c.key(), it->first);
      c.next();  // and the walk goes on from there
      ++it;
      ASSERT_EQ(c.valid(), it != m.end());
      if (it != m.end()) {
        EXPECT_EQ(c.key(), it->first);
      }
    }
  };
  check(index, model);

  const ArtIndex copy = index;
  const Model full = model;

  // Remove every other pair; the walk, lookups and seeks still agree.
  std::shuffle(pairs.begin(), pairs.end(), rng);
  for (size_t i = 0; i < pairs.size(); i += 2) {
    const auto& [key, row] = pairs[i];
    ASSERT_TRUE(index.remove(key, row));
    Rows& rows = model[key];
    rows.erase(std::find(rows.begin(), rows.end(), row));
    if (rows.empty()) model.erase(key);
  }
  EXPECT_EQ(index.entry_count(), 50000u);
  check(index, model);

  // The copy made before the removals is whole.
  EXPECT_EQ(copy.entry_count(), 100000u);
  EXPECT_TRUE(walks_like(copy, full));
  ArtIndex assigned;
  assigned.insert("x", 1);
  assigned = ArtIndex(copy);
  EXPECT_TRUE(walks_like(assigned, full));

  // Removing everything leaves an empty root.
  for (size_t i = 1; i < pairs.size(); i += 2)
    ASSERT_TRUE(index.remove(pairs[i].first, pairs[i].second));
  EXPECT_EQ(index.entry_count(), 0u);
  EXPECT_EQ(index.root().child_count(), 0);
  ArtCursor c(index);
  c.seek_first();
  EXPECT_FALSE(c.valid());
}

}  // namespace
}  // namespace ruvo::storage
