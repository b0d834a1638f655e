/*
 * Creates, drops and alters tables directly in the table store and answers each success with a
 * one-row message. alter_table dispatches on the action held in the operator, and one alter
 * overload carries out each action, testing the names involved before it makes the change. Errors
 * that several overloads share come from small helpers, which keeps their wording alike. Handles
 * on a table are let go before a call that asks the store itself to change that table.
 */
#include "processor/operator/ddl/table_ddl.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "processor/operator/ddl/message_result.h"

namespace ruvo::processor {
namespace {

struct AlterTypeName {
  std::string_view name;
  LogicalType type;
};

// Names must stand in upper case, as parse_alter_column_type raises the text before comparing.
// BOOL and BOOLEAN share a type; the other names have one each.
constexpr AlterTypeName kAlterTypeNames[] = {
    {"BOOL", LogicalType::Bool},         {"BOOLEAN", LogicalType::Bool},
    {"INT8", LogicalType::Int8},         {"INT16", LogicalType::Int16},
    {"INT32", LogicalType::Int32},       {"INT64", LogicalType::Int64},
    {"UINT8", LogicalType::UInt8},       {"UINT16", LogicalType::UInt16},
    {"UINT32", LogicalType::UInt32},     {"UINT64", LogicalType::UInt64},
    {"FLOAT", LogicalType::Float},       {"DOUBLE", LogicalType::Double},
    {"STRING", LogicalType::String},     {"BLOB", LogicalType::Blob},
    {"DATE", LogicalType::Date},         {"TIMESTAMP", LogicalType::Timestamp},
    {"UUID", LogicalType::Uuid},         {"INTERVAL", LogicalType::Interval},
};

Unexpected<ExecutionError> table_not_found(std::string_view table) {
  return fail("Table '" + std::string(table) + "' not found");
}

Unexpected<ExecutionError> column_not_found(std::string_view column, std::string_view table) {
  return fail("Column '" + std::string(column) + "' not found in '" + std::string(table) + "'");
}

Unexpected<ExecutionError> column_exists(std::string_view column, std::string_view table) {
  return fail("Column '" + std::string(column) + "' already exists in '" + std::string(table) +
              "'");
}

// The name must match exactly, letter case included. The pointer leads into the table's own column
// list, so it must not outlive the handle on the table or a change to its columns.
const storage::TableColumn* find_column(const storage::NodeTable& table, std::string_view name) {
  const auto& columns = table.columns();
  const auto it = std::find_if(columns.begin(), columns.end(),
                               [&](const storage::TableColumn& c) { return c.name == name; });
  return it == columns.end() ? nullptr : &*it;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

ChunksResult alter(std::string_view table, const parser::alter::AddColumn& add,
                   storage::StorageManager& store) {
  // The type is read first, so an unknown type is reported even when the table does not exist
  // either.
  RUVO_ASSIGN_OR_RETURN(const LogicalType type, parse_alter_column_type(add.type_name));
  auto node = store.node_table_by_name_mut(table);
  if (!node) return table_not_found(table);
  for (const storage::TableColumn& c : (*node)->columns()) {
    if (storage::same_column_name(c.name, add.name)) return column_exists(add.name, table);
  }
  (*node)->add_column(
      storage::TableColumn{add.name, false, CompressionType::Uncompressed, type});
  return message_result("Column '" + add.name + "' added to table '" + std::string(table) + "'");
}

ChunksResult alter(std::string_view table, const parser::alter::DropColumn& drop,
                   storage::StorageManager& store) {
  auto node = store.node_table_by_name(table);
  if (!node) return table_not_found(table);
  const storage::TableColumn* column = find_column(**node, drop.name);
  if (column == nullptr) return column_not_found(drop.name, table);
  if (column->is_primary_key) return fail("Cannot drop primary key column '" + drop.name + "'");
  // The handle is given up before the store is asked to drop the column; `column` points into the
  // table and must not be used from here on.
  node.reset();
  // Only the statement executor changes the table's files and the catalog
  // together; here the catalog keeps the column, so files written without
  // it would be read back under the wrong names.
  if (const std::optional<std::string> dir = store.db_path(); dir && *dir != ":memory:") {
    return fail("Dropping column '" + drop.name + "' of table '" + std::string(table) +
                "' of a database directory needs the statement executor");
  }
  // The values go with their column; a vector index over it refuses.
  if (auto dropped = store.drop_column(table, drop.name); !dropped.ok()) {
    return fail(dropped.error().first());
  }
  return message_result("Column '" + drop.name + "' dropped from table '" + std::string(table) +
                        "'");
}

ChunksResult alter(std::string_view table, const parser::alter::RenameColumn& rename,
                   storage::StorageManager& store) {
  {
    // The enclosing block ends the handle's life before rename_column changes the table. A new
    // name equal to the old one is refused as already existing, since the column itself is found
    // under it.
    auto node = store.node_table_by_name(table);
    if (!node) return table_not_found(table);
    if (find_column(**node, rename.old_name) == nullptr) {
      return column_not_found(rename.old_name, table);
    }
    if (find_column(**node, rename.new_name) != nullptr) {
      return column_exists(rename.new_name, table);
    }
  }
  // Vector indexes over the column follow it to its new name.
  if (!store.rename_column(table, rename.old_name, rename.new_name)) {
    // A false answer from the store does not say what was missing, so the table is looked up once
    // more: if it is gone, that is the error, otherwise the column is named.
    if (!store.node_table_id(table)) return table_not_found(table);
    return column_not_found(rename.old_name, table);
  }
  return message_result("Column '" + rename.old_name + "' renamed to '" + rename.new_name +
                        "' in table '" + std::string(table) + "'");
}

// The table and the store's name index take the new name together.
ChunksResult alter(std::string_view table, const parser::alter::RenameTable& rename,
                   storage::StorageManager& store) {
  // The new name may be held by either kind of table, so both are searched. Renaming a table to
  // its own name is refused too, because the table itself is found.
  if (store.node_table_id(rename.new_name) || store.rel_table_id(rename.new_name)) {
    return fail("Table '" + rename.new_name + "' already exists");
  }
  if (!store.rename_table(table, rename.new_name)) return table_not_found(table);
  return message_result("Table '" + std::string(table) + "' renamed to '" + rename.new_name + "'");
}

}  // namespace

Result<LogicalType, ExecutionError> parse_alter_column_type(std::string_view text) {
  // ' int64 ' is cut to 'int64', raised to 'INT64' and found as Int64. Only the letters a to z are
  // raised, with no regard to the locale, so other bytes must match as they are.
  std::string_view trimmed = text;
  while (!trimmed.empty() && is_blank(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && is_blank(trimmed.back())) trimmed.remove_suffix(1);
  std::string upper(trimmed);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  for (const AlterTypeName& entry : kAlterTypeNames) {
    if (upper == entry.name) return entry.type;
  }
  return fail("Unknown type '" + std::string(text) + "'");
}

ChunksResult create_node_table(const planner::LogicalCreateNodeTable& op,
                               storage::StorageManager& store) {
  // IF NOT EXISTS turns an existing node table into a success: the answer says so, and neither its
  // columns nor its index are touched.
  if (op.if_not_exists && store.node_table_id(op.name)) {
    return message_result("Node table '" + op.name + "' already exists");
  }
  store.create_node_table(op.name, storage::table_columns_of(op.columns));
  const bool keyed = std::any_of(op.columns.begin(), op.columns.end(),
                                 [](const CatalogColumn& c) { return c.is_primary_key; });
  // A table with a key column gets its ART index at once, named after it: Person gets
  // Person_pk_idx. The build finds the table by name, so the table must be created first.
  if (keyed) {
    if (auto built = store.build_art_index(op.name, op.name + "_pk_idx"); !built.ok()) {
      return fail("Failed to auto-create ART PK index for table '" + op.name +
                  "': " + built.error().to_string());
    }
  }
  return message_result("Node table '" + op.name + "' created");
}

ChunksResult create_rel_table(const planner::LogicalCreateRelTable& op,
                              storage::StorageManager& store) {
  if (op.if_not_exists && store.rel_table_id(op.name)) {
    return message_result("Rel table '" + op.name + "' already exists");
  }
  // Both ends must be existing node tables, since the store takes their ids rather than their
  // names; a missing from table is reported first.
  const std::optional<uint64_t> from = store.node_table_id(op.from);
  if (!from) return fail("From table '" + op.from + "' not found");
  const std::optional<uint64_t> to = store.node_table_id(op.to);
  if (!to) return fail("To table '" + op.to + "' not found");
  store.create_rel_table(op.name, *from, *to, storage::table_columns_of(op.columns));
  return message_result("Rel table '" + op.name + "' created");
}

ChunksResult drop_table(const planner::LogicalDropTable& op, storage::StorageManager& store) {
  // The relationship table is tried only when no node table of that name was dropped.
  if (!store.drop_node_table(op.name) && !store.drop_rel_table(op.name)) {
    return table_not_found(op.name);
  }
  return message_result("Table '" + op.name + "' dropped");
}

ChunksResult alter_table(const planner::LogicalAlterTable& op, storage::StorageManager& store) {
  // The overload of alter is chosen by the type held in op.action, so a new action type does not
  // compile until it has an overload.
  return std::visit([&](const auto& action) { return alter(op.table_name, action, store); },
                    op.action);
}

}  // namespace ruvo::processor
