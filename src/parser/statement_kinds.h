#pragma once

// The statement kinds, once: every list of kinds in the engine (the parsed
// and the bound kind enums with their names and payload variants, the
// statement road's write and read-only tests, the statement executor's
// routes) is generated from RUVO_STATEMENT_KINDS. A kind's number is its
// position in the list, the same in the parser and the binder; the write
// test's mask is read off the `writes` column.
//
// A new statement kind is one line here, its parsed payload (statement.h)
// and, when binding shapes it, its bound payload (binder/bound_statement.h);
// a kind the executor carries out names its arm, a function of
// main/statement_executor.cc.
//
// The columns, each read by the component that knows its words:
//   kind            the enumerator of parser::StatementKind and
//                   binder::BoundStatementKind, and the kind's name
//   parsed          the payload of the parsed statement (in ruvo::parser)
//   bound           the payload of the bound statement (in ruvo::binder);
//                   the parsed payload itself for a kind binding passes on
//   writes          whether the kind writes by itself (a Query writes when
//                   one of its clauses does, a CALL when its procedure does)
//   read_only       on a read-only database: Refused (changes the catalog,
//                   the tables or the directory), Allowed (reads, or writes
//                   outside the database), UnlessWriting (allowed when no
//                   clause writes)
//   outside/inside  the executor's route outside and inside an explicit
//                   transaction: Execute (carried out by the arm), Decline
//                   (planned and run as an operator plan) or Guard (refused
//                   as DDL inside a transaction)
//   catalog         whether the kind changes the catalog, while binding or
//                   when carried out (the executor then saves it)
//   arm             the executor's function for the kind, or none
//   claims          for a declined kind: the statements of it the arm
//                   carries out all the same, or none
//   guarded         for a declined kind: the statements of it refused inside
//                   an explicit transaction as DDL is, or none

#include <variant>

