#include "vector/hnsw.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <vector>

#include "vector/test/random_vectors.h"

namespace ruvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr DistanceMetric kAllMetrics[] = {DistanceMetric::Cosine, DistanceMetric::Euclidean,
                                          DistanceMetric::Manhattan, DistanceMetric::L2,
                                          DistanceMetric::Dot};

size_t level_of(const HnswIndex& index, uint64_t id) {
  return index.find(id)->neighbours.size() - 1;
}

using test_vectors::random_vectors;

TEST(HnswTest, FirstNodeTakesTheHighestLevelWithoutDrawing) {
  HnswIndex index(DistanceMetric::L2);
  index.insert({1.0, 2.0}, 7);
  EXPECT_EQ(index.entry_point(), 7u);
  EXPECT_EQ(index.max_level(), 32u);
  EXPECT_EQ(index.rng_state(), 42u);
  const std::optional<HnswNode> node = index.find(7);
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->neighbours.size(), 33u);
  for (const auto& list : node->neighbours) EXPECT_TRUE(list.empty());
}

TEST(HnswTest, LevelsFollowTheGeneratorFromItsInitialState) {
  HnswIndex index(DistanceMetric::L2);
  for (uint64_t id = 0; id < 9; ++id) index.insert({static_cast<double>(id)}, id);
  std::vector<size_t> levels;
  for (uint64_t id = 1; id < 9; ++id) levels.push_back(level_of(index, id));
  EXPECT_THAT(levels, ElementsAre(0, 0, 0, 0, 0, 1, 1, 0));
  EXPECT_EQ(index.entry_point(), 0u);
  EXPECT_EQ(index.max_level(), 32u);
}

TEST(HnswTest, TwoNodesLinkToEachOtherOnEverySharedLayer) {
  HnswIndex index(DistanceMetric::Cosine);
  index.insert({1.0, 0.0}, 0);
  index.insert({0.0, 1.0}, 1);
  EXPECT_NE(index.rng_state(), 42u);
  const size_t level = level_of(index, 1);
  for (size_t layer = 0; layer <= level; ++layer) {
    EXPECT_THAT(index.find(0)->neighbours[layer], ElementsAre(1));
    EXPECT_THAT(index.find(1)->neighbours[layer], ElementsAre(0));
  }
}

TEST(HnswTest, ClearKeepsTheGeneratorSoARebuildDrawsOtherLevels) {
  HnswIndex index(DistanceMetric::L2);
  for (uint64_t id = 0; id < 9; ++id) index.insert({static_cast<double>(id)}, id);
  const uint64_t state = index.rng_state();
  index.clear();
  EXPECT_TRUE(index.empty());
  EXPECT_FALSE(index.entry_point().has_value());
  EXPECT_EQ(index.max_level(), 0u);
  EXPECT_EQ(index.rng_state(), state);
  for (uint64_t id = 0; id < 9; ++id) index.insert({static_cast<double>(id)}, id);
  EXPECT_EQ(index.entry_point(), 0u);
  EXPECT_EQ(level_of(index, 0), 32u);
  std::vector<size_t> levels;
  for (uint64_t id = 1; id < 9; ++id) levels.push_back(level_of(index, id));
  EXPECT_NE(levels, (std::vector<size_t>{0, 0, 0, 0, 0, 1, 1, 0}));
}

TEST(HnswTest, SearchLayerFromAnAbsentEntryReturnsItAtInfinity) {
  HnswIndex index(DistanceMetric::L2);
  const std::vector<double> q = {0.0};
  EXPECT_THAT(index.search_layer(99, q, 0, 10),
              ElementsAre(HnswHit{std::numeric_limits<double>::infinity(), 99}));
  index.insert({1.0}, 0);
  EXPECT_THAT(index.search_layer(99, q, 0, 10),
              ElementsAre(HnswHit{std::numeric_limits<double>::infinity(), 99}));
}

