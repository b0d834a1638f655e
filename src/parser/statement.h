#pragma once

// `Statement`: the parse result of one statement, one of the kinds of
// RUVO_STATEMENT_KINDS (parser/statement_kinds.h), numbered in its order. Every payload owns copies
// of its texts, so a statement outlives the statement text and its parse
// tree. Copy is deep and equality structural.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/enum_table.h"
#include "base/kinded_variant.h"
#include "parser/box.h"
#include "parser/expression.h"
#include "parser/parse_entry.h"
#include "parser/query.h"
#include "parser/statement_kinds.h"

namespace ruvo::parser {

// Option values by key; inserting a present key replaces its value, so the
// last of repeated keys wins. Readers look keys up exactly.
using OptionMap = std::map<std::string, std::string>;

// One column of CREATE NODE TABLE or CREATE REL TABLE; the type as written.
struct ColumnDef {
  std::string name;
  std::string type_name;
  std::optional<std::string> compression;

  bool operator==(const ColumnDef&) const = default;
};

// The change an ALTER TABLE makes.
namespace alter {
struct AddColumn {
  std::string name;
  std::string type_name;
  bool operator==(const AddColumn&) const = default;
};
struct DropColumn {
  std::string name;
  bool operator==(const DropColumn&) const = default;
};
struct RenameColumn {
  std::string old_name;
  std::string new_name;
  bool operator==(const RenameColumn&) const = default;
};
struct RenameTable {
  std::string new_name;
  bool operator==(const RenameTable&) const = default;
};
}  // namespace alter
using AlterAction =
    std::variant<alter::AddColumn, alter::DropColumn, alter::RenameColumn, alter::RenameTable>;

enum class CopyFormat : uint8_t { Csv = 0, Parquet = 1 };
enum class TransactionCommand : uint8_t { Begin = 0, Commit = 1, Rollback = 2, Checkpoint = 3 };
enum class ExtensionAction : uint8_t { Install = 0, Load = 1, Uninstall = 2 };

inline constexpr auto kCopyFormats =
    make_enum_table<CopyFormat>({{CopyFormat::Csv, "Csv"}, {CopyFormat::Parquet, "Parquet"}});
constexpr const auto& enum_table(CopyFormat) { return kCopyFormats; }
inline constexpr auto kTransactionCommands =
    make_enum_table<TransactionCommand>({{TransactionCommand::Begin, "Begin"},
                                         {TransactionCommand::Commit, "Commit"},
                                         {TransactionCommand::Rollback, "Rollback"},
                                         {TransactionCommand::Checkpoint, "Checkpoint"}});
constexpr const auto& enum_table(TransactionCommand) { return kTransactionCommands; }
inline constexpr auto kExtensionActions =
    make_enum_table<ExtensionAction>({{ExtensionAction::Install, "Install"},
                                      {ExtensionAction::Load, "Load"},
                                      {ExtensionAction::Uninstall, "Uninstall"}});
constexpr const auto& enum_table(ExtensionAction) { return kExtensionActions; }

inline std::string_view copy_format_name(CopyFormat f) { return kCopyFormats.name(f); }
inline std::string_view transaction_command_name(TransactionCommand c) {
  return kTransactionCommands.name(c);
}
inline std::string_view extension_action_name(ExtensionAction a) {
  return kExtensionActions.name(a);
}

class Statement;

// The payloads of the kinds, named as the kinds (Query and Merge hold the
// clause-level `Query` and `MergeStatement`).
namespace stmt {
struct CreateNodeTable {
  std::string name;
  std::vector<ColumnDef> columns;
  std::string primary_key;  // empty when no PRIMARY KEY was written
  bool if_not_exists = false;
  bool operator==(const CreateNodeTable&) const = default;
};
struct CreateRelTable {
  std::string name;
  std::string from;
  std::string to;
  std::vector<ColumnDef> columns;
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
  OptionMap options;  // keys "header", "delim", "escape", "quote"
  bool operator==(const CopyFrom&) const = default;
};
struct CopyTo {
  Query query;
  std::string file_path;
  CopyFormat format = CopyFormat::Csv;
  bool header = false;
  bool operator==(const CopyTo&) const = default;
};
struct AlterTable {
  std::string table_name;
  AlterAction action;
  bool operator==(const AlterTable&) const = default;
};
struct CreateVectorIndex {
  std::string index_name;
  std::string table_name;
  std::string column_name;
  std::string metric;  // as written
  uint64_t dimensions = 0;
  bool operator==(const CreateVectorIndex&) const = default;
};
struct CreateIndex {
  std::string index_type;  // upper-cased: ART or HASH
  std::string index_name;
  std::string table_name;
  std::string variable;
  std::string column_name;
  std::optional<std::string> if_not_exists;  // "IF_NOT_EXISTS" when written
  bool operator==(const CreateIndex&) const = default;
};
struct DropIndex {
  std::string index_name;
  std::string table_name;
  bool operator==(const DropIndex&) const = default;
};
struct Union {
  Query left;
  Query right;
  bool all = false;
  bool operator==(const Union&) const = default;
};
struct StandaloneCall {
  std::string function_name;  // as written, dots and case kept
  std::vector<Expression> args;
  // The RETURN after the call, applied to its rows; left out of the
  // printed form.
  std::optional<ReturnClause> projection;
  bool operator==(const StandaloneCall&) const = default;
};
struct CreateDml {
  std::vector<Pattern> patterns;
  bool operator==(const CreateDml&) const = default;
};
struct Explain {
  Box<Statement> inner;
  ExplainType explain_type = ExplainType::PhysicalPlan;
  bool operator==(const Explain& o) const;
};
struct CreateSequence {
  std::string name;
  std::optional<int64_t> start_with;
  std::optional<int64_t> increment;
  std::optional<int64_t> min_value;
  std::optional<int64_t> max_value;
  bool if_not_exists = false;
  bool or_replace = false;
  std::optional<bool> cycle;
  bool operator==(const CreateSequence&) const = default;
};
struct DropSequence {
  std::string name;
  bool if_exists = false;
  bool operator==(const DropSequence&) const = default;
};
struct CreateMacro {
  std::string name;
  std::vector<std::string> positional_args;
  std::vector<PropertyEntry> default_args;  // (name, default value)
  Expression expression;
  bool operator==(const CreateMacro&) const = default;
};
// EXPORT DATABASE and IMPORT DATABASE: keys upper-cased.
struct DatabaseFile {
  std::string file_path;
  OptionMap options;
  bool operator==(const DatabaseFile&) const = default;
};
struct ExportDatabase : DatabaseFile {};
struct ImportDatabase : DatabaseFile {};
struct Analyze {
  std::optional<std::string> table_name;  // none: every table
  bool operator==(const Analyze&) const = default;
};
struct CreateFtsIndex {
  std::string index_name;
  std::string table_name;
  std::string column_name;
  std::optional<std::string> tokenizer;
  bool if_not_exists = false;
  bool operator==(const CreateFtsIndex&) const = default;
};
struct Transaction {
  TransactionCommand command = TransactionCommand::Begin;
  bool operator==(const Transaction&) const = default;
};
struct Extension {
  std::string extension_name;
  ExtensionAction action = ExtensionAction::Install;
  bool operator==(const Extension&) const = default;
};
struct AttachDatabase {
  std::string path;
  std::string alias;
  OptionMap options;  // keys as written
  bool operator==(const AttachDatabase&) const = default;
};
struct DetachDatabase {
  std::string alias;
  bool operator==(const DetachDatabase&) const = default;
};
struct UseDatabase {
  std::string alias;
  bool operator==(const UseDatabase&) const = default;
};
struct LoadFrom {
  std::string path;
  OptionMap options;  // keys as written
  bool operator==(const LoadFrom&) const = default;
};
struct CreateType {
  std::string name;
  std::string type_name;  // as written
  bool operator==(const CreateType&) const = default;
};
struct CommentOn {
  std::string table_name;
  std::string comment;
  bool operator==(const CommentOn&) const = default;
};
// CREATE GRAPH, USE GRAPH and DROP GRAPH.
struct GraphName {
  std::string name;
  bool operator==(const GraphName&) const = default;
};
struct CreateGraph : GraphName {};
struct UseGraph : GraphName {};
struct DropGraph : GraphName {};
}  // namespace stmt

enum class StatementKind : uint8_t {
#define RUVO_STATEMENT_KIND_MEMBER(kind, ...) kind,
  RUVO_STATEMENT_KINDS(RUVO_STATEMENT_KIND_MEMBER)
#undef RUVO_STATEMENT_KIND_MEMBER
};
inline constexpr auto kStatementKinds = make_enum_table<StatementKind>({
#define RUVO_STATEMENT_KIND_NAME(kind, ...) {StatementKind::kind, #kind},
    RUVO_STATEMENT_KINDS(RUVO_STATEMENT_KIND_NAME)
#undef RUVO_STATEMENT_KIND_NAME
});
constexpr const auto& enum_table(StatementKind) { return kStatementKinds; }
inline std::string_view statement_kind_name(StatementKind k) { return kStatementKinds.name(k); }

#define RUVO_STATEMENT_PARSED_PAYLOAD(kind, parsed, ...) , parsed
using StatementPayload =
    detail::StatementVariantOfRest<void RUVO_STATEMENT_KINDS(RUVO_STATEMENT_PARSED_PAYLOAD)>::type;
#undef RUVO_STATEMENT_PARSED_PAYLOAD
static_assert(kStatementKinds.codes_are_positions() &&
              kStatementKinds.size() == std::variant_size_v<StatementPayload>);

// One statement: its kind is the index of the payload it holds.
class Statement : public KindedVariant<StatementKind, StatementPayload> {
 public:
  // Every payload type is held by exactly one kind.
  template <typename P, typename = std::enable_if_t<
                            std::is_constructible_v<Payload, std::in_place_type_t<P>, P>>>
  Statement(P payload)  // NOLINT: every payload is a statement
      : KindedVariant(Payload(std::in_place_type<P>, std::move(payload))) {}

  bool operator==(const Statement&) const = default;
};

// The structural form: Kind(Record { ... }) for the kinds that hold a
// clause-level record (Query, Merge), Kind { field: value, ... } for the
// others; option maps print as {"key": "value", ...} in key order.
void append_structural(std::string& out, const Statement& s);
void append_structural(std::string& out, const ColumnDef& c);
void append_structural(std::string& out, const AlterAction& a);
void append_structural(std::string& out, CopyFormat f);
void append_structural(std::string& out, TransactionCommand c);
void append_structural(std::string& out, ExtensionAction a);

inline bool stmt::Explain::operator==(const Explain& o) const {
  return explain_type == o.explain_type && *inner == *o.inner;
}

}  // namespace ruvo::parser
