// Binding of the index, sequence, type and macro statements.

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "binder/binder_messages.h"
#include "binder/statement_handlers.h"
#include "binder/type_names.h"
#include "catalog/case_mapping.h"
#include "parser/structural_form.h"

namespace ruvo::binder {
namespace {

// The table's column names are checked under one hold of the lock.
BindResult<void> check_column(const Catalog& catalog, const std::string& table,
                              const std::string& column) {
  const CatalogEntry* entry = catalog.find_entry(table);
  if (entry == nullptr) return message({"Table '", table, "' not found"});
  // An entry that has no columns falls through to the "column not found" error, as does a table
  // without the named one.
  if (const auto* columns = entry->columns()) {
    for (const CatalogColumn& c : *columns) {
      if (c.name == column) return {};
    }
  }
  return message({"Column '", column, "' not found in table '", table, "'"});
}

// The declared length of a fixed-size list column (3 for FLOAT[3]); 0 for
// any other column or none.
uint64_t declared_length(const Catalog& catalog, const std::string& table,
                         const std::string& column) {
  // A missing table also gives 0, so callers cannot tell it from a column of free length and need
  // check_column for that.
  const CatalogEntry* entry = catalog.find_entry(table);
  const auto* columns = entry != nullptr ? entry->columns() : nullptr;
  if (columns == nullptr) return 0;
  for (const CatalogColumn& c : *columns) {
    if (c.name == column) return c.logical_type == LogicalType::List ? c.array_length : 0;
  }
  return 0;
}

// Lower case, because the given metric is folded to lower case before it is compared.
constexpr std::string_view kMetrics[] = {"cosine", "euclidean", "l2", "dot"};

}  // namespace

// The length of 3 is spelled out because the set ends in a NUL, which a view made from the bare
// literal would drop. Names such as "a.b" or "..x" pass, since only the exact "." and ".." are
// refused. An empty name passes too, and the callers that refuse one test for it first.
BindResult<void> check_file_name(std::string_view name) {
  const bool bad = name == "." || name == ".." ||
                   name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
  if (bad) {
    return message(
        {"Invalid name '", name, "': a name may not contain '/', '\\' or NUL, nor be '.' or '..'"});
  }
  return {};
}

// Checks the column under a read guard, then enters the index under a second guard. Each guard
// ends with its block, so the two are never held together.
BindResult<BoundStatement> bind_create_index(const BinderContext& ctx, stmt::CreateIndex s) {
  if (s.index_name.empty()) return bind_error("Index name cannot be empty");
  const auto type = parse_index_type(s.index_type);
  if (!type) return message({"Unknown index type '", s.index_type, "'. Use ART or HASH"});
  RUVO_TRY(check_file_name(s.index_name));
  {
    RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx, LockWording::Poisoned));
    RUVO_TRY(check_column(*guard, s.table_name, s.column_name));
    const CatalogEntry* entry = guard->find_entry(s.table_name);
    const CatalogColumn* key = nullptr;
    // The entry and its columns can be dereferenced without a test: check_column has just found a
    // column in them under this same guard.
    for (const CatalogColumn& c : *entry->columns()) {
      if (c.is_primary_key) {
        key = &c;
        break;
      }
    }
    // Only the first primary-key column counts. With key id, an index on name is refused, and so
    // is any index on a table without a key.
    if (key == nullptr || key->name != s.column_name) {
      return message({"Cannot create index on non-PK column '", s.column_name,
                      "'. Only PK columns are supported."});
    }
  }
  {
    RUVO_ASSIGN_OR_RETURN(auto guard, lock_catalog(ctx, LockWording::Poisoned));
    // Binding itself changes the catalog here. The strings of the statement are still needed for
    // this call, so they are moved only in the return below.
    auto created = guard->create_index(s.table_name, s.index_name, *type, s.column_name);
    if (!created.ok()) return make_unexpected(binder_error_from_catalog(created.error()));
  }
  return bound::CreateIndex{*type, std::move(s.index_name), std::move(s.table_name),
                            std::move(s.column_name)};
}