TEST(HnswTest, TopKCountsAreBoundedByKAndTheGraph) {
  HnswIndex index(DistanceMetric::L2);
  const std::vector<double> q = {0.5};
  EXPECT_TRUE(index.search(q, 3).empty());
  index.insert({0.0}, 0);
  index.insert({1.0}, 1);
  EXPECT_TRUE(index.search(q, 0).empty());
  EXPECT_EQ(index.search(q, 3).size(), 2u);
  // A caller's k far beyond the graph reserves only what the graph can fill.
  EXPECT_EQ(index.search(q, std::numeric_limits<uint64_t>::max()).size(), 2u);
  EXPECT_EQ(index.search_layer(0, q, 0, uint64_t{1} << 62).size(), 2u);
}

// With at most 33 nodes every node links to every other on layer 0, so the
// search sees the whole graph and must return the exact top k, ordered by
// distance and then id.
TEST(HnswTest, TopKOnASmallGraphIsExactAndOrdered) {
  const auto vectors = random_vectors(30, 8, 5);
  const auto queries = random_vectors(5, 8, 6);
  for (DistanceMetric metric : kAllMetrics) {
    HnswIndex index(metric);
    for (uint64_t id = 0; id < vectors.size(); ++id) index.insert(vectors[id], id);
    for (const auto& q : queries) {
      std::vector<HnswHit> exact;
      for (uint64_t id = 0; id < vectors.size(); ++id) {
        exact.push_back({distance::metric_distance(metric, vectors[id], q), id});
      }
      std::sort(exact.begin(), exact.end(), [](const HnswHit& a, const HnswHit& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.id < b.id;
      });
      for (uint64_t k : {1, 5, 30, 40}) {
        std::vector<HnswHit> expected(exact.begin(),
                                      exact.begin() + std::min<size_t>(k, exact.size()));
        EXPECT_THAT(index.search(q, k), ElementsAreArray(expected))
            << "metric " << static_cast<int>(metric) << " k " << k;
      }
    }
  }
}

TEST(HnswTest, QueryOfAnotherLengthTiesEverythingAndBreaksTiesById) {
  const std::vector<double> q = {1.0, 2.0};
  const std::pair<DistanceMetric, double> cases[] = {{DistanceMetric::Cosine, 1.0},
                                                     {DistanceMetric::Euclidean, 0.0},
                                                     {DistanceMetric::Manhattan, 0.0},
                                                     {DistanceMetric::L2, 0.0},
                                                     {DistanceMetric::Dot, -0.0}};
  for (const auto& [metric, tie] : cases) {
    HnswIndex index(metric);
    for (uint64_t id = 10; id > 0; --id) index.insert({1.0 * id, 2.0, 3.0}, id);
    const auto hits = index.search(q, 3);
    ASSERT_EQ(hits.size(), 3u);
    for (uint64_t i = 0; i < 3; ++i) {
      EXPECT_EQ(hits[i].id, i + 1);
      EXPECT_EQ(std::signbit(hits[i].distance), std::signbit(tie));
      EXPECT_EQ(hits[i].distance, tie);
    }
  }
}

// Node 0 at the origin and nodes 1..32 at 10..41 on a line: node 0's layer-0
// list fills up with 1..32 in insertion order.
HnswIndex line_with_full_origin() {
  HnswIndex index(DistanceMetric::L2);
  index.insert({0.0}, 0);
  for (uint64_t id = 1; id <= 32; ++id) index.insert({9.0 + id}, id);
  return index;
}

std::vector<uint64_t> ids(uint64_t from, uint64_t to) {
  std::vector<uint64_t> out(to - from + 1);
  std::iota(out.begin(), out.end(), from);
  return out;
}

// A full list that receives a new node keeps the nodes chosen for diversity
// (closer to node 0 than to any node kept before them: 1, and anything on
// the other side of 0) and fills up with the nearest of the rest; the one
// left out is the farthest of those passed over.
TEST(HnswTest, FullListKeepsDiverseNeighboursAndTheNearestOfTheRest) {
  struct Case {
    double position;                 // of the new node 33
    std::vector<uint64_t> expected;  // node 0's layer-0 list afterwards
  } cases[] = {
      // Nearer than any listed node, on the other side: kept; 32 drops out.
      {-5.0,
       [] {
         std::vector<uint64_t> v = {33};
         for (uint64_t id : ids(1, 31)) v.push_back(id);
         return v;
       }()},
      // As far as node 32 but on the other side: kept ahead of node 32, which
      // is closer to node 1 than to node 0.
      {-41.0,
       [] {
         std::vector<uint64_t> v = ids(1, 31);
         v.push_back(33);
         return v;
       }()},
      // Farther than every listed node, on their side: left out.
      {42.0, ids(1, 32)},
  };
  for (const Case& c : cases) {
    HnswIndex index = line_with_full_origin();
    ASSERT_THAT(index.find(0)->neighbours[0], ElementsAreArray(ids(1, 32)));
    index.insert({c.position}, 33);
    EXPECT_THAT(index.find(0)->neighbours[0], ElementsAreArray(c.expected)) << c.position;
  }
}

