/*
 * Presents node tables and relationship tables through one StoredTable form: the columns and row
 * count plus callbacks that read a cell, a run of neighbouring values in a column or, for
 * relationships, a run of raw words. The callbacks capture the table by reference, so it must
 * outlive them. What they return points into the table or into a buffer inside the callback, which
 * a later call may overwrite.
 */
#include "storage/table/stored_table.h"

#include <algorithm>
#include <utility>

namespace ruvo::storage {
namespace {

// Edges whose endpoints are made values at once.
constexpr uint64_t kEndpointRun = 4096;

// Has static storage because the cell readers return references, which must stay valid after the
// call.
const Value kNoValue;

}  // namespace

StoredTable stored(const NodeTable& t) {
  return {
      t.table_id(),
      t.columns(),
      t.num_rows(),
      1,
      // A value or run made from a plain array is kept in the reader
      // until its next call (each copy of the reader has its own).
      [&t, kept = StoredValue()](uint64_t row, size_t c) mutable -> const Value& {
        kept = t.get_value(row, c);
        return kept ? *kept : kNoValue;
      },
      [&t, made = std::vector<Value>()](uint64_t row, size_t c) mutable -> std::span<const Value> {
        if (row >= t.num_rows() || c >= t.columns().size()) return {};
        const NodeGroup* group = find_node_group(t.node_groups(), row);
        if (group == nullptr || c >= group->column_count()) return {};
        // The chunks hold only the rows behind a group's spilled ones. With start row 1000 and 200
        // spilled rows, row 1250 is at local 50, while row 1100 yields an empty run.
        const uint64_t first = group->start_row() + group->spilled_row_count();
        const ColumnChunk& chunk = group->column(c);
        if (row < first || row - first >= chunk.size()) return {};
        const uint64_t local = row - first;
        const uint64_t count = std::min<uint64_t>(chunk.size() - local, t.num_rows() - row);
        if (const std::vector<Value>* values = chunk.value_list()) {
          // No copy is made here: the span shows the chunk's own values and lasts only as long as
          // they stay in place.
          return {values->data() + local, count};
        }
        made.clear();
        for (uint64_t i = local; i < local + count; ++i) made.push_back(chunk.value(i));
        return made;
      },
      &t.changed_cells(),
      0,
      {},
      [&t] { return t.load_all(); }};
}

StoredTable stored(const RelTable& t) {
  std::vector<TableColumn> columns;
  // The two names below and the literal 2 in the callbacks rely on this count.
  static_assert(kRelEndpointColumns == 2);
  for (const char* name : {"__structural_0", "__structural_1"}) {
    columns.push_back({name, false, CompressionType::Uncompressed, LogicalType::UInt64});
  }
  columns.insert(columns.end(), t.columns().begin(), t.columns().end());
  return {t.table_id(),
          std::move(columns),
          t.num_edges(),
          2,
          [&t, end = Value()](uint64_t e, size_t c) mutable -> const Value& {
            if (c < 2) {
              end = Value::make_uint64(c == 0 ? t.edges()[e].src : t.edges()[e].dst);
              return end;
            }
            // Properties follow the two endpoints, so column 3 reads properties()[1].
            const PropertyColumn& p = t.properties()[c - 2];
            // A property column may be shorter than the edge list; edges past its end read as
            // kNoValue.
            if (e >= p.size()) return kNoValue;
            end = p[e];
            return end;
          },
          [&t, runs = std::vector<std::vector<Value>>(t.properties().size() + 2)](
              uint64_t e, size_t c) mutable -> std::span<const Value> {
            // The values of a block of edges, as stored: the endpoints as
            // UInt64 values.
            std::vector<Value>& out = runs[c];
            // Each column has its own buffer, so reading one column leaves the last run of another
            // intact.
            out.clear();
            const uint64_t size = c < 2 ? t.num_edges() : t.properties()[c - 2].size();
            // With 10000 edges, a property column of 7000 values and e = 5000, the run stops at
            // 7000, not 9096. Starting at or past the stop gives an empty run.
            const uint64_t stop = std::min<uint64_t>({size, t.num_edges(), e + kEndpointRun});
            for (uint64_t i = e; i < stop; ++i) {
              if (c < 2) {
                out.push_back(Value::make_uint64(c == 0 ? t.edges()[i].src : t.edges()[i].dst));
              } else {
                out.push_back(t.properties()[c - 2][i]);
              }
            }
            return out;
          },
          &t.changed_cells(),
          kRelEndpointColumns,
          [&t, ends = std::vector<std::vector<uint64_t>>(2)](
              uint64_t e, size_t c) mutable -> std::optional<PropertyColumn::Words> {
            // The runs `run` gives: the endpoints as UInt64 words.
            const uint64_t stop = std::min<uint64_t>(t.num_edges(), e + kEndpointRun);
            if (c < 2) {
              std::vector<uint64_t>& out = ends[c];
              out.clear();
              for (uint64_t i = e; i < stop; ++i) {
                out.push_back(c == 0 ? t.edges()[i].src : t.edges()[i].dst);
              }
              return PropertyColumn::Words{ValueKind::UInt64, out, {}};
            }
            auto words = t.properties()[c - 2].words();
            // Checking e first keeps the unsigned subtraction below from wrapping.
            if (!words || e >= std::min<uint64_t>(stop, words->words.size())) return std::nullopt;
            const uint64_t count = std::min<uint64_t>(stop, words->words.size()) - e;
            // Both spans are cut alike so that each word keeps its own presence entry.
            words->words = words->words.subspan(e, count);
            words->present = words->present.subspan(e, count);
            return words;
          },
          [&t] { return t.load_all(); }};
}

}  // namespace ruvo::storage
