#pragma once

// AggregateFunction: what a registered aggregate name means, one of 13 kinds
// whose numbers are fixed. StringAgg carries its separator and the percentile
// kinds their fraction p.

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "base/enum_table.h"

namespace ruvo {

enum class AggregateKind : uint8_t {
  Count = 0,
  Sum = 1,
  Avg = 2,
  Min = 3,
  Max = 4,
  Collect = 5,
  CountStar = 6,
  Stddev = 7,
  Variance = 8,
  StringAgg = 9,
  PercentileDisc = 10,
  PercentileCont = 11,
  CountIf = 12,
};

inline constexpr auto kAggregateKinds = make_enum_table<AggregateKind>({
    {AggregateKind::Count, "Count"},
    {AggregateKind::Sum, "Sum"},
    {AggregateKind::Avg, "Avg"},
    {AggregateKind::Min, "Min"},
    {AggregateKind::Max, "Max"},
    {AggregateKind::Collect, "Collect"},
    {AggregateKind::CountStar, "CountStar"},
    {AggregateKind::Stddev, "Stddev"},
    {AggregateKind::Variance, "Variance"},
    {AggregateKind::StringAgg, "StringAgg"},
    {AggregateKind::PercentileDisc, "PercentileDisc"},
    {AggregateKind::PercentileCont, "PercentileCont"},
    {AggregateKind::CountIf, "CountIf"},
});
constexpr const auto& enum_table(AggregateKind) { return kAggregateKinds; }
inline constexpr size_t kNumAggregateKinds = kAggregateKinds.size();

inline std::string_view aggregate_kind_name(AggregateKind kind) {
  return kAggregateKinds.name(kind);
}

// The arguments a call of each kind reads: at least `least` and at most
// `most` (CountStar is count(*), whose star is its one argument; a text
// aggregate and a percentile take a separator or fraction second).
struct AggregateArity {
  AggregateKind kind;
  uint8_t least;
  uint8_t most;
};

inline constexpr AggregateArity kAggregateArities[] = {
    {AggregateKind::Count, 1, 1},
    {AggregateKind::Sum, 1, 1},
    {AggregateKind::Avg, 1, 1},
    {AggregateKind::Min, 1, 1},
    {AggregateKind::Max, 1, 1},
    {AggregateKind::Collect, 1, 1},
    {AggregateKind::CountStar, 1, 1},
    {AggregateKind::Stddev, 1, 1},
    {AggregateKind::Variance, 1, 1},
    {AggregateKind::StringAgg, 1, 2},
    {AggregateKind::PercentileDisc, 1, 2},
    {AggregateKind::PercentileCont, 1, 2},
    {AggregateKind::CountIf, 1, 1},
};
static_assert(std::size(kAggregateArities) == kNumAggregateKinds);

constexpr AggregateArity aggregate_arity(AggregateKind kind) {
  for (const AggregateArity& a : kAggregateArities) {
    if (a.kind == kind) return a;
  }
  return {kind, 1, 1};
}

// Whether a call's result follows the order its input rows come in (a
// list or a text made of them); the others see the rows as a bag.
constexpr bool aggregate_reads_order(AggregateKind kind) {
  return kind == AggregateKind::Collect || kind == AggregateKind::StringAgg;
}

struct AggregateFunction {
  AggregateKind kind = AggregateKind::Count;
  std::string separator;  // StringAgg
  double p = 0;           // PercentileDisc, PercentileCont

  static AggregateFunction of(AggregateKind kind) { return {kind, {}, 0}; }
  static AggregateFunction string_agg(std::string separator) {
    return {AggregateKind::StringAgg, std::move(separator), 0};
  }
  static AggregateFunction percentile(AggregateKind kind, double p) { return {kind, {}, p}; }

  friend bool operator==(const AggregateFunction&, const AggregateFunction&) = default;
};

// TableFunction: ListTables, or a table function an extension registered under
// its own name (the VECTOR extension's "vector_similarity_scan").
enum class TableFunctionKind : uint8_t { ListTables = 0, ExtensionTable = 1 };

struct TableFunction {
  TableFunctionKind kind = TableFunctionKind::ListTables;
  std::string name;  // ExtensionTable

  friend bool operator==(const TableFunction&, const TableFunction&) = default;
};

}  // namespace ruvo
