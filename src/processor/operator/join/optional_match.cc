/*
 * Joins the rows of a left side with those of a right side and pads left rows that find no partner
 * with nulls. The entry point first settles the cases without rows, then has the join keys
 * resolved with the right side as build side and the left as probe side, and indexes the build
 * rows by key. From there a join with keys, without a condition and with right rows is tried as a
 * gather of whole columns by row number; when the chunks do not stack, it falls through to the row
 * path. A condition is evaluated once over the candidate pairs together. On these paths the joined
 * layout is left columns, added left keys, right columns, added right keys, and the added keys are
 * dropped last.
 */
#include "processor/operator/join/optional_match.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/allocation.h"
#include "processor/expression/typed_array.h"
#include "processor/operator/join/cross_product.h"
#include "processor/operator/join/join_keys.h"
#include "processor/operator/join/row_key_index.h"

namespace ruvo::processor {
namespace {

// The first chunk speaks for the rest: rows_of_width pads or cuts rows of another width, and
// stacked_column gives up on them.
size_t chunks_width(const std::vector<DataChunk>& chunks) {
  return chunks.empty() ? 0 : chunks.front().num_columns();
}

// Every row of the chunks, each exactly `columns` cells wide (missing cells
// read as Null).
std::vector<Row> rows_of_width(const std::vector<DataChunk>& chunks, size_t columns) {
  std::vector<Row> rows = chunks_to_rows(chunks);
  // A wider row is cut as well, so that in a joined row the right side's cells start exactly at
  // the left width.
  for (Row& row : rows) row.resize(columns);
  return rows;
}

// The key preparation takes equalities, so each key is set equal to itself: a key k becomes k = k,
// which gives one operand to resolve on either side.
std::vector<parser::Expression> self_equalities(const std::vector<parser::Expression>& keys) {
  std::vector<parser::Expression> out;
  for (const parser::Expression& key : keys) {
    out.push_back(parser::expr::BinaryOp{parser::BinaryOperator::Equal, parser::make_box(key),
                                         parser::make_box(key)});
  }
  return out;
}

// The right side without rows: its first chunk's columns, then a column of
// nulls for each variable that neither side carries (neither the name nor
// "{name}.…" among its fields).
DataChunk unbound_variables(const std::vector<DataChunk>& left, const std::vector<DataChunk>& right,
                            const std::set<std::string>& variables) {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  std::vector<std::string> names;
  if (!right.empty()) {
    const DataChunk& first = right.front();
    names = first.field_names();
    // One name slot per column keeps the names pushed further down in line with their columns.
    names.resize(first.num_columns());
    for (size_t c = 0; c < first.num_columns(); ++c) {
      // Arrays of length zero carry no rows but keep the column's type.
      columns.push_back(allocated(arrow::MakeArrayOfNull(first.column(c)->type(), 0)));
      types.push_back(first.column_types()[c]);
    }
  }
  // For the variable b the fields "b" and "b._id" count, "bc._id" does not. The size test comes
  // first so that f[v.size()] stays inside the string.
  const auto carried = [](const std::vector<std::string>& fields, const std::string& v) {
    return std::ranges::any_of(fields, [&](const std::string& f) {
      return f == v || (f.size() > v.size() && f.starts_with(v) && f[v.size()] == '.');
    });
  };
  for (const std::string& v : variables) {
    // Reads the first left chunk, so the caller must have ruled out an empty left side.
    if (carried(left.front().field_names(), v) || carried(names, v)) continue;
    names.push_back(v);
    columns.push_back(allocated(arrow::MakeArrayOfNull(arrow::null(), 0)));
    types.push_back(PhysicalType::Any);
  }
  return DataChunk(std::move(columns), std::move(types), 0).with_field_names(std::move(names));
}

// The joined rows as one chunk, without the key columns the join added
// (left columns lw..lwx, right columns after the right side's rw).
ChunksResult joined_rows(std::vector<Row> out, std::vector<std::string> names, size_t lw,
                         size_t lwx, size_t rw, size_t rwx) {
  const uint64_t count = out.size();
  RUVO_ASSIGN_OR_RETURN(BuiltColumns built, rows_to_chunk(out));
  std::vector<DataChunk> joined;
  joined.push_back(DataChunk(std::move(built.columns), std::move(built.types), count)
                       .with_field_names(std::move(names)));
  // With lw 2, lwx 3, rw 2 and rwx 3 the joined row has six columns, and positions 2 and 5 are
  // dropped.
  std::vector<size_t> temporary = position_range(lw, lwx);
  const std::vector<size_t> right_temporary = position_range(lwx + rw, lwx + rwx);
  temporary.insert(temporary.end(), right_temporary.begin(), right_temporary.end());
  return remove_key_columns(std::move(joined), std::move(temporary));
}

// One column of the chunks' rows, chunk after chunk, then one Null when
// `null_row`; none when a chunk with rows has another width or the
// column's type differs between chunks.
std::optional<std::pair<std::shared_ptr<arrow::Array>, PhysicalType>> stacked_column(
    const std::vector<DataChunk>& chunks, size_t width, size_t c, bool null_row) {
  arrow::ArrayVector parts;
  std::optional<PhysicalType> type;
  for (const DataChunk& chunk : chunks) {
    // Skipping a chunk without rows shifts no row number, and its width and types need not agree
    // with the others.
    if (chunk.num_rows() == 0) continue;
    if (chunk.num_columns() != width) return std::nullopt;
    const std::shared_ptr<arrow::Array>& column = chunk.column(c);
    if (column == nullptr || column->length() != static_cast<int64_t>(chunk.num_rows())) {
      return std::nullopt;
    }
    // A non-empty parts means type is set, so it can be dereferenced here.
    if (!parts.empty() &&
        (!column->type()->Equals(*parts.front()->type()) || chunk.column_types()[c] != *type)) {
      return std::nullopt;
    }
    type = chunk.column_types()[c];
    parts.push_back(column);
  }
  // Without any rows there is no part to take the column's type from.
  if (parts.empty()) return std::nullopt;
  // The added null lands at the index equal to the number of stacked rows, which joined_columns
  // uses for left rows without partners.
  if (null_row) {
    auto null = arrow::MakeArrayOfNull(parts.front()->type(), 1);
    if (!null.ok()) return std::nullopt;
    parts.push_back(*null);
  }
  if (parts.size() == 1) return std::make_pair(parts.front(), *type);
  auto joined = arrow::Concatenate(parts);
  if (!joined.ok()) return std::nullopt;
  return std::make_pair(*std::move(joined), *type);
}

// The keyed join's rows as columns taken from the sides by row number (a
// left row without partners takes the Null appended to each right column);
// none when the sides' chunks do not stack into columns.
std::optional<ChunksResult> joined_columns(const PreparedJoin& p, const RowKeyIndex& index,
                                           std::vector<std::string> names, size_t lw, size_t lwx,
                                           size_t rw, size_t rwx) {
  // The count doubles as the row number of the appended null. With 3 right rows, a left row 0 with
  // partners 0 and 2 and a left row 1 with none give left_at 0, 0, 1 and right_at 0, 2, 3.
  uint64_t right_rows = 0;
  for (const DataChunk& chunk : p.build_chunks) right_rows += chunk.num_rows();
  std::vector<uint64_t> left_at;
  std::vector<uint64_t> right_at;
  uint64_t position = 0;
  for (const DataChunk& chunk : p.probe_chunks) {
    for (uint64_t row = 0; row < chunk.num_rows(); ++row, ++position) {
      // A row that yields no key is treated like one whose key is not in the index: it is kept,
      // with nulls.
      const std::optional<RowKey> key = row_key(chunk, p.probe_key_columns, row);
      const std::vector<uint64_t>* partners = key ? index.find(*key) : nullptr;
      if (partners == nullptr) {
        left_at.push_back(position);
        right_at.push_back(right_rows);
        continue;
      }
      for (const uint64_t r : *partners) {
        left_at.push_back(position);
        right_at.push_back(r);
      }
    }
  }
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  const auto take = [&](const std::vector<DataChunk>& chunks, size_t width, size_t c, bool null_row,
                        const std::vector<uint64_t>& at) {
    auto column = stacked_column(chunks, width, c, null_row);
    if (!column) return false;
    auto taken = take_rows(*column->first, at);
    if (!taken.ok()) return false;
    columns.push_back(*std::move(taken));
    types.push_back(column->second);
    return true;
  };
  // left_at holds only real row numbers, so the left columns need no null appended.
  for (size_t c = 0; c < lwx; ++c) {
    if (!take(p.probe_chunks, lwx, c, false, left_at)) return std::nullopt;
  }
  for (size_t c = 0; c < rwx; ++c) {
    if (!take(p.build_chunks, rwx, c, true, right_at)) return std::nullopt;
  }
  const uint64_t count = left_at.size();
  std::vector<DataChunk> joined;
  joined.push_back(
      DataChunk(std::move(columns), std::move(types), count).with_field_names(std::move(names)));
  std::vector<size_t> temporary = position_range(lw, lwx);
  const std::vector<size_t> right_temporary = position_range(lwx + rw, lwx + rwx);
  temporary.insert(temporary.end(), right_temporary.begin(), right_temporary.end());
  return remove_key_columns(std::move(joined), std::move(temporary));
}

}  // namespace

ChunksResult optional_match(const std::vector<parser::Expression>& join_keys,
                            std::vector<DataChunk> left, std::vector<DataChunk> right,
                            const std::set<std::string>& right_variables, PairCondition pairs) {
  if (left.empty()) return left;
  uint64_t left_rows = 0;
  for (const DataChunk& chunk : left) left_rows += chunk.num_rows();
  // Left chunks without rows go back as they came, without the right side's columns.
  if (left_rows == 0) return left;
  uint64_t right_rows = 0;
  for (const DataChunk& chunk : right) right_rows += chunk.num_rows();
  if (right_rows == 0) {
    // right_rows stays 0 after the replacement, which later rules out the columnar path.
    right = {unbound_variables(left, right, right_variables)};
    // With no column to add, the padded rows would equal the left rows.
    if (right.front().num_columns() == 0) return left;
  }
  // Without keys the pairs number left rows times right rows, so the size is checked before any
  // are built.
  if (join_keys.empty()) RUVO_TRY(capped_cross_rows(left_rows, right_rows));

  // The widths are measured before the sides are moved away and may gain key columns; the
  // difference marks the columns to remove at the end.
  const size_t lw = chunks_width(left);
  const size_t rw = chunks_width(right);
  RUVO_ASSIGN_OR_RETURN(PreparedJoin p, prepare_join_keys(self_equalities(join_keys),
                                                          std::move(right), std::move(left)));
  const size_t lwx = lw + p.probe_extracted;
  const size_t rwx = rw + p.build_extracted;
  const RowKeyIndex index(p.build_chunks, p.build_key_columns);

  // Names are cut or filled to the left width first, so that the right side's names begin at
  // position lwx.
  std::vector<std::string> all_names = p.probe_chunks.front().field_names();
  all_names.resize(lwx);
  std::vector<std::string> build_names = p.build_chunks.front().field_names();
  build_names.resize(rwx);
  all_names.insert(all_names.end(), build_names.begin(), build_names.end());
  // joined_columns looks partners up by key and needs a right chunk with rows to type its nulls.
  // The names are passed as a copy because the row paths still need them if it returns none.
  if (pairs.condition == nullptr && !join_keys.empty() && right_rows > 0) {
    if (std::optional<ChunksResult> columnar =
            joined_columns(p, index, all_names, lw, lwx, rw, rwx)) {
      // An error held in the result is returned too; only an empty optional leads on to the row
      // paths.
      return std::move(*columnar);
    }
  }
  const std::vector<Row> left_cells = rows_of_width(p.probe_chunks, lwx);
  const std::vector<Row> right_cells = rows_of_width(p.build_chunks, rwx);
  // The partners of each left row that meet the condition with it, found
  // over all the candidate pairs at once.
  std::vector<std::vector<const Row*>> met;
  if (pairs.condition != nullptr) {
    if (pairs.eval == nullptr) {
      return make_unexpected(
          ExecutionError::other("No function registry available for OPTIONAL MATCH condition"));
    }
    std::vector<Row> candidates;
    std::vector<uint64_t> owner;
    uint64_t at = 0;
    for (const DataChunk& chunk : p.probe_chunks) {
      for (uint64_t row = 0; row < chunk.num_rows(); ++row, ++at) {
        const auto add = [&](const Row& r) {
          Row pair = left_cells[at];
          pair.insert(pair.end(), r.begin(), r.end());
          candidates.push_back(std::move(pair));
          owner.push_back(at);
        };
        if (join_keys.empty()) {
          for (const Row& r : right_cells) add(r);
          continue;
        }
        const std::optional<RowKey> key = row_key(chunk, p.probe_key_columns, row);
        const std::vector<uint64_t>* partners = key ? index.find(*key) : nullptr;
        if (partners != nullptr) {
          for (uint64_t r : *partners) add(right_cells[r]);
        }
      }
    }
    // Sized by the number of left rows, so a row that had no candidates still has an entry, an
    // empty one, and gets its null row.
    met.resize(at);
    if (!candidates.empty()) {
      RUVO_ASSIGN_OR_RETURN(BuiltColumns built, rows_to_chunk(candidates));
      const DataChunk chunk =
          DataChunk(std::move(built.columns), std::move(built.types), candidates.size())
              .with_field_names(all_names);
      RUVO_ASSIGN_OR_RETURN(const TypedArray mask, evaluate(*pairs.eval, *pairs.condition, chunk));
      for (uint64_t i = 0; i < candidates.size(); ++i) {
        const Value v = cell_or_null(mask, static_cast<int64_t>(i));
        // A Null or non-Bool result counts as no match.
        if (v.kind() == ValueKind::Bool && v.as_bool()) {
          // Points into candidates, which must not grow or move until the output rows are copied.
          met[owner[i]].push_back(&candidates[i]);
        }
      }
      // The pairs are kept whole; each right part is the tail of its pair.
      std::vector<Row> out;
      // With owners 0, 0, 2 and results true, false, Null, left row 0 gives its first pair, and
      // rows 1 and 2 give one row of nulls each.
      for (uint64_t l = 0; l < met.size(); ++l) {
        if (met[l].empty()) {
          Row row = left_cells[l];
          row.resize(lwx + rwx);
          out.push_back(std::move(row));
        }
        for (const Row* pair : met[l]) out.push_back(*pair);
      }
      return joined_rows(std::move(out), std::move(all_names), lw, lwx, rw, rwx);
    }
    // No candidate pair exists at all, so nothing is evaluated and every left row is padded.
    std::vector<Row> out;
    for (const Row& l : left_cells) {
      Row row = l;
      row.resize(lwx + rwx);
      out.push_back(std::move(row));
    }
    return joined_rows(std::move(out), std::move(all_names), lw, lwx, rw, rwx);
  }

  std::vector<Row> out;
  const auto emit = [&](const Row& l, const Row* r) {
    Row row = l;
    if (r != nullptr) {
      row.insert(row.end(), r->begin(), r->end());
    } else {
      row.resize(lwx + rwx);
    }
    out.push_back(std::move(row));
  };
  // position counts across chunks and indexes left_cells, while row restarts in each chunk, as
  // row_key expects.
  uint64_t position = 0;
  for (const DataChunk& chunk : p.probe_chunks) {
    for (uint64_t row = 0; row < chunk.num_rows(); ++row, ++position) {
      const Row& l = left_cells[position];
      if (join_keys.empty()) {
        for (const Row& r : right_cells) emit(l, &r);
        // Without right rows the loop above emits nothing, so the left row is kept here.
        if (right_cells.empty()) emit(l, nullptr);
        continue;
      }
      const std::optional<RowKey> key = row_key(chunk, p.probe_key_columns, row);
      const std::vector<uint64_t>* partners = key ? index.find(*key) : nullptr;
      if (partners == nullptr) {
        emit(l, nullptr);
        continue;
      }
      for (uint64_t r : *partners) emit(l, &right_cells[r]);
    }
  }

  return joined_rows(std::move(out), std::move(all_names), lw, lwx, rw, rwx);
}

}  // namespace ruvo::processor