TEST(HnswTest, InsertUnderAnExistingIdReplacesTheNode) {
  HnswIndex index(DistanceMetric::L2);
  for (uint64_t id = 0; id < 5; ++id) index.insert({1.0 * id}, id);
  index.insert({100.0}, 3);
  EXPECT_EQ(index.size(), 5u);
  EXPECT_THAT(index.find(3)->vector, ElementsAre(100.0));
  const std::vector<double> q = {100.0};
  EXPECT_EQ(index.search(q, 1).front(), (HnswHit{0.0, 3}));
}

TEST(HnswTest, AnyIdCanBeStoredIncludingTheLargest) {
  const uint64_t ids[] = {std::numeric_limits<uint64_t>::max(), 0, 1ull << 63, 5};
  HnswIndex index(DistanceMetric::L2);
  double x = 0.0;
  for (uint64_t id : ids) index.insert({x++}, id);
  EXPECT_EQ(index.size(), 4u);
  x = 0.0;
  for (uint64_t id : ids) {
    ASSERT_TRUE(index.find(id).has_value()) << id;
    EXPECT_THAT(index.find(id)->vector, ElementsAre(x++));
  }
  EXPECT_FALSE(index.find(7).has_value());
  const std::vector<double> q = {0.0};
  EXPECT_EQ(index.search(q, 1).front().id, std::numeric_limits<uint64_t>::max());
  index.clear();
  EXPECT_FALSE(index.find(std::numeric_limits<uint64_t>::max()).has_value());
  EXPECT_FALSE(index.find(0).has_value());
}

// A plain model of the graph: insertion and search step by step with
// ordinary containers and one distance at a time. The index
// measures in batches, keeps nodes in slots and uses its own hash sets; its
// graph and answers must match this model exactly.
class ModelGraph {
 public:
  explicit ModelGraph(DistanceMetric metric) : metric_(metric) {}

  void clear() {
    nodes_.clear();
    entry_.reset();
    max_level_ = 0;
    dim_.reset();
    mixed_ = false;
    fits_ = true;
  }

  void insert(const std::vector<double>& vector, uint64_t id) {
    if (!dim_) dim_ = vector.size();
    mixed_ = mixed_ || vector.size() != *dim_;
    std::vector<float> copy(vector.size());
    fits_ = distance::to_approx(metric_, vector, copy.data()) && fits_;
    uint64_t level = 32;
    if (!nodes_.empty()) {
      rng_ = rng_ * 6364136223846793005ull + 1442695040888963407ull;
      const double u = static_cast<double>(rng_ >> 33) * 0x1p-31;
      const double l = std::floor(std::log(u) * -0.28853900817779266);
      level = l >= 32.0 ? 32 : static_cast<uint64_t>(l);
    }
    Node node{vector, std::vector<std::vector<uint64_t>>(level + 1)};
    if (!entry_) {
      nodes_[id] = std::move(node);
      entry_ = id;
      max_level_ = level;
      return;
    }
    // While every vector stored since the last clear, this one included, has
    // one length and fits a float, the insert measures single-precision
    // copies throughout.
    approx_ = !mixed_ && fits_;
    uint64_t e = *entry_;
    for (uint64_t layer = max_level_; layer > level; --layer) e = greedy(e, vector, layer);
    for (int64_t layer = static_cast<int64_t>(std::min(level, max_level_)); layer >= 0; --layer) {
      e = greedy(e, vector, layer);
      const std::vector<HnswHit> w = search_layer(e, vector, layer, 200);
      const size_t m = layer == 0 ? 32 : 16;
      std::vector<Pick> picks;
      for (const HnswHit& h : w) picks.push_back({h.distance, h.id, nodes_.at(h.id).vector});
      for (const Pick& p : choose(picks, m)) node.neighbours[layer].push_back(p.id);
      for (uint64_t n : node.neighbours[layer]) {
        auto it = nodes_.find(n);
        if (it == nodes_.end()) continue;
        Node& nb = it->second;
        while (nb.neighbours.size() <= static_cast<size_t>(layer)) nb.neighbours.emplace_back();
        std::vector<uint64_t>& list = nb.neighbours[layer];
        if (list.size() < m) {
          list.push_back(id);
          continue;
        }
        std::vector<Pick> picks;
        for (uint64_t x : list) {
          if (nodes_.count(x)) {
            picks.push_back({dist(nodes_.at(x).vector, nb.vector), x, nodes_.at(x).vector});
          }
        }
        picks.push_back({dist(vector, nb.vector), id, vector});
        std::stable_sort(picks.begin(), picks.end(),
                         [](const Pick& a, const Pick& b) { return a.distance < b.distance; });
        list.clear();
        for (const Pick& p : choose(picks, m)) list.push_back(p.id);
      }
    }
    approx_ = false;
    if (level > max_level_) {
      max_level_ = level;
      entry_ = id;
    }
    nodes_[id] = std::move(node);
  }

