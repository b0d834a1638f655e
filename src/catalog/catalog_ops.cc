// The operations that change and query the schema. Each expects the caller
// to hold the catalog lock; each either succeeds, changing the members
// described, or is refused and changes nothing. Every successful schema
// change raises `version`, which plan caches compare: a plan cached before a
// column was added, dropped or renamed, a table renamed, an index created or
// dropped, or a database attached or detached must not be reused.

#include <algorithm>
#include <ostream>

#include "catalog/case_mapping.h"
#include "catalog/catalog.h"

namespace ruvo {
namespace {

// Adds no quotation marks of its own; they are part of prefix and suffix. quoted("Table '", "t",
// "' not found") gives: Table 't' not found.
std::string quoted(std::string_view prefix, std::string_view name, std::string_view suffix) {
  std::string s(prefix);
  s += name;
  s += suffix;
  return s;
}

// Shared by find_table and rename_table, so a missing table is reported in the same words by both.
CatalogError table_not_found(std::string_view table) {
  return CatalogError::not_found(quoted("Table '", table, "' not found"));
}

// The position of the first column flagged as primary key, or none.
uint64_t primary_key_position(const std::vector<CatalogColumn>& columns) {
  // With the flags false, true, true the result is 1. If no column is flagged, the marker
  // kNoPrimaryKeyColumn is returned, which callers store in the table as it is.
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].is_primary_key) return i;
  }
  return kNoPrimaryKeyColumn;
}

// A null result means that the kind may take columns. add_column then dereferences
// mutable_columns() without a test, so a new kind that has no columns needs a case here.
const char* add_refusal(CatalogEntryKind kind) {
  switch (kind) {
    case CatalogEntryKind::VectorIndex:
      return "Cannot add column to a vector index";
    case CatalogEntryKind::Sequence:
      return "Cannot add column to a sequence";
    case CatalogEntryKind::Foreign:
      return "Cannot add column to a foreign table";
    case CatalogEntryKind::Macro:
      return "Cannot add column to a macro";
    default:
      return nullptr;
  }
}

