/*
 * Tests the rules that turn table scans into index scans, and the pruning and push-down rules that
 * work around them. The vector rule replaces a scan by a vector index scan plus a filter; the
 * range rule first extracts a key range from a condition, then swaps the scan for a range scan
 * and, if need be, reorders traversals to start at the keyed node. Both depend on catalog facts
 * passed in through RuleServices and do nothing without them. The last tests cover removal of
 * needless operators, predicate and projection push-down, and the marking of joins on foreign
 * tables. Cases come as tables with a plan and its expected outcome, and many of them are near
 * misses that must stay as they are.
 */
#include "optimizer/scan_detection.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "optimizer/push_down_pruning.h"
#include "optimizer/test/optimizer_fixture.h"

namespace ruvo::optimizer {
namespace {

using namespace testing;
using planner::LogicalOperator;
using planner::Plan;

// The vector mixes an integer and a decimal on purpose: both must arrive in the query vector as
// floating-point numbers, 1.0 and 0.5.
constexpr std::string_view kSimilar = "cosine_similarity(n.embedding, [1, 0.5])";

LogicalOperator vector_scan(std::string_view predicate) {
  LogicalOperator s = scan("n", predicate);
  // The cardinality is set to 40 so that the expected plan can show it carried over from the table
  // scan to the vector scan.
  s.as<planner::LogicalScanNode>().cardinality = 40;
  return s;
}
LogicalOperator sort_desc(std::string_view key) {
  // The second member of a sort key is true for ascending, so false here asks for the most similar
  // rows first.
  return planner::LogicalOrderBy{.sort_keys = {{ex(key), false}}};
}
LogicalOperator limit_op(uint64_t n, uint64_t offset = 0) {
  return planner::LogicalLimit{.limit = n, .offset = offset};
}
// The order of scan, sort, projection and limit is the shape that the rule looks for; the
// parameters vary one part at a time.
Plan vector_query(std::string_view predicate, LogicalOperator order, LogicalOperator lim) {
  return {vector_scan(predicate), std::move(order), projection({item("n")}), std::move(lim)};
}
std::string similar_above(std::string_view threshold) {
  return std::string(kSimilar) + " > " + std::string(threshold);
}

// The facts of a vector index on Person.embedding.
RuleServices indexed_embedding() {
  auto facts = std::make_shared<CatalogFacts>();
  // The entry is a pair of table and column, and both must match the scan for the rule to act.
  facts->vector_columns.emplace("Person", "embedding");
  return RuleServices{.catalog = std::move(facts)};
}

Plan detected(const Plan& plan) { return vector_similarity_detection(plan, indexed_embedding()); }

// The vector scan and filter a match gives, then the three operators kept.
std::string matched(uint64_t top_k) {
  // The scan's predicate returns as a separate filter after the vector scan, because the index
  // picks the nearest rows without regard to the threshold of 0.8.
  const planner::LogicalVectorSimilarityScan v{.table_name = "Person",
                                               .column_name = "embedding",
                                               .query_vector = {1.0, 0.5},
                                               .top_k = top_k,
                                               .alias = "n",
                                               .cardinality = 40};
  // One number serves as both the scan's top_k and the limit, which holds only for queries without
  // an offset.
  return outline(Plan{v, filter(similar_above("0.8")), sort_desc(kSimilar), projection({item("n")}),
                      limit_op(top_k)});
}

TEST(VectorSimilarityDetection, RewritesOnlyTheWholeShape) {
  const std::string above = similar_above("0.8");
  struct Case {
    std::string name;
    Plan plan;
    bool rewritten;
  };
  // The function name matches without regard to case but must match in full, and the sort must
  // repeat the filter's call with the same property and the same vector. A difference in any of
  // these, in the direction or number of sort keys, or in the comparison leaves the plan alone.
  const std::vector<Case> cases = {
      {"the worked shape", vector_query(above, sort_desc(kSimilar), limit_op(5)), true},
      {"the name in capitals",
       vector_query("COSINE_SIMILARITY(n.embedding, [1, 0.5]) > 0.8",
                    sort_desc("Cosine_Similarity(n.embedding, [1, 0.5])"), limit_op(5)),
       true},
      {"an ascending sort",
       vector_query(above, planner::LogicalOrderBy{.sort_keys = {{ex(kSimilar), true}}},
                    limit_op(5)),
       false},
      {"two sort keys",
       vector_query(
           above, planner::LogicalOrderBy{.sort_keys = {{ex(kSimilar), false}, {ex("n.x"), true}}},
           limit_op(5)),
       false},
      {"another vector in the sort",
       vector_query(above, sort_desc("cosine_similarity(n.embedding, [1, 0.25])"), limit_op(5)),
       false},
      {"another property in the sort",
       vector_query(above, sort_desc("cosine_similarity(n.other, [1, 0.5])"), limit_op(5)), false},
      {"a string threshold", vector_query(similar_above("'0.8'"), sort_desc(kSimilar), limit_op(5)),
       false},
      {"less than",
       vector_query(std::string(kSimilar) + " < 0.8", sort_desc(kSimilar), limit_op(5)), false},
      {"another function name",
       vector_query("cosine_similarity2(n.embedding, [1, 0.5]) > 0.8", sort_desc(kSimilar),
                    limit_op(5)),
       false},
      {"negative numbers in the vector",
       vector_query("cosine_similarity(n.embedding, [-1, -0.5]) > 0.8",
                    sort_desc("cosine_similarity(n.embedding, [-1, -0.5])"), limit_op(5)),
       true},
      {"a vector that is not all numbers",
       vector_query("cosine_similarity(n.embedding, [1, 'a']) > 0.8",
                    sort_desc("cosine_similarity(n.embedding, [1, 'a'])"), limit_op(5)),
       false},
  };
  for (const Case& c : cases) {
    const Plan out = detected(c.plan);
    EXPECT_EQ(out.front().kind() == planner::LogicalOperatorKind::VectorSimilarityScan, c.rewritten)
        << c.name;
    // A rewrite turns the one scan into a vector scan and a filter, so four operators become five;
    // otherwise the count is unchanged.
    EXPECT_EQ(out.size(), c.plan.size() + (c.rewritten ? 1 : 0)) << c.name;
  }
  // The table above checks only the first operator and the count, so the worked shape is compared
  // here in full.
  EXPECT_EQ(outline(detected(vector_query(above, sort_desc(kSimilar), limit_op(5)))), matched(5));
}

TEST(VectorSimilarityDetection, OnlyWhereAnIndexCoversTheColumn) {
  const Plan plan = vector_query(similar_above("0.8"), sort_desc(kSimilar), limit_op(5));
  // These facts name the right table with a wrong column and the right column with a wrong table;
  // matching the two halves separately would wrongly accept the plan.
  auto other = std::make_shared<CatalogFacts>();
  other->vector_columns.emplace("Person", "other");
  other->vector_columns.emplace("City", "embedding");
  EXPECT_EQ(vector_similarity_detection(plan, RuleServices{.catalog = other}), plan);
  // Default services carry no catalog at all, and the rule must cope with that by returning the
  // plan as it is.
  EXPECT_EQ(vector_similarity_detection(plan, RuleServices{}), plan);
}

TEST(VectorSimilarityDetection, TopKCoversTheSkippedRows) {
  const std::string above = similar_above("0.8");
  // The lambda expects a rewrite to happen, since it reads the first operator as a vector scan.
  const auto top_k = [&](uint64_t n, uint64_t offset) {
    const Plan out = detected(vector_query(above, sort_desc(kSimilar), limit_op(n, offset)));
    return out.front().as<planner::LogicalVectorSimilarityScan>().top_k;
  };
  // SKIP 3 LIMIT 5 needs 8 rows from the index for the limit_op to keep 5.
  EXPECT_EQ(top_k(5, 3), 8U);
  // A limit of 0 still asks the index for one row, so top_k never drops to zero here.
  EXPECT_EQ(top_k(0, 0), 1U);
  // The sum of limit and offset saturates. Wrapping around would turn the largest value plus 3
  // into 2 and lose rows.
  EXPECT_EQ(top_k(std::numeric_limits<uint64_t>::max(), 3), std::numeric_limits<uint64_t>::max());

  // The vector scan cannot honour a full-text query: the scan stays.
  Plan with_fts = vector_query(above, sort_desc(kSimilar), limit_op(5));
  with_fts.front().as<planner::LogicalScanNode>().fts_query =
      planner::LogicalFtsScan{.index_name = "idx", .table_name = "Person"};
  EXPECT_EQ(detected(with_fts), with_fts);
}

// The members of a range are the lower bound, the upper bound, the property, then whether each
// bound is inclusive. An absent bound counts as inclusive, as in 5 < n.id, which gives a lower
// bound of 5, exclusive, and an open upper end marked true.
TEST(KeyRanges, ExtractAndMerge) {
  const auto i = [](int64_t v) { return std::optional<Value>(Value::make_int64(v)); };
  const std::optional<Value> none;
  struct Case {
    std::string text;
    std::optional<KeyRange> expected;
  };
  // A literal on the left flips the comparison: 5 >= n.id means n.id <= 5 and sets the upper
  // bound. Two conditions merge only if they fill different ends of the same property. n.id > 1
  // AND n.id > 5 is therefore refused rather than narrowed, and an equality fills both ends, so
  // nothing can be added to it.
  const std::vector<Case> cases = {
      {"n.id >= 10 AND n.id < 20", KeyRange{i(10), i(20), "n.id", true, false}},
      {"5 < n.id", KeyRange{i(5), none, "n.id", false, true}},
      {"5 >= n.id", KeyRange{none, i(5), "n.id", true, true}},
      {"n.id = 7", KeyRange{i(7), i(7), "n.id", true, true}},
      {"7 = n.id", KeyRange{i(7), i(7), "n.id", true, true}},
      {"n.id <= 'k'", KeyRange{none, Value::make_string("k"), "n.id", true, true}},
      {"n.id > 1 AND n.id > 5", std::nullopt},
      {"n.id = 5 AND n.id < 9", std::nullopt},
      {"n.id > 1 AND n.age < 5", std::nullopt},
      {"n.id <> 1", std::nullopt},
      {"n.id > 1 OR n.id < 0", std::nullopt},
      {"n.id = null", std::nullopt},
      {"n.id = m.id", std::nullopt},
      {"f(n).id = 1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_key_range(ex(c.text)), c.expected) << c.text;
}

// A parameter bounds a range as a constant does, by its name.
TEST(KeyRanges, ParametersAsBounds) {
  const auto i = [](int64_t v) { return std::optional<Value>(Value::make_int64(v)); };
  const std::optional<Value> none;
  // Typed separately from the empty bound because a parameter is stored by name, not as a value.
  const std::optional<std::string> unnamed;
  struct Case {
    std::string text;
    std::optional<KeyRange> expected;
  };
  // The two extra members are the parameter names of the lower and upper end. In $lo <= n.id AND
  // n.id < 20 the lower end has a name and no value, the upper end a value and no name. An end
  // taken by a parameter counts as filled, so n.id > $a AND n.id > 5 is refused like two literals.
  const std::vector<Case> cases = {
      {"n.id = $k", KeyRange{none, none, "n.id", true, true, "k", "k"}},
      {"$lo <= n.id AND n.id < 20", KeyRange{none, i(20), "n.id", true, false, "lo", unnamed}},
      {"n.id > $a AND n.id > 5", std::nullopt},
      {"n.id > $a AND n.id <= $b", KeyRange{none, none, "n.id", false, true, "a", "b"}},
      {"n.id = $k AND n.id < 9", std::nullopt},
      {"n.id <> $k", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_key_range(ex(c.text)), c.expected) << c.text;
}

TEST(ArtRangeScanDetection, OnlyTheScannedTablesIndexedKey) {
  auto facts = std::make_shared<CatalogFacts>();
  facts->range_keys[1] = "id";  // Person's key carries a range index
  const RuleServices services{.catalog = facts};
  // Builds the outline of the expected range scan. The cardinality is fixed at 1, also for real
  // ranges such as 10 to 20.
  const auto range = [](std::optional<Value> lower, bool lower_inclusive,
                        std::optional<Value> upper, bool upper_inclusive) {
    return outline(Plan{planner::LogicalArtIndexRangeScan{.table_name = "Person",
                                                          .table_id = 1,
                                                          .alias = "n",
                                                          .lower_bound = std::move(lower),
                                                          .upper_bound = std::move(upper),
                                                          .lower_inclusive = lower_inclusive,
                                                          .upper_inclusive = upper_inclusive,
                                                          .cardinality = 1}});
  };
  const auto i = [](int64_t v) { return std::optional<Value>(Value::make_int64(v)); };
  LogicalOperator other_table = scan("n");
  // The name is still Person, so only the id tells this table apart; the facts are looked up by
  // id.
  other_table.as<planner::LogicalScanNode>().table_id = 2;
  struct Case {
    std::string name;
    Plan plan;
    std::string expected;
  };
  // A filter that becomes the range disappears, since the scan now enforces it. A predicate inside
  // the scan is used only if the whole of it is the range: with n.x = 1 added, nothing would check
  // that part after the swap, so the scan stays.
  const std::vector<Case> cases = {
      {"a key range",
       {scan("n"), filter("n.id >= 10 AND n.id < 20")},
       range(i(10), true, i(20), false)},
      {"a key lookup, then the rest",
       {scan("n"), filter("n.id = 7"), projection({item("n")})},
       range(i(7), true, i(7), true) + " ; Projection[n]"},
      {"another property",
       {scan("n"), filter("n.age > 30")},
       "Scan(Person as n) ; Filter(n.age > 30)"},
      {"another variable",
       {scan("n"), filter("m.id > 30")},
       "Scan(Person as n) ; Filter(m.id > 30)"},
      {"a table without a range index",
       {other_table, filter("n.id > 30")},
       "Scan(Person as n) ; Filter(n.id > 30)"},
      {"a scan with a predicate",
       {scan("n", "n.x = 1"), filter("n.id > 30")},
       "Scan(Person as n {(n.x = 1)}) ; Filter(n.id > 30)"},
      {"a key range pushed into the scan",
       {scan("n", "n.id = 7"), projection({item("n")})},
       range(i(7), true, i(7), true) + " ; Projection[n]"},
      {"a pushed predicate that is more than the range",
       {scan("n", "n.id = 7 AND n.x = 1")},
       "Scan(Person as n {((n.id = 7) AND (n.x = 1))})"},
  };
  for (const Case& c : cases) {
    const Plan before = c.plan;
    EXPECT_EQ(outline(art_range_scan_detection(c.plan, services)), c.expected) << c.name;
    EXPECT_EQ(c.plan, before) << c.name;
  }
  // A bound of another kind than the key's is left to the filter, which
  // compares across kinds.
  auto typed = std::make_shared<CatalogFacts>(*facts);
  // The first set of facts gives no key type and so restricts nothing; this copy adds the type and
  // leaves the original as it was for the checks further down.
  typed->range_key_types[1] = LogicalType::Int64;
  const RuleServices typed_services{.catalog = typed};
  // In the last condition only the upper bound, 2.5, is of another kind; one such bound is enough
  // to keep the scan.
  for (const char* condition : {"n.id = 7.0", "n.id = '7'", "n.id > 1 AND n.id < 2.5"}) {
    const Plan kept = {scan("n", condition)};
    EXPECT_EQ(art_range_scan_detection(kept, typed_services), kept) << condition;
  }
  // The counterpart: an integer bound on an integer key still becomes a range scan, so the type
  // check does not block everything.
  EXPECT_EQ(outline(art_range_scan_detection({scan("n", "n.id = 7")}, typed_services)),
            range(i(7), true, i(7), true));

  // A pattern's scan wrapped as a segment of its own is looked into.
  const Plan wrapped = {planner::LogicalProjection{.children = {scan("n")}}, filter("n.id = 7")};
  const Plan rewritten = art_range_scan_detection(wrapped, services);
  // The filter is consumed and the wrapping projection stays, still without expressions, around
  // the new range scan.
  ASSERT_EQ(rewritten.size(), 1u);
  const auto& segment = rewritten[0].as<planner::LogicalProjection>();
  EXPECT_TRUE(segment.expressions.empty());
  EXPECT_EQ(outline(segment.children), range(i(7), true, i(7), true));

  // A parameter key leaves its name for the run to put the value in.
  const Plan by_parameter = art_range_scan_detection({scan("n"), filter("n.id = $k")}, services);
  ASSERT_EQ(by_parameter.size(), 1u);
  const auto& lookup = by_parameter[0].as<planner::LogicalArtIndexRangeScan>();
  // An equality fills both ends, so the same name appears twice, while the value slots stay empty
  // until the query runs.
  EXPECT_EQ(lookup.lower_parameter, std::optional<std::string>("k"));
  EXPECT_EQ(lookup.upper_parameter, std::optional<std::string>("k"));
  EXPECT_FALSE(lookup.lower_bound || lookup.upper_bound);

  // Without the catalog's facts nothing is known to carry a range index.
  const Plan plan = {scan("n"), filter("n.id = 7")};
  EXPECT_EQ(art_range_scan_detection(plan, {}), plan);
}

// The target table defaults to Person with id 1, the table that the facts give a key. The id stays
// 1 even if an empty table name is passed, so that case turns on the name alone.
LogicalOperator step(std::string from, std::string to, std::string table = "Person",
                     parser::Direction direction = parser::Direction::LeftToRight) {
  return planner::LogicalExtend{.rel_table_name = "KNOWS",
                                .bound_node_var = std::move(from),
                                .direction = direction,
                                .dst_node_var = std::move(to),
                                .dst_table_name = std::move(table),
                                .dst_table_id = 1};
}

// If a node reached by a traversal has a key equality, the plan should start there instead of
// scanning the root. The traversals are then ordered outward from that node, and the old root
// becomes just another step.
TEST(ArtRangeScanDetection, TraversalsStartAtTheKeyedNode) {
  auto facts = std::make_shared<CatalogFacts>();
  facts->range_keys[1] = "id";
  const RuleServices services{.catalog = facts};
  // The lookup of c with key 7 opens each rewritten plan below, so it is spelled out once.
  const std::string lookup_c =
      outline(Plan{planner::LogicalArtIndexRangeScan{.table_name = "Person",
                                                     .table_id = 1,
                                                     .alias = "c",
                                                     .lower_bound = Value::make_int64(7),
                                                     .upper_bound = Value::make_int64(7),
                                                     .lower_inclusive = true,
                                                     .upper_inclusive = true,
                                                     .cardinality = 1}});
  struct Case {
    std::string name;
    Plan plan;
    std::string expected;
  };
  // A traversal walked from its target flips its arrow: a to b to c, keyed at c, becomes c<-b,
  // then b<-a, while an undirected one stays undirected. The list is scanned repeatedly, taking
  // each traversal that touches a reached node: in the tree keyed inside, a-b touches nothing at
  // first, so b-c, c-d and b-e go ahead of it. Only the key equality is consumed; other conjuncts
  // and the root's own predicate follow as filters.
  const std::vector<Case> cases = {
      {"a chain keyed at its end, walked back",
       {scan("a"), step("a", "b"), step("b", "c"), filter("c.id = 7")},
       lookup_c + " ; Extend(c<-[_:KNOWS]-b:Person) ; Extend(b<-[_:KNOWS]-a:Person)"},
      {"a star keyed at its middle, the other conjuncts after it",
       {scan("b"), step("b", "c", "Person", parser::Direction::RightToLeft), step("c", "d"),
        filter("c.id = 7 AND b.x < d.x")},
       lookup_c + " ; Extend(c-[_:KNOWS]->b:Person) ; Extend(c-[_:KNOWS]->d:Person) ; "
                  "Filter(b.x < d.x)"},
      {"the root's own predicate, a filter after",
       {scan("a", "a.x = 1"), step("a", "c"), filter("c.id = 7")},
       lookup_c + " ; Extend(c<-[_:KNOWS]-a:Person) ; Filter(a.x = 1)"},
      {"an equality before an IN list",
       {scan("a"), step("a", "b"), step("b", "c"), filter("b.id IN [1, 2] AND c.id = 7")},
       lookup_c + " ; Extend(c<-[_:KNOWS]-b:Person) ; Extend(b<-[_:KNOWS]-a:Person) ; " +
           outline(Plan{filter("b.id IN [1, 2]")})},
      {"a tree keyed inside: a traversal behind the walk's place waits a round",
       {scan("a"), step("a", "b"), step("b", "c"), step("c", "d"), step("b", "e"),
        filter("c.id = 7")},
       lookup_c + " ; Extend(c<-[_:KNOWS]-b:Person) ; Extend(c-[_:KNOWS]->d:Person) ; "
                  "Extend(b-[_:KNOWS]->e:Person) ; Extend(b<-[_:KNOWS]-a:Person)"},
      {"both ends undirected",
       {scan("a"), step("a", "c", "Person", parser::Direction::Both), filter("c.id = 7")},
       lookup_c + " ; Extend(c-[_:KNOWS]-a:Person)"},
      {"not when the root is keyed",
       {scan("a", "a.id IN [1, 2]"), step("a", "c"), filter("c.id = 7")},
       outline(Plan{scan("a", "a.id IN [1, 2]"), step("a", "c"), filter("c.id = 7")})},
      {"not a node of no known table",
       {scan("a"), step("a", "c", ""), filter("c.id = 7")},
       "Scan(Person as a) ; Extend(a-[_:KNOWS]->c) ; Filter(c.id = 7)"},
      {"not a pattern closing a cycle",
       {scan("a"), step("a", "c"), step("c", "a"), filter("c.id = 7")},
       "Scan(Person as a) ; Extend(a-[_:KNOWS]->c:Person) ; Extend(c-[_:KNOWS]->a:Person) ; "
       "Filter(c.id = 7)"},
  };
  for (const Case& c : cases) {
    // Outlines are compared, so the direction of each arrow and the order of the steps are both
    // checked.
    EXPECT_EQ(outline(art_range_scan_detection(c.plan, services)), c.expected) << c.name;
  }
}

// Unlike the tables above, the expectation is a plan, so a failing row can differ in fields that
// an outline may not print.
struct PlanCase {
  std::string name;
  Plan plan;
  Plan expected;
};

TEST(PushDownAndPruning, RemoveUnnecessary) {
  LogicalOperator no_table = scan("n");
  // An empty table name is what makes this scan removable; the alias n does not save it.
  no_table.as<planner::LogicalScanNode>().table_name.clear();
  // Filters that are false must stay, because removing them would let rows through. Comparisons of
  // strings or floating-point literals stay too, even though they hold: 1 = 1 is recognised, 1.0 =
  // 1.0 is not.
  const Plan kept = {filter("1 = 2"), filter("false"), filter("'a' = 'a'"), filter("1.0 = 1.0")};
  // The plan consists solely of needless operators, among them a projection without expressions,
  // so nothing may remain.
  EXPECT_TRUE(
      remove_unnecessary({no_table, filter("true"), filter("1 = 1"), projection({})}).empty());
  EXPECT_EQ(remove_unnecessary(kept), kept);
}

TEST(PushDownAndPruning, PredicatePushDown) {
  // Here the filter comes first and moves forward into the scan right after it, provided that the
  // scan has no predicate yet. A filter directly behind its scan is not touched by this rule;
  // filter_push_down handles that order.
  const std::vector<PlanCase> cases = {
      {"into the scan after it",
       {filter("n.age > 3"), scan("n"), projection({item("n")})},
       {scan("n", "n.age > 3"), projection({item("n")})}},
      {"not into a scan with a predicate",
       {filter("n.age > 3"), scan("n", "n.x = 1")},
       {filter("n.age > 3"), scan("n", "n.x = 1")}},
      {"not into the scan before it",
       {scan("n"), filter("n.age > 3")},
       {scan("n"), filter("n.age > 3")}},
  };
  for (const PlanCase& c : cases) EXPECT_EQ(predicate_push_down(c.plan), c.expected) << c.name;
}

// Builds a variable-length traversal of one to three steps. The bounds and table id are fixed
// because the cases differ only in the variable names.
LogicalOperator paths(std::string source, std::string target,
                      std::optional<std::string> edge = std::nullopt) {
  return planner::LogicalRecursiveExtend{.source_var = std::move(source),
                                         .edge_var = std::move(edge),
                                         .target_var = std::move(target),
                                         .rel_table_ids = {2},
                                         .lower_bound = 1,
                                         .upper_bound = 3};
}

// A filter on the start node gives the same rows before or after the traversal, but applied in the
// scan it spares following paths from nodes that would be dropped anyway.
TEST(PushDownAndPruning, SourceFiltersOfATraversalJoinItsScan) {
  const LogicalOperator count = projection({item("count(m)")});
  // A condition moves only if it reads properties of the scanned variable alone and no step in
  // between binds that name again; otherwise n after the traversal would be a different node from
  // n in the scan. Moved conditions are appended with AND behind the scan's own predicate, in
  // their original order. A mixed filter is split: from m.id = 6 AND n.id = 5 AND m.x > 1 only the
  // middle part moves. Function calls stay, unlike in filter_push_down.
  const std::vector<PlanCase> cases = {
      {"a key equality",
       {scan("n"), paths("n", "m"), filter("n.id = 5"), count},
       {scan("n", "n.id = 5"), paths("n", "m"), count}},
      {"a run of filters, after the scan's own predicate",
       {scan("n", "n.age > 3"), paths("n", "m"), filter("n.id = $s"), filter("NOT n.x < -1"),
        count},
       {scan("n", "n.age > 3 AND n.id = $s AND NOT n.x < -1"), paths("n", "m"), count}},
      {"the run ends at a filter reading the end",
       {scan("n"), paths("n", "m"), filter("n.id = 5"), filter("m.id = 6"), count},
       {scan("n", "n.id = 5"), paths("n", "m"), filter("m.id = 6"), count}},
      {"the conjuncts of a filter reading the end too",
       {scan("n"), paths("n", "m"), filter("m.id = 6 AND n.id = 5 AND m.x > 1")},
       {scan("n", "n.id = 5"), paths("n", "m"), filter("m.id = 6 AND m.x > 1")}},
      {"an IN list, past single steps",
       {scan("n"), step("n", "k"), paths("k", "m"), filter("n.id IN [1, $s]")},
       {scan("n", "n.id IN [1, $s]"), step("n", "k"), paths("k", "m")}},
      {"not past a step that rebinds the name",
       {scan("n"), step("k", "n"), filter("n.id = 5")},
       {scan("n"), step("k", "n"), filter("n.id = 5")}},
      {"not a function call",
       {scan("n"), paths("n", "m"), filter("abs(n.id) = 5")},
       {scan("n"), paths("n", "m"), filter("abs(n.id) = 5")}},
      {"not the variable itself",
       {scan("n"), paths("n", "m"), filter("n IS NOT NULL")},
       {scan("n"), paths("n", "m"), filter("n IS NOT NULL")}},
      {"not a traversal from another variable",
       {scan("n"), paths("k", "m"), filter("n.id = 5")},
       {scan("n"), paths("k", "m"), filter("n.id = 5")}},
      {"not when the traversal rebinds the name",
       {scan("n"), paths("n", "n"), filter("n.id = 5")},
       {scan("n"), paths("n", "n"), filter("n.id = 5")}},
      {"not when the relationship takes the name",
       {scan("n"), paths("n", "m", "n"), filter("n.id = 5")},
       {scan("n"), paths("n", "m", "n"), filter("n.id = 5")}},
  };
  for (const PlanCase& c : cases) {
    // The comparison goes by outline, so only what the outline prints is checked here.
    EXPECT_EQ(outline(predicate_push_down(c.plan)), outline(c.expected)) << c.name;
  }
}

TEST(PushDownAndPruning, ProjectionPushDownKeepsNamedColumns) {
  // The column list is set by hand because the fixture's scan leaves it at its default.
  const auto with_columns = [](std::vector<std::string> columns) {
    LogicalOperator s = scan("n");
    s.as<planner::LogicalScanNode>().columns = std::move(columns);
    return s;
  };
  // A column survives if the rest of the plan names it as a variable: n.name names n, not the
  // column called name. If variables are named but no column matches, the list becomes empty. If
  // nothing is named at all, the columns stay, since there is then no sign of which are needed.
  const std::vector<PlanCase> cases = {
      {"names n only",
       {with_columns({"n", "name", "age"}), filter("n.age > 1"), projection({item("n.name")})},
       {with_columns({"n"}), filter("n.age > 1"), projection({item("n.name")})}},
      {"no column named",
       {with_columns({"name", "age"}), projection({item("n")})},
       {with_columns({}), projection({item("n")})}},
      {"CASE and map values name variables",
       {with_columns({"a", "b", "c"}), projection({item("CASE WHEN a THEN {k: b} END")})},
       {with_columns({"a", "b"}), projection({item("CASE WHEN a THEN {k: b} END")})}},
      {"a create of a relationship names the ends' keys",
       {with_columns({"s.id", "d._id", "x"}),
        planner::LogicalCreateRel{.src_node_name = "s", .dst_node_name = "d"}},
       {with_columns({"s.id", "d._id"}),
        planner::LogicalCreateRel{.src_node_name = "s", .dst_node_name = "d"}}},
      {"nothing named keeps every column",
       {with_columns({"name", "age"})},
       {with_columns({"name", "age"})}},
  };
  for (const PlanCase& c : cases) EXPECT_EQ(projection_push_down(c.plan), c.expected) << c.name;
}

TEST(PushDownAndPruning, ForeignJoinPushDown) {
  // Only the build side varies; the probe side is a plain scan, so eligibility depends on what the
  // caller passes in.
  const auto join = [](LogicalOperator build) {
    return LogicalOperator(planner::LogicalHashJoin{.build_side = planner::OperatorBox(build),
                                                    .probe_side = planner::OperatorBox(scan("n"))});
  };
  // The two calls differ in nothing but the function name, so the name alone decides whether a
  // source counts as foreign.
  const LogicalOperator foreign = planner::LogicalTableFunctionCall{.function_name = "DuckDB_scan"};
  const LogicalOperator local = planner::LogicalTableFunctionCall{.function_name = "read_csv"};
  const auto eligible = [](const LogicalOperator& op) {
    return op.as<planner::LogicalHashJoin>().push_down_eligible;
  };
  LogicalOperator direct = join(foreign);
  // This rule changes the operator it is given in place, unlike the plan rules above, which return
  // a new plan.
  foreign_join_push_down(direct, {});
  EXPECT_TRUE(eligible(direct));

  // The foreign call must be the build side itself; with a projection in between, the join is not
  // marked.
  LogicalOperator wrapped = join(planner::LogicalProjection{.children = {foreign}});
  LogicalOperator plain = join(local);
  foreign_join_push_down(wrapped, {});
  foreign_join_push_down(plain, {});
  EXPECT_FALSE(eligible(wrapped));
  EXPECT_FALSE(eligible(plain));

  // A join nested in another operator's inputs is examined too.
  LogicalOperator nested = planner::LogicalProjection{.children = {join(foreign)}};
  foreign_join_push_down(nested, {});
  // The mark is set on the join inside the children, which shows that the nested operator was
  // changed and not a copy of it.
  EXPECT_TRUE(eligible(nested.as<planner::LogicalProjection>().children.front()));
}

}  // namespace
}  // namespace ruvo::optimizer
