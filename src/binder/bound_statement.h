#pragma once

// BoundStatement: the binder's output for one statement and the input of the
// planner and the statement executor. The kinds are those of the parser, in
// the order and with the numbers of RUVO_STATEMENT_KINDS (the planner, the
// statement executor and the write test dispatch on them); the number is the
// index of the payload held. Names are resolved and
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
#include "base/kinded_variant.h"
#include "binder/bound_clause.h"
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

// The parsed kinds' numbers and names (parser/statement_kinds.h).
enum class BoundStatementKind : uint8_t {
#define RUVO_STATEMENT_KIND_MEMBER(kind, ...) kind,
  RUVO_STATEMENT_KINDS(RUVO_STATEMENT_KIND_MEMBER)
#undef RUVO_STATEMENT_KIND_MEMBER
};
inline constexpr auto kBoundStatementKinds = make_enum_table<BoundStatementKind>({
#define RUVO_STATEMENT_KIND_NAME(kind, ...) {BoundStatementKind::kind, #kind},
    RUVO_STATEMENT_KINDS(RUVO_STATEMENT_KIND_NAME)
#undef RUVO_STATEMENT_KIND_NAME
});
constexpr const auto& enum_table(BoundStatementKind) { return kBoundStatementKinds; }
inline std::string_view bound_statement_kind_name(BoundStatementKind kind) {
  return kBoundStatementKinds.name(kind);
}

#define RUVO_STATEMENT_BOUND_PAYLOAD(kind, parsed, bound, ...) , bound
using BoundStatementPayload = parser::detail::StatementVariantOfRest<void RUVO_STATEMENT_KINDS(
    RUVO_STATEMENT_BOUND_PAYLOAD)>::type;
#undef RUVO_STATEMENT_BOUND_PAYLOAD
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
