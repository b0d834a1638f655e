#pragma once

// Catalog: the whole schema of one database. Entries by id and by name, the
// one id counter shared by entries and type aliases, the schema version that
// plan caches compare, and four side maps (projected graphs, full-text
// indexes, type aliases, table comments).
//
// Every operation expects the caller to hold the catalog lock (see
// shared_catalog.h) for the whole call and takes no lock itself. A refused
// operation leaves every member as it was. Every successful change of the
// schema raises `version` by one; `next_id` only grows, so ids are never
// handed out twice.
//
// Keys: entry names share one namespace and match exactly, except that a
// macro is keyed by its upper-cased name; type aliases, projected graphs and
// table comments are keyed by the lower-cased name (full Unicode case
// mapping); full-text indexes by their exact name.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json/json_error.h"
#include "base/result.h"
#include "catalog/catalog_column.h"
#include "catalog/catalog_entry.h"
#include "catalog/catalog_error.h"
#include "catalog/index_type.h"
#include "catalog/logical_type.h"

namespace ruvo {

struct ProjectedGraphInfo {
  // As written at creation; the map key is its lower-cased form.
  std::string name;
  // "NATIVE" for CREATE GRAPH; the graph procedures also know "CYPHER".
  std::string entry_type;
  // The defining query of a "CYPHER" graph.
  std::optional<std::string> cypher_query;

  friend bool operator==(const ProjectedGraphInfo&, const ProjectedGraphInfo&) = default;
};

struct FtsIndexEntry {
  std::string name;
  std::string table_name;
  std::string column_name;

  friend bool operator==(const FtsIndexEntry&, const FtsIndexEntry&) = default;
};

struct TypeAliasEntry {
  uint64_t type_alias_id = 0;
  // As written at creation; the map key is its lower-cased form.
  std::string name;
  // The aliased type as written.
  std::string type_name;

  friend bool operator==(const TypeAliasEntry&, const TypeAliasEntry&) = default;
};

// Transparent hashing so that maps keyed by std::string can be searched with
// a string_view without building a string.
struct CatalogStringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <typename V>
using CatalogStringMap = std::unordered_map<std::string, V, CatalogStringHash, std::equal_to<>>;

// Entry name (exact; a macro under its upper-cased name) -> entry id.
class NameIdMap {
 public:
  std::optional<uint64_t> get(std::string_view name) const;
  bool contains(std::string_view name) const { return map_.find(name) != map_.end(); }
  // Inserts or replaces the id of `name`.
  void insert(std::string name, uint64_t id) { map_.insert_or_assign(std::move(name), id); }
  // Removes `name`; returns its id, or none when absent.
  std::optional<uint64_t> remove(std::string_view name);
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  auto begin() const { return map_.begin(); }
  auto end() const { return map_.end(); }

  friend bool operator==(const NameIdMap&, const NameIdMap&) = default;

 private:
  CatalogStringMap<uint64_t> map_;
};

// The result of creating or dropping an entry. Callers word their own
// messages from the kind.
struct CatalogOutcome {
  enum class Kind : uint8_t { Created, Dropped, NotFound, AlreadyExists };
  Kind kind = Kind::NotFound;
  // The new id (Created) or the removed id (Dropped); 0 otherwise.
  uint64_t table_id = 0;

  static CatalogOutcome created(uint64_t id) { return {Kind::Created, id}; }
  static CatalogOutcome dropped(uint64_t id) { return {Kind::Dropped, id}; }
  static CatalogOutcome not_found() { return {Kind::NotFound, 0}; }
  static CatalogOutcome already_exists() { return {Kind::AlreadyExists, 0}; }

  friend bool operator==(const CatalogOutcome&, const CatalogOutcome&) = default;
};

std::ostream& operator<<(std::ostream& os, const CatalogOutcome& outcome);

// How many alias hops resolve_type_alias follows: a chain of up to 31
// aliases resolves, 32 or more gives none.
inline constexpr int kMaxTypeAliasChain = 32;

// The result of a catalog operation that yields nothing on success.
using CatalogStatus = Result<void, CatalogError>;

class Catalog {
 public:
  template <typename T>
  using CatalogResult = Result<T, CatalogError>;

  // --- members, in the order of the file ----------------------------------
  std::unordered_map<uint64_t, CatalogEntry> entries;
  NameIdMap name_to_id;
  uint64_t next_id = 0;
  uint64_t version = 0;
  CatalogStringMap<ProjectedGraphInfo> projected_graphs;
  CatalogStringMap<FtsIndexEntry> fts_indexes;
  CatalogStringMap<TypeAliasEntry> type_aliases;
  CatalogStringMap<std::string> table_comments;

  friend bool operator==(const Catalog&, const Catalog&) = default;

