/*
 * Tests the enum tables: lookups by name and by code, the order of entries, and streaming of
 * members. A small local enum covers the misses and the order, and the tables of PhysicalType and
 * ValueKind are then walked member by member.
 */
#include "base/enum_table.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/physical_type.h"
#include "base/value.h"

namespace ruvo {
namespace {

// Unlisted has no table entry, so its name is empty and its code 9 finds nothing, although the
// enumerator exists.
enum class Shade : uint8_t { Light = 1, Dark = 4, Unlisted = 9 };
constexpr auto kShades = make_enum_table<Shade>({{Shade::Dark, "Dark"}, {Shade::Light, "Light"}});
// The argument only picks the overload by its type; its value is not used.
constexpr const auto& enum_table(Shade) { return kShades; }

TEST(EnumTableTest, NamesCodesAndOrder) {
  static_assert(kShades.size() == 2);
  EXPECT_EQ(kShades.values()[0], Shade::Dark);  // table order, not code order
  EXPECT_EQ(kShades.names()[1], "Light");
  struct Case {
    const char* name;
    uint8_t code;
    std::optional<Shade> by_name;
    std::optional<Shade> by_code;
  };
  const Case cases[] = {
      {"Dark", 4, Shade::Dark, Shade::Dark},
      {"Light", 1, Shade::Light, Shade::Light},
      {"light", 9, std::nullopt, std::nullopt},  // names are case-sensitive
      {"", 0, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kShades.from_name(c.name), c.by_name);
    EXPECT_EQ(kShades.from_code(c.code), c.by_code);
  }
  EXPECT_EQ(kShades.name(Shade::Unlisted), "");
  std::ostringstream os;
  os << Shade::Light << "," << Shade::Dark;
  EXPECT_EQ(os.str(), "Light,Dark");
}

// Every table of the base round-trips its members through names and codes.
template <typename Table>
void expect_round_trips(const Table& table) {
  for (auto v : table.values()) {
    const std::string_view name = table.name(v);
    EXPECT_FALSE(name.empty());
    // This holds for each member only if no two share a name; the next check asks the same of
    // codes.
    EXPECT_EQ(table.from_name(name), v) << name;
    EXPECT_EQ(table.from_code(Table::code(v)), v) << name;
  }
}

TEST(EnumTableTest, BaseTablesRoundTrip) {
  expect_round_trips(kPhysicalTypes);
  expect_round_trips(kValueKinds);
  // ValueKind tags are dense: the table is indexed by tag.
  for (size_t i = 0; i < kNumValueKinds; ++i) {
    // Reordering the entries would still pass the round trip above, but not this.
    EXPECT_EQ(static_cast<size_t>(kValueKinds.values()[i]), i);
  }
  std::ostringstream os;
  os << ValueKind::TimestampTz << " " << PhysicalType::Blob;
  EXPECT_EQ(os.str(), "TimestampTz Blob");
}

}  // namespace
}  // namespace ruvo
