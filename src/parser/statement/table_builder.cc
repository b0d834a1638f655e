// CREATE NODE TABLE, CREATE REL TABLE, DROP TABLE and ALTER TABLE.

#include "parser/expression/literal_builder.h"
#include "parser/parse_entry.h"
#include "parser/statement/ddl_steps.h"
#include "parser/statement/option_values.h"

namespace ruvo::parser::ddl {

namespace {}  // namespace

// A type as written, without the blanks after it that its span takes in
// when nothing follows inside the type.
std::string type_text(const Pair& type_name) {
  // The result is a copy that owns its text, so a column built from it does not depend on the
  // parsed input staying alive.
  return std::string(trim_white_space(type_name.text()));
}

namespace {

// A `column_def` (or a node in a column's place): name, type as written and
// the decoded COMPRESSION name; a later child of a rule replaces an earlier.
ColumnDef column_def(const Pair& node) {
  // A part that is not written leaves its member as ColumnDef initialises it; no error is raised
  // for it here.
  ColumnDef column;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::identifier) column.name = identifier_name(child);
    if (child.rule() == Rule::type_name) column.type_name = type_text(child);
    if (child.rule() == Rule::string) column.compression = decode_string_literal(child.text());
  }
  return column;
}

// An empty primary_key means that no key has been seen yet. The caller passes the same string for
// the whole table, so a second clause fails, and so does a second identifier within one clause:
// after "id" is stored, the next identifier finds the string filled and returns the error.
Result<void, std::string> take_primary_key(const Pair& node, std::string& primary_key) {
  for (Pair child : node.children()) {
    if (child.rule() != Rule::identifier) continue;
    if (!primary_key.empty()) {
      return make_unexpected(std::string("Only one PRIMARY KEY clause is allowed per table"));
    }
    primary_key = identifier_name(child);
  }
  return {};
}

// The first child alone decides the action, and its rule selects the arm. A node without children
// is an error.
BuildResult<AlterAction> alter_action(const Pair& node) {
  const auto first = node.first_child();
  if (!first) return build_error("Empty alter action");
  const Pair action = *first;
  switch (action.rule()) {
    case Rule::add_column: {
      alter::AddColumn add;
      for (Pair child : action.children()) {
        if (child.rule() == Rule::identifier) add.name = identifier_name(child);
        if (child.rule() == Rule::type_name) add.type_name = type_text(child);
      }
      return AlterAction(std::move(add));
    }
    case Rule::drop_column: {
      auto name = first_identifier_text(action);
      if (!name) return build_error("Missing column name in DROP");
      return AlterAction(alter::DropColumn{std::move(*name)});
    }
    case Rule::rename_column: {
      // Both searches share one iterator, because the second has to begin behind the identifier
      // found by the first. The order decides the roles: in RENAME a TO b, a is the old name and b
      // the new one.
      auto it = action.children().begin();
      const auto end = action.children().end();
      const auto old_name = first_identifier_child(it, end);
      if (!old_name) return build_error("Missing old column name");
      const auto new_name = first_identifier_child(it, end);
      if (!new_name) return build_error("Missing new column name");
      return AlterAction(
          alter::RenameColumn{identifier_name(*old_name), identifier_name(*new_name)});
    }
    case Rule::rename_table: {
      auto name = first_identifier_text(action);
      if (!name) return build_error("Missing new table name");
      return AlterAction(alter::RenameTable{std::move(*name)});
    }
    // Reached when the grammar yields an action that has no arm here; the rule's name goes into
    // the message to show which one.
    default:
      return build_error("Unknown alter action: " + std::string(action.name()));
  }
}

}  // namespace

// One pass over the children collects the parts in whatever order they come. The first error ends
// the build, and the partly filled table is dropped.
BuildResult<Statement> create_node_table(const Pair& node) {
  stmt::CreateNodeTable table;
  bool named = false;
  for (Pair child : node.children()) {
    switch (child.rule()) {
      case Rule::identifier:
        // The first identifier names the table; later ones at this level are ignored.
        if (!named) table.name = identifier_name(child);
        named = true;
        break;
      case Rule::if_not_exists:
        table.if_not_exists = true;
        break;
      case Rule::primary_key:
        // A key clause can stand beside the column list or among its elements. Both places fill
        // the same field, so one clause in each is reported as a duplicate.
        RUVO_TRY(take_primary_key(child, table.primary_key));
        break;
      case Rule::table_elements:
      case Rule::column_definitions:
        for (Pair element : child.children()) {
          // A table_element is a wrapper: its first child is the real column or key clause, and an
          // empty wrapper is skipped. Children that come without the wrapper are used as they are.
          if (element.rule() == Rule::table_element) {
            const auto inner = element.first_child();
            if (!inner) continue;
            element = *inner;
          }
          if (element.rule() == Rule::primary_key) {
            RUVO_TRY(take_primary_key(element, table.primary_key));
          } else {
            // Whatever is not a key clause is read as a column, and the columns keep their written
            // order.
            table.columns.push_back(column_def(element));
          }
        }
        break;
      default:
        break;
    }
  }
  return Statement(std::move(table));
}

// There is no error path here: a name that is not written stays an empty string.
Statement create_rel_table(const Pair& node) {
  stmt::CreateRelTable table;
  int names = 0;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::identifier) {
      // Identifiers are told apart by position alone. For a table Knows from Person to City, names
      // runs 0, 1, 2 and fills name, from and to; a further identifier would replace to.
      std::string* slot = names == 0 ? &table.name : names == 1 ? &table.from : &table.to;
      *slot = identifier_name(child);
      ++names;
    } else if (child.rule() == Rule::if_not_exists) {
      table.if_not_exists = true;
    } else if (child.rule() == Rule::column_definitions) {
      for (Pair column : child.children()) table.columns.push_back(column_def(column));
    }
  }
  return Statement(std::move(table));
}

BuildResult<Statement> drop_table(const Pair& node) {
  auto name = first_identifier_text(node);
  if (!name) return build_error("Missing table name");
  return Statement(stmt::DropTable{std::move(*name)});
}

BuildResult<Statement> alter_table(const Pair& node) {
  // The optional separates a name not yet seen from an empty one, so the first identifier is kept.
  // Identifiers inside the action are not met here, since the loop visits direct children only.
  std::optional<std::string> table_name;
  std::optional<AlterAction> action;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::identifier && !table_name) table_name = identifier_name(child);
    if (child.rule() == Rule::alter_action) {
      RUVO_ASSIGN_OR_RETURN(action, alter_action(child));
    }
  }
  // The action is required, while a missing table name becomes an empty string in the statement.
  if (!action) return build_error("Missing alter action");
  return Statement(stmt::AlterTable{table_name.value_or(""), std::move(*action)});
}

}  // namespace ruvo::parser::ddl
