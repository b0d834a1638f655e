// Relationship tables: edge numbering with deleted slots, both adjacency
// maps, property updates, batches, column addition, and restoring a deleted
// edge.

#include "storage/table/rel_table.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace ruvo::storage {
namespace {

constexpr uint64_t kGone = RelTable::kDeleted;

Value id_value(int64_t v) { return Value::make_int64(v); }

RelTable knows(size_t columns = 1) {
  std::vector<TableColumn> cols;
  for (size_t i = 0; i < columns; ++i) cols.push_back({"p" + std::to_string(i)});
  return RelTable(5, "Knows", 1, 2, std::move(cols));
}

std::string rel_error_of(const auto& result) {
  return result.ok() ? "" : result.error().to_string();
}

using Adjacent = std::vector<AdjacentEdge>;

std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> live(const RelTable& t) {
  std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> out;
  t.for_each_live_edge([&](uint64_t e, uint64_t s, uint64_t d) { out.emplace_back(e, s, d); });
  return out;
}

TEST(RelTable, EdgeNumbersSkipDeletedSlots) {
  RelTable t = knows();
  for (uint64_t s : {0, 1, 2}) ASSERT_TRUE(t.insert_edge(s, 10 + s, {id_value(7)}).ok());
  ASSERT_EQ(t.forward().at(1), (Adjacent{{11, 1}}));  // laid out now, the backward lists later
  ASSERT_TRUE(t.delete_edge(1).ok());
  ASSERT_TRUE(t.insert_edge(0, 10, {id_value(8)}).ok());
  EXPECT_EQ(t.edges(), (std::vector<EdgeEndpoints>{{0, 10}, {kGone, kGone}, {2, 12}, {0, 10}}));
  EXPECT_EQ(t.properties()[0],
            (std::vector<Value>{id_value(7), Value(), id_value(7), id_value(8)}));
  EXPECT_EQ(t.num_edges(), 4u);
  EXPECT_EQ(t.forward().at(0), (Adjacent{{10, 0}, {10, 3}}));
  EXPECT_EQ(t.backward().at(10), (Adjacent{{0, 0}, {0, 3}}));
  EXPECT_EQ(t.forward().at(1), Adjacent{});  // the key stays with an empty list
  EXPECT_TRUE(t.forward().contains(1));
  EXPECT_EQ(live(t), (decltype(live(t)){{0, 0, 10}, {2, 2, 12}, {3, 0, 10}}));

  t.clear_dirty();
  ASSERT_TRUE(t.delete_edge(1).ok());  // a deleted edge: nothing changes
  EXPECT_FALSE(t.dirty());
  ASSERT_TRUE(t.delete_edge(0).ok());
  EXPECT_EQ(t.forward().at(0), (Adjacent{{10, 3}}));
}

TEST(RelTable, ErrorsLeaveTableUnchanged) {
  RelTable t = knows(2);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(t.insert_edge(0, 1, {id_value(i), id_value(i)}).ok());
  struct Case {
    std::string name;
    std::string error;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"delete past end", rel_error_of(t.delete_edge(7)), "page: Edge index 7 out of range"},
      {"update column", rel_error_of(t.update_property(0, 3, id_value(0))),
       "page: Column index 3 out of range"},
      {"update edge", rel_error_of(t.update_property(9, 0, id_value(0))),
       "page: Edge index 9 out of range"},
      {"short properties", rel_error_of(t.insert_edge(0, 1, {id_value(0)})),
       "page: Column count mismatch: expected 2 values, got 1"},
      {"batch", rel_error_of(t.insert_edges({{0, 1, {id_value(0), id_value(0)}}, {0, 1, {}}})),
       "page: Rel 1 column count mismatch: expected 2 values, got 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;
  EXPECT_EQ(t.edges().size(), 5u);
  EXPECT_EQ(t.forward().at(0).size(), 5u);
  EXPECT_EQ(t.properties()[0].size(), 5u);
}

TEST(RelTable, BatchAppendsInOrder) {
  RelTable t = knows();
  EXPECT_EQ(t.insert_edges({}).value(), 0u);
  EXPECT_FALSE(t.dirty());
  ASSERT_EQ(t.insert_edges({{3, 9, {id_value(1)}}, {3, 9, {id_value(2)}}}).value(), 2u);
  EXPECT_TRUE(t.dirty());
  EXPECT_EQ(t.forward().at(3), (Adjacent{{9, 0}, {9, 1}}));
  EXPECT_EQ(t.backward().at(9), (Adjacent{{3, 0}, {3, 1}}));
  EXPECT_EQ(t.edge_properties(1), std::vector<Value>{id_value(2)});
  EXPECT_EQ(t.edge_properties(5), std::vector<Value>{Value()});
  EXPECT_TRUE(knows(0).edge_properties(0).empty());
}

// Each node's lists in edge order whatever order the batch names the nodes
// in, after the pairs the lists held before it; the same when the edges are
// loaded at once, deleted slots left out.
TEST(RelTable, BatchOfManyNodesKeepsEachListInEdgeOrder) {
  RelTable t = knows();
  ASSERT_TRUE(t.insert_edge(2, 7, {id_value(0)}).ok());
  std::vector<NewEdge> batch;
  for (uint64_t s : {5, 2, 9, 2, 5, 1}) batch.push_back({s, 16 - s, {id_value(1)}});
  ASSERT_EQ(t.insert_edges(std::move(batch)).value(), 6u);
  const AdjacencyMap forward = {
      {2, {{7, 0}, {14, 2}, {14, 4}}}, {5, {{11, 1}, {11, 5}}}, {9, {{7, 3}}}, {1, {{15, 6}}}};
  const AdjacencyMap backward = {
      {7, {{2, 0}, {9, 3}}}, {14, {{2, 2}, {2, 4}}}, {11, {{5, 1}, {5, 5}}}, {15, {{1, 6}}}};
  EXPECT_EQ(t.forward(), forward);
  EXPECT_EQ(t.backward(), backward);

  ASSERT_TRUE(t.delete_edge(4).ok());
  RelTable loaded = knows();
  loaded.load_persisted_edges(t.edges(), t.properties());
  EXPECT_EQ(loaded.forward().at(2), (Adjacent{{7, 0}, {14, 2}}));
  EXPECT_EQ(loaded.backward().at(14), (Adjacent{{2, 2}}));
  EXPECT_EQ(loaded.forward().at(9), (Adjacent{{7, 3}}));
}

// Lists of a table large enough to be laid out in stretches side by side
// (hubs whose edges span every stretch, deleted edges, nodes without
// edges) are the lists of each node in edge order, as a map built edge by
// edge has them.
TEST(RelTable, LoadedListsOfManyEdgesKeepEdgeOrder) {
  constexpr uint64_t kEdges = 300'000;
  constexpr uint64_t kNodes = 50'000;
  std::vector<EdgeEndpoints> ends;
  AdjacencyMap forward;
  AdjacencyMap backward;
  uint64_t x = 7;
  for (uint64_t i = 0; i < kEdges; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    if (i % 97 == 0) {
      ends.push_back({RelTable::kDeleted, RelTable::kDeleted});
      continue;
    }
    // Every third edge starts at one of three hubs; destinations skip odd nodes.
    const uint64_t src = i % 3 == 0 ? (x >> 60) % 3 : (x >> 20) % kNodes;
    const uint64_t dst = ((x >> 40) % (kNodes / 2)) * 2;
    ends.push_back({src, dst});
    forward[src].push_back({dst, i});
    backward[dst].push_back({src, i});
  }
  RelTable t = knows();
  std::vector<PropertyColumn> properties(1, PropertyColumn(kEdges));
  t.load_persisted_edges(EdgeEnds(ends), std::move(properties));
  EXPECT_EQ(t.forward(), forward);
  EXPECT_EQ(t.backward(), backward);
}

// Neighbours past 32 bits from nodes laid out in the array: the entries
// keep their full numbers, as built from a batch and as loaded.
TEST(RelTable, FarNeighboursOfNearNodesKeepTheirNumbers) {
  constexpr uint64_t kFar = uint64_t{1} << 40;
  RelTable t = knows();
  EdgeColumns batch{{{0, kFar}, {1, kFar + 1}, {0, 2}}, {{id_value(0), id_value(1), id_value(2)}}};
  ASSERT_EQ(t.insert_edge_columns(std::move(batch)).value(), 3u);
  RelTable loaded = knows();
  loaded.load_persisted_edges(t.edges(), t.properties());
  for (const RelTable* table : {&t, &loaded}) {
    EXPECT_EQ(table->forward().at(0), (Adjacent{{kFar, 0}, {2, 2}}));
    EXPECT_EQ(table->forward().at(1), (Adjacent{{kFar + 1, 1}}));
    EXPECT_EQ(table->backward().at(kFar + 1), (Adjacent{{1, 1}}));
    EXPECT_EQ(table->backward().at(2), (Adjacent{{0, 2}}));
  }
}

// Large batches: every list as edge by edge, in 32-bit entries and (neighbours past 32 bits) in
// full ones, as inserted and as loaded with deleted slots left out.
TEST(RelTable, LargeBatchesKeepEachListInEdgeOrder) {
  constexpr uint64_t kEdges = 150000;
  // Nodes fewer than the edges, and three times as many (more than 16 bits
  // number). With hubs, a third of the edges leave node 7 and a third reach
  // node 9.
  for (const auto& [nodes, far, hubs] : {std::tuple<uint64_t, uint64_t, bool>{40000, 0, false},
                                         {40000, uint64_t{1} << 40, false},
                                         {450000, 0, false},
                                         {40000, 0, true}}) {
    std::vector<EdgeEndpoints> ends;
    std::vector<EdgeEndpoints> gappy;
    uint64_t x = 7;
    for (uint64_t e = 0; e < kEdges; ++e) {
      x = x * 6364136223846793005u + 1442695040888963407u;
      ends.push_back({hubs && e % 3 == 0 ? 7 : (x >> 33) % nodes,
                      far + (hubs && e % 3 == 1 ? 9 : (x >> 13) % nodes)});
      gappy.push_back(e % 5 == 3 ? EdgeEndpoints{kGone, kGone} : ends.back());
    }
    for (const bool gaps : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "nodes " << nodes << " far " << far << " hubs " << hubs << " gaps " << gaps);
      AdjacencyMap forward;
      AdjacencyMap backward;
      const std::vector<EdgeEndpoints>& edges = gaps ? gappy : ends;
      for (uint64_t e = 0; e < kEdges; ++e) {
        if (edges[e].src == kGone) continue;
        forward[edges[e].src].push_back({edges[e].dst, e});
        backward[edges[e].dst].push_back({edges[e].src, e});
      }
      RelTable t = knows(0);
      if (gaps) {
        t.load_persisted_edges(EdgeEnds(edges), {});
      } else {
        ASSERT_EQ(t.insert_edge_columns(EdgeColumns{edges, {}}).value(), kEdges);
      }
      EXPECT_TRUE(t.forward() == forward);
      EXPECT_TRUE(t.backward() == backward);
    }
  }
}

// Lists laid out from stored edges, read back edge by edge: a hub holding
// most of the edges (its list longer than any cache), self-loops (in both
// directions' lists of the one node), deleted edges (in no list, at the
// start, the middle and the end), and nodes with no edge (no list) between,
// below and above the others.
TEST(RelTable, LaidOutListsHoldEveryLiveEdgeOnce) {
  constexpr uint64_t kEdges = 300000;
  constexpr uint64_t kHub = 5;
  std::vector<EdgeEndpoints> edges;
  uint64_t x = 5;
  for (uint64_t e = 0; e < kEdges; ++e) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    // Odd nodes from 11 on: 0 to 10 and every even node past them have
    // no edge but the hub's and the self-loops'.
    const uint64_t a = 11 + 2 * ((x >> 33) % 20000);
    const uint64_t b = 11 + 2 * ((x >> 13) % 20000);
    if (e == 0 || e % 7 == 3 || e + 1 == kEdges) {
      edges.push_back({kGone, kGone});
    } else if (e % 3 == 0) {
      edges.push_back({kHub, b});
    } else if (e % 11 == 1) {
      edges.push_back({a, a});
    } else {
      edges.push_back({a, b});
    }
  }
  AdjacencyMap forward;
  AdjacencyMap backward;
  for (uint64_t e = 0; e < kEdges; ++e) {
    if (edges[e].src == kGone) continue;
    forward[edges[e].src].push_back({edges[e].dst, e});
    backward[edges[e].dst].push_back({edges[e].src, e});
  }
  RelTable t = knows(0);
  t.load_persisted_edges(EdgeEnds(edges), {});
  EXPECT_TRUE(t.forward() == forward);
  EXPECT_TRUE(t.backward() == backward);
  EXPECT_GT(t.forward().of(kHub).size(), kEdges / 4);
  for (const uint64_t none : {uint64_t{0}, uint64_t{4}, uint64_t{6}, uint64_t{12}, uint64_t{40012},
                              uint64_t{40013}, uint64_t{1} << 40}) {
    EXPECT_FALSE(t.forward().contains(none)) << none;
    EXPECT_TRUE(t.forward().of(none).empty()) << none;
    EXPECT_TRUE(t.backward().of(none).empty()) << none;
  }
}

