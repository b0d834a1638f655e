#pragma once

// CatalogEntry: one named schema object. Six kinds, in this fixed order
// (the kind's ordinal is its position): node tables, relationship tables,
// vector indexes, sequences, attached databases (foreign tables) and scalar
// macros. Every record has an id taken from the catalog's one id counter and
// a name; the entry owns its record.

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/enum_table.h"
#include "base/json/json_error.h"
#include "base/result.h"
#include "catalog/catalog_column.h"
#include "catalog/index_type.h"

namespace ruvo {

namespace json {
class Reader;
class Writer;
}  // namespace json

// primary_key_column of a node table without a key column.
inline constexpr uint64_t kNoPrimaryKeyColumn = std::numeric_limits<uint64_t>::max();

struct NodeTableEntry {
  uint64_t table_id = 0;
  std::string name;
  std::vector<CatalogColumn> columns;
  // Position in `columns` of the column flagged is_primary_key, or
  // kNoPrimaryKeyColumn. Kept pointing at the flagged column when columns
  // are dropped.
  uint64_t primary_key_column = kNoPrimaryKeyColumn;
  // Set together by create_index, cleared together by drop_index.
  std::optional<IndexType> index_type;
  std::optional<std::string> index_name;

  friend bool operator==(const NodeTableEntry&, const NodeTableEntry&) = default;
};

struct RelTableEntry {
  uint64_t table_id = 0;
  std::string name;
  uint64_t src_table_id = 0;
  uint64_t dst_table_id = 0;
  std::vector<CatalogColumn> columns;

  friend bool operator==(const RelTableEntry&, const RelTableEntry&) = default;
};

struct VectorIndexEntry {
  uint64_t index_id = 0;
  std::string name;
  std::string table_name;
  std::string column_name;
  // cosine, euclidean, l2 or dot, in the letter case the statement gave.
  std::string metric;
  uint64_t dimensions = 0;

  friend bool operator==(const VectorIndexEntry&, const VectorIndexEntry&) = default;
};

struct SequenceEntry {
  uint64_t sequence_id = 0;
  std::string name;
  // How many values nextval has handed out.
  uint64_t usage_count = 0;
  // The value the next nextval returns and currval reports.
  int64_t curr_val = 0;
  int64_t increment = 1;
  int64_t start_value = 0;
  int64_t min_value = 0;
  int64_t max_value = 0;
  bool cycle = false;

  friend bool operator==(const SequenceEntry&, const SequenceEntry&) = default;
};

// An attached database, registered under its AS name.
struct ForeignTableEntry {
  uint64_t table_id = 0;
  std::string name;
  std::vector<CatalogColumn> columns;
  // The ATTACH option source_type, or "unknown".
  std::string source_type;

  friend bool operator==(const ForeignTableEntry&, const ForeignTableEntry&) = default;
};

struct ScalarMacroEntry {
  uint64_t macro_id = 0;
  // As written; the catalog keys the macro by its upper-cased name.
  std::string name;
  std::vector<std::string> positional_args;
  // (parameter name, default value as text), in declaration order.
  std::vector<std::pair<std::string, std::string>> default_args;
  // The macro body (the expression after AS) as text.
  std::string expression;

  friend bool operator==(const ScalarMacroEntry&, const ScalarMacroEntry&) = default;
};

enum class CatalogEntryKind : uint8_t {
  NodeTable,
  RelTable,
  VectorIndex,
  Sequence,
  Foreign,
  Macro
};

inline constexpr auto kCatalogEntryKinds = make_enum_table<CatalogEntryKind>({
    {CatalogEntryKind::NodeTable, "NodeTable"},
    {CatalogEntryKind::RelTable, "RelTable"},
    {CatalogEntryKind::VectorIndex, "VectorIndex"},
    {CatalogEntryKind::Sequence, "Sequence"},
    {CatalogEntryKind::Foreign, "Foreign"},
    {CatalogEntryKind::Macro, "Macro"},
});
constexpr const auto& enum_table(CatalogEntryKind) { return kCatalogEntryKinds; }

// "NodeTable", "RelTable", "VectorIndex", "Sequence", "Foreign", "Macro".
constexpr std::string_view catalog_entry_kind_name(CatalogEntryKind kind) {
  return kCatalogEntryKinds.name(kind);
}

class CatalogEntry {
 public:
  // The alternatives are in kind order: index() == ordinal of the kind.
  using Record = std::variant<NodeTableEntry, RelTableEntry, VectorIndexEntry, SequenceEntry,
                              ForeignTableEntry, ScalarMacroEntry>;

  CatalogEntry() = default;
  CatalogEntry(NodeTableEntry e) : record_(std::move(e)) {}     // NOLINT
  CatalogEntry(RelTableEntry e) : record_(std::move(e)) {}      // NOLINT
  CatalogEntry(VectorIndexEntry e) : record_(std::move(e)) {}   // NOLINT
  CatalogEntry(SequenceEntry e) : record_(std::move(e)) {}      // NOLINT
  CatalogEntry(ForeignTableEntry e) : record_(std::move(e)) {}  // NOLINT
  CatalogEntry(ScalarMacroEntry e) : record_(std::move(e)) {}   // NOLINT

  CatalogEntryKind kind() const { return static_cast<CatalogEntryKind>(record_.index()); }
  uint64_t id() const;
  const std::string& name() const;
  void set_name(std::string name);

  // The column list of node, relationship and foreign tables; null for the
  // kinds without columns.
  const std::vector<CatalogColumn>* columns() const;
  std::vector<CatalogColumn>* mutable_columns();

  // The record when the entry is of that kind, else null.
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&record_);
  }
  template <typename T>
  T* as() {
    return std::get_if<T>(&record_);
  }

  const Record& record() const { return record_; }
  Record& record() { return record_; }

  // The entry's form inside catalog.json: an object whose one member is the
  // kind name with the record as its value (see catalog_json.h).
  void write_json(json::Writer& w) const;
  static Result<CatalogEntry, json::JsonError> read_json(json::Reader& r);

  friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;

 private:
  Record record_;
};

}  // namespace ruvo
