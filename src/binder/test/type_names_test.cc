/*
 * Checks how written type and compression names become enum values, first from the text alone and
 * then with the catalog's aliases. A result is folded into one string, a type name or an error
 * text, so both outcomes share a column. The alias tests add their aliases in an inner block,
 * which releases the catalog guard before resolution takes the lock itself.
 */
#include <string>
#include <vector>

#include "binder/test/binder_fixture.h"

namespace ruvo::binder {
namespace {

using testing::fixture_context;

struct TypeCase {
  std::string text;
  std::string expected;  // a type name, or the error text
};

std::string shown(const BindResult<LogicalType>& r) {
  return r.ok() ? std::string(logical_type_name(*r)) : r.error().to_string();
}

TEST(TypeNames, BuiltInNamesAndNestedForms) {
  // Lists and nested types are recognised by shape alone: FOO[3] and [] are lists although no
  // element type is known, and "MAP(" is enough for a map. INT64[ lacks its closing bracket and
  // MAP its parenthesis, so both are refused.
  const std::vector<TypeCase> cases = {
      {"int64", "Int64"},
      {"Int64", "Int64"},
      {"INT64", "Int64"},
      {"TimeStamp_Ms", "TimestampMs"},
      {"DTIME", "Time"},
      {"time", "Time"},
      {"boolean", "Bool"},
      {"uint128", "UInt128"},
      {"serial", "Serial"},
      {"INT64[]", "List"},
      {"[]", "List"},
      {"FOO[3]", "List"},
      {"INT64[", "Unknown type: INT64["},
      {"MAP(", "Map"},
      {"MAP", "Unknown type: MAP"},
      {"STRUCT(a INT64, b STRING)", "Struct"},
      {"union(", "Union"},
      {"INT128", "Unknown type: INT128"},
      {"UUID", "Unknown type: UUID"},
      {"ANY", "Unknown type: ANY"},
      {"", "Unknown type: "},
  };
  for (const TypeCase& c : cases) {
    EXPECT_EQ(shown(parse_logical_type(c.text)), c.expected) << c.text;
  }
}

TEST(TypeNames, Compression) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "Uncompressed"},
      {"string_dictionary", "StringDictionary"},
      {"Integer_Bitpacking", "IntegerBitpacking"},
      {"LIST_DELTA", "ListDelta"},
      {"ZSTD", "Unknown compression type: ZSTD"},
  };
  for (const auto& [text, expected] : cases) {
    auto r = parse_compression_type(text);
    EXPECT_EQ(r.ok() ? std::string(compression_type_name(*r)) : r.error().to_string(), expected)
        << text.value_or("(none)");
  }
}

TEST(TypeNames, AliasesBehindBuiltIns) {
  BinderContext ctx = fixture_context();
  {
    auto guard = ctx.catalog->lock();
    ASSERT_TRUE(guard->create_type_alias("int64", "STRING").ok());
    // This alias leads back to itself in another case, so resolving it must end in an error
    // instead of going round forever.
    ASSERT_TRUE(guard->create_type_alias("selfish", "SELFISH").ok());
    // The target is itself an alias, so cash reaches Double in two steps.
    ASSERT_TRUE(guard->create_type_alias("cash", "money").ok());
  }
  const std::vector<TypeCase> cases = {
      {"money", "Double"},
      {"MONEY", "Double"},
      {"cash", "Double"},
      {"int64", "Int64"},  // the built-in name wins over the alias
      {"selfish", "Unknown type: selfish"},
      {"nope", "Unknown type: nope"},
  };
  for (const TypeCase& c : cases) {
    EXPECT_EQ(shown(resolve_type_name(ctx, c.text)), c.expected) << c.text;
  }
}

TEST(TypeNames, AliasChainsEndAfterThirtyOneSteps) {
  BinderContext ctx = fixture_context();
  {
    auto guard = ctx.catalog->lock();
    // a1 -> a2 -> ... -> a32 -> INT64
    for (int i = 1; i <= 32; ++i) {
      const std::string target = i == 32 ? "INT64" : "a" + std::to_string(i + 1);
      ASSERT_TRUE(guard->create_type_alias("a" + std::to_string(i), target).ok());
    }
  }
  EXPECT_EQ(shown(resolve_type_name(ctx, "a2")), "Int64");             // 31 aliases
  // The error names a1, the text that was asked for, and not the alias at which the walk stopped.
  EXPECT_EQ(shown(resolve_type_name(ctx, "a1")), "Unknown type: a1");  // 32 aliases
}

TEST(TypeNames, PoisonedCatalogRefusesAliasesOnly) {
  BinderContext ctx = fixture_context();
  ctx.catalog->mark_poisoned();
  // A built-in name is settled before the lock is tried, so poisoning does not touch it; money has
  // to ask the catalog and gets the lock error.
  EXPECT_EQ(shown(resolve_type_name(ctx, "INT32")), "Int32");
  EXPECT_EQ(shown(resolve_type_name(ctx, "money")),
            "Lock poisoned: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace ruvo::binder
