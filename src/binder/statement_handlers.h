#pragma once

// The handlers bind_statement dispatches to, one per statement kind that
// needs the catalog. Each consumes its payload and gives the bound statement
// or the first error; a handler that changes the catalog does so as its last
// step, so an error leaves the catalog unchanged.

#include "binder/binder_context.h"
#include "binder/bound_statement.h"
#include "parser/statement.h"

namespace ruvo::binder {

namespace stmt = parser::stmt;

// Tables: CREATE NODE TABLE, CREATE REL TABLE and DROP TABLE change the
// catalog; ALTER TABLE, COMMENT ON TABLE and ANALYZE only read it.
BindResult<BoundStatement> bind_create_node_table(const BinderContext& ctx,
                                                  stmt::CreateNodeTable s);
BindResult<BoundStatement> bind_create_rel_table(const BinderContext& ctx, stmt::CreateRelTable s);
BindResult<BoundStatement> bind_drop_table(const BinderContext& ctx, stmt::DropTable s);
BindResult<BoundStatement> bind_alter_table(const BinderContext& ctx, stmt::AlterTable s);
BindResult<BoundStatement> bind_comment_on(const BinderContext& ctx, stmt::CommentOn s);
BindResult<BoundStatement> bind_analyze(const BinderContext& ctx, stmt::Analyze s);

// Indexes change the catalog; sequences, types and macros only check (the
// statement executor makes their change).
BindResult<BoundStatement> bind_create_index(const BinderContext& ctx, stmt::CreateIndex s);
BindResult<BoundStatement> bind_drop_index(const BinderContext& ctx, stmt::DropIndex s);
BindResult<BoundStatement> bind_create_vector_index(const BinderContext& ctx,
                                                    stmt::CreateVectorIndex s);
BindResult<BoundStatement> bind_create_fts_index(const BinderContext& ctx, stmt::CreateFtsIndex s);
BindResult<BoundStatement> bind_create_sequence(stmt::CreateSequence s);
BindResult<BoundStatement> bind_create_type(const BinderContext& ctx, stmt::CreateType s);
BindResult<BoundStatement> bind_create_macro(stmt::CreateMacro s);

// COPY, EXPORT and IMPORT: paths are taken as written; IMPORT reads its
// scripts now and keeps them inside the named directory.
BindResult<BoundStatement> bind_copy_from(const BinderContext& ctx, stmt::CopyFrom s);
BindResult<BoundStatement> bind_copy_to(const BinderContext& ctx, stmt::CopyTo s);
BindResult<BoundStatement> bind_export_database(stmt::ExportDatabase s);
BindResult<BoundStatement> bind_import_database(const BinderContext& ctx, stmt::ImportDatabase s);

// Names that become files inside the database directory (tables, indexes,
// sequences) must stay a single path component: no '/', '\\' or NUL, and
// neither "." nor "..".
BindResult<void> check_file_name(std::string_view name);

}  // namespace ruvo::binder
