#include "storage/table/rel_table.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/large_pages.h"
#include "storage/storage_error.h"
#include "storage/table/column_value.h"

namespace ruvo::storage {

namespace {

StorageError edge_out_of_range(uint64_t edge) {
  return StorageError::page("Edge index " + std::to_string(edge) + " out of range");
}

// The stored columns ahead of the properties: the source and destination.
constexpr size_t kStoredEndColumns = 2;
// Edges read by one task of a fill.
constexpr uint64_t kStretch = uint64_t{1} << 16;

StorageError damaged_endpoint(const std::string& file, uint64_t edge, const std::string& what) {
  return StorageError::page("persistence: " + file + " is damaged: edge " + std::to_string(edge) +
                            ": " + what);
}

// An endpoint as stored: kDeleted for a deleted edge, else the offset of a
// row of a node table that holds `rows` rows. Anything else is damage of
// the endpoint column, which reading on would turn into a lost or moved
// edge. The row may be deleted: node tables are written before
// relationship tables, so a crash between the two leaves edges that the
// log's replay deletes with their nodes; but it is never past the node
// table's rows.
Result<uint64_t, StorageError> checked_endpoint(const Value& stored, uint64_t rows,
                                                uint64_t node_table, uint64_t edge,
                                                const std::string& file) {
  if (stored.kind() != ValueKind::UInt64) {
    return make_unexpected(damaged_endpoint(
        file, edge,
        "holds a " + std::string(value_kind_name(stored.kind())) + ", not a node offset"));
  }
  const uint64_t offset = stored.as_uint64();
  if (offset == RelTable::kDeleted) return offset;
  if (offset >= rows) {
    return make_unexpected(damaged_endpoint(file, edge,
                                            "node offset " + std::to_string(offset) +
                                                " is past the " + std::to_string(rows) +
                                                " rows of table " + std::to_string(node_table)));
  }
  return offset;
}

}  // namespace

RelTable::RelTable(uint64_t table_id, std::string name, uint64_t src_table_id,
                   uint64_t dst_table_id, std::vector<TableColumn> columns)
    : name_(std::move(name)),
      columns_(std::move(columns)),
      properties_(columns_.size()),
      table_id_(table_id),
      src_table_id_(src_table_id),
      dst_table_id_(dst_table_id) {}

void RelTable::append(uint64_t src, uint64_t dst, std::vector<Value>& properties) {
  const uint64_t edge = edges_.size();
  try {
    edges_.push_back({src, dst});
    for (size_t c = 0; c < properties.size(); ++c) {
      properties_[c].push_back(std::move(properties[c]));
    }
    if (Adjacency* lists = forward_.laid_out()) lists->insert(src, {dst, edge});
    if (Adjacency* lists = backward_.laid_out()) lists->insert(dst, {src, edge});
  } catch (const std::bad_alloc&) {
    // Short of memory halfway, the edge is taken back out whole: its ends
    // and the properties it got; lists that may hold it are laid out again
    // at the next read.
    edges_.resize(edge);
    for (PropertyColumn& column : properties_) {
      if (column.size() > edge) column.resize(edge);
    }
    forward_.reset();
    backward_.reset();
    throw;
  }
}

void RelTable::link_edges(uint64_t first) {
  forward_.appended(edges_, first);
  backward_.appended(edges_, first);
}

void RelTable::append_deleted_edges(uint64_t count) {
  if (count == 0) return;
  taken_in_noting();
  edges_.resize(edges_.size() + count);
  for (PropertyColumn& column : properties_) column.resize(edges_.size());
  num_edges_ += count;
  dirty_ = true;
}

void RelTable::load_persisted_edges(EdgeEnds edges, std::vector<PropertyColumn> properties) {
  lazy_.reset();
  stored_ends_.reset();
  forward_.reset();
  backward_.reset();
  properties.resize(columns_.size());
  for (PropertyColumn& column : properties) column.resize(edges.size());
  edges_ = std::move(edges);
  properties_ = std::move(properties);
  num_edges_ = edges_.size();
}

void RelTable::load_persisted_lazily(std::shared_ptr<LazyColumns> lazy,
                                     std::array<uint64_t, 2> end_rows) {
  forward_.reset();
  backward_.reset();
  edges_ = EdgeEnds();
  properties_.assign(columns_.size(), PropertyColumn());
  num_edges_ = lazy->rows();
  end_rows_ = end_rows;
  lazy_ = std::move(lazy);
  stored_ends_ = std::make_shared<StoredEnds>();
}

Result<void, StorageError> RelTable::load_columns(bool endpoints,
                                                  std::span<const size_t> columns) const {
  if (!lazy_) return {};
  std::vector<size_t> units;
  if (endpoints) units.push_back(kEndsUnit);
  for (size_t c : columns) {
    if (c + 1 < lazy_->units()) units.push_back(c + 1);
  }
  return lazy_->load_side_by_side(
      units, [this](size_t u) { return u == kEndsUnit ? read_ends() : read_property(u - 1); });
}

Result<void, StorageError> RelTable::load_everything() const {
  if (!lazy_) return {};
  return lazy_->load_all(
      [this](size_t u) { return u == kEndsUnit ? read_ends() : read_property(u - 1); });
}

Result<void, StorageError> RelTable::take_in() {
  if (!lazy_) return {};
  RUVO_TRY(load_everything());
  lazy_.reset();
  stored_ends_.reset();
  return {};
}

void RelTable::taken_in_noting() {
  if (auto taken = take_in(); !taken.ok()) lazy_->note(taken.error());
}

Result<void, StorageError> RelTable::read_ends() const {
  // The one change a reader makes, under the unit's lock: no reader has
  // seen the endpoints before they are in place.
  auto& edges = const_cast<EdgeEnds&>(edges_);
  const uint64_t count = lazy_->rows();
  // Each stretch of edges is written straight into its place in the list,
  // which is made wide enough for every end at once; every pair is set
  // below, or the list is dropped for one of deleted edges.
  EdgeEnds read = EdgeEnds::unset(
      count, !EdgeEnds::fits_narrow(end_rows_[0]) || !EdgeEnds::fits_narrow(end_rows_[1]));
  const size_t parts = (count + kStretch - 1) / kStretch;
  Result<void, StorageError> filled =
      LazyColumns::for_each_part(parts, [&](size_t part) -> Result<void, StorageError> {
        const uint64_t first = part * kStretch;
        const uint64_t n = std::min<uint64_t>(kStretch, count - first);
        std::array<std::vector<uint64_t>, 2> ends;
        for (size_t c = 0; c < 2; ++c) RUVO_TRY(read_end_words(c, first, n, ends[c]));
        for (uint64_t i = 0; i < n; ++i) {
          if ((ends[0][i] == kDeleted) != (ends[1][i] == kDeleted)) {
            return make_unexpected(
                damaged_endpoint(lazy_->path(0), first + i,
                                 "its source and destination disagree on whether it is deleted"));
          }
          read.set(first + i, {ends[0][i], ends[1][i]});
        }
        return {};
      });
  // After a failure no edge of the table is taken as live.
  if (!filled.ok()) read = EdgeEnds::of_size(count, false);
  edges = std::move(read);
  return filled;
}

Result<void, StorageError> RelTable::read_end_words(size_t c, uint64_t first, uint64_t n,
                                                    std::vector<uint64_t>& out) const {
  const uint64_t node_table = c == 0 ? src_table_id_ : dst_table_id_;
  // Node offsets read straight into the list when each is one (below the
  // node table's rows, or the deleted mark); else the long way, which names
  // the damage.
  if (lazy_->read_words(c, first, n, ValueKind::UInt64, out, nullptr) &&
      std::all_of(out.begin(), out.end(),
                  [&](uint64_t end) { return end < end_rows_[c] || end == kDeleted; })) {
    return {};
  }
  out.clear();
  out.reserve(n);
  std::optional<StorageError> damaged;
  RUVO_TRY(lazy_->read_each(c, first, n, [&](Value& stored) {
    if (damaged) return;
    auto end =
        checked_endpoint(stored, end_rows_[c], node_table, first + out.size(), lazy_->path(c));
    if (end.ok()) {
      out.push_back(*end);
    } else {
      damaged = std::move(end).error();
    }
  }));
  if (damaged) return make_unexpected(std::move(*damaged));
  return {};
}

const EdgeEndColumn* RelTable::stored_end(bool source) const {
  if (!lazy_ || lazy_->loaded(kEndsUnit) || !stored_ends_) return nullptr;
  StoredEnds& stored = *stored_ends_;
  const size_t c = source ? 0 : 1;
  std::lock_guard lock(stored.mutex);
  if (stored.ends[c]) return &*stored.ends[c];
  const uint64_t count = lazy_->rows();
  EdgeEndColumn read = EdgeEndColumn::unset(count, !EdgeEnds::fits_narrow(end_rows_[c]));
  const size_t parts = (count + kStretch - 1) / kStretch;
  Result<void, StorageError> filled =
      LazyColumns::for_each_part(parts, [&](size_t part) -> Result<void, StorageError> {
        const uint64_t first = part * kStretch;
        const uint64_t n = std::min<uint64_t>(kStretch, count - first);
        std::vector<uint64_t> ends;
        RUVO_TRY(read_end_words(c, first, n, ends));
        for (uint64_t i = 0; i < n; ++i) read.set(first + i, ends[i]);
        return {};
      });
  if (!filled.ok()) {
    lazy_->note(filled.error());
    return nullptr;
  }
  stored.ends[c] = std::move(read);
  return &*stored.ends[c];
}

std::optional<EdgeEnds> RelTable::stored_ends_before(uint64_t edges) const {
  if (!lazy_ || lazy_->loaded(kEndsUnit) || edges >= lazy_->rows()) return std::nullopt;
  EdgeEnds read = EdgeEnds::unset(
      edges, !EdgeEnds::fits_narrow(end_rows_[0]) || !EdgeEnds::fits_narrow(end_rows_[1]));
  std::array<std::vector<uint64_t>, 2> ends;
  for (size_t c = 0; c < 2; ++c) {
    if (auto got = read_end_words(c, 0, edges, ends[c]); !got.ok()) {
      lazy_->note(got.error());
      return std::nullopt;
    }
  }
  for (uint64_t i = 0; i < edges; ++i) {
    // Ends that disagree on whether the edge is deleted are left to the
    // whole read, which names the damage.
    if ((ends[0][i] == kDeleted) != (ends[1][i] == kDeleted)) return std::nullopt;
    read.set(i, {ends[0][i], ends[1][i]});
  }
  return read;
}

const Adjacency* RelTable::stored_lists_before(bool forward, uint64_t edges) const {
  if (!lazy_ || lazy_->loaded(kEndsUnit) || !stored_ends_) return nullptr;
  StoredEnds& stored = *stored_ends_;
  std::lock_guard lock(stored.mutex);
  const auto key = std::make_pair(forward, edges);
  if (const auto found = stored.lists.find(key); found != stored.lists.end()) {
    return found->second.get();
  }
  std::optional<EdgeEnds> ends = stored_ends_before(edges);
  if (!ends) return nullptr;
  auto lists = std::make_unique<Adjacency>();
  if (forward) {
    lists->build(*ends, &EdgeEndpoints::src, &EdgeEndpoints::dst);
  } else {
    lists->build(*ends, &EdgeEndpoints::dst, &EdgeEndpoints::src);
  }
  return stored.lists.emplace(key, std::move(lists)).first->second.get();
}

Result<void, StorageError> RelTable::read_property(size_t column) const {
  auto& properties = const_cast<std::vector<PropertyColumn>&>(properties_);
  const uint64_t count = lazy_->rows();
  const size_t stored = column + kStoredEndColumns;
  const size_t stretches = (count + kStretch - 1) / kStretch;
  // A column of words (the first stretch tells) is read a stretch at a time
  // straight into its place in the column's words, so that the column is
  // never held twice; a stretch that is not in that form (a value of
  // another kind, damage) sends the whole column the long way below.
  PropertyColumn first;
  if (count > 0 && lazy_->read_plain(stored, 0, std::min(kStretch, count), first) &&
      first.words()) {
    // Every stretch is placed below, or the column is read the long way.
    PropertyColumn::WordList words;
    PropertyColumn::FlagList present;
    reserve_in_large_pages(words, count);
    words.resize(count);
    present.resize(count);
    std::atomic<bool> plain = true;
    std::atomic<int> kind = static_cast<int>(ValueKind::Null);
    // Whether the stretch at `at` was placed (it holds a word per edge).
    const auto place = [&](const PropertyColumn& part, uint64_t at, uint64_t n) {
      const PropertyColumn::Words w = *part.words();
      if (w.words.size() != n || w.present.size() != n) return false;
      std::copy(w.words.begin(), w.words.end(), words.begin() + static_cast<ptrdiff_t>(at));
      std::copy(w.present.begin(), w.present.end(), present.begin() + static_cast<ptrdiff_t>(at));
      if (w.kind != ValueKind::Null) kind.store(static_cast<int>(w.kind));
      return true;
    };
    if (!place(first, 0, std::min(kStretch, count))) plain = false;
    first = PropertyColumn();
    const Result<void, StorageError> filled =
        LazyColumns::for_each_part(stretches - 1, [&](size_t part) -> Result<void, StorageError> {
          const uint64_t at = (part + 1) * kStretch;
          const uint64_t n = std::min<uint64_t>(kStretch, count - at);
          PropertyColumn read;
          if (!plain.load(std::memory_order_relaxed) || !lazy_->read_plain(stored, at, n, read) ||
              !read.words() || !place(read, at, n)) {
            plain.store(false);
          }
          return {};
        });
    if (!filled.ok()) {
      properties[column] = PropertyColumn(count);
      return filled;
    }
    if (plain.load()) {
      properties[column] = PropertyColumn::from_words(static_cast<ValueKind>(kind.load()),
                                                      std::move(words), std::move(present));
      return {};
    }
  }
  std::vector<PropertyColumn> parts(stretches);
  Result<void, StorageError> filled =
      LazyColumns::for_each_part(parts.size(), [&](size_t part) -> Result<void, StorageError> {
        const uint64_t at = part * kStretch;
        const uint64_t n = std::min<uint64_t>(kStretch, count - at);
        PropertyColumn& out = parts[part];
        if (lazy_->read_plain(stored, at, n, out)) return {};
        out = PropertyColumn();
        out.reserve(n);
        return lazy_->read_each(stored, at, n, [&](Value& v) { out.push_back(std::move(v)); });
      });
  PropertyColumn read;
  if (filled.ok()) {
    for (PropertyColumn& part : parts) read.append(std::move(part));
  } else {
    read = PropertyColumn(count);
  }
  properties[column] = std::move(read);
  return filled;
}

Result<void, StorageError> RelTable::insert_edge(uint64_t src, uint64_t dst,
                                                 std::vector<Value> properties) {
  RUVO_TRY(take_in());
  if (properties.size() != columns_.size()) {
    return make_unexpected(count_mismatch("C", columns_.size(), properties.size()));
  }
  RUVO_TRY(to_column_values(name_, columns_, properties));
  append(src, dst, properties);
  ++num_edges_;
  dirty_ = true;
  return {};
}

EdgeColumns edge_columns(std::vector<NewEdge> edges, size_t column_count) {
  EdgeColumns out;
  out.ends.reserve(edges.size());
  out.properties.resize(column_count);
  for (PropertyColumn& list : out.properties) list.reserve(edges.size());
  for (NewEdge& e : edges) {
    out.ends.push_back({e.src, e.dst});
    for (size_t c = 0; c < column_count; ++c)
      out.properties[c].push_back(std::move(e.properties[c]));
  }
  return out;
}

Result<uint64_t, StorageError> RelTable::insert_edges(std::vector<NewEdge> edges) {
  for (size_t i = 0; i < edges.size(); ++i) {
    if (edges[i].properties.size() != columns_.size()) {
      return make_unexpected(count_mismatch("Rel " + std::to_string(i) + " c", columns_.size(),
                                            edges[i].properties.size()));
    }
  }
  return insert_edge_columns(edge_columns(std::move(edges), columns_.size()));
}

Result<uint64_t, StorageError> RelTable::insert_edge_columns(EdgeColumns edges) {
  RUVO_TRY(take_in());
  const uint64_t count = edges.ends.size();
  if (count == 0) return uint64_t{0};
  if (edges.properties.size() != columns_.size()) {
    return make_unexpected(count_mismatch("Rel c", columns_.size(), edges.properties.size()));
  }
  for (const PropertyColumn& list : edges.properties) {
    if (list.size() != count) {
      return make_unexpected(count_mismatch("Rel c", count, list.size()));
    }
  }
  // Row by row, so that the first refusal is the one a row-wise batch
  // meets; a column whose values are all of the kind it stores is passed
  // over whole.
  const std::vector<std::optional<ValueKind>> kinds = stored_kinds(columns_);
  std::vector<size_t> checked;
  for (size_t c = 0; c < columns_.size(); ++c) {
    if (!edges.properties[c].stored_as(kinds[c])) checked.push_back(c);
  }
  for (uint64_t i = 0; i < count && !checked.empty(); ++i) {
    for (size_t c : checked) {
      if (edges.properties[c].is_null(i)) continue;
      Value value = edges.properties[c][i];
      if (stored_as_is(value, kinds[c])) continue;
      RUVO_TRY(to_column_value(name_, columns_[c], value));
      edges.properties[c].set(i, std::move(value));
    }
  }
  // Into an empty table the lists are taken over whole, with no second copy.
  const uint64_t first = edges_.size();
  edges_.append(edges.ends);
  edges.ends = {};
  for (size_t c = 0; c < columns_.size(); ++c)
    properties_[c].append(std::move(edges.properties[c]));
  link_edges(first);
  num_edges_ += count;
  dirty_ = true;
  return count;
}

Result<void, StorageError> RelTable::update_property(uint64_t edge, size_t column, Value value) {
  RUVO_TRY(take_in());
  if (column >= columns_.size()) {
    return make_unexpected(
        StorageError::page("Column index " + std::to_string(column) + " out of range"));
  }
  if (edge >= properties_[column].size()) return make_unexpected(edge_out_of_range(edge));
  RUVO_TRY(to_column_value(name_, columns_[column], value));
  properties_[column].set(edge, std::move(value));
  changed_in_place(edge, static_cast<uint32_t>(column));
  return {};
}

Result<void, StorageError> RelTable::delete_edge(uint64_t edge) {
  RUVO_TRY(take_in());
  if (edge >= edges_.size()) return make_unexpected(edge_out_of_range(edge));
  const EdgeEndpoints ends = edges_[edge];
  if (ends.src == kDeleted) return {};
  try {
    if (Adjacency* lists = forward_.laid_out()) lists->erase(ends.src, edge);
    if (Adjacency* lists = backward_.laid_out()) lists->erase(ends.dst, edge);
  } catch (const std::bad_alloc&) {
    // The edge stays; the lists, perhaps changed in one direction only, are
    // laid out again from the edges at the next read.
    forward_.reset();
    backward_.reset();
    throw;
  }
  edges_.set(edge, {kDeleted, kDeleted});
  deleted_in_place(edge);
  for (PropertyColumn& list : properties_) {
    if (edge < list.size()) list.set(edge, Value());
  }
  return {};
}

Result<void, StorageError> RelTable::delete_edges(std::span<const uint64_t> edges) {
  RUVO_TRY(take_in());
  for (uint64_t edge : edges) {
    if (edge >= edges_.size()) return make_unexpected(edge_out_of_range(edge));
  }
  // Everything the edges' removal needs is allocated before the first edge
  // goes, so that it goes whole or not at all.
  std::vector<bool> gone(edges_.size(), false);
  std::vector<uint64_t> sources;
  std::vector<uint64_t> targets;
  sources.reserve(edges.size());
  targets.reserve(edges.size());
  for (uint64_t edge : edges) {
    const EdgeEndpoints ends = edges_[edge];
    if (ends.src == kDeleted) continue;
    gone[edge] = true;
    sources.push_back(ends.src);
    targets.push_back(ends.dst);
    edges_.set(edge, {kDeleted, kDeleted});
    deleted_in_place(edge);
    for (PropertyColumn& list : properties_) {
      if (edge < list.size()) list.set(edge, Value());
    }
  }
  if (sources.empty()) return {};
  // The lists of the ends hold at least the edges gone: as many as a pass
  // over every list is worth need no list of the ends either.
  const bool every_list = sources.size() >= edges_.size() / 16;
  if (!every_list) {
    for (std::vector<uint64_t>* nodes : {&sources, &targets}) {
      std::ranges::sort(*nodes);
      nodes->erase(std::unique(nodes->begin(), nodes->end()), nodes->end());
    }
  }
  // Each direction laid out drops the edges from the lists of their ends,
  // or, when those hold many entries, from every list in one pass.
  for (auto [lazy, nodes] : {std::pair{&forward_, &sources}, std::pair{&backward_, &targets}}) {
    Adjacency* lists = lazy->laid_out();
    if (lists == nullptr) continue;
    try {
      if (every_list) {
        lists->erase_every_gone(gone);
        continue;
      }
      uint64_t touched = 0;
      for (uint64_t node : *nodes) touched += lists->of(node).size();
      if (touched >= edges_.size() / 16) {
        lists->erase_every_gone(gone);
        continue;
      }
      for (uint64_t node : *nodes) lists->erase_gone(node, gone);
    } catch (const std::bad_alloc&) {
      // The lists are laid out again from the edges at the next read.
      lazy->reset();
    }
  }
  return {};
}

Result<void, StorageError> RelTable::restore_edge(uint64_t edge, uint64_t src, uint64_t dst,
                                                  std::vector<Value> properties) {
  RUVO_TRY(take_in());
  if (edge >= edges_.size()) return make_unexpected(edge_out_of_range(edge));
  if (edges_.src(edge) != kDeleted) {
    return make_unexpected(StorageError::page("Edge " + std::to_string(edge) + " is not deleted"));
  }
  if (properties.size() != columns_.size()) {
    return make_unexpected(count_mismatch("C", columns_.size(), properties.size()));
  }
  // The steps that may run out of memory come first, the edge's ends last:
  // until they are set the edge stays deleted, and a restore that throws
  // half way may run again.
  for (size_t c = 0; c < properties.size(); ++c) {
    if (edge < properties_[c].size()) properties_[c].set(edge, std::move(properties[c]));
  }
  try {
    if (Adjacency* lists = forward_.laid_out()) lists->insert(src, {dst, edge});
    if (Adjacency* lists = backward_.laid_out()) lists->insert(dst, {src, edge});
  } catch (const std::bad_alloc&) {
    // Laid out again from the edges at the next read, this one with them.
    forward_.reset();
    backward_.reset();
  }
  edges_.set(edge, {src, dst});
  restored_in_place(edge);
  return {};
}

void RelTable::add_column(TableColumn column) {
  for (const TableColumn& existing : columns_) {
    if (same_column_name(existing.name, column.name)) return;
  }
  taken_in_noting();
  columns_.push_back(std::move(column));
  properties_.emplace_back(edges_.size());
  changed_everywhere();
}

bool RelTable::drop_column(size_t column) {
  if (column >= columns_.size()) return false;
  if (auto taken = take_in(); !taken.ok()) {
    lazy_->note(taken.error());
    return false;
  }
  columns_.erase(columns_.begin() + static_cast<ptrdiff_t>(column));
  if (column < properties_.size()) {
    properties_.erase(properties_.begin() + static_cast<ptrdiff_t>(column));
  }
  changed_everywhere();
  return true;
}

std::vector<Value> RelTable::edge_properties(uint64_t edge) const {
  for (size_t c = 0; c < properties_.size(); ++c) need_property(c);
  std::vector<Value> out;
  out.reserve(properties_.size());
  for (const PropertyColumn& list : properties_) {
    out.push_back(edge < list.size() ? list[edge] : Value());
  }
  return out;
}

}  // namespace ruvo::storage
