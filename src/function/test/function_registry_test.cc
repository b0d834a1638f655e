/*
 * Checks how function names resolve to scalar, aggregate and table entries, first in a plain
 * FunctionRegistry and then in the SharedFunctionRegistry that several threads use at once. Tests
 * that need the built-in names call builtins(), which makes a new registry per call, so
 * overwriting an entry in one test cannot disturb another. Names are folded to lower case on
 * insertion and on lookup. Lookups in the plain registry return pointers, with null for an unknown
 * name, while find_scalar hands out a copy that outlives the entry.
 */
#include "function/function_registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_values.h"

namespace ruvo {
namespace {

using namespace testing_values;  // NOLINT

FunctionRegistry builtins() {
  FunctionRegistry r;
  r.register_builtins();
  return r;
}

TEST(FunctionRegistryTest, BuiltInNamesMapToTheirFamilyAndCode) {
  const FunctionRegistry r = builtins();
  // The totals 245 and 14 come back in the replacement, listing and concurrency tests, so
  // registering one more built-in name means adjusting those as well.
  EXPECT_EQ(r.num_scalar(), 245u);
  EXPECT_EQ(r.num_aggregate(), 14u);
  EXPECT_EQ(r.num_table(), 1u);
  struct Row {
    const char* name;
    ScalarFamily family;
    uint8_t code;
  };
  // Rows with the same family and code are aliases of one function, as upper, ucase and to_upper
  // are. Similar names need not be aliases: array_extract belongs to the String family and
  // list_extract to List.
  const Row rows[] = {
      {"upper", ScalarFamily::String, 4},
      {"UPPER", ScalarFamily::String, 4},
      {"uCase", ScalarFamily::String, 4},
      {"to_upper", ScalarFamily::String, 4},
      {"ceil", ScalarFamily::Arithmetic, 6},
      {"CEILING", ScalarFamily::Arithmetic, 6},
      {"size", ScalarFamily::Utility, 4},
      {"cardinality", ScalarFamily::Utility, 4},
      {"log", ScalarFamily::Arithmetic, 12},
      {"ln", ScalarFamily::Arithmetic, 12},
      {"log10", ScalarFamily::Arithmetic, 44},
      {"blob", ScalarFamily::Cast, 10},
      {"string", ScalarFamily::Cast, 0},
      {"cast", ScalarFamily::Cast, 0},
      {"float", ScalarFamily::Cast, 3},
      {"double", ScalarFamily::Cast, 3},
      {"array_extract", ScalarFamily::String, 27},
      {"list_extract", ScalarFamily::List, 1},
      {"is null", ScalarFamily::Comparison, 6},
      {"Is Not Null", ScalarFamily::Comparison, 7},
      {"element_at", ScalarFamily::Map, 1},
      {"relationships", ScalarFamily::Path, 1},
      {"nextval", ScalarFamily::Sequence, 1},
      {"currval", ScalarFamily::Sequence, 0},
      {"gen_random_uuid", ScalarFamily::GenRandomUuid, 0},
      {"#", ScalarFamily::Arithmetic, 41},
  };
  for (const Row& row : rows) {
    const ScalarFunction* fn = r.lookup_scalar(row.name);
    ASSERT_NE(fn, nullptr) << row.name;
    EXPECT_EQ(*fn, ScalarFunction::builtin(row.family, row.code)) << row.name;
  }
  EXPECT_EQ(r.lookup_scalar("no_such_function"), nullptr);
  EXPECT_EQ(r.lookup_scalar("count"), nullptr);  // aggregates live in their own map
}

TEST(FunctionRegistryTest, AggregateAndTableNames) {
  const FunctionRegistry r = builtins();
  ASSERT_NE(r.lookup_aggregate("count(*)"), nullptr);
  EXPECT_EQ(r.lookup_aggregate("count(*)")->kind, AggregateKind::CountStar);
  // A registered aggregate carries its parameters with it: a comma as the delimiter for string_agg
  // and group_concat alike, and 0.5 as p for percentile_cont.
  EXPECT_EQ(*r.lookup_aggregate("string_agg"), AggregateFunction::string_agg(","));
  EXPECT_EQ(*r.lookup_aggregate("Group_Concat"), AggregateFunction::string_agg(","));
  EXPECT_EQ(r.lookup_aggregate("PERCENTILE_CONT")->p, 0.5);
  EXPECT_EQ(r.lookup_aggregate("percentile_disc")->kind, AggregateKind::PercentileDisc);
  EXPECT_EQ(r.lookup_aggregate("count_if")->kind, AggregateKind::CountIf);
  ASSERT_NE(r.lookup_table_function("LIST_TABLES"), nullptr);
  EXPECT_EQ(r.lookup_table_function("list_tables")->kind, TableFunctionKind::ListTables);
}

TEST(FunctionRegistryTest, LaterRegistrationReplacesWithoutGrowing) {
  FunctionRegistry r = builtins();
  const size_t before = r.num_scalar();
  auto first = ScalarFunction::user_defined("MyFn", [](Args) -> FunctionResult { return I(1); });
  auto second = ScalarFunction::user_defined("MYFN", [](Args) -> FunctionResult { return I(2); });
  // Both spellings fold to the key "myfn", so the second insertion overwrites the first: the count
  // rises from 245 to 246 and the call returns 2. name() still gives the spelling passed to
  // user_defined, not the key.
  r.insert_scalar("MyFn", first);
  r.insert_scalar("MYFN", second);
  EXPECT_EQ(r.num_scalar(), before + 1);
  EXPECT_TRUE(matches(r.lookup_scalar("myfn")->evaluate({}), I(2)));
  EXPECT_EQ(r.lookup_scalar("myfn")->name(), "MYFN");
  // Replacing a built-in name, as the sequence functions do at open.
  r.insert_scalar("NextVal", second);
  EXPECT_EQ(r.num_scalar(), before + 1);
  EXPECT_TRUE(r.lookup_scalar("nextval")->is_user_defined());
  r.insert_aggregate("sum", AggregateFunction::of(AggregateKind::Max));
  EXPECT_EQ(r.num_aggregate(), 14u);
  // The key is folded but the name inside the entry is a separate field, so a lookup in capitals
  // still returns the lower-case name stored here.
  r.register_table_function("Vector_Similarity_Scan",
                            {TableFunctionKind::ExtensionTable, "vector_similarity_scan"});
  EXPECT_EQ(r.lookup_table_function("VECTOR_SIMILARITY_SCAN")->name, "vector_similarity_scan");
}

TEST(FunctionRegistryTest, KeysUseFullUnicodeLowerCasing) {
  // A capital sigma at the end of a word becomes ς, elsewhere σ. Lowering one character at a time
  // without looking at its neighbours would give the wrong last letter.
  EXPECT_EQ(function_key("ΣΟΦΟΣ"), "σοφος");
  EXPECT_EQ(function_key("COUNT(*)"), "count(*)");
  FunctionRegistry r;
  r.insert_scalar("ÄBC", ScalarFunction::builtin(ScalarFamily::Utility, 0));
  EXPECT_NE(r.lookup_scalar("äbc"), nullptr);
}

TEST(FunctionRegistryTest, ListingIsSortedByNameBytes) {
  FunctionRegistry r = builtins();
  // Puts an aggregate beside the scalar of the same name. The maps are separate, so nothing is
  // replaced: aggregates go from 14 to 15 and the listing holds 245 + 15 + 1 = 261 entries.
  r.insert_aggregate("abs", AggregateFunction::of(AggregateKind::Sum));
  const auto list = r.list_functions();
  EXPECT_EQ(list.size(), 245u + 15u + 1u);
  // Equal neighbours are allowed because "abs" now appears twice.
  for (size_t i = 1; i < list.size(); ++i) EXPECT_LE(list[i - 1].first, list[i].first);
  // An equal name lists its scalar entry before its aggregate entry.
  size_t abs_at = 0;
  while (list[abs_at].first != "abs") ++abs_at;
  EXPECT_EQ(list[abs_at].second, "SCALAR");
  EXPECT_EQ(list[abs_at + 1].first, "abs");
  EXPECT_EQ(list[abs_at + 1].second, "AGGREGATE");
  std::set<std::string> kinds;
  for (const auto& [name, kind] : list) kinds.emplace(kind);
  EXPECT_EQ(kinds, (std::set<std::string>{"SCALAR", "AGGREGATE", "TABLE"}));
}

TEST(SharedFunctionRegistryTest, CopiesOutlivePreviousEntries) {
  auto shared = SharedFunctionRegistry::with_builtins();
  shared->register_scalar_udf("twice", ScalarFunction::user_defined("twice", [](Args a) {
                                return FunctionResult(Value::make_int64(a[0].as_int64() * 2));
                              }));
  // find_scalar returns the function by value, so the caller holds nothing that points into the
  // registry.
  std::optional<ScalarFunction> copy = shared->find_scalar("TWICE");
  ASSERT_TRUE(copy.has_value());
  // Replacing the entry, even dropping the registry, leaves the copy working.
  shared->register_scalar_udf("twice", ScalarFunction::builtin(ScalarFamily::Utility, 0));
  shared.reset();
  EXPECT_TRUE(matches(copy->evaluate(std::vector<Value>{I(21)}), I(42)));
}

TEST(SharedFunctionRegistryTest, ConcurrentLookupsAndRegistrations) {
  auto shared = SharedFunctionRegistry::with_builtins();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread keeps rewriting its own name, f0 to f3, so just the first of its 200
        // registrations adds an entry: 245 + 4 = 249 at the end.
        shared->register_scalar_udf("f" + std::to_string(t),
                                    ScalarFunction::builtin(ScalarFamily::Utility, 0));
        auto fn = shared->find_scalar("+");
        // A failed ASSERT inside the lambda leaves the lambda alone, ending this thread's loop but
        // not the test.
        ASSERT_TRUE(fn.has_value());
        EXPECT_TRUE(matches(fn->evaluate(std::vector<Value>{I(i), I(1)}), I(i + 1)));
      }
    });
  }
  // The threads use the local variable shared by reference, so they must finish before it goes out
  // of scope and before the final count is read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(shared->with_lock([](const FunctionRegistry& r) { return r.num_scalar(); }), 249u);
}

}  // namespace
}  // namespace ruvo