// Tries three kinds of index in turn under a single guard: a vector index, which is removed as an
// entry, a full-text index, which is refused with advice, and last an index held by the table
// itself.
BindResult<BoundStatement> bind_drop_index(const BinderContext& ctx, stmt::DropIndex s) {
  if (s.index_name.empty()) return bind_error("Index name cannot be empty");
  {
    RUVO_ASSIGN_OR_RETURN(auto guard, lock_catalog(ctx, LockWording::Poisoned));
    // A vector index over the table is an entry of its own.
    const CatalogEntry* entry = guard->find_entry(s.index_name);
    const auto* vector = entry != nullptr ? entry->as<VectorIndexEntry>() : nullptr;
    // The table must match as well as the name. A vector index over another table is left alone,
    // and the search goes on below.
    if (vector != nullptr && vector->table_name == s.table_name) {
      (void)guard->remove_entry(s.index_name);
      return BoundStatement(std::move(s));
    }
    // A full-text index has no statement of its own to drop it: say how it goes.
    for (const FtsIndexEntry& fts : guard->list_fts_indexes()) {
      if (fts.name == s.index_name && fts.table_name == s.table_name) {
        return bind_error("Index '" + s.index_name + "' on table '" + s.table_name +
                          "' is a full-text index, which is dropped only with its table "
                          "(DROP TABLE " +
                          s.table_name + ")");
      }
    }
    // Reached when neither earlier kind matched, so an unknown name is reported by the catalog's
    // own error.
    auto dropped = guard->drop_index(s.table_name, s.index_name);
    if (!dropped.ok()) return make_unexpected(binder_error_from_catalog(dropped.error()));
  }
  return BoundStatement(std::move(s));
}

BindResult<BoundStatement> bind_create_vector_index(const BinderContext& ctx,
                                                    stmt::CreateVectorIndex s) {
  if (s.index_name.empty()) return bind_error("Index name cannot be empty");
  if (s.metric.empty()) {
    return bind_error("Metric must be specified (cosine, euclidean, l2, or dot)");
  }
  // Zero stands for a dimension that was not given. For a column declared FLOAT[3] it becomes 3,
  // and the filled-in value travels on in the statement.
  if (s.dimensions == 0) {
    // Without a dimension, a column declared of a fixed length gives it.
    RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx, LockWording::Poisoned));
    s.dimensions = declared_length(*guard, s.table_name, s.column_name);
  }
  // Still zero when the column has no fixed length. A missing table or column ends here as well if
  // no dimension was given, ahead of the check that would name it.
  if (s.dimensions == 0) return bind_error("Dimensions must be greater than 0");
  RUVO_TRY(check_file_name(s.index_name));
  {
    RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx, LockWording::Poisoned));
    RUVO_TRY(check_column(*guard, s.table_name, s.column_name));
    // A column of a fixed length holds vectors of that length only: an
    // index of another dimension would find none of them.
    const uint64_t length = declared_length(*guard, s.table_name, s.column_name);
    // A dimension of 4 on a FLOAT[3] column is refused. A length of 0 means none is declared, so
    // there any dimension is accepted.
    if (length != 0 && length != s.dimensions) {
      return message({"Vector index dimension ", std::to_string(s.dimensions),
                      " differs from the length ", std::to_string(length), " of column '",
                      s.column_name, "' of table '", s.table_name, "'"});
    }
  }
  // "COSINE" is accepted as "cosine". The folded copy serves the comparison and the message, while
  // the catalog receives the metric as written.
  const std::string metric = unicode_to_lower(s.metric);
  bool known = false;
  for (std::string_view m : kMetrics) known = known || metric == m;
  if (!known) {
    return message({"Unknown metric '", metric, "'. Supported: cosine, euclidean, l2, dot"});
  }
  {
    RUVO_ASSIGN_OR_RETURN(auto guard, lock_catalog(ctx, LockWording::Poisoned));
    const CatalogOutcome outcome = guard->create_vector_index(
        s.index_name, s.table_name, s.column_name, s.metric, s.dimensions);
    // Existence is settled by the insertion itself, under the lock, so a duplicate name is
    // reported from its outcome and not from a separate lookup.
    switch (outcome.kind) {
      case CatalogOutcome::Kind::Created:
        break;
      case CatalogOutcome::Kind::AlreadyExists:
        return message({"Vector index '", s.index_name, "' already exists"});
      case CatalogOutcome::Kind::NotFound:
        return message({"Table '", s.table_name, "' not found"});
      case CatalogOutcome::Kind::Dropped:
        return bind_error("Unexpected: Dropped result from create_vector_index");
    }
  }
  return BoundStatement(std::move(s));
}

