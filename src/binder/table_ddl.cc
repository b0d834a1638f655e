// Binding of the statements about tables.

#include <algorithm>
#include <string>
#include <vector>

#include "binder/binder_messages.h"
#include "binder/statement_handlers.h"
#include "binder/type_names.h"
#include "catalog/case_mapping.h"

namespace ruvo::binder {
namespace {

// The columns in written order; `primary_key` flags the columns of exactly
// that name (none for relationship tables). Resolves type names, so the
// catalog lock must not be held.
BindResult<std::vector<CatalogColumn>> bind_columns(const BinderContext& ctx,
                                                    const std::vector<parser::ColumnDef>& defs,
                                                    const std::string* primary_key) {
  // Resolving stops at the first column that fails, and the error leaves with no partial list.
  std::vector<CatalogColumn> columns;
  columns.reserve(defs.size());
  for (const parser::ColumnDef& def : defs) {
    RUVO_ASSIGN_OR_RETURN(const ColumnType type, resolve_column_type(ctx, def.type_name));
    RUVO_ASSIGN_OR_RETURN(const CompressionType compression,
                          parse_compression_type(def.compression));
    // The comparison is exact, byte for byte: PRIMARY KEY(ID) over a column written id flags
    // nothing, and the node-table handler then reports the key as missing. A null `primary_key`
    // leaves each flag false.
    const bool is_key = primary_key != nullptr && def.name == *primary_key;
    // The initializer is positional, so its order has to follow the field order of CatalogColumn.
    columns.push_back(CatalogColumn{def.name, type.type, is_key, compression, std::nullopt,
                                    type.element_type, type.array_length, type.nested_type});
  }
  return columns;
}

}  // namespace

// Everything that can be refused without the catalog's answer is refused first. The columns are
// bound before the lock is taken, because resolving type names needs the lock to be free. The
// catalog change comes last.
BindResult<BoundStatement> bind_create_node_table(const BinderContext& ctx,
                                                  stmt::CreateNodeTable s) {
  if (s.name.empty()) return bind_error("Table name cannot be empty");
  RUVO_TRY(check_file_name(s.name));
  RUVO_ASSIGN_OR_RETURN(auto columns, bind_columns(ctx, s.columns, &s.primary_key));
  if (columns.empty()) return bind_error("Table must have at least one column");
  bool has_key = false;
  for (const CatalogColumn& c : columns) has_key = has_key || c.is_primary_key;
  // An absent key clause and a key naming no column get different messages. For T(id INT64) the
  // first one suggests CREATE NODE TABLE T(id INT64, PRIMARY KEY(id)), with the type spelled as
  // the statement wrote it. Calling front() on `s.columns` relies on the empty check above, since
  // bind_columns gives one column for each definition.
  if (!has_key && s.primary_key.empty()) {
    return message(
        {"CREATE NODE TABLE requires a PRIMARY KEY: name one of its columns after "
         "them, as in CREATE NODE TABLE ",
         s.name, "(", s.columns.front().name, " ", s.columns.front().type_name, ", PRIMARY KEY(",
         s.columns.front().name, "))"});
  }
  if (!has_key) {
    return message({"CREATE NODE TABLE requires a PRIMARY KEY (missing '", s.primary_key, "')"});
  }
  {
    RUVO_ASSIGN_OR_RETURN(auto guard, lock_catalog(ctx, LockWording::Poisoned));
    // Name and columns are passed without a move because the bound statement below still needs
    // them.
    const CatalogOutcome outcome = guard->create_node_table(s.name, columns);
    // With IF NOT EXISTS an existing table is no error: control falls through and the bound
    // statement carries the columns written here, not those of the table already in the catalog.
    if (outcome.kind == CatalogOutcome::Kind::AlreadyExists) {
      if (!s.if_not_exists) return message({"Table '", s.name, "' already exists"});
    } else if (outcome.kind != CatalogOutcome::Kind::Created) {
      return bind_error("Failed to create table");
    }
  }
  return bound::CreateNodeTable{std::move(s.name), std::move(columns), std::move(s.primary_key),
                                s.if_not_exists};
}

// Works in three steps: look up both end tables under a read lock, bind the columns with no lock
// held, then create the table under the write lock.
BindResult<BoundStatement> bind_create_rel_table(const BinderContext& ctx, stmt::CreateRelTable s) {
  if (s.name.empty()) return bind_error("Table name cannot be empty");
  RUVO_TRY(check_file_name(s.name));
  uint64_t from_id = 0;
  uint64_t to_id = 0;
  {
    // The ids are copied out so that the guard can end with this block. Keeping it alive would
    // break the precondition of bind_columns below.
    RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx, LockWording::Poisoned));
    // The source is looked up before the destination, so it is the one reported when both are
    // missing. Both may be the same table, as in FROM Person TO Person, which gives equal ids.
    const auto from = guard->name_to_id.get(s.from);
    if (!from) return message({"Source table '", s.from, "' not found"});
    const auto to = guard->name_to_id.get(s.to);
    if (!to) return message({"Destination table '", s.to, "' not found"});
    from_id = *from;
    to_id = *to;
  }
  // A relationship table has no key column, hence the null pointer.
  RUVO_ASSIGN_OR_RETURN(auto columns, bind_columns(ctx, s.columns, nullptr));
  {
    RUVO_ASSIGN_OR_RETURN(auto guard, lock_catalog(ctx, LockWording::Poisoned));
    const CatalogOutcome outcome = guard->create_rel_table(s.name, from_id, to_id, columns);
    if (outcome.kind == CatalogOutcome::Kind::AlreadyExists) {
      if (!s.if_not_exists) return message({"Rel table '", s.name, "' already exists"});
    } else if (outcome.kind != CatalogOutcome::Kind::Created) {
      return bind_error("Failed to create rel table");
    }
  }
  return bound::CreateRelTable{std::move(s.name),  std::move(s.from), std::move(s.to),
                               std::move(columns), from_id,           to_id,
                               s.if_not_exists};
}

