#pragma once
// RelTable: the edges of one relationship table: (source, destination) node
// rows, one PropertyColumn per property column, and the forward (source ->
// (destination, edge)) and backward (destination -> (source, edge))
// Adjacency.
//
// Invariants:
//   - edge numbers are positions in `edges` and every property list; they
//     count from 0 in append order and are never reused; num_edges() counts
//     every slot, deleted ones included;
//   - a deleted edge keeps its slot with endpoints (kDeleted, kDeleted) and
//     Null properties, and is in neither adjacency map;
//   - an adjacency map is laid out from the edges when first read; until
//     then a change passes it by;
//   - a table opened from its files (load_persisted_lazily) reads its
//     endpoints, and each property column, on first use (LazyColumns):
//     every accessor below reads what it gives first, and every change
//     reads the whole table first;
//   - each live edge e = (s, d) is listed once as (d, e) under s in forward
//     and once as (s, e) under d in backward; each list is in ascending edge
//     order; a node whose last edge went keeps an empty list.
//
// No lock of its own: the storage manager's guard of the table covers it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/value.h"
#include "storage/storage_error.h"
#include "storage/table/adjacency.h"
#include "storage/table/changed_rows.h"
#include "storage/table/edge_ends.h"
#include "storage/table/lazy_columns.h"
#include "storage/table/property_column.h"
#include "storage/table/table_column.h"

namespace ruvo::storage {

// One edge of a batch.
struct NewEdge {
  uint64_t src;
  uint64_t dst;
  std::vector<Value> properties;
};

// A batch of edges column by column: the endpoints of each edge and one
// list per property column, every list as long as `ends`.
struct EdgeColumns {
  std::vector<EdgeEndpoints> ends;
  std::vector<PropertyColumn> properties;  // [column][edge]
};

// The batch of edges in columns (each edge's properties moved out).
EdgeColumns edge_columns(std::vector<NewEdge> edges, size_t column_count);

class RelTable {
 public:
  static constexpr uint64_t kDeleted = EdgeEnds::kGone;

  RelTable(uint64_t table_id, std::string name, uint64_t src_table_id, uint64_t dst_table_id,
           std::vector<TableColumn> columns);
  RelTable clone() const {
    settle_noting();
    return *this;
  }
  RelTable(RelTable&&) noexcept = default;
  RelTable& operator=(RelTable&&) noexcept = default;

  // Appends an edge numbered num_edges() ("Column count mismatch: expected
  // {} values, got {}" for a wrong property count, then each value as its
  // column stores it, to_column_values; a refusal changes nothing).
  Result<void, StorageError> insert_edge(uint64_t src, uint64_t dst, std::vector<Value> properties);
  // Appends a batch, all or nothing ("Rel {} column count mismatch: expected
  // {} values, got {}", the column conversion); returns its size. An empty batch changes nothing.
  Result<uint64_t, StorageError> insert_edges(std::vector<NewEdge> edges);
  // The same for a batch in columns, whose property lists the caller made
  // one per column ("Rel column count mismatch: ..." otherwise).
  Result<uint64_t, StorageError> insert_edge_columns(EdgeColumns edges);
  // "Column index {} out of range", "Edge index {} out of range", the
  // column conversion.
  Result<void, StorageError> update_property(uint64_t edge, size_t column, Value value);
  // Takes the edge out of both adjacency maps and Nulls its slot ("Edge
  // index {} out of range"); a deleted edge is left as it is. Undoing an
  // insert is delete_edge.
  Result<void, StorageError> delete_edge(uint64_t edge);
  // delete_edge of each edge (an edge may repeat), all or nothing for an
  // edge out of range. The lists are rewritten once each: the lists of the
  // edges' ends, or every list laid out anew when those hold most entries.
  Result<void, StorageError> delete_edges(std::span<const uint64_t> edges);
  // Undo of a delete: puts a deleted edge back into its slot and into both
  // adjacency maps at its place by edge number. Fails unchanged when the
  // edge is out of range, live, or the property count is wrong.
  Result<void, StorageError> restore_edge(uint64_t edge, uint64_t src, uint64_t dst,
                                          std::vector<Value> properties);
  // Adds a property column (Null for every slot) unless one of that name
  // exists (ASCII case-insensitive).
  void add_column(TableColumn column);
  // Removes a property column with its values; the columns behind it move
  // up by one. False, with nothing changed, for a position out of range.
  bool drop_column(size_t column);
  // Replaces every edge by `edges` (edge i gets number i; a deleted one has
  // kDeleted endpoints and is in no adjacency map) with property k of edge
  // i at properties[k][i] (Null past the list's end). `dirty` is left as it
  // was.
  // Appends `count` deleted edge slots.
  void append_deleted_edges(uint64_t count);
  void load_persisted_edges(EdgeEnds edges, std::vector<PropertyColumn> properties);
  // The table of the `lazy->rows()` edges of its files, read on first use:
  // the endpoints (stored columns 0 and 1, unit 0) at once, each property
  // (stored column 2 + k, unit 1 + k) by itself. A stored endpoint must be
  // kDeleted for both ends or a row below `end_rows` (the source's, the
  // destination's); anything else fails the read with the damage named.
  void load_persisted_lazily(std::shared_ptr<LazyColumns> lazy, std::array<uint64_t, 2> end_rows);
  // Reads the endpoints and the given property columns now, unless read,
  // side by side; the first failure to read them.
  Result<void, StorageError> load_columns(bool endpoints, std::span<const size_t> columns) const;
  // Whether every value is in memory (none is left to read on first use).
  bool all_loaded() const { return !lazy_ || lazy_->all_loaded(); }
  // Reads every value not read yet; the failure of a read, now or before
  // (the table then holds stand-ins, Nulls, and must never be written).
  Result<void, StorageError> load_all() const { return load_everything(); }

