/*
 * Turns one parsed statement into its bound form by visiting the payload and passing it to the
 * binder for its type. Payloads with no binder of their own are wrapped as they are. Control can
 * come back to the entry point, since EXPLAIN binds its inner statement through it with a replaced
 * catalog.
 */
#include "binder/statement_binding.h"

#include <memory>
#include <utility>

#include "binder/query_binding.h"
#include "binder/statement_handlers.h"
#include "binder/update_binding.h"

namespace ruvo::binder {
namespace {

using parser::StatementKind;

// The visitor for one call. It keeps a reference to the context, so it must not outlive
// bind_statement's argument.
struct Dispatch {
  const BinderContext& ctx;

  // The choice is made at compile time by whether some bind() overload accepts the payload. Adding
  // an overload is therefore enough to route a kind, and removing one silently turns that kind
  // into a pass-through.
  template <typename P>
  BindResult<BoundStatement> operator()(P&& payload) const {
    // A kind without a bind() carries no catalog work: its payload is the
    // bound payload (parser/statement_kinds.h).
    if constexpr (requires { bind(std::move(payload)); }) {
      return bind(std::move(payload));
    } else {
      return BoundStatement(std::move(payload));
    }
  }

  BindResult<BoundStatement> bind(parser::Query q) const {
    // No outer scope is given, so a top-level query starts with no variables.
    RUVO_ASSIGN_OR_RETURN(BoundQuery bound, bind_query(ctx, std::move(q)));
    return BoundStatement(std::move(bound));
  }
  BindResult<BoundStatement> bind(stmt::CreateNodeTable s) const {
    return bind_create_node_table(ctx, std::move(s));
  }
  BindResult<BoundStatement> bind(stmt::CreateRelTable s) const {
    return bind_create_rel_table(ctx, std::move(s));
  }
  BindResult<BoundStatement> bind(stmt::DropTable s) const {
    return bind_drop_table(ctx, std::move(s));
  }
  BindResult<BoundStatement> bind(stmt::AlterTable s) const {
    return bind_alter_table(ctx, std::move(s));
  }
  BindResult<BoundStatement> bind(stmt::CommentOn s) const {
    return bind_comment_on(ctx, std::move(s));
  }
  BindResult<BoundStatement> bind(stmt::Analyze s) const { return bind_analyze(ctx, std::move(s)); }
  BindResult<BoundStatement> bind(stmt::CopyFrom s) const {
    return bind_copy_from(ctx, std::move(s));
  }
  BindResult<BoundStatement> bind(stmt::CopyTo s) const { return bind_copy_to(ctx, std::move(s)); }
  BindResult<BoundStatement> bind(stmt::ExportDatabase s) const {
    return bind_export_database(std::move(s));
  }
  BindResult<BoundStatement> bind(stmt::ImportDatabase s) const {
    return bind_import_database(ctx, std::move(s));
  }
  BindResult<BoundStatement> bind(stmt::CreateVectorIndex s) const {
    return bind_create_vector_index(ctx, std::move(s));
  }
  BindResult<BoundStatement> bind(stmt::CreateIndex s) const {
    return bind_create_index(ctx, std::move(s));
  }
  BindResult<BoundStatement> bind(stmt::DropIndex s) const {
    return bind_drop_index(ctx, std::move(s));
  }
  BindResult<BoundStatement> bind(stmt::CreateFtsIndex s) const {
    return bind_create_fts_index(ctx, std::move(s));
  }
  BindResult<BoundStatement> bind(stmt::CreateSequence s) const {
    return bind_create_sequence(std::move(s));
  }
  BindResult<BoundStatement> bind(stmt::CreateMacro s) const {
    return bind_create_macro(std::move(s));
  }
  BindResult<BoundStatement> bind(stmt::CreateType s) const {
    return bind_create_type(ctx, std::move(s));
  }
  // Each side is bound in an empty scope of its own, so neither sees the other's variables. The
  // left goes first, and its error hides any on the right. The two sides' columns are not compared
  // here.
  BindResult<BoundStatement> bind(stmt::Union s) const {
    RUVO_ASSIGN_OR_RETURN(BoundQuery left, bind_query(ctx, std::move(s.left)));
    RUVO_ASSIGN_OR_RETURN(BoundQuery right, bind_query(ctx, std::move(s.right)));
    return BoundStatement(bound::Union{std::move(left), std::move(right), s.all});
  }
  // A MERGE standing alone has no earlier clauses, hence the empty scope. The variables it
  // introduces are dropped, as nothing follows that could name them.
  BindResult<BoundStatement> bind(parser::MergeStatement s) const {
    RUVO_ASSIGN_OR_RETURN(MergeBinding bound, bind_merge(ctx, s, Scope{}));
    return BoundStatement(std::move(bound.merge));
  }
  BindResult<BoundStatement> bind(stmt::CreateDml s) const {
    RUVO_ASSIGN_OR_RETURN(auto items, bind_create_dml(ctx, s.patterns));
    return BoundStatement(bound::CreateDml{std::move(items)});
  }
  // Binding a DDL statement enters its change into the catalog; the
  // statement EXPLAIN shows is bound against a copy, so that nothing changes.
  BindResult<BoundStatement> bind(stmt::Explain s) const {
    // Only the catalog pointer is replaced below; the rest of the context is carried over as
    // copied.
    BinderContext scratch = ctx;
    {
      RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx, LockWording::Poisoned));
      // The copy is taken while the guard is held, and the guard is released before the inner
      // statement is bound. Under EXPLAIN, a CREATE INDEX enters its index into this copy, which
      // the real catalog never sees.
      scratch.catalog = std::make_shared<SharedCatalog>(*guard);
    }
    // The inner statement is moved out of its box, which must hold one. A nested EXPLAIN would
    // come through here again and copy the copy.
    RUVO_ASSIGN_OR_RETURN(BoundStatement inner, bind_statement(scratch, std::move(*s.inner)));
    return BoundStatement(bound::Explain{parser::make_box(std::move(inner)), s.explain_type});
  }
};

}  // namespace

// The statement is taken by value, so its payload can be moved into the chosen handler without
// copying the parsed tree.
BindResult<BoundStatement> bind_statement(const BinderContext& ctx, parser::Statement statement) {
  return std::visit(Dispatch{ctx}, std::move(statement.payload()));
}

}  // namespace ruvo::binder