  // --- the file form -----------------------------------------------------------
  // The document of catalog.json: indented by two spaces, members in
  // declaration order, no final line break. Map members are written in
  // ascending key order (entries by id), so the file is stable.
  std::string write_json() const;
  // Reads a document; the error carries the reader's text and position.
  static Result<Catalog, json::JsonError> read_json(std::string_view text);
  // Whether the members keep the invariants above: every entry is stored
  // under its own id, below next_id, and named in name_to_id, which holds no
  // other names; every type alias has an id below next_id that no entry or
  // other alias has; every side map holds each record under its name's key
  // form; the ids an entry refers to (a node table's key column, a
  // relationship's endpoints) exist. The error is the first fault found, in
  // ascending key order.
  Result<void, std::string> check_consistency() const;

  // --- entries and names ---------------------------------------------------------
  // The entry registered under `name` exactly (a macro under its
  // upper-cased name), or null. Valid until the catalog next changes.
  const CatalogEntry* find_entry(std::string_view name) const;
  // A copy of that entry.
  std::optional<CatalogEntry> get_entry(std::string_view name) const;
  // The macro named `name` in any letter case (looked up upper-cased).
  const ScalarMacroEntry* find_macro(std::string_view name) const;

  CatalogOutcome create_node_table(std::string name, std::vector<CatalogColumn> columns);
  CatalogOutcome create_rel_table(std::string name, uint64_t src_table_id, uint64_t dst_table_id,
                                  std::vector<CatalogColumn> columns);
  // NotFound when no entry is named `table_name`; AlreadyExists (checked
  // first) when `index_name` is taken.
  CatalogOutcome create_vector_index(std::string index_name, std::string table_name,
                                     std::string column_name, std::string metric,
                                     uint64_t dimensions);
  CatalogOutcome create_sequence(std::string name, int64_t start_value, int64_t increment,
                                 int64_t min_value, int64_t max_value, bool cycle);
  CatalogOutcome create_macro(std::string name, std::vector<std::string> positional_args,
                              std::vector<std::pair<std::string, std::string>> default_args,
                              std::string expression);
  // ATTACH: registers an attached database under entry.name with id
  // entry.table_id, which the caller takes from `next_id`; `next_id` then
  // moves past it. A name already taken is refused (AlreadyExists) and
  // nothing changes.
  CatalogOutcome add_foreign_entry(ForeignTableEntry entry);
  // Remove the entry registered under `name` exactly (a macro by its
  // upper-cased name). drop_entry serves DROP statements; remove_entry takes
  // back an entry without a statement of its own.
  CatalogOutcome drop_entry(std::string_view name);
  CatalogOutcome remove_entry(std::string_view name);
  CatalogStatus rename_table(std::string_view old_name, std::string new_name);
  // DETACH: removes the attached database registered as `alias`.
  CatalogStatus detach_database(std::string_view alias);

  // --- columns and primary-key indexes ----------------------------------------
  CatalogStatus add_column(std::string_view table, CatalogColumn column);
  CatalogStatus drop_column(std::string_view table, std::string_view column);
  CatalogStatus rename_column(std::string_view table, std::string_view old_name,
                              std::string new_name);
  std::optional<LogicalType> column_type(std::string_view table, std::string_view column) const;
  CatalogStatus create_index(std::string_view table, std::string index_name, IndexType index_type,
                             std::string_view column);
  CatalogStatus drop_index(std::string_view table, std::string_view index_name);

  // --- type aliases ------------------------------------------------------------------
  CatalogStatus create_type_alias(std::string name, std::string type_name);
  std::optional<TypeAliasEntry> find_type_alias(std::string_view name) const;
  // Follows aliases from `type_name` to a name that is no alias; none for an
  // alias to itself (ignoring ASCII case), a cycle, or a chain of 32 or more.
  std::optional<std::string> resolve_type_alias(std::string_view type_name) const;

  // --- comments, full-text indexes, projected graphs ------------------------
  // Stores the comment under the lower-cased table name (the table need not
  // exist).
  void set_table_comment(std::string_view table, std::string comment);
  std::optional<std::string> table_comment(std::string_view table) const;
  CatalogStatus register_fts_index(std::string name, std::string table_name,
                                   std::string column_name);
  std::vector<FtsIndexEntry> list_fts_indexes() const;
  CatalogStatus create_projected_graph(ProjectedGraphInfo info);
  CatalogStatus drop_projected_graph(std::string_view name);
  const ProjectedGraphInfo* find_projected_graph(std::string_view name) const;

 private:
  // Looks a table up by name for the column and index operations.
  CatalogResult<CatalogEntry*> find_table(std::string_view name);
  CatalogOutcome remove_entry_impl(std::string_view name);
  uint64_t take_id() { return next_id++; }
  void bump_version() { ++version; }
};

}  // namespace ruvo
