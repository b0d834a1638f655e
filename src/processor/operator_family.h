#pragma once

// The operator families: which routine runs each of the 59 logical operator
// kinds. The family of every kind is written once, here; the routine of
// every family once, in plan_executor.cc (a family without a routine is not
// built yet and its kinds fail with a message naming the kind).

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/enum_table.h"
#include "planner/logical_operator.h"

namespace ruvo::processor {

enum class OperatorFamily : uint8_t {
  ScanNode,    // the node scan, which also sees the operator after it
  Scan,        // the other scans
  Projection,  // filter, projection, ordering, limit, flatten, unwind, partitioner
  Join,        // joins and traversals; they receive the limit hint
  Aggregate,
  Union,
  Accumulate,
  Update,  // writes
  Ddl,     // schema, utility and procedure operators
};

inline constexpr auto kOperatorFamilies = make_enum_table<OperatorFamily>({
    {OperatorFamily::ScanNode, "ScanNode"},
    {OperatorFamily::Scan, "Scan"},
    {OperatorFamily::Projection, "Projection"},
    {OperatorFamily::Join, "Join"},
    {OperatorFamily::Aggregate, "Aggregate"},
    {OperatorFamily::Union, "Union"},
    {OperatorFamily::Accumulate, "Accumulate"},
    {OperatorFamily::Update, "Update"},
    {OperatorFamily::Ddl, "Ddl"},
});
constexpr const auto& enum_table(OperatorFamily) { return kOperatorFamilies; }

namespace detail {

using planner::LogicalOperatorKind;
using K = LogicalOperatorKind;
using F = OperatorFamily;

struct KindFamily {
  LogicalOperatorKind kind;
  OperatorFamily family;
};

inline constexpr KindFamily kKindFamilies[] = {
    {K::ScanNode, F::ScanNode},
    {K::ScanRel, F::Scan},
    {K::VectorSimilarityScan, F::Scan},
    {K::ArtIndexRangeScan, F::Scan},
    {K::IndexLookup, F::Scan},
    {K::ExpressionsScan, F::Scan},
    {K::PathPropertyProbe, F::Scan},
    {K::Filter, F::Projection},
    {K::Projection, F::Projection},
    {K::OrderBy, F::Projection},
    {K::Limit, F::Projection},
    {K::TopK, F::Projection},
    {K::Flatten, F::Projection},
    {K::Unwind, F::Projection},
    {K::Partitioner, F::Projection},
    {K::HashJoin, F::Join},
    {K::CrossProduct, F::Join},
    {K::OptionalMatch, F::Join},
    {K::SemiJoin, F::Join},
    {K::AntiJoin, F::Join},
    {K::Intersect, F::Join},
    {K::RecursiveExtend, F::Join},
    {K::Aggregate, F::Aggregate},
    {K::CountRelTable, F::Aggregate},
    {K::Union, F::Union},
    {K::Accumulate, F::Accumulate},
    {K::CopyFrom, F::Update},
    {K::BatchInsert, F::Update},
    {K::Delete, F::Update},
    {K::Set, F::Update},
    {K::OptionalExtend, F::Update},
    {K::Merge, F::Update},
    {K::MergeRel, F::Update},
    {K::CreateNode, F::Update},
    {K::CreateRel, F::Update},
    {K::Extend, F::Update},
    {K::Insert, F::Update},
    {K::TableFunctionCall, F::Ddl},
    {K::StandaloneCall, F::Ddl},
    {K::Foreach, F::Ddl},
    {K::Explain, F::Ddl},
    {K::CreateNodeTable, F::Ddl},
    {K::CreateRelTable, F::Ddl},
    {K::DropTable, F::Ddl},
    {K::AlterTable, F::Ddl},
    {K::CreateIndex, F::Ddl},
    {K::DropIndex, F::Ddl},
    {K::CreateVectorIndex, F::Ddl},
    {K::CreateSequence, F::Ddl},
    {K::DropSequence, F::Ddl},
    {K::CreateDml, F::Ddl},
    {K::ExportDatabase, F::Ddl},
    {K::ImportDatabase, F::Ddl},
    {K::CreateFtsIndex, F::Ddl},
    {K::FtsScan, F::Ddl},
    {K::EmptyResult, F::Ddl},
    {K::MultiplicityReducer, F::Ddl},
    {K::Skip, F::Ddl},
    {K::ExtensionClause, F::Ddl},
};

// The table above indexed by kind; every kind must appear exactly once.
constexpr std::array<OperatorFamily, planner::kNumLogicalOperatorKinds> family_by_kind() {
  std::array<OperatorFamily, planner::kNumLogicalOperatorKinds> out{};
  std::array<int, planner::kNumLogicalOperatorKinds> seen{};
  for (const KindFamily& entry : kKindFamilies) {
    const size_t i = static_cast<size_t>(entry.kind);
    ++seen[i];
    out[i] = entry.family;
  }
  for (int count : seen) {
    if (count != 1) throw "every operator kind needs exactly one family";
  }
  return out;
}

inline constexpr auto kFamilyByKind = family_by_kind();

}  // namespace detail

constexpr OperatorFamily family_of(planner::LogicalOperatorKind kind) {
  return detail::kFamilyByKind[static_cast<size_t>(kind)];
}

}  // namespace ruvo::processor
