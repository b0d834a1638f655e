// The primary-key map: keys are one key exactly when their display texts are
// equal, across kinds and across the integer and text forms the map keeps;
// lookups, replacement, removal (with the probe runs it shifts) and the
// removal of a batch's rows agree with a map keyed by display text.

#include "storage/table/primary_key_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace ruvo::storage {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

Value key_string(std::string s) { return Value::make_string(std::move(s)); }

TEST(PrimaryKeyMap, CanonicalIntegerTexts) {
  struct Case {
    std::string text;
    std::optional<int64_t> integer;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"5", 5},
      {"-5", -5},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},   // one past the largest
      {"-9223372036854775809", std::nullopt},  // one below the smallest
      {"18446744073709551616", std::nullopt},  // 20 digits
      {"-0", std::nullopt},
      {"05", std::nullopt},
      {"00", std::nullopt},
      {"+5", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"5 ", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrimaryKeyMap::canonical_integer(c.text), c.integer) << "'" << c.text << "'";
  }
}

// Pairs of keys of different kinds: the map holds them as one key exactly
// when their display texts are equal.
TEST(PrimaryKeyMap, KeysAreEqualExactlyWhenTheirDisplayTextsAre) {
  struct Case {
    Value first;
    Value second;
    bool one_key;
  };
  const std::vector<Case> cases = {
      {Value::make_int64(5), key_string("5"), true},
      {Value::make_int64(5), Value::make_uint8(5), true},
      {Value::make_int32(-7), Value::make_int8(-7), true},
      {Value::make_uint64(7), key_string("7"), true},
      {Value::make_int64(kMin), key_string("-9223372036854775808"), true},
      {Value::make_uint64(~uint64_t{0}), key_string("18446744073709551615"), true},
      {Value::make_uint64(uint64_t{1} << 63), key_string("9223372036854775808"), true},
      {Value::make_uint64(uint64_t{1} << 63), Value::make_int64(kMin), false},
      {Value::make_int64(5), key_string("05"), false},
      {Value::make_int64(5), key_string("+5"), false},
      {Value::make_int64(0), key_string("-0"), false},
      {Value::make_int64(1), Value::make_double(1.0), true},  // both "1"
      {Value::make_int64(1), Value::make_double(1.5), false},
      {Value::make_double(0.0), Value::make_int64(0), true},
      {Value::make_double(-0.0), Value::make_int64(0), false},  // "-0"
      {Value::make_double(1e20), key_string("100000000000000000000"), true},
      {Value::make_double(1.5), key_string("1.5"), true},
      {Value::make_double(-0.0), Value::make_double(0.0), false},
      {Value::make_bool(true), key_string("true"), true},
      {Value::make_bool(true), Value::make_int64(1), false},
      {Value::make_date(5), key_string("Date(5)"), true},
      {Value::make_date(5), Value::make_int64(5), false},
      {key_string(""), key_string(" "), false},
  };
  for (const Case& c : cases) {
    const std::string what = c.first.to_debug_string() + " / " + c.second.to_debug_string();
    ASSERT_EQ(c.first.to_display_string() == c.second.to_display_string(), c.one_key) << what;
    PrimaryKeyMap map;
    ASSERT_TRUE(map.try_insert(c.first, 1)) << what;
    EXPECT_EQ(map.find(c.second), c.one_key ? std::optional<uint64_t>(1) : std::nullopt) << what;
    EXPECT_EQ(map.try_insert(c.second, 2), !c.one_key) << what;
    EXPECT_EQ(map.size(), c.one_key ? 1u : 2u) << what;
    // Removal by the other value removes the shared key, and only it.
    EXPECT_EQ(map.erase_if(c.second, c.one_key ? 1 : 2), true) << what;
    EXPECT_EQ(map.find(c.first), c.one_key ? std::nullopt : std::optional<uint64_t>(1)) << what;
    EXPECT_EQ(map.to_text_map().size(), c.one_key ? 0u : 1u) << what;
  }
}