  std::vector<HnswHit> search(const std::vector<double>& q, size_t k) const {
    if (nodes_.empty() || !entry_ || k == 0) return {};
    uint64_t e = *entry_;
    // While every vector stored since the last clear has the query's
    // length, the walk measures single-precision copies and the hits are
    // measured again in double, then ordered by those distances.
    std::vector<float> approx_query(q.size());
    approx_ = !mixed_ && fits_ && q.size() == *dim_ &&
              distance::to_approx(metric_, q, approx_query.data());
    for (uint64_t layer = max_level_; layer >= 1; --layer) e = greedy(e, q, layer);
    std::vector<HnswHit> hits = search_layer(e, q, 0, k);
    if (approx_) {
      approx_ = false;
      for (HnswHit& h : hits) h.distance = dist(nodes_.at(h.id).vector, q);
      std::sort(hits.begin(), hits.end(),
                [](const HnswHit& a, const HnswHit& b) { return order_key(a) < order_key(b); });
    }
    return hits;
  }

  void expect_same_graph(const HnswIndex& index) const {
    EXPECT_EQ(index.entry_point(), entry_);
    EXPECT_EQ(index.max_level(), max_level_);
    EXPECT_EQ(index.rng_state(), rng_);
    ASSERT_EQ(index.size(), nodes_.size());
    for (const auto& [id, node] : nodes_) {
      const std::optional<HnswNode> actual = index.find(id);
      ASSERT_TRUE(actual.has_value()) << id;
      EXPECT_EQ(actual->neighbours, node.neighbours) << "node " << id;
    }
  }

 private:
  struct Node {
    std::vector<double> vector;
    std::vector<std::vector<uint64_t>> neighbours;
  };

  struct Pick {
    double distance;  // to the owner of the list
    uint64_t id;
    std::vector<double> vector;
  };

  // The list chosen from candidates sorted by distance to its owner: all of
  // them when they fit; otherwise, nearest first, each candidate closer to the
  // owner than to every candidate kept so far, then the nearest of the others
  // until the list is full, all in candidate order.
  std::vector<Pick> choose(const std::vector<Pick>& picks, size_t m) const {
    if (picks.size() <= m) return picks;
    std::vector<bool> kept(picks.size(), false);
    size_t count = 0;
    for (size_t i = 0; i < picks.size() && count < m; ++i) {
      bool diverse = true;
      for (size_t j = 0; j < i; ++j) {
        if (kept[j] && !(picks[i].distance < dist(picks[i].vector, picks[j].vector))) {
          diverse = false;
        }
      }
      if (diverse) {
        kept[i] = true;
        ++count;
      }
    }
    for (size_t i = 0; i < picks.size() && count < m; ++i) {
      if (!kept[i]) {
        kept[i] = true;
        ++count;
      }
    }
    std::vector<Pick> out;
    for (size_t i = 0; i < picks.size(); ++i) {
      if (kept[i]) out.push_back(picks[i]);
    }
    return out;
  }