// Node numbers few and far apart (beyond a count per number up to the
// largest) and a batch in columns into an empty table and after it: the
// lists come out as edge by edge.
TEST(RelTable, ColumnBatchesOfFarApartNodesKeepEdgeOrder) {
  constexpr uint64_t kFar = uint64_t{1} << 40;
  RelTable t = knows();
  EdgeColumns first{{{kFar, 3}, {1, kFar}, {kFar, 1}}, {{id_value(0), id_value(1), id_value(2)}}};
  ASSERT_EQ(t.insert_edge_columns(std::move(first)).value(), 3u);
  EdgeColumns second{{{1, 3}, {kFar, 3}}, {{id_value(3), id_value(4)}}};
  ASSERT_EQ(t.insert_edge_columns(std::move(second)).value(), 2u);
  const AdjacencyMap forward = {{kFar, {{3, 0}, {1, 2}, {3, 4}}}, {1, {{kFar, 1}, {3, 3}}}};
  const AdjacencyMap backward = {
      {3, {{kFar, 0}, {1, 3}, {kFar, 4}}}, {kFar, {{1, 1}}}, {1, {{kFar, 2}}}};
  EXPECT_EQ(t.forward(), forward);
  EXPECT_EQ(t.backward(), backward);
  EXPECT_EQ(t.edge_properties(4), std::vector<Value>{id_value(4)});
  EdgeColumns short_list{{{1, 3}}, {{}}};
  EXPECT_EQ(rel_error_of(t.insert_edge_columns(std::move(short_list))),
            "page: Rel column count mismatch: expected 1 values, got 0");
  EXPECT_EQ(t.num_edges(), 5u);
}

