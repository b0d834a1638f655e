/*
 * Turns the catalog's present state into rows of plain values. All procedures but show_functions
 * run one lambda inside with_catalog and copy what they need into the rows; show_functions asks
 * the function registry instead. table_info and show_connection first resolve their argument
 * through named_entry, whose error ends the call. The index, sequence and macro listings walk all
 * catalog entries and pass over the kinds they do not list.
 */
#include "main/procedures/schema_procedures.h"

#include <string>

#include "catalog/case_mapping.h"
#include "main/call_procedures.h"
#include "main/database.h"
#include "main/procedures/catalog_access.h"

namespace ruvo::main::procedures {
namespace {

// Callers see these texts in show_tables, so changing one changes that procedure's answers.
// show_connection writes its "NODE" separately and does not follow this table.
inline constexpr auto kEntryKindTexts = make_enum_table<CatalogEntryKind>({
    {CatalogEntryKind::NodeTable, "NODE"},
    {CatalogEntryKind::RelTable, "REL"},
    {CatalogEntryKind::VectorIndex, "VECTOR_INDEX"},
    {CatalogEntryKind::Sequence, "SEQUENCE"},
    {CatalogEntryKind::Foreign, "FOREIGN"},
    {CatalogEntryKind::Macro, "MACRO"},
});


// The entry named exactly `name`, or "Table '{}' not found".
Result<const CatalogEntry*, ExecutionError> named_entry(const Catalog& catalog,
                                                        const std::string& name) {
  // Two steps, name to id and id to entry. A name whose id has no entry ends at end() as an
  // unknown name does, so both give the same error.
  const std::optional<uint64_t> id = catalog.name_to_id.get(name);
  const auto found = id ? catalog.entries.find(*id) : catalog.entries.end();
  if (found == catalog.entries.end()) return procedure_error("Table '" + name + "' not found");
  // The pointer leads into catalog.entries: use it only inside the with_catalog lambda that passed
  // the catalog, and not after a change to the entries.
  return &found->second;
}

}  // namespace

ProcedureResult show_tables(const ProcedureEnv& env, const CallArguments&) {
  return with_catalog(env, kLockPoisoned, [](const Catalog& catalog) -> ProcedureResult {
    ProcedureRows rows;
    rows.reserve(catalog.entries.size());
    for (const auto& [id, entry] : catalog.entries) {
      // Comments are looked up by the lower-cased name, so the comment of "Person" must be stored
      // under "person". A table without one answers an empty string, not a null.
      const auto comment = catalog.table_comments.find(unicode_to_lower(entry.name()));
      rows.push_back({text(entry.name()), text(std::string(kEntryKindTexts.name(entry.kind()))),
                      text(comment == catalog.table_comments.end() ? std::string()
                                                                   : comment->second)});
    }
    return rows;
  });
}

ProcedureResult table_info(const ProcedureEnv& env, const CallArguments& args) {
  RUVO_ASSIGN_OR_RETURN(const std::string table, string_argument(args, 0));
  return with_catalog(env, kLockPoisoned, [&](const Catalog& catalog) -> ProcedureResult {
    RUVO_ASSIGN_OR_RETURN(const CatalogEntry* entry, named_entry(catalog, table));
    ProcedureRows rows;
    // An entry without columns is no error: the pointer is null, the loop is skipped and the
    // answer is a success with no rows.
    if (const auto* columns = entry->columns()) {
      for (const CatalogColumn& column : *columns) {
        rows.push_back({text(table), text(column.name),
                        text(std::string(logical_type_name(column.logical_type))),
                        text(column.is_primary_key ? "NO" : "YES")});
      }
    }
    return rows;
  });
}

ProcedureResult show_functions(const ProcedureEnv& env, const CallArguments&) {
  // The list is fetched inside the registry's lock and the rows are built after with_lock has
  // returned, so the lock is not held while the texts are copied.
  const auto functions =
      env.database->functions()->with_lock([](const FunctionRegistry& registry) {
        return registry.list_functions();
      });
  ProcedureRows rows;
  rows.reserve(functions.size());
  for (const auto& [name, kind] : functions) rows.push_back({text(name), text(std::string(kind))});
  return rows;
}

ProcedureResult show_indexes(const ProcedureEnv& env, const CallArguments&) {
  return with_catalog(env, kLockPoisoned, [](const Catalog& catalog) -> ProcedureResult {
    ProcedureRows rows;
    for (const auto& [id, entry] : catalog.entries) {
      // A node table gives a row when index_type is set, and that row describes its primary key; a
      // vector index is an entry of its own and gives its own row.
      if (const auto* node = entry.as<NodeTableEntry>(); node && node->index_type) {
        // The bounds check keeps a key position outside the column list from reading past its end:
        // position 3 in a table of three columns answers an empty column name.
        const std::string column = node->primary_key_column < node->columns.size()
                                       ? node->columns[node->primary_key_column].name
                                       : std::string();
        rows.push_back({text(node->index_name.value_or("")), text(node->name), text("ART"),
                        text(column)});
      } else if (const auto* index = entry.as<VectorIndexEntry>()) {
        rows.push_back(
            {text(index->name), text(index->table_name), text("HNSW"), text(index->column_name)});
      }
    }
    return rows;
  });
}

ProcedureResult show_sequences(const ProcedureEnv& env, const CallArguments&) {
  return with_catalog(env, kLockPoisoned, [](const Catalog& catalog) -> ProcedureResult {
    ProcedureRows rows;
    for (const auto& [id, entry] : catalog.entries) {
      if (const auto* sequence = entry.as<SequenceEntry>()) {
        // curr_val is the value nextval hands out next, not the last one it gave. With curr_val 5,
        // increment 2 and no limit reached, nextval answers 5 and this row then shows 7.
        rows.push_back({text(sequence->name), Value::make_int64(sequence->curr_val)});
      }
    }
    return rows;
  });
}

ProcedureResult show_macros(const ProcedureEnv& env, const CallArguments&) {
  return with_catalog(env, kLockPoisoned, [](const Catalog& catalog) -> ProcedureResult {
    ProcedureRows rows;
    for (const auto& [id, entry] : catalog.entries) {
      const auto* macro = entry.as<ScalarMacroEntry>();
      if (macro == nullptr) continue;
      std::string defaults;
      for (const auto& [parameter, value] : macro->default_args) {
        // The separator goes before each pair but the first: a=1 and b=2 become "a=1, b=2". A
        // macro without defaults keeps its row, with an empty string.
        if (!defaults.empty()) defaults += ", ";
        defaults += parameter + "=" + value;
      }
      rows.push_back({text(macro->name), text(std::move(defaults))});
    }
    return rows;
  });
}

ProcedureResult show_connection(const ProcedureEnv& env, const CallArguments& args) {
  RUVO_ASSIGN_OR_RETURN(const std::string table, string_argument(args, 0));
  return with_catalog(env, kLockPoisoned, [&](const Catalog& catalog) -> ProcedureResult {
    RUVO_ASSIGN_OR_RETURN(const CatalogEntry* entry, named_entry(catalog, table));
    if (const auto* node = entry->as<NodeTableEntry>()) {
      // The null keeps the row at three values, as for a relationship table.
      return ProcedureRows{{text(node->name), text("NODE"), Value::null()}};
    }
    const auto* rel = entry->as<RelTableEntry>();
    // An entry of another kind, such as a sequence, does exist under this name but connects
    // nothing, so it gets the same error as an unknown name.
    if (rel == nullptr) return procedure_error("Table '" + table + "' not found");
    // An end whose table id has no entry is shown as the id in decimal, such as "7", so the row is
    // still answered.
    auto end_name = [&](uint64_t id) {
      const auto found = catalog.entries.find(id);
      return found == catalog.entries.end() ? std::to_string(id) : found->second.name();
    };
    return ProcedureRows{
        {text(rel->name), text(end_name(rel->src_table_id)), text(end_name(rel->dst_table_id))}};
  });
}

ProcedureResult catalog_version(const ProcedureEnv& env, const CallArguments&) {
  return with_catalog(env, kLockPoisoned, [](const Catalog& catalog) -> ProcedureResult {
    return ProcedureRows{{Value::make_int64(static_cast<int64_t>(catalog.version))}};
  });
}

}  // namespace ruvo::main::procedures