  // The distance of a stored vector `a` to `b`, in single precision while
  // the walk or insert measures copies.
  double dist(const std::vector<double>& a, const std::vector<double>& b) const {
    if (!approx_) return distance::metric_distance(metric_, a, b);
    std::vector<float> row(a.size());
    std::vector<float> query(b.size());
    distance::to_approx(metric_, a, row.data());
    distance::to_approx(metric_, b, query.data());
    const float* rows[] = {row.data()};
    float d = 0.0f;
    distance::approx_distances(metric_, query, rows, {&d, 1});
    return d;
  }

  uint64_t greedy(uint64_t entry, const std::vector<double>& q, uint64_t layer) const {
    if (!nodes_.count(entry)) return entry;
    uint64_t c = entry;
    double best = dist(nodes_.at(c).vector, q);
    while (true) {
      const Node& node = nodes_.at(c);
      if (layer >= node.neighbours.size() || node.neighbours[layer].empty()) break;
      bool moved = false;
      for (uint64_t x : node.neighbours[layer]) {  // the list of the pass's start node
        if (!nodes_.count(x)) continue;
        const double d = dist(nodes_.at(x).vector, q);
        if (best > d) {
          best = d;
          c = x;
          moved = true;
        }
      }
      if (!moved) break;
    }
    return c;
  }

  static std::pair<uint64_t, uint64_t> order_key(const HnswHit& h) {
    const uint64_t b = std::bit_cast<uint64_t>(h.distance);
    return {(b >> 63) != 0 ? ~b : b | (uint64_t{1} << 63), h.id};
  }

  std::vector<HnswHit> search_layer(uint64_t entry, const std::vector<double>& q, uint64_t layer,
                                    size_t ef) const {
    const size_t breadth = std::max<size_t>(ef, 50);
    auto less = [](const HnswHit& a, const HnswHit& b) { return order_key(a) < order_key(b); };
    auto greater = [](const HnswHit& a, const HnswHit& b) { return order_key(b) < order_key(a); };
    std::priority_queue<HnswHit, std::vector<HnswHit>, decltype(greater)> candidates(greater);
    std::priority_queue<HnswHit, std::vector<HnswHit>, decltype(less)> results(less);
    const double start = nodes_.count(entry) ? dist(nodes_.at(entry).vector, q)
                                             : std::numeric_limits<double>::infinity();
    candidates.push({start, entry});
    results.push({start, entry});
    std::set<uint64_t> visited = {entry};
    double worst = start;
    while (!candidates.empty()) {
      const HnswHit c = candidates.top();
      candidates.pop();
      if (results.size() >= breadth && c.distance > worst) break;
      auto it = nodes_.find(c.id);
      if (it == nodes_.end() || layer >= it->second.neighbours.size()) continue;
      for (uint64_t x : it->second.neighbours[layer]) {
        if (!visited.insert(x).second || !nodes_.count(x)) continue;
        const double d = dist(nodes_.at(x).vector, q);
        if (worst > d || results.size() < breadth) {
          candidates.push({d, x});
          results.push({d, x});
          if (results.size() > breadth) results.pop();
          worst = results.top().distance;
        }
      }
    }
    std::vector<HnswHit> out;
    for (; !results.empty(); results.pop()) out.push_back(results.top());
    std::reverse(out.begin(), out.end());
    if (out.size() > ef) out.resize(ef);
    return out;
  }

  DistanceMetric metric_;
  std::map<uint64_t, Node> nodes_;
  std::optional<uint64_t> entry_;
  uint64_t max_level_ = 0;
  uint64_t rng_ = 42;
  std::optional<size_t> dim_;  // that of the first vector since the last clear
  bool mixed_ = false;         // whether a vector of another length came since
  bool fits_ = true;           // whether every one kept its finite elements finite as floats
  // While search() walks or insert() inserts: whether it measures
  // single-precision copies.
  mutable bool approx_ = false;
};