// A random mix of keys of both forms, from small ranges so that keys repeat
// and probe runs crowd and wrap; every step is checked against a map keyed
// by display text.
TEST(PrimaryKeyMap, AgreesWithAMapByDisplayText) {
  std::mt19937_64 rng(42);
  auto random_key = [&rng]() -> Value {
    const auto n = static_cast<int64_t>(rng() % 3000) - 1000;
    switch (rng() % 5) {
      case 0:
        return Value::make_int64(n);
      case 1:
        return key_string(std::to_string(n));
      case 2:
        return key_string("k" + std::to_string(n % 300));
      case 3:
        return Value::make_uint16(static_cast<uint16_t>(n < 0 ? -n : n));
      default:
        return Value::make_int64(n * static_cast<int64_t>(uint64_t{1} << 40));
    }
  };
  PrimaryKeyMap map;
  std::unordered_map<std::string, uint64_t> model;
  uint64_t next_row = 0;
  for (int step = 0; step < 60000; ++step) {
    const Value key = random_key();
    const std::string text = key.to_display_string();
    switch (rng() % 4) {
      case 0:
      case 1: {
        const bool fresh = !model.contains(text);
        ASSERT_EQ(map.try_insert(key, next_row), fresh) << text;
        if (fresh) model[text] = next_row;
        ++next_row;
        break;
      }
      case 2: {
        const uint64_t row = model.contains(text) && rng() % 2 ? model[text] : next_row;
        const bool held = model.contains(text) && model[text] == row;
        ASSERT_EQ(map.erase_if(key, row), held) << text;
        if (held) model.erase(text);
        break;
      }
      default:
        map.assign(key, next_row);
        model[text] = next_row++;
        break;
    }
    if (step % 5000 == 0) {
      ASSERT_EQ(map.to_text_map(), model) << step;
    }
  }
  ASSERT_EQ(map.size(), model.size());
  ASSERT_EQ(map.to_text_map(), model);
  for (const auto& [text, row] : model) ASSERT_EQ(map.find(key_string(text)), row) << text;
  // Looked up as a batch (runs of integer keys are prefetched), each key
  // gives what find gives.
  std::vector<Value> probes;
  for (int i = 0; i < 5000; ++i) probes.push_back(random_key());
  std::vector<std::optional<uint64_t>> found(probes.size());
  map.find_many(probes, found);
  for (size_t i = 0; i < probes.size(); ++i) {
    ASSERT_EQ(found[i], map.find(probes[i])) << probes[i].to_debug_string();
  }

  // Taking out the rows of a batch leaves the older entries, cut after cut
  // (in place: runs that wrap past the table's end close up too).
  for (const uint64_t cut : {next_row - 1, next_row * 3 / 4, next_row / 2, next_row / 8}) {
    map.erase_rows_from(cut);
    std::erase_if(model, [cut](const auto& entry) { return entry.second >= cut; });
    ASSERT_EQ(map.size(), model.size()) << cut;
    ASSERT_EQ(map.to_text_map(), model) << cut;
    for (const auto& [text, row] : model) ASSERT_EQ(map.find(key_string(text)), row) << text;
  }

  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(map.find(Value::make_int64(1)));
  EXPECT_FALSE(map.erase_if(Value::make_int64(1), 0));
}

// Reserving ahead of a batch keeps every entry and lookup intact.
TEST(PrimaryKeyMap, ReserveKeepsEntries) {
  PrimaryKeyMap map;
  for (int64_t i = 0; i < 100; ++i) {
    ASSERT_TRUE(map.try_insert(Value::make_int64(i * 7), static_cast<uint64_t>(i)));
  }
  map.reserve_more(100000, Value::make_int64(0));
  map.reserve_more(1000, key_string("text"));
  for (int64_t i = 0; i < 100; ++i) {
    EXPECT_EQ(map.find(Value::make_int64(i * 7)), static_cast<uint64_t>(i));
  }
  EXPECT_EQ(map.size(), 100u);
}

}  // namespace
}  // namespace ruvo::storage