// clang-format off
#define RUVO_STATEMENT_KINDS(X)                                                                                                                                          \
  /* kind              parsed                  bound                              writes read_only      outside  inside   catalog arm                        claims        guarded */ \
  X(Query,             Query,                  BoundQuery,                        false, UnlessWriting, Decline, Decline, false, foreach_statement,          with_foreach, none)        \
  X(StandaloneCall,    stmt::StandaloneCall,   parser::stmt::StandaloneCall,      false, UnlessWriting, Decline, Decline, false, none,                       none,         call_writes) \
  X(CreateNodeTable,   stmt::CreateNodeTable,  bound::CreateNodeTable,            true,  Refused,       Execute, Guard,   true,  create_node_table,          none,         none)        \
  X(CreateRelTable,    stmt::CreateRelTable,   bound::CreateRelTable,             true,  Refused,       Execute, Guard,   true,  create_rel_table,           none,         none)        \
  X(DropTable,         stmt::DropTable,        bound::DropTable,                  true,  Refused,       Execute, Guard,   true,  drop_table,                 none,         none)        \
  X(CopyFrom,          stmt::CopyFrom,         bound::CopyFrom,                   true,  Refused,       Decline, Guard,   false, none,                       none,         none)        \
  X(CopyTo,            stmt::CopyTo,           bound::CopyTo,                     false, Allowed,       Execute, Execute, false, copy_to,                    none,         none)        \
  X(AlterTable,        stmt::AlterTable,       parser::stmt::AlterTable,          true,  Refused,       Execute, Guard,   true,  alter_table,                none,         none)        \
  X(CreateVectorIndex, stmt::CreateVectorIndex, parser::stmt::CreateVectorIndex,  true,  Refused,       Execute, Guard,   true,  create_vector_index,        none,         none)        \
  X(CreateIndex,       stmt::CreateIndex,      bound::CreateIndex,                false, Refused,       Execute, Guard,   true,  create_index,               none,         none)        \
  X(DropIndex,         stmt::DropIndex,        parser::stmt::DropIndex,           false, Refused,       Execute, Guard,   true,  drop_index,                 none,         none)        \
  X(Union,             stmt::Union,            bound::Union,                      false, UnlessWriting, Execute, Execute, false, union_statement,            none,         none)        \
  X(Merge,             MergeStatement,         BoundMerge,                        true,  Refused,       Execute, Execute, false, merge_statement,            none,         none)        \
  X(CreateDml,         stmt::CreateDml,        bound::CreateDml,                  true,  Refused,       Execute, Execute, false, create_statement,           none,         none)        \
  X(Explain,           stmt::Explain,          bound::Explain,                    false, Allowed,       Decline, Decline, false, none,                       none,         none)        \
  X(CreateSequence,    stmt::CreateSequence,   bound::CreateSequence,             false, Refused,       Execute, Guard,   true,  create_sequence,            none,         none)        \
  X(DropSequence,      stmt::DropSequence,     parser::stmt::DropSequence,        false, Refused,       Execute, Guard,   true,  drop_sequence,              none,         none)        \
  X(CreateMacro,       stmt::CreateMacro,      bound::CreateMacro,                false, Refused,       Execute, Guard,   true,  create_macro,               none,         none)        \
  /* The imported statements save the catalog as they run. */                                                                                                            \
  X(ExportDatabase,    stmt::ExportDatabase,   bound::ExportDatabase,             true,  Refused,       Execute, Guard,   false, export_database_statement,  none,         none)        \
  X(ImportDatabase,    stmt::ImportDatabase,   bound::ImportDatabase,             true,  Refused,       Execute, Guard,   false, import_database_statement,  none,         none)        \
  X(CreateFtsIndex,    stmt::CreateFtsIndex,   parser::stmt::CreateFtsIndex,      true,  Refused,       Decline, Guard,   true,  none,                       none,         none)        \
  X(Analyze,           stmt::Analyze,          bound::Analyze,                    false, Refused,       Execute, Execute, false, analyze,                    none,         none)        \
  X(Transaction,       stmt::Transaction,      parser::stmt::Transaction,         false, Allowed,       Execute, Execute, false, transaction_statement,      none,         none)        \
  X(Extension,         stmt::Extension,        parser::stmt::Extension,           false, Refused,       Execute, Execute, false, extension,                  none,         none)        \
  X(AttachDatabase,    stmt::AttachDatabase,   parser::stmt::AttachDatabase,      false, Refused,       Execute, Guard,   true,  attach_database,            none,         none)        \
  X(DetachDatabase,    stmt::DetachDatabase,   parser::stmt::DetachDatabase,      false, Refused,       Execute, Guard,   true,  detach_database,            none,         none)        \
  X(UseDatabase,       stmt::UseDatabase,      parser::stmt::UseDatabase,         false, Allowed,       Execute, Execute, false, use_database,               none,         none)        \
  X(LoadFrom,          stmt::LoadFrom,         parser::stmt::LoadFrom,            false, Allowed,       Execute, Execute, false, load_from,                  none,         none)        \
  X(CreateType,        stmt::CreateType,       parser::stmt::CreateType,          false, Refused,       Execute, Guard,   true,  create_type,                none,         none)        \
  X(CommentOn,         stmt::CommentOn,        parser::stmt::CommentOn,           false, Refused,       Execute, Guard,   true,  comment_on,                 none,         none)        \
  X(CreateGraph,       stmt::CreateGraph,      parser::stmt::CreateGraph,         false, Refused,       Execute, Guard,   true,  create_graph,               none,         none)        \
  X(UseGraph,          stmt::UseGraph,         parser::stmt::UseGraph,            false, Allowed,       Execute, Execute, false, use_graph,                  none,         none)        \
  X(DropGraph,         stmt::DropGraph,        parser::stmt::DropGraph,           false, Refused,       Execute, Guard,   true,  drop_graph,                 none,         none)
// clang-format on

namespace ruvo::parser::detail {

// std::variant of the types after the first: RUVO_STATEMENT_KINDS expands to
// a list that starts with a comma, behind a leading void.
template <typename First, typename... Rest>
struct StatementVariantOfRest {
  using type = std::variant<Rest...>;
};

}  // namespace ruvo::parser::detail