// Coarse clusters with repeated vectors (ties broken by id), a dimension on
// each side of the wide kernels, a rebuild after clear(), and replaced nodes:
// the graph and the answers must equal the model's, list by list and hit by
// hit.
TEST(HnswTest, GraphAndAnswersMatchAPlainModelOfTheAlgorithm) {
  for (DistanceMetric metric : kAllMetrics) {
    for (size_t dim : {3, 40}) {
      SCOPED_TRACE(::testing::Message() << "metric " << static_cast<int>(metric) << " dim " << dim);
      auto vectors = random_vectors(160, dim, 11 + static_cast<uint32_t>(dim));
      for (size_t i = 0; i < vectors.size(); ++i) {
        if (i % 2 == 0) {
          for (double& x : vectors[i]) x = std::round(x);
        }
        if (i % 7 == 3) vectors[i] = vectors[i / 2];
      }
      const auto queries = random_vectors(10, dim, 99);
      HnswIndex index(metric);
      ModelGraph model(metric);
      for (int round = 0; round < 2; ++round) {
        index.clear();
        model.clear();
        for (uint64_t id = 0; id < vectors.size(); ++id) {
          index.insert(vectors[id], id);
          model.insert(vectors[id], id);
        }
        model.expect_same_graph(index);
        for (const auto& q : queries) {
          for (uint64_t k : {1, 10, 80}) EXPECT_EQ(index.search(q, k), model.search(q, k));
        }
      }
      // Replacing nodes changes vectors under links that other nodes hold;
      // the lists that fill up afterwards must still be chosen alike.
      for (uint64_t id : {5, 77, 150}) {
        index.insert(vectors[id + 1], id);
        model.insert(vectors[id + 1], id);
      }
      const std::vector<double> longer(dim + 1, 0.5);  // measured by the length rule
      index.insert(longer, 9);
      model.insert(longer, 9);
      for (uint64_t id = 0; id < 40; ++id) {
        index.insert(vectors[id * 3], vectors.size() + id);
        model.insert(vectors[id * 3], vectors.size() + id);
      }
      model.expect_same_graph(index);
      for (const auto& q : queries) EXPECT_EQ(index.search(q, 10), model.search(q, 10));
    }
  }
}

// Vectors beyond the range of float (scaled by 2^300) are inserted and
// walked in double: from the first one on, whether it comes first or after
// inserts that measured in single precision, the graph and the answers must
// equal the model's.
TEST(HnswTest, VectorsBeyondFloatRangeAreInsertedAndWalkedInDouble) {
  const auto vectors = random_vectors(500, 16, 41);
  const auto queries = random_vectors(10, 16, 42);
  const auto scaled = [](std::vector<double> v) {
    for (double& x : v) x = std::ldexp(x, 300);
    return v;
  };
  for (uint64_t first_scaled : {0, 300}) {
    SCOPED_TRACE(first_scaled);
    HnswIndex index(DistanceMetric::L2);
    ModelGraph model(DistanceMetric::L2);
    for (uint64_t id = 0; id < vectors.size(); ++id) {
      const std::vector<double> v = id < first_scaled ? vectors[id] : scaled(vectors[id]);
      index.insert(v, id);
      model.insert(v, id);
    }
    model.expect_same_graph(index);
    for (const auto& q : queries)
      EXPECT_EQ(index.search(scaled(q), 10), model.search(scaled(q), 10));
  }
}

// Replacing every node several times draws new levels: nodes lose layers
// and gain them (their higher lists move), and a node that lost a layer can
// be linked on it again. The graph must still equal the model's.
TEST(HnswTest, ReplacedNodesChangeTheirLayersAsTheModelDoes) {
  const auto vectors = random_vectors(240, 3, 21);
  HnswIndex index(DistanceMetric::L2);
  ModelGraph model(DistanceMetric::L2);
  constexpr uint64_t kNodes = 60;
  for (uint64_t id = 0; id < kNodes; ++id) {
    index.insert(vectors[id], id);
    model.insert(vectors[id], id);
  }
  bool lost = false;
  bool gained = false;
  for (uint64_t round = 1; round < 4; ++round) {
    for (uint64_t id = 0; id < kNodes; ++id) {
      const size_t before = index.find(id)->neighbours.size();
      index.insert(vectors[round * kNodes + id], id);
      model.insert(vectors[round * kNodes + id], id);
      const size_t after = index.find(id)->neighbours.size();
      lost = lost || after < before;
      gained = gained || after > before;
    }
    model.expect_same_graph(index);
  }
  EXPECT_TRUE(lost);
  EXPECT_TRUE(gained);
  const auto queries = random_vectors(10, 3, 22);
  for (const auto& q : queries) EXPECT_EQ(index.search(q, 10), model.search(q, 10));
}

