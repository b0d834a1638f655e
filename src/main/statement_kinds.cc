/*
 * Answers what a statement writes, whether a read-only database may run it, and whether it changes
 * the catalog. Most answers come from kKinds, a table built while compiling and indexed by the
 * number of the kind. Where the kind alone cannot tell, as for Query, Union and StandaloneCall,
 * the functions look at the clauses or the procedure name instead. clause_writes, query_writes and
 * statement_writes call each other, so a write nested in FOREACH bodies is found at any depth. The
 * functions here change neither the statement nor the table.
 */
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

// One row of kKinds. For Query, Union and StandaloneCall statement_writes decides from the content
// and does not read `writes`; the mask is still built from that column.
struct KindTraits {
  bool writes;  // writes by itself
  ReadOnly read_only;
  bool changes_catalog;
};

// In kind order (parser/statement_kinds.h).
constexpr std::array kKinds{
#define RUVO_STATEMENT_KIND_TRAITS(kind, parsed, bound, writes, read_only, outside, inside, \
                                   catalog, ...)                                            \
  KindTraits{writes, ReadOnly::read_only, catalog},
    RUVO_STATEMENT_KINDS(RUVO_STATEMENT_KIND_TRAITS)
#undef RUVO_STATEMENT_KIND_TRAITS
};
// The lookups index kKinds with the kind's number and no range check, so the table must have
// exactly one row for each bound kind.
static_assert(kKinds.size() == binder::kBoundStatementKinds.size());

// Bit k: kind k writes by itself.
constexpr uint32_t mask_of_table() {
  // Kind k takes bit k, so kinds 2 and 3 alone would give 0b1100, or 12. The shift needs k below
  // 32.
  uint32_t mask = 0;
  for (size_t k = 0; k < kKinds.size(); ++k) {
    if (kKinds[k].writes) mask |= 1u << k;
  }
  return mask;
}
// Pins the `writes` column: bits 2 to 5, 7, 8, 12, 13 and 18 to 20 are set. Changing that column
// for a kind, or moving a writing kind to a non-writing kind's number, stops the build until this
// literal is changed too.
static_assert(mask_of_table() == 0x1C31BC);

// A parsed kind and its bound kind have one number.
static_assert(parser::kStatementKinds.names() == binder::kBoundStatementKinds.names());

const KindTraits& traits(const binder::BoundStatement& s) {
  return kKinds[static_cast<size_t>(s.kind())];
}

bool union_writes(const binder::bound::Union& u) {
  return query_writes(u.left) || query_writes(u.right);
}

void add_items(const std::vector<binder::CreateItem>& items, std::vector<uint64_t>& ids) {
  for (const auto& item : items) {
    // A node with an empty table_name adds no id; execute_merge_statement passes over the same
    // nodes.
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
          // Both ids are optional, and a pattern part without one adds nothing.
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
      // One writing statement is enough to make the loop a write, whatever the list holds; the
      // list is not looked at, so even an empty one counts.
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

// False for other kinds, which are not judged here. A query without clauses counts as answering
// nothing.
bool query_answers_nothing(const binder::BoundStatement& statement) {
  if (statement.kind() != K::Query) return false;
  const auto& clauses = statement.as<K::Query>().clauses;
  return std::none_of(clauses.begin(), clauses.end(), [](const binder::BoundClause& clause) {
    return clause.kind() == binder::BoundClauseKind::Return;
  });
}

bool runs_without_statement_transaction(const binder::BoundStatement& statement) {
  if (statement.kind() == K::ImportDatabase) return true;
  // Of the ALTER TABLE actions only DropColumn qualifies; the others keep the statement's
  // transaction.
  return statement.kind() == K::AlterTable &&
         std::holds_alternative<parser::alter::DropColumn>(statement.as<K::AlterTable>().action);
}

// The three kinds whose answer depends on content must be handled before the table is consulted.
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

// Refused and Allowed settle the matter by kind. Under UnlessWriting the clauses decide: a query
// with just a RETURN may run, one that also has a SET may not.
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
    // Both ON CREATE and ON MATCH tables are listed, because which of the two applies is known
    // only once the data has been searched.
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
    // An empty list is no proof that a statement only reads: more kinds have `writes` set than
    // have a case here.
    default:
      break;
  }
  // unique drops equal neighbours only, so the sort must come first: 7, 3, 7 becomes 3, 7, 7 and
  // then 3, 7.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The cast is valid because the assertion on the two name lists keeps parsed and bound kinds in
// the same order.
K bound_kind_of(parser::StatementKind kind) { return static_cast<K>(kind); }

// Stops just the Refused kinds. UnlessWriting depends on bound clauses, so those statements pass
// here and are left to allowed_read_only.
bool refused_read_only_before_binding(parser::StatementKind kind) {
  return kKinds[static_cast<size_t>(bound_kind_of(kind))].read_only == ReadOnly::Refused;
}

uint32_t statement_write_mask() { return mask_of_table(); }

bool statement_changes_catalog(K kind) { return kKinds[static_cast<size_t>(kind)].changes_catalog; }

// For a query this is the opposite of is_lone_foreach: a lone loop is carried out without a plan,
// so there is none to keep.
bool cacheable(const binder::BoundStatement& statement) {
  if (statement.kind() != K::Query) return false;
  const auto& clauses = statement.as<K::Query>().clauses;
  return !(clauses.size() == 1 && clauses.front().kind() == BoundClauseKind::Foreach);
}

}  // namespace ruvo::main