  // Copies of the edge's property values, one per column (Null past a list).
  std::vector<Value> edge_properties(uint64_t edge) const;
  bool is_live(uint64_t edge) const {
    need_ends();
    return edge < edges_.size() && edges_.src(edge) != kDeleted;
  }
  // Calls f(edge, src, dst) for every live edge in edge order.
  template <typename F>
  void for_each_live_edge(F&& f) const {
    need_ends();
    for (uint64_t e = 0; e < edges_.size(); ++e) {
      const EdgeEndpoints ends = edges_[e];
      if (ends.src != kDeleted) f(e, ends.src, ends.dst);
    }
  }

  // ALTER TABLE renames; rows and values stay where they are. The column
  // is matched exactly; false when there is none.
  void set_name(std::string name) { name_ = std::move(name); }
  bool rename_column(std::string_view old_name, std::string new_name) {
    for (TableColumn& c : columns_) {
      if (c.name == old_name) {
        c.name = std::move(new_name);
        return true;
      }
    }
    return false;
  }
  uint64_t table_id() const { return table_id_; }
  const std::string& name() const { return name_; }
  const std::vector<TableColumn>& columns() const { return columns_; }
  const EdgeEnds& edges() const {
    need_ends();
    return edges_;
  }
  // Every property column; property(c) reads only column c.
  const std::vector<PropertyColumn>& properties() const {
    for (size_t c = 0; c < properties_.size(); ++c) need_property(c);
    return properties_;
  }
  size_t property_count() const { return properties_.size(); }
  const PropertyColumn& property(size_t column) const {
    need_property(column);
    return properties_[column];
  }
  // One end of every edge (the sources, or the destinations), read from
  // the files alone, while the table's ends are not in memory: a walk that
  // reads one end leaves the other unread. None when the ends are in memory
  // (edges() gives both), or when the read failed (the failure is noted,
  // and edges() meets it again).
  const EdgeEndColumn* stored_end(bool source) const;
  // The ends of edges [0, edges) alone, read from the files, while the
  // table's ends are not in memory and it holds more edges than that; none
  // otherwise, or when the read failed (the failure is noted).
  std::optional<EdgeEnds> stored_ends_before(uint64_t edges) const;
  // The lists of one direction over edges [0, edges) alone, laid out from
  // stored_ends_before once and kept while the table's ends are not in
  // memory (shared by its clones); none when stored_ends_before gives none.
  const Adjacency* stored_lists_before(bool forward, uint64_t edges) const;
  // While stored_end gives a column: every stored end of that side lies
  // below this (a row of the node table at that end), or is kDeleted.
  uint64_t stored_end_rows(bool source) const { return end_rows_[source ? 0 : 1]; }
  // The lists of each direction, laid out on first use (LazyAdjacency):
  // safe to ask from several readers at once.
  const Adjacency& forward() const { return forward_.get(edges()); }
  const Adjacency& backward() const { return backward_.get(edges()); }
  // Whether the lists of that direction are laid out by now.
  bool laid_out(bool forward) const {
    return forward ? forward_.is_laid_out() : backward_.is_laid_out();
  }
  uint64_t src_table_id() const { return src_table_id_; }
  uint64_t dst_table_id() const { return dst_table_id_; }
  uint64_t num_edges() const { return num_edges_; }
  bool dirty() const { return dirty_; }
  // The first edge changed in place since dirty was last cleared (kNoChange
  // when every change since appended edges); 0 after a change of the columns.
  static constexpr uint64_t kNoChange = ChangedRows::kNoChange;
  uint64_t changed_from() const { return changed_.first(); }
  // The cells changed in place since dirty was last cleared.
  const ChangedRows& changed_cells() const { return changed_; }
  void clear_dirty() {
    dirty_ = false;
    changed_.clear();
  }