// The first node holds every layer, so every other node of a higher level
// links to it. Replaced by a node of level 1, it keeps only its layer-1 list;
// a later node of level 2 or more links it on layer 2 again, which must add
// that layer and keep the layer-1 list it has.
TEST(HnswTest, NodeRelinkedAboveItsLevelKeepsItsLowerLists) {
  const auto vectors = random_vectors(4000, 2, 31);
  HnswIndex index(DistanceMetric::L2);
  ModelGraph model(DistanceMetric::L2);
  size_t next = 0;
  auto insert = [&](uint64_t id) {
    index.insert(vectors[next], id);
    model.insert(vectors[next], id);
    ++next;
    return index.find(id)->neighbours.size() - 1;  // the node's level
  };
  for (uint64_t id = 0; id < 20; ++id) insert(id);
  while (next < 2000 && insert(0) != 1) {
  }
  ASSERT_EQ(index.find(0)->neighbours.size(), 2u);
  uint64_t id = 20;
  while (next < vectors.size() && insert(id) < 2) ++id;
  ASSERT_GE(index.find(id)->neighbours.size(), 3u);
  EXPECT_GE(index.find(0)->neighbours.size(), 3u);
  model.expect_same_graph(index);
}

TEST(IdSlotMapTest, GrowsAndKeepsEverySlot) {
  IdSlotMap map;
  for (uint64_t id = 0; id < 1000; ++id) map.assign(id * 7919, id);
  map.assign(std::numeric_limits<uint64_t>::max(), 1000);
  map.assign(7919, 42);  // reassigned
  EXPECT_EQ(map.size(), 1001u);
  EXPECT_EQ(map.find(7919), 42u);
  EXPECT_EQ(map.find(999 * 7919), 999u);
  EXPECT_EQ(map.find(std::numeric_limits<uint64_t>::max()), 1000u);
  EXPECT_EQ(map.find(1), IdSlotMap::kNotFound);
  map.clear();
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(map.find(0), IdSlotMap::kNotFound);
}

// IEEE total order: -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN.
uint64_t total_order_key(double d) {
  const uint64_t b = std::bit_cast<uint64_t>(d);
  return (b >> 63) != 0 ? ~b : b | (uint64_t{1} << 63);
}

// NaN distances must neither crash a sort or heap nor leave the order
// undefined: hits come out ascending by (distance, id) in the IEEE total order,
// whatever the sign of the NaN the arithmetic produced.
TEST(HnswTest, NanDistancesKeepADefinedOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (DistanceMetric metric : kAllMetrics) {
    HnswIndex index(metric);
    auto vectors = random_vectors(80, 4, 9);
    for (size_t i = 0; i < vectors.size(); i += 3) vectors[i][1] = i % 2 == 0 ? nan : -nan;
    for (uint64_t id = 0; id < vectors.size(); ++id) index.insert(vectors[id], id);
    for (const std::vector<double>& q :
         {std::vector<double>{0.5, 0.5, 0.5, 0.5}, std::vector<double>{nan, 0.0, 0.0, 0.0}}) {
      const auto hits = index.search(q, 80);
      ASSERT_FALSE(hits.empty());
      size_t nan_hits = 0;
      for (size_t i = 0; i < hits.size(); ++i) {
        nan_hits += std::isnan(hits[i].distance) ? 1 : 0;
        if (i == 0) continue;
        const uint64_t prev = total_order_key(hits[i - 1].distance);
        const uint64_t cur = total_order_key(hits[i].distance);
        EXPECT_TRUE(prev < cur || (prev == cur && hits[i - 1].id < hits[i].id)) << i;
      }
      EXPECT_GT(nan_hits, 0u);
    }
  }
}

}  // namespace
}  // namespace ruvo