TEST(RelTable, AddColumnCoversDeletedSlots) {
  RelTable t = knows();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.insert_edge(0, 1, {id_value(i)}).ok());
  ASSERT_TRUE(t.delete_edge(1).ok());
  t.clear_dirty();
  t.add_column({"P0"});  // exists as "p0"
  EXPECT_FALSE(t.dirty());
  t.add_column({"since"});
  ASSERT_EQ(t.columns().size(), 2u);
  EXPECT_EQ(t.properties()[1], (std::vector<Value>(3)));
  ASSERT_TRUE(t.update_property(1, 1, id_value(5)).ok());  // a deleted slot can be updated
}

TEST(RelTable, RestoreEdgeReturnsToItsPlace) {
  RelTable t = knows();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.insert_edge(0, 1, {id_value(i)}).ok());
  ASSERT_TRUE(t.delete_edge(1).ok());
  EXPECT_EQ(rel_error_of(t.restore_edge(0, 0, 1, {id_value(0)})), "page: Edge 0 is not deleted");
  EXPECT_EQ(rel_error_of(t.restore_edge(1, 0, 1, {})),
            "page: Column count mismatch: expected 1 values, got 0");
  ASSERT_TRUE(t.restore_edge(1, 0, 1, {id_value(1)}).ok());
  EXPECT_EQ(t.forward().at(0), (Adjacent{{1, 0}, {1, 1}, {1, 2}}));
  EXPECT_EQ(t.backward().at(1), (Adjacent{{0, 0}, {0, 1}, {0, 2}}));
  EXPECT_EQ(t.edge_properties(1), std::vector<Value>{id_value(1)});
}

