#pragma once

// BoundStatement: the binder's output for one statement and the input of the
// planner and the statement executor. Thirty-three kinds whose numbers are
// fixed (the planner, the statement executor and the write test dispatch on
// them); the number is the index of the payload held. Names are resolved and
// checked, column lists copied from the catalog, defaults filled in. Copy is
// deep.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/enum_table.h"
#include "binder/bound_clause.h"
#include "base/kinded_variant.h"
#include "catalog/catalog_column.h"
#include "catalog/index_type.h"
#include "parser/box.h"
#include "parser/statement.h"

namespace ruvo::binder {

// The payloads that the binder shapes; the kinds it passes on keep the
// parser's payload.
namespace bound {
struct CreateNodeTable {
  std::string name;
  // Exactly the columns named primary_key have is_primary_key; none has a
  // default.
  std::vector<CatalogColumn> columns;
  std::string primary_key;
  bool if_not_exists = false;
  bool operator==(const CreateNodeTable&) const = default;
};
struct CreateRelTable {
  std::string name;
  std::string from;
  std::string to;
  std::vector<CatalogColumn> columns;
  uint64_t from_table_id = 0;
  uint64_t to_table_id = 0;
  bool if_not_exists = false;
  bool operator==(const CreateRelTable&) const = default;
};
struct DropTable {
  std::string name;
  bool operator==(const DropTable&) const = default;
};
struct CopyFrom {
  std::string table_name;
  std::string file_path;
  parser::OptionMap options;
  // The table's columns as they were at binding.
  std::vector<CatalogColumn> columns;
  uint64_t table_id = 0;
  bool operator==(const CopyFrom&) const = default;
};
struct CopyTo {
  std::string file_path;
  BoundQuery query;
  parser::CopyFormat format = parser::CopyFormat::Csv;
  bool header = false;
  bool operator==(const CopyTo&) const = default;
};
struct CreateIndex {
  IndexType index_type = IndexType::Hash;
  std::string index_name;
  std::string table_name;
  std::string column_name;
  bool operator==(const CreateIndex&) const = default;
};
struct Union {
  BoundQuery left;
  BoundQuery right;
  bool all = false;
  bool operator==(const Union&) const = default;
};
struct CreateDml {
  std::vector<CreateItem> items;
  bool operator==(const CreateDml&) const = default;
};
struct Explain {
  parser::Box<BoundStatement> inner;
  parser::ExplainType explain_type = parser::ExplainType::PhysicalPlan;
  bool operator==(const Explain& o) const;
};
// Defaults applied: min_value <= start_with <= max_value, increment != 0.
struct CreateSequence {
  std::string name;
  int64_t start_with = 0;
  int64_t increment = 1;
  int64_t min_value = 0;
  int64_t max_value = 0;
  bool if_not_exists = false;
  bool or_replace = false;
  bool cycle = false;
  bool operator==(const CreateSequence&) const = default;
};
// Expressions as text in the parse tree's structural form.
struct CreateMacro {
  std::string name;
  std::vector<std::string> positional_args;
  std::vector<std::pair<std::string, std::string>> default_args;
  std::string expression;
  bool operator==(const CreateMacro&) const = default;
};
struct ExportDatabase {
  std::string file_path;
  std::string file_type;  // "csv" or "parquet"
  bool schema_only = false;
  parser::OptionMap options;
  bool operator==(const ExportDatabase&) const = default;
};
struct ImportDatabase {
  std::string file_path;
  std::string query;
  std::optional<std::string> index_query;  // none without index.cypher
  bool operator==(const ImportDatabase&) const = default;
};
struct Analyze {
  std::vector<uint64_t> table_ids;
  std::optional<std::string> table_name;
  bool operator==(const Analyze&) const = default;
};
}  // namespace bound

enum class BoundStatementKind : uint8_t {
  Query = 0,
  StandaloneCall = 1,
  CreateNodeTable = 2,
  CreateRelTable = 3,
  DropTable = 4,
  CopyFrom = 5,
  CopyTo = 6,
  AlterTable = 7,
  CreateVectorIndex = 8,
  CreateIndex = 9,
  DropIndex = 10,
  Union = 11,
  Merge = 12,
  CreateDml = 13,
  Explain = 14,
  CreateSequence = 15,
  DropSequence = 16,
  CreateMacro = 17,
  ExportDatabase = 18,
  ImportDatabase = 19,
  CreateFtsIndex = 20,
  Analyze = 21,
  Transaction = 22,
  Extension = 23,
  AttachDatabase = 24,
  DetachDatabase = 25,
  UseDatabase = 26,
  LoadFrom = 27,
  CreateType = 28,
  CommentOn = 29,
  CreateGraph = 30,
  UseGraph = 31,
  DropGraph = 32,
};
inline constexpr auto kBoundStatementKinds = make_enum_table<BoundStatementKind>({
    {BoundStatementKind::Query, "Query"},
    {BoundStatementKind::StandaloneCall, "StandaloneCall"},
    {BoundStatementKind::CreateNodeTable, "CreateNodeTable"},
    {BoundStatementKind::CreateRelTable, "CreateRelTable"},
    {BoundStatementKind::DropTable, "DropTable"},
    {BoundStatementKind::CopyFrom, "CopyFrom"},
    {BoundStatementKind::CopyTo, "CopyTo"},
    {BoundStatementKind::AlterTable, "AlterTable"},
    {BoundStatementKind::CreateVectorIndex, "CreateVectorIndex"},
    {BoundStatementKind::CreateIndex, "CreateIndex"},
    {BoundStatementKind::DropIndex, "DropIndex"},
    {BoundStatementKind::Union, "Union"},
    {BoundStatementKind::Merge, "Merge"},
    {BoundStatementKind::CreateDml, "CreateDml"},
    {BoundStatementKind::Explain, "Explain"},
    {BoundStatementKind::CreateSequence, "CreateSequence"},
    {BoundStatementKind::DropSequence, "DropSequence"},
    {BoundStatementKind::CreateMacro, "CreateMacro"},
    {BoundStatementKind::ExportDatabase, "ExportDatabase"},
    {BoundStatementKind::ImportDatabase, "ImportDatabase"},
    {BoundStatementKind::CreateFtsIndex, "CreateFtsIndex"},
    {BoundStatementKind::Analyze, "Analyze"},
    {BoundStatementKind::Transaction, "Transaction"},
    {BoundStatementKind::Extension, "Extension"},
    {BoundStatementKind::AttachDatabase, "AttachDatabase"},
    {BoundStatementKind::DetachDatabase, "DetachDatabase"},
    {BoundStatementKind::UseDatabase, "UseDatabase"},
    {BoundStatementKind::LoadFrom, "LoadFrom"},
    {BoundStatementKind::CreateType, "CreateType"},
    {BoundStatementKind::CommentOn, "CommentOn"},
    {BoundStatementKind::CreateGraph, "CreateGraph"},
    {BoundStatementKind::UseGraph, "UseGraph"},
    {BoundStatementKind::DropGraph, "DropGraph"},
});
constexpr const auto& enum_table(BoundStatementKind) { return kBoundStatementKinds; }
inline std::string_view bound_statement_kind_name(BoundStatementKind kind) {
  return kBoundStatementKinds.name(kind);
}

using BoundStatementPayload = std::variant<
    BoundQuery, parser::stmt::StandaloneCall, bound::CreateNodeTable, bound::CreateRelTable,
    bound::DropTable, bound::CopyFrom, bound::CopyTo, parser::stmt::AlterTable,
    parser::stmt::CreateVectorIndex, bound::CreateIndex, parser::stmt::DropIndex, bound::Union,
    BoundMerge, bound::CreateDml, bound::Explain, bound::CreateSequence, parser::stmt::DropSequence,
    bound::CreateMacro, bound::ExportDatabase, bound::ImportDatabase, parser::stmt::CreateFtsIndex,
    bound::Analyze, parser::stmt::Transaction, parser::stmt::Extension,
    parser::stmt::AttachDatabase, parser::stmt::DetachDatabase, parser::stmt::UseDatabase,
    parser::stmt::LoadFrom, parser::stmt::CreateType, parser::stmt::CommentOn,
    parser::stmt::CreateGraph, parser::stmt::UseGraph, parser::stmt::DropGraph>;
static_assert(kBoundStatementKinds.codes_are_positions() &&
              kBoundStatementKinds.size() == std::variant_size_v<BoundStatementPayload>);

class BoundStatement : public KindedVariant<BoundStatementKind, BoundStatementPayload> {
 public:
  // Every payload type is held by exactly one kind.
  template <typename P, typename = std::enable_if_t<
                            std::is_constructible_v<Payload, std::in_place_type_t<P>, P>>>
  BoundStatement(P payload)  // NOLINT: every payload is a bound statement
      : KindedVariant(Payload(std::in_place_type<P>, std::move(payload))) {}

  bool operator==(const BoundStatement&) const = default;
};

inline bool bound::Explain::operator==(const Explain& o) const {
  return explain_type == o.explain_type && *inner == *o.inner;
}

inline bool BoundForeach::operator==(const BoundForeach& o) const {
  return variable == o.variable && expression == o.expression && body == o.body;
}

}  // namespace ruvo::binder