 private:
  RelTable(const RelTable&) = default;
  // Appends one edge whose property count is checked.
  void append(uint64_t src, uint64_t dst, std::vector<Value>& properties);
  // Enters the live edges from `first` on into both adjacency maps.
  void link_edges(uint64_t first);
  // The units of the lazy table: the endpoints, then each property.
  static constexpr size_t kEndsUnit = 0;
  // Reads a unit now unless it is read; a failure goes to the table's
  // LoadFailures (its stand-ins are in place).
  void need_ends() const {
    if (lazy_ && !lazy_->loaded(kEndsUnit)) {
      lazy_->load_noting(kEndsUnit, [this] { return read_ends(); });
    }
  }
  void need_property(size_t column) const {
    if (lazy_ && column + 1 < lazy_->units() && !lazy_->loaded(column + 1)) {
      lazy_->load_noting(column + 1, [this, column] { return read_property(column); });
    }
  }
  // Every unit, for a reader without an error path.
  void settle_noting() const {
    if (!lazy_ || lazy_->all_loaded()) return;
    if (auto loaded = load_everything(); !loaded.ok()) lazy_->note(loaded.error());
  }
  Result<void, StorageError> load_everything() const;
  // Before a change: every unit read, the files left behind.
  Result<void, StorageError> take_in();
  // take_in for a change without an error path: a failure goes to the
  // table's LoadFailures and the change goes on over the stand-ins (the
  // statement fails, and the table is never written).
  void taken_in_noting();
  // The fills of the units: the values read into the table (Nulls, no
  // live edge, in place of what a failed read left out).
  Result<void, StorageError> read_ends() const;
  // Edges [first, first + n) of stored end column c (0 the sources, 1 the
  // destinations) into `out`, each checked (kDeleted, or a row below
  // end_rows_[c]).
  Result<void, StorageError> read_end_words(size_t c, uint64_t first, uint64_t n,
                                            std::vector<uint64_t>& out) const;
  Result<void, StorageError> read_property(size_t column) const;

  std::string name_;
  std::vector<TableColumn> columns_;
  EdgeEnds edges_;
  std::vector<PropertyColumn> properties_;
  LazyAdjacency forward_{&EdgeEndpoints::src, &EdgeEndpoints::dst};
  LazyAdjacency backward_{&EdgeEndpoints::dst, &EdgeEndpoints::src};
  uint64_t table_id_;
  uint64_t src_table_id_;
  uint64_t dst_table_id_;
  uint64_t num_edges_ = 0;
  // Set while values are left to read from the files.
  std::shared_ptr<LazyColumns> lazy_;
  // The ends stored_end read, by side, and the lists stored_lists_before
  // laid out, while lazy_ is set: read from the same files, they are shared
  // by the table's clones.
  struct StoredEnds {
    std::mutex mutex;
    std::array<std::optional<EdgeEndColumn>, 2> ends;
    // stored_lists_before's, by direction (forward: true) and edge count.
    std::map<std::pair<bool, uint64_t>, std::unique_ptr<const Adjacency>> lists;
  };
  std::shared_ptr<StoredEnds> stored_ends_;
  std::array<uint64_t, 2> end_rows_{};
  bool dirty_ = false;
  // Its rows changed in place since dirty was last cleared.
  ChangedRows changed_;

  // A change of one edge in place: of one column, or of all of them.
  void changed_in_place(uint64_t edge, uint32_t column = ChangedRows::kEveryColumn) {
    dirty_ = true;
    changed_.note(edge, column);
  }
  // A deletion of one edge, and its undo.
  void deleted_in_place(uint64_t edge) {
    dirty_ = true;
    changed_.note_deleted(edge);
  }
  void restored_in_place(uint64_t edge) {
    dirty_ = true;
    changed_.note_restored(edge);
  }
  // A change of the columns themselves: every edge counts as changed.
  void changed_everywhere() {
    dirty_ = true;
    changed_.note_whole();
  }
};

}  // namespace ruvo::storage