TEST(RelTable, CloneIsIndependent) {
  RelTable t = knows();
  ASSERT_TRUE(t.insert_edge(0, 1, {id_value(1)}).ok());
  RelTable copy = t.clone();
  ASSERT_TRUE(t.delete_edge(0).ok());
  EXPECT_EQ(copy.forward().at(0), (Adjacent{{1, 0}}));
  EXPECT_EQ(copy.edge_properties(0), std::vector<Value>{id_value(1)});
}

// The lists of each direction as edge by edge from the live edges.
AdjacencyMap reference_lists(const RelTable& t, bool forward) {
  AdjacencyMap lists;
  t.for_each_live_edge([&](uint64_t e, uint64_t s, uint64_t d) {
    lists[forward ? s : d].push_back({forward ? d : s, e});
  });
  return lists;
}

// The same lists, but for nodes whose last edge went (an empty list).
bool same_lists(const Adjacency& lists, const AdjacencyMap& reference) {
  AdjacencyMap held;
  lists.for_each([&](uint64_t node, Adjacency::List list) {
    if (!list.empty()) held[node] = {list.begin(), list.end()};
  });
  return held == reference;
}

// Each direction's lists are laid out when first read, whatever changed
// before, and kept right by every change after: a run of changes read at a
// different point each time (never, before every change, once in the
// middle), one direction or both, with node numbers that leave 32 bits
// part way through.
TEST(RelTable, ListsReadAtAnyPointFollowEveryChange) {
  constexpr uint64_t kWide = uint64_t{1} << 32;
  enum class Reads { Never, EveryStep, Middle, ForwardOnly };
  for (const Reads reads : {Reads::Never, Reads::EveryStep, Reads::Middle, Reads::ForwardOnly}) {
    SCOPED_TRACE(static_cast<int>(reads));
    RelTable t = knows();
    uint64_t x = 11;
    const auto next = [&x](uint64_t bound) {
      x = x * 6364136223846793005u + 1442695040888963407u;
      return (x >> 33) % bound;
    };
    const auto read = [&] {
      EXPECT_TRUE(same_lists(t.forward(), reference_lists(t, true)));
      if (reads != Reads::ForwardOnly) {
        EXPECT_TRUE(same_lists(t.backward(), reference_lists(t, false)));
      }
    };
    constexpr int kSteps = 60;
    for (int step = 0; step < kSteps; ++step) {
      const uint64_t nodes = step < kSteps / 2 ? 50 : 50 + kWide;
      switch (next(5)) {
        case 0:
          ASSERT_TRUE(t.insert_edge(next(nodes), next(nodes), {id_value(step)}).ok());
          break;
        case 1: {
          // Small batches after the first lists, and now and then one as
          // large as the table.
          const uint64_t count = next(4) == 0 ? t.num_edges() + 1 : 1 + next(3);
          EdgeColumns batch;
          batch.properties.resize(1);
          for (uint64_t i = 0; i < count; ++i) {
            batch.ends.push_back({next(nodes), next(nodes)});
            batch.properties[0].push_back(id_value(step));
          }
          ASSERT_TRUE(t.insert_edge_columns(std::move(batch)).ok());
          break;
        }
        case 2:
          if (t.num_edges() > 0) {
            ASSERT_TRUE(t.delete_edge(next(t.num_edges())).ok());
          }
          break;
        case 3:
          if (t.num_edges() > 0) {
            std::vector<uint64_t> gone;
            for (uint64_t i = 0; i < 1 + t.num_edges() / 3; ++i)
              gone.push_back(next(t.num_edges()));
            ASSERT_TRUE(t.delete_edges(gone).ok());
          }
          break;
        default:
          for (uint64_t e = 0; e < t.num_edges(); ++e) {
            if (!t.is_live(e)) {
              ASSERT_TRUE(t.restore_edge(e, next(nodes), next(nodes), {id_value(step)}).ok());
              break;
            }
          }
      }
      if (reads == Reads::EveryStep || reads == Reads::ForwardOnly ||
          (reads == Reads::Middle && step == kSteps / 2)) {
        read();
      }
    }
    read();
    RelTable copy = t.clone();
    EXPECT_TRUE(same_lists(copy.backward(), reference_lists(t, false)));
  }
}

