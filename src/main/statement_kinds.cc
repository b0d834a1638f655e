#include "main/statement_kinds.h"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "main/call_procedures.h"

namespace ruvo::main {
namespace {

using binder::BoundClauseKind;
using binder::BoundStatementKind;
using K = BoundStatementKind;

// How a kind behaves on the road.
enum class ReadOnly : uint8_t {
  Refused,        // changes the catalog, tables or directory
  Allowed,        // only reads (or writes outside the database)
  UnlessWriting,  // allowed when no clause writes
};

struct KindTraits {
  BoundStatementKind kind;
  bool writes;  // writes by itself
  ReadOnly read_only;
};

constexpr std::array<KindTraits, 33> kKinds{{
    {K::Query, false, ReadOnly::UnlessWriting},
    {K::StandaloneCall, false, ReadOnly::UnlessWriting},
    {K::CreateNodeTable, true, ReadOnly::Refused},
    {K::CreateRelTable, true, ReadOnly::Refused},
    {K::DropTable, true, ReadOnly::Refused},
    {K::CopyFrom, true, ReadOnly::Refused},
    {K::CopyTo, false, ReadOnly::Allowed},
    {K::AlterTable, true, ReadOnly::Refused},
    {K::CreateVectorIndex, true, ReadOnly::Refused},
    {K::CreateIndex, false, ReadOnly::Refused},
    {K::DropIndex, false, ReadOnly::Refused},
    {K::Union, false, ReadOnly::UnlessWriting},
    {K::Merge, true, ReadOnly::Refused},
    {K::CreateDml, true, ReadOnly::Refused},
    {K::Explain, false, ReadOnly::Allowed},
    {K::CreateSequence, false, ReadOnly::Refused},
    {K::DropSequence, false, ReadOnly::Refused},
    {K::CreateMacro, false, ReadOnly::Refused},
    {K::ExportDatabase, true, ReadOnly::Refused},
    {K::ImportDatabase, true, ReadOnly::Refused},
    {K::CreateFtsIndex, true, ReadOnly::Refused},
    {K::Analyze, false, ReadOnly::Refused},
    {K::Transaction, false, ReadOnly::Allowed},
    {K::Extension, false, ReadOnly::Refused},
    {K::AttachDatabase, false, ReadOnly::Refused},
    {K::DetachDatabase, false, ReadOnly::Refused},
    {K::UseDatabase, false, ReadOnly::Allowed},
    {K::LoadFrom, false, ReadOnly::Allowed},
    {K::CreateType, false, ReadOnly::Refused},
    {K::CommentOn, false, ReadOnly::Refused},
    {K::CreateGraph, false, ReadOnly::Refused},
    {K::UseGraph, false, ReadOnly::Allowed},
    {K::DropGraph, false, ReadOnly::Refused},
}};

constexpr bool table_in_kind_order() {
  for (size_t i = 0; i < kKinds.size(); ++i) {
    if (static_cast<size_t>(kKinds[i].kind) != i) return false;
  }
  return true;
}
static_assert(table_in_kind_order());

constexpr uint32_t mask_of_table() {
  uint32_t mask = 0;
  for (const auto& t : kKinds) {
    if (t.writes) mask |= 1u << static_cast<uint32_t>(t.kind);
  }
  return mask;
}
static_assert(mask_of_table() == 0x1C31BC);

// The bound kind of each parsed kind (the parser numbers them differently).
using P = parser::StatementKind;
constexpr std::array<std::pair<P, K>, 33> kParsedKinds{{
    {P::Query, K::Query},
    {P::CreateNodeTable, K::CreateNodeTable},
    {P::CreateRelTable, K::CreateRelTable},
    {P::DropTable, K::DropTable},
    {P::CopyFrom, K::CopyFrom},
    {P::CopyTo, K::CopyTo},
    {P::AlterTable, K::AlterTable},
    {P::CreateVectorIndex, K::CreateVectorIndex},
    {P::CreateIndex, K::CreateIndex},
    {P::DropIndex, K::DropIndex},
    {P::Union, K::Union},
    {P::Merge, K::Merge},
    {P::StandaloneCall, K::StandaloneCall},
    {P::CreateDml, K::CreateDml},
    {P::Explain, K::Explain},
    {P::CreateSequence, K::CreateSequence},
    {P::DropSequence, K::DropSequence},
    {P::CreateMacro, K::CreateMacro},
    {P::ExportDatabase, K::ExportDatabase},
    {P::ImportDatabase, K::ImportDatabase},
    {P::Analyze, K::Analyze},
    {P::CreateFtsIndex, K::CreateFtsIndex},
    {P::Transaction, K::Transaction},
    {P::Extension, K::Extension},
    {P::AttachDatabase, K::AttachDatabase},
    {P::DetachDatabase, K::DetachDatabase},
    {P::UseDatabase, K::UseDatabase},
    {P::LoadFrom, K::LoadFrom},
    {P::CreateType, K::CreateType},
    {P::CommentOn, K::CommentOn},
    {P::CreateGraph, K::CreateGraph},
    {P::UseGraph, K::UseGraph},
    {P::DropGraph, K::DropGraph},
}};

constexpr bool parsed_table_in_kind_order() {
  for (size_t i = 0; i < kParsedKinds.size(); ++i) {
    if (static_cast<size_t>(kParsedKinds[i].first) != i) return false;
  }
  return true;
}
static_assert(parsed_table_in_kind_order());

const KindTraits& traits(const binder::BoundStatement& s) {
  return kKinds[static_cast<size_t>(s.kind())];
}

bool union_writes(const binder::bound::Union& u) {
  return query_writes(u.left) || query_writes(u.right);
}

void add_items(const std::vector<binder::CreateItem>& items, std::vector<uint64_t>& ids) {
  for (const auto& item : items) {
    if (item.node && !item.node->table_name.empty()) ids.push_back(item.node->table_id);
    if (item.rel) ids.push_back(item.rel->table_id);
  }
}

void add_set_items(const std::vector<binder::BoundSetItem>& items, std::vector<uint64_t>& ids) {
  for (const auto& item : items) ids.push_back(item.table_id);
}

void add_query(const binder::BoundQuery& q, std::vector<uint64_t>& ids) {
  for (const auto& clause : q.clauses) {
    switch (clause.kind()) {
      case BoundClauseKind::Create:
        for (const auto& p : clause.as<BoundClauseKind::Create>().patterns) {
          if (p.node_table_id) ids.push_back(*p.node_table_id);
          if (p.edge && p.edge->rel_table_id) ids.push_back(*p.edge->rel_table_id);
        }
        break;
      case BoundClauseKind::Set:
        add_set_items(clause.as<BoundClauseKind::Set>(), ids);
        break;
      case BoundClauseKind::Delete:
        for (const auto& t : clause.as<BoundClauseKind::Delete>().targets)
          ids.push_back(t.table_id);
        break;
      default:
        break;
    }
  }
}

}  // namespace

bool clause_writes(const binder::BoundClause& clause) {
  switch (clause.kind()) {
    case BoundClauseKind::Delete:
    case BoundClauseKind::Set:
    case BoundClauseKind::Create:
    case BoundClauseKind::Merge:
      return true;
    case BoundClauseKind::Foreach: {
      const auto& body = clause.as<BoundClauseKind::Foreach>().body;
      return std::any_of(body.begin(), body.end(),
                         [](const auto& s) { return statement_writes(s); });
    }
    default:
      return false;
  }
}

bool query_writes(const binder::BoundQuery& query) {
  return std::any_of(query.clauses.begin(), query.clauses.end(), clause_writes);
}

bool query_answers_nothing(const binder::BoundStatement& statement) {
  if (statement.kind() != K::Query) return false;
  const auto& clauses = statement.as<K::Query>().clauses;
  return std::none_of(clauses.begin(), clauses.end(), [](const binder::BoundClause& clause) {
    return clause.kind() == binder::BoundClauseKind::Return;
  });
}

bool runs_without_statement_transaction(const binder::BoundStatement& statement) {
  if (statement.kind() == K::ImportDatabase) return true;
  return statement.kind() == K::AlterTable &&
         std::holds_alternative<parser::alter::DropColumn>(statement.as<K::AlterTable>().action);
}

bool statement_writes(const binder::BoundStatement& statement) {
  if (statement.kind() == K::Query) return query_writes(statement.as<K::Query>());
  if (statement.kind() == K::Union) return union_writes(statement.as<K::Union>());
  if (statement.kind() == K::StandaloneCall) return call_writes(statement);
  return traits(statement).writes;
}

bool call_writes(const binder::BoundStatement& statement) {
  return statement.kind() == K::StandaloneCall &&
         procedure_writes(statement.as<K::StandaloneCall>().function_name);
}

bool allowed_read_only(const binder::BoundStatement& statement) {
  switch (traits(statement).read_only) {
    case ReadOnly::Refused:
      return false;
    case ReadOnly::Allowed:
      return true;
    case ReadOnly::UnlessWriting:
      return statement.kind() == K::Union ? !union_writes(statement.as<K::Union>())
                                          : !statement_writes(statement);
  }
  return false;
}

std::vector<uint64_t> write_table_ids(const binder::BoundStatement& statement) {
  std::vector<uint64_t> ids;
  switch (statement.kind()) {
    case K::Query:
      add_query(statement.as<K::Query>(), ids);
      break;
    case K::Union:
      add_query(statement.as<K::Union>().left, ids);
      add_query(statement.as<K::Union>().right, ids);
      break;
    case K::CopyFrom:
      ids.push_back(statement.as<K::CopyFrom>().table_id);
      break;
    case K::Merge: {
      const auto& m = statement.as<K::Merge>();
      ids.push_back(m.table_id);
      add_items(m.items, ids);
      add_set_items(m.on_create, ids);
      add_set_items(m.on_match, ids);
      break;
    }
    case K::CreateDml:
      add_items(statement.as<K::CreateDml>().items, ids);
      break;
    default:
      break;
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

K bound_kind_of(parser::StatementKind kind) {
  return kParsedKinds[static_cast<size_t>(kind)].second;
}

bool refused_read_only_before_binding(parser::StatementKind kind) {
  return kKinds[static_cast<size_t>(bound_kind_of(kind))].read_only == ReadOnly::Refused;
}

uint32_t statement_write_mask() { return mask_of_table(); }

bool cacheable(const binder::BoundStatement& statement) {
  if (statement.kind() != K::Query) return false;
  const auto& clauses = statement.as<K::Query>().clauses;
  return !(clauses.size() == 1 && clauses.front().kind() == BoundClauseKind::Foreach);
}

}  // namespace ruvo::main