// The relationship tables whose source or destination is the entry of that
// name, by name and comma-separated; empty when none is.
std::string referring_rel_tables(const Catalog& catalog, std::string_view name) {
  // Reads the catalog without locking, so the caller must hold the lock for the whole call.
  const std::optional<uint64_t> id = catalog.name_to_id.get(name);
  if (!id) return {};
  std::vector<std::string> names;
  for (const auto& [key, entry] : catalog.entries) {
    const auto* rel = entry.as<RelTableEntry>();
    // The entry being asked about is skipped, so a relationship table does not count as its own
    // user.
    if (rel == nullptr || rel->table_id == *id) continue;
    // One test covers both ends, so a table from Person to Person is listed once.
    if (rel->src_table_id == *id || rel->dst_table_id == *id) names.push_back(rel->name);
  }
  // Sorting makes the message independent of the order of the entry map. With KNOWS (Person to
  // Person) and LIVES_IN (Person to City), Person gives "KNOWS, LIVES_IN" and City gives
  // "LIVES_IN".
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

BindResult<BoundStatement> bind_drop_table(const BinderContext& ctx, stmt::DropTable s) {
  // One guard spans the check and the drop, so no relationship table can start using this one in
  // between. An unknown name has no users and is refused by the drop itself.
  RUVO_ASSIGN_OR_RETURN(auto guard, lock_catalog(ctx, LockWording::Poisoned));
  // Their edges would join whatever rows a table of the name held later.
  if (const std::string users = referring_rel_tables(*guard, s.name); !users.empty()) {
    return message({"Cannot drop table '", s.name, "': relationship tables use it: ", users});
  }
  if (guard->drop_entry(s.name).kind != CatalogOutcome::Kind::Dropped) {
    return message({"Table '", s.name, "' not found"});
  }
  return bound::DropTable{std::move(s.name)};
}

BindResult<BoundStatement> bind_alter_table(const BinderContext& ctx, stmt::AlterTable s) {
  std::vector<std::string> column_names;
  {
    // Column names are copied out and the guard released before the action is examined, since
    // adding a column resolves a type name, which needs the lock free.
    RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx, LockWording::Poisoned));
    const CatalogEntry* entry = guard->find_entry(s.table_name);
    if (entry == nullptr) return message({"Table '", s.table_name, "' not found"});
    // An entry without a column list leaves `column_names` empty, so dropping or renaming a column
    // of it reports "not found".
    if (const auto* columns = entry->columns()) {
      for (const CatalogColumn& c : *columns) column_names.push_back(c.name);
    }
  }
  // Ignores ASCII case, unlike the exact match of the primary key in CREATE NODE TABLE: NAME finds
  // a column called name.
  auto is_column = [&](std::string_view name) {
    for (const std::string& c : column_names) {
      if (ascii_iequals(c, name)) return true;
    }
    return false;
  };
  auto column_error = [&](std::string_view column, std::string_view what) {
    return bind_error("Column '" + std::string(column) + "' " + std::string(what) + " in table '" +
                      s.table_name + "'");
  };
  if (const auto* add = std::get_if<parser::alter::AddColumn>(&s.action)) {
    // The resolved type is dropped and just a failure is kept; the statement goes on with the type
    // name as written.
    RUVO_TRY(resolve_type_name(ctx, add->type_name));
  } else if (const auto* drop = std::get_if<parser::alter::DropColumn>(&s.action)) {
    if (!is_column(drop->name)) return column_error(drop->name, "not found");
  } else if (const auto* rename = std::get_if<parser::alter::RenameColumn>(&s.action)) {
    // The old name is tested first, so renaming a missing column to an existing one reports "not
    // found".
    if (!is_column(rename->old_name)) return column_error(rename->old_name, "not found");
    if (is_column(rename->new_name)) return column_error(rename->new_name, "already exists");
  } else if (const auto* rename_table = std::get_if<parser::alter::RenameTable>(&s.action)) {
    // The new name becomes a file name, so it obeys the same rule as a name in CREATE.
    RUVO_TRY(check_file_name(rename_table->new_name));
  }
  return BoundStatement(std::move(s));
}

BindResult<BoundStatement> bind_comment_on(const BinderContext& ctx, stmt::CommentOn s) {
  RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx, LockWording::Error));
  if (guard->find_entry(s.table_name) == nullptr)
    return message({"Table '", s.table_name, "' not found"});
  return BoundStatement(std::move(s));
}

BindResult<BoundStatement> bind_analyze(const BinderContext& ctx, stmt::Analyze s) {
  RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx, LockWording::Error));
  std::vector<uint64_t> ids;
  // Without a table name the ids of all node and relationship tables are gathered; entries of
  // other kinds are passed over.
  if (!s.table_name.has_value()) {
    for (const auto& [id, entry] : guard->entries) {
      const CatalogEntryKind kind = entry.kind();
      if (kind == CatalogEntryKind::NodeTable || kind == CatalogEntryKind::RelTable) {
        ids.push_back(id);
      }
    }
  } else {
    const auto id = guard->name_to_id.get(*s.table_name);
    if (!id) return message({"Table '", *s.table_name, "' not found"});
    ids.push_back(*id);
  }
  // The optional name travels along with the ids, so a later stage can still tell ANALYZE of one
  // table from ANALYZE of them all.
  return bound::Analyze{std::move(ids), std::move(s.table_name)};
}

}  // namespace ruvo::binder