BindResult<BoundStatement> bind_create_fts_index(const BinderContext& ctx, stmt::CreateFtsIndex s) {
  RUVO_TRY(check_file_name(s.index_name));
  {
    RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx, LockWording::Error));
    RUVO_TRY(check_column(*guard, s.table_name, s.column_name));
  }
  {
    RUVO_ASSIGN_OR_RETURN(auto guard, lock_catalog(ctx, LockWording::Poisoned));
    // The same index created again rebuilds its documents; the entry stays.
    const auto existing = guard->fts_indexes.find(s.index_name);
    // Name, table and column must all agree. The same name over another column goes on to the
    // registration, whose error is passed back.
    if (existing != guard->fts_indexes.end() && existing->second.table_name == s.table_name &&
        existing->second.column_name == s.column_name) {
      return BoundStatement(std::move(s));
    }
    auto registered = guard->register_fts_index(s.index_name, s.table_name, s.column_name);
    if (!registered.ok()) {
      return message({"Failed to register FTS index: ", registered.error().to_string()});
    }
  }
  return BoundStatement(std::move(s));
}

// Fills in what the statement left out, then checks the result. It takes no context, so whether
// the name is already in use is not examined here.
BindResult<BoundStatement> bind_create_sequence(stmt::CreateSequence s) {
  const int64_t increment = s.increment.value_or(1);
  if (increment == 0) return bind_error("INCREMENT must not be zero");
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const bool up = increment > 0;
  // The defaults follow the direction. With nothing given, the sequence starts at 1 within 1 to
  // the largest int64. With INCREMENT -2 alone it starts at -1 within the smallest int64 to -1.
  const int64_t start = s.start_with.value_or(up ? 1 : -1);
  const int64_t min = s.min_value.value_or(up ? 1 : kMin);
  const int64_t max = s.max_value.value_or(up ? kMax : -1);
  // Defaults take part in the test: MAXVALUE 0 on an ascending sequence without MINVALUE fails, as
  // 1 > 0.
  if (min > max) {
    return message({"MINVALUE (", std::to_string(min), ") cannot be greater than MAXVALUE (",
                    std::to_string(max), ")"});
  }
  // MINVALUE 10 without START WITH fails, since the default start of 1 lies below it. Both bounds
  // are themselves allowed as a start.
  if (start < min || start > max) {
    return message({"START WITH (", std::to_string(start), ") must be between MINVALUE (",
                    std::to_string(min), ") and MAXVALUE (", std::to_string(max), ")"});
  }
  RUVO_TRY(check_file_name(s.name));
  return bound::CreateSequence{
      std::move(s.name),      start, increment, min, max, s.if_not_exists, s.or_replace,
      s.cycle.value_or(false)};
}

BindResult<BoundStatement> bind_create_type(const BinderContext& ctx, stmt::CreateType s) {
  // The target type has to resolve first, so an alias of an unknown type is reported even when the
  // alias name is also taken.
  RUVO_TRY(resolve_type_name(ctx, s.type_name));
  {
    RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx, LockWording::Error));
    if (guard->find_type_alias(s.name).has_value()) {
      return message({"Type alias '", s.name, "' already exists"});
    }
  }
  return BoundStatement(std::move(s));
}

// The body and the default values are all stored in their structural form, with the defaults kept
// in the order they were declared. No expression is bound against a scope here.
BindResult<BoundStatement> bind_create_macro(stmt::CreateMacro s) {
  bound::CreateMacro out{
      std::move(s.name), std::move(s.positional_args), {}, parser::structural_form(s.expression)};
  for (const parser::PropertyEntry& d : s.default_args) {
    out.default_args.emplace_back(d.first, parser::structural_form(d.second));
  }
  return BoundStatement(std::move(out));
}

}  // namespace ruvo::binder