// Readers on several threads at once ask for lists not yet laid out: each
// gets the same, complete lists.
TEST(RelTable, ReadersAtOnceGetTheListsLaidOutOnce) {
  constexpr uint64_t kEdges = 200000;
  EdgeEnds ends;
  uint64_t x = 3;
  for (uint64_t e = 0; e < kEdges; ++e) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    ends.push_back({(x >> 33) % 5000, (x >> 13) % 5000});
  }
  RelTable t = knows(0);
  t.load_persisted_edges(ends, {});
  std::vector<const Adjacency*> seen(8);
  std::vector<std::thread> readers;
  for (size_t i = 0; i < seen.size(); ++i) {
    readers.emplace_back([&t, &seen, i] { seen[i] = i % 2 == 0 ? &t.forward() : &t.backward(); });
  }
  for (std::thread& r : readers) r.join();
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i % 2 == 0 ? seen[0] : seen[1]);
  EXPECT_TRUE(same_lists(t.forward(), reference_lists(t, true)));
  EXPECT_TRUE(same_lists(t.backward(), reference_lists(t, false)));
}

// Endpoints keep 8 bytes an edge until a node number needs more, and read
// back as written either way, deleted edges too.
TEST(EdgeEnds, WidenWhenANumberNeedsIt) {
  constexpr uint64_t kLast32 = 0xFFFFFFFFu;  // the first number that needs more
  for (const EdgeEndpoints wide :
       {EdgeEndpoints{kLast32, 0}, EdgeEndpoints{1, uint64_t{1} << 40}}) {
    EdgeEnds ends;
    ends.push_back({1, 2});
    ends.push_back({kGone, kGone});
    ends.push_back({kLast32 - 1, 0});
    ends.resize(4);
    ends.set(0, wide);
    EXPECT_EQ(ends,
              (std::vector<EdgeEndpoints>{wide, {kGone, kGone}, {kLast32 - 1, 0}, {kGone, kGone}}));
    ends.set(1, {5, 6});
    ends.push_back(wide);
    EXPECT_EQ(ends.src(1), 5u);
    EXPECT_EQ(ends.back(), wide);
    EXPECT_EQ(ends.size(), 5u);
  }
}

}  // namespace
}  // namespace ruvo::storage