// Works like add_refusal, and drop_column depends on it in the same way: a null result promises
// that the entry has a column list.
const char* drop_refusal(CatalogEntryKind kind) {
  switch (kind) {
    case CatalogEntryKind::VectorIndex:
      return "Cannot drop column from a vector index";
    case CatalogEntryKind::Sequence:
      return "Cannot drop column from a sequence";
    case CatalogEntryKind::Foreign:
      return "Cannot drop column from a foreign table";
    case CatalogEntryKind::Macro:
      return "Cannot drop column from a macro";
    default:
      return nullptr;
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const CatalogOutcome& outcome) {
  switch (outcome.kind) {
    case CatalogOutcome::Kind::Created:
      return os << "Created(" << outcome.table_id << ")";
    case CatalogOutcome::Kind::Dropped:
      return os << "Dropped(" << outcome.table_id << ")";
    case CatalogOutcome::Kind::NotFound:
      return os << "NotFound";
    case CatalogOutcome::Kind::AlreadyExists:
      return os << "AlreadyExists";
  }
  // Reached when kind holds none of the four values; nothing is printed then. The switch has no
  // default, so a compiler can warn when a new kind is not handled.
  return os;
}

// --- NameIdMap ---------------------------------------------------------------------

std::optional<uint64_t> NameIdMap::get(std::string_view name) const {
  // Searches with the view itself, so a lookup builds no temporary string.
  auto it = map_.find(name);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

std::optional<uint64_t> NameIdMap::remove(std::string_view name) {
  auto it = map_.find(name);
  if (it == map_.end()) return std::nullopt;
  // The id is copied out first, because erase invalidates the iterator.
  const uint64_t id = it->second;
  map_.erase(it);
  return id;
}

// --- lookups -------------------------------------------------------------------------

const CatalogEntry* Catalog::find_entry(std::string_view name) const {
  // Goes from name to id and from id to entry, and gives null if either step finds nothing. The
  // name must match its key exactly. The pointer leads into entries and holds until that entry is
  // removed; adding other entries does not move it.
  const auto id = name_to_id.get(name);
  if (!id) return nullptr;
  auto it = entries.find(*id);
  return it == entries.end() ? nullptr : &it->second;
}

std::optional<CatalogEntry> Catalog::get_entry(std::string_view name) const {
  const CatalogEntry* e = find_entry(name);
  if (e == nullptr) return std::nullopt;
  // Hands out a copy, so later changes to the catalog do not show in it and it can be kept after
  // the lock is released.
  return *e;
}

const ScalarMacroEntry* Catalog::find_macro(std::string_view name) const {
  // Macros are keyed by their upper-cased name, so "addOne" is looked up as "ADDONE" and calls may
  // use any case. A table may hold that same key, in which case as() gives null and no macro is
  // reported.
  const CatalogEntry* e = find_entry(unicode_to_upper(name));
  return e == nullptr ? nullptr : e->as<ScalarMacroEntry>();
}

Catalog::CatalogResult<CatalogEntry*> Catalog::find_table(std::string_view name) {
  // The counterpart of find_entry for operations that change an entry. It does not look at the
  // kind, so each caller must check that the entry suits its purpose.
  const auto id = name_to_id.get(name);
  if (!id) return make_unexpected(table_not_found(name));
  auto it = entries.find(*id);
  if (it == entries.end()) return make_unexpected(table_not_found(name));
  return &it->second;
}

// --- creating entries ------------------------------------------------------------

CatalogOutcome Catalog::create_node_table(std::string name, std::vector<CatalogColumn> columns) {
  // Tested before take_id, so a refused creation uses up no id and leaves the version alone. The
  // other create functions keep the same order.
  if (name_to_id.contains(name)) return CatalogOutcome::already_exists();
  const uint64_t id = take_id();
  NodeTableEntry e;
  e.table_id = id;
  e.name = name;
  // Has to come before the next line, which moves the columns away and would leave nothing to
  // search.
  e.primary_key_column = primary_key_position(columns);
  e.columns = std::move(columns);
  entries.insert_or_assign(id, CatalogEntry(std::move(e)));
  // The entry received its own copy of the name, so the original can be moved into the index here.
  name_to_id.insert(std::move(name), id);
  bump_version();
  return CatalogOutcome::created(id);
}

// The two table ids are stored as given, so the caller resolves the end points to ids first.
CatalogOutcome Catalog::create_rel_table(std::string name, uint64_t src_table_id,
                                         uint64_t dst_table_id,
                                         std::vector<CatalogColumn> columns) {
  if (name_to_id.contains(name)) return CatalogOutcome::already_exists();
  const uint64_t id = take_id();
  // Filled by position, so the values must follow the member order of RelTableEntry. The name is
  // copied because name_to_id still needs it below.
  RelTableEntry e{id, name, src_table_id, dst_table_id, std::move(columns)};
  entries.insert_or_assign(id, CatalogEntry(std::move(e)));
  name_to_id.insert(std::move(name), id);
  bump_version();
  return CatalogOutcome::created(id);
}

CatalogOutcome Catalog::create_vector_index(std::string index_name, std::string table_name,
                                            std::string column_name, std::string metric,
                                            uint64_t dimensions) {
  // The index's own name is tested first: if it is taken and the table is missing as well, the
  // outcome is AlreadyExists.
  if (name_to_id.contains(index_name)) return CatalogOutcome::already_exists();
  if (!name_to_id.contains(table_name)) return CatalogOutcome::not_found();
  const uint64_t id = take_id();
  VectorIndexEntry e{
      id, index_name, std::move(table_name), std::move(column_name), std::move(metric), dimensions};
  entries.insert_or_assign(id, CatalogEntry(std::move(e)));
  name_to_id.insert(std::move(index_name), id);
  bump_version();
  return CatalogOutcome::created(id);
}

CatalogOutcome Catalog::create_sequence(std::string name, int64_t start_value, int64_t increment,
                                        int64_t min_value, int64_t max_value, bool cycle) {
  if (name_to_id.contains(name)) return CatalogOutcome::already_exists();
  const uint64_t id = take_id();
  // The order here is that of the record, not of the parameters. A start of 5 with an increment of
  // 2 gives usage_count 0, curr_val 5, increment 2 and start_value 5, so a new sequence stands at
  // its start and counts as unused.
  SequenceEntry e{id, name, 0, start_value, increment, start_value, min_value, max_value, cycle};
  entries.insert_or_assign(id, CatalogEntry(std::move(e)));
  name_to_id.insert(std::move(name), id);
  bump_version();
  return CatalogOutcome::created(id);
}

CatalogOutcome Catalog::create_macro(std::string name, std::vector<std::string> positional_args,
                                     std::vector<std::pair<std::string, std::string>> default_args,
                                     std::string expression) {
  // Made before name is moved into the entry, which keeps the original spelling. Macros share
  // name_to_id with tables, so a table called "ADDONE" blocks a macro called "addOne".
  std::string key = unicode_to_upper(name);
  if (name_to_id.contains(key)) return CatalogOutcome::already_exists();
  const uint64_t id = take_id();
  ScalarMacroEntry e{id, std::move(name), std::move(positional_args), std::move(default_args),
                     std::move(expression)};
  entries.insert_or_assign(id, CatalogEntry(std::move(e)));
  name_to_id.insert(std::move(key), id);
  bump_version();
  return CatalogOutcome::created(id);
}

CatalogOutcome Catalog::add_foreign_entry(ForeignTableEntry entry) {
  // An attached database joins the one namespace like every other entry: a
  // name already in use would otherwise be re-pointed, leaving the earlier
  // entry unreachable by name.
  if (name_to_id.contains(entry.name)) return CatalogOutcome::already_exists();
  // The id comes with the entry instead of from take_id, so the caller must supply one that is not
  // in use; insert_or_assign would replace an entry that already has it.
  const uint64_t id = entry.table_id;
  std::string name = entry.name;
  entries.insert_or_assign(id, CatalogEntry(std::move(entry)));
  name_to_id.insert(std::move(name), id);
  // Stands in for take_id, which this path does not call: an entry numbered from the current
  // next_id keeps that number to itself.
  ++next_id;
  bump_version();
  return CatalogOutcome::created(id);
}

// --- removing and renaming entries -----------------------------------------------------

CatalogOutcome Catalog::remove_entry_impl(std::string_view name) {
  // Removing the name yields the id needed to erase the entry, and an unknown name returns before
  // anything has changed. The name is matched as it is keyed, so a macro is reached by its
  // upper-cased name. The kind is not checked: any entry can be removed this way.
  const auto id = name_to_id.remove(name);
  if (!id) return CatalogOutcome::not_found();
  entries.erase(*id);
  bump_version();
  return CatalogOutcome::dropped(*id);
}

CatalogOutcome Catalog::drop_entry(std::string_view name) { return remove_entry_impl(name); }

CatalogOutcome Catalog::remove_entry(std::string_view name) { return remove_entry_impl(name); }

CatalogStatus Catalog::rename_table(std::string_view old_name, std::string new_name) {
  const auto id = name_to_id.get(old_name);
  if (!id) return make_unexpected(table_not_found(old_name));
  auto it = entries.find(*id);
  // A macro stays keyed by its upper-cased name under its new name.
  const bool is_macro = it != entries.end() && it->second.kind() == CatalogEntryKind::Macro;
  // A copy separate from new_name, which is still needed for the error text and for the entry
  // itself.
  std::string new_key = is_macro ? unicode_to_upper(new_name) : new_name;
  // Also refuses a rename to the name already in use by this entry, as its own key is found. For a
  // macro that includes a change of case alone: "addOne" and "AddOne" share one key.
  if (name_to_id.contains(new_key)) {
    return make_unexpected(
        CatalogError::already_exists(quoted("Table '", new_name, "' already exists")));
  }
  // A name may be mapped while its entry is gone; this has to be caught before the iterator is
  // dereferenced below.
  if (it == entries.end()) return make_unexpected(CatalogError::not_found("Table not found"));
  if (it->second.kind() == CatalogEntryKind::VectorIndex) {
    return make_unexpected(CatalogError::invalid_operation("Use rename method for vector indexes"));
  }
  // All refusals lie above this line. From here on the entry's name and its key change together,
  // so nothing has to be undone.
  it->second.set_name(std::move(new_name));
  name_to_id.remove(old_name);
  name_to_id.insert(std::move(new_key), *id);
  bump_version();
  return {};
}

CatalogStatus Catalog::detach_database(std::string_view alias) {
  const auto id = name_to_id.get(alias);
  if (!id) {
    return make_unexpected(
        CatalogError::not_found(quoted("Attached database '", alias, "' not found")));
  }
  auto it = entries.find(*id);
  // Tables and macros share the namespace with attached databases, so the kind is checked before
  // removal; otherwise a table could be dropped by detaching its name.
  if (it == entries.end() || it->second.kind() != CatalogEntryKind::Foreign) {
    return make_unexpected(
        CatalogError::invalid_operation(quoted("'", alias, "' is not an attached database")));
  }
  // alias is used again on the next line, so it must not be a view of the name stored in the entry
  // being erased here.
  entries.erase(it);
  name_to_id.remove(alias);
  bump_version();
  return {};
}

// --- columns ---------------------------------------------------------------------------

CatalogStatus Catalog::add_column(std::string_view table, CatalogColumn column) {
  RUVO_ASSIGN_OR_RETURN(CatalogEntry * entry, find_table(table));
  if (const char* refusal = add_refusal(entry->kind())) {
    return make_unexpected(CatalogError::invalid_operation(refusal));
  }
  // Dereferenced without a test because the kinds without columns were refused above.
  std::vector<CatalogColumn>& columns = *entry->mutable_columns();
  for (const auto& c : columns) {
    // Ignores ASCII case, so "Age" is refused where "age" exists. drop_column, in contrast, wants
    // the exact spelling.
    if (ascii_iequals(c.name, column.name)) {
      return make_unexpected(
          CatalogError::column_already_exists(std::move(column.name), std::string(table)));
    }
  }
  // Appending leaves the position of every existing column as it was, so primary_key_column still
  // names the same column.
  columns.push_back(std::move(column));
  bump_version();
  return {};
}

CatalogStatus Catalog::drop_column(std::string_view table, std::string_view column) {
  RUVO_ASSIGN_OR_RETURN(CatalogEntry * entry, find_table(table));
  if (const char* refusal = drop_refusal(entry->kind())) {
    return make_unexpected(CatalogError::invalid_operation(refusal));
  }
  std::vector<CatalogColumn>& columns = *entry->mutable_columns();
  auto it = std::find_if(columns.begin(), columns.end(),
                         [&](const CatalogColumn& c) { return c.name == column; });
  if (it == columns.end()) {
    return make_unexpected(CatalogError::column_not_found(std::string(column), std::string(table)));
  }
  columns.erase(it);
  // The key position must keep naming the key column (create_index and the
  // storage layer read it); dropping a column before it shifts it.
  if (auto* node = entry->as<NodeTableEntry>()) {
    // For columns a and id with id as the key, the position is 1; dropping a makes it 0. Dropping
    // id itself leaves no flagged column, and the position becomes kNoPrimaryKeyColumn.
    node->primary_key_column = primary_key_position(node->columns);
  }
  bump_version();
  return {};
}

CatalogStatus Catalog::rename_column(std::string_view table, std::string_view old_name,
                                     std::string new_name) {
  RUVO_ASSIGN_OR_RETURN(CatalogEntry * entry, find_table(table));
  std::vector<CatalogColumn>* columns = entry->mutable_columns();
  CatalogColumn* target = nullptr;
  bool new_taken = false;
  // An entry without a column list skips the search and is reported as lacking the column.
  if (columns != nullptr) {
    for (auto& c : *columns) {
      // One pass looks for both names and does not stop early, since the new name may stand behind
      // the old one. Renaming a column to its present name sets new_taken too and is refused.
      if (target == nullptr && c.name == old_name) target = &c;
      if (c.name == new_name) new_taken = true;
    }
  }
  if (target == nullptr) {
    return make_unexpected(
        CatalogError::column_not_found(std::string(old_name), std::string(table)));
  }
  if (new_taken) {
    return make_unexpected(
        CatalogError::column_already_exists(std::move(new_name), std::string(table)));
  }
  // Tested last, so on a foreign table an unknown column or a taken name is reported ahead of this
  // refusal.
  if (entry->kind() == CatalogEntryKind::Foreign) {
    return make_unexpected(
        CatalogError::invalid_operation("Cannot rename column on a foreign table"));
  }
  target->name = std::move(new_name);
  bump_version();
  return {};
}

std::optional<LogicalType> Catalog::column_type(std::string_view table,
                                                std::string_view column) const {
  // An empty result covers three cases that the caller cannot tell apart: no such table, an entry
  // without columns, and no such column.
  const CatalogEntry* entry = find_entry(table);
  if (entry == nullptr) return std::nullopt;
  const std::vector<CatalogColumn>* columns = entry->columns();
  if (columns == nullptr) return std::nullopt;
  for (const auto& c : *columns) {
    if (c.name == column) return c.logical_type;
  }
  return std::nullopt;
}

// --- primary-key indexes ---------------------------------------------------------------

CatalogStatus Catalog::create_index(std::string_view table, std::string index_name,
                                    IndexType index_type, std::string_view column) {
  RUVO_ASSIGN_OR_RETURN(CatalogEntry * entry, find_table(table));
  auto* node = entry->as<NodeTableEntry>();
  if (node == nullptr) {
    return make_unexpected(
        CatalogError::invalid_operation(quoted("Table '", table, "' is not a node table")));
  }
  const bool has_column = std::any_of(node->columns.begin(), node->columns.end(),
                                      [&](const CatalogColumn& c) { return c.name == column; });
  if (!has_column) {
    return make_unexpected(CatalogError::column_not_found(std::string(column), std::string(table)));
  }
  // The range test has to stand first, so that a position outside the columns is not used as a
  // subscript. Together with the test above, it separates a column that does not exist from one
  // that exists but is not the key.
  if (node->primary_key_column >= node->columns.size() ||
      node->columns[node->primary_key_column].name != column) {
    return make_unexpected(CatalogError::invalid_operation(quoted(
        "Cannot create index on non-PK column '", column, "'. Only PK columns are supported.")));
  }
  // A node table has room for one index, so creating another replaces the type and name of the one
  // before.
  node->index_type = index_type;
  node->index_name = std::move(index_name);
  bump_version();
  return {};
}

CatalogStatus Catalog::drop_index(std::string_view table, std::string_view index_name) {
  RUVO_ASSIGN_OR_RETURN(CatalogEntry * entry, find_table(table));
  auto* node = entry->as<NodeTableEntry>();
  if (node == nullptr) {
    return make_unexpected(
        CatalogError::invalid_operation(quoted("Table '", table, "' is not a node table")));
  }
  // The optional is tested before it is dereferenced, so a table without an index gives the same
  // answer as a wrong index name.
  if (!node->index_name || *node->index_name != index_name) {
    std::string text = quoted("Index '", index_name, "' not found on table '");
    text += table;
    text += "'";
    return make_unexpected(CatalogError::not_found(std::move(text)));
  }
  // The name and the type are cleared together, just as create_index sets them together; otherwise
  // a table would keep half an index.
  node->index_name.reset();
  node->index_type.reset();
  bump_version();
  return {};
}

// --- type aliases ----------------------------------------------------------------------

CatalogStatus Catalog::create_type_alias(std::string name, std::string type_name) {
  // The lower-cased name is the key, so aliases that differ in case alone collide, while the entry
  // keeps the spelling given. name is moved further down, after the error text can no longer need
  // it.
  std::string key = unicode_to_lower(name);
  if (type_aliases.find(key) != type_aliases.end()) {
    return make_unexpected(CatalogError::already_exists(quoted("type alias '", name, "'")));
  }
  // Aliases draw from the same counter as the entries, so the two do not share ids, although
  // aliases are kept in a map of their own.
  const uint64_t id = take_id();
  type_aliases.insert_or_assign(std::move(key),
                                TypeAliasEntry{id, std::move(name), std::move(type_name)});
  bump_version();
  return {};
}

std::optional<TypeAliasEntry> Catalog::find_type_alias(std::string_view name) const {
  auto it = type_aliases.find(unicode_to_lower(name));
  if (it == type_aliases.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Catalog::resolve_type_alias(std::string_view type_name) const {
  // Follows aliases until a name is not one. With A standing for B and B for INT64, the result for
  // A is INT64, provided INT64 is no alias. A name that is no alias at all comes back unchanged,
  // so an empty result means that the chain could not be resolved, not that the type is unknown.
  std::string current(type_name);
  for (int steps = 0;;) {
    auto it = type_aliases.find(unicode_to_lower(current));
    if (it == type_aliases.end()) return current;
    const std::string& target = it->second.type_name;
    // Catches an alias that stands for itself, whatever the ASCII case, in its first step.
    if (ascii_iequals(target, current)) return std::nullopt;
    current = target;
    // Ends longer circles such as a to b to a, which the test above does not see. The step is
    // counted after it is taken, so a chain with kMaxTypeAliasChain links already fails, and one
    // link fewer is the longest that resolves.
    if (++steps >= kMaxTypeAliasChain) return std::nullopt;
  }
}

// --- comments, full-text indexes, projected graphs ------------------------------------

void Catalog::set_table_comment(std::string_view table, std::string comment) {
  // Replaces an earlier comment without notice. An empty text is stored like any other, and
  // table_comment then returns an empty string instead of nothing. The table is not looked up, so
  // the caller checks that it exists.
  table_comments.insert_or_assign(unicode_to_lower(table), std::move(comment));
  bump_version();
}

std::optional<std::string> Catalog::table_comment(std::string_view table) const {
  auto it = table_comments.find(unicode_to_lower(table));
  if (it == table_comments.end()) return std::nullopt;
  return it->second;
}

CatalogStatus Catalog::register_fts_index(std::string name, std::string table_name,
                                          std::string column_name) {
  // The index name is used as given, without the case folding applied to aliases, comments and
  // projected graphs.
  if (fts_indexes.find(name) != fts_indexes.end()) {
    return make_unexpected(
        CatalogError::invalid_operation(quoted("FTS index '", name, "' already exists")));
  }
  // The record takes a copy of the name because the original becomes the key on the next line.
  FtsIndexEntry e{name, std::move(table_name), std::move(column_name)};
  fts_indexes.insert_or_assign(std::move(name), std::move(e));
  bump_version();
  return {};
}

std::vector<FtsIndexEntry> Catalog::list_fts_indexes() const {
  std::vector<FtsIndexEntry> out;
  out.reserve(fts_indexes.size());
  // The copies come in the map's iteration order, so a caller that needs a fixed order has to sort
  // them.
  for (const auto& [name, entry] : fts_indexes) out.push_back(entry);
  return out;
}

CatalogStatus Catalog::create_projected_graph(ProjectedGraphInfo info) {
  // Taken from info before info is moved into the map. The stored record keeps the name's original
  // case for display.
  std::string key = unicode_to_lower(info.name);
  if (projected_graphs.find(key) != projected_graphs.end()) {
    return make_unexpected(
        CatalogError::already_exists(quoted("Projected graph '", info.name, "' already exists")));
  }
  projected_graphs.insert_or_assign(std::move(key), std::move(info));
  bump_version();
  return {};
}

CatalogStatus Catalog::drop_projected_graph(std::string_view name) {
  auto it = projected_graphs.find(unicode_to_lower(name));
  if (it == projected_graphs.end()) {
    return make_unexpected(
        CatalogError::not_found(quoted("Projected graph '", name, "' not found")));
  }
  projected_graphs.erase(it);
  bump_version();
  return {};
}

const ProjectedGraphInfo* Catalog::find_projected_graph(std::string_view name) const {
  auto it = projected_graphs.find(unicode_to_lower(name));
  // The pointer leads into the map, so it must not be kept past a change to projected_graphs.
  return it == projected_graphs.end() ? nullptr : &it->second;
}

}  // namespace ruvo
