/*
 * Turns each equality of a join into one column position per side, so that the join itself
 * compares plain columns. The equalities are resolved against the field names of each side's first
 * chunk, before a column is added; then the values that are no column yet are appended behind the
 * existing ones, build side first. The two position lists stay parallel: entry k of one side is
 * compared with entry k of the other. Once the join has run, the appended columns can be cut out
 * again by position.
 */
#include "processor/operator/join/join_keys.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "planner/join_tree.h"
#include "processor/execution_error.h"
#include "processor/expression/expression_evaluator.h"
#include "processor/expression/typed_array.h"

namespace ruvo::processor {
namespace {

namespace pe = parser::expr;

// The names an operand may be found under; an empty one matches no column.
struct KeyNames {
  std::string full_name;
  std::string variable;
  std::string property;
};

// `a.id` gives "a.id", "a" and "id"; a plain variable `x` gives "x" three times; any operand that
// is neither a variable nor a property access gives three empty names and so resolves to nothing.
KeyNames key_names(const parser::Expression& operand) {
  if (const auto* var = operand.get_if<pe::Variable>()) return {var->name, var->name, var->name};
  if (const auto* access = operand.get_if<pe::PropertyAccess>()) {
    if (const auto* var = access->object->get_if<pe::Variable>()) {
      return {var->name + "." + access->key, var->name, access->key};
    }
    // The object is itself an expression, so there is no variable whose cells could give the
    // property: only a column named like the key can match.
    return {access->key, "", access->key};
  }
  return {};
}

std::optional<size_t> position_of(const std::vector<std::string>& names, const std::string& name) {
  if (name.empty()) return std::nullopt;
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  return static_cast<size_t>(it - names.begin());
}

// Whether every variable `operand` reads, at least one, is bound on the side
// of field names `names`: a column of its name or of a property of it.
bool binds_all(const parser::Expression& operand, const std::vector<std::string>& names) {
  std::set<std::string> variables;
  planner::collect_variables(operand, variables);
  // The dot after the prefix matters: variable `a` is bound by "a" or "a.id", but not by "ab.id".
  // An operand without variables, such as a constant, counts as bound on neither side.
  return !variables.empty() && std::ranges::all_of(variables, [&](const std::string& v) {
    return std::ranges::any_of(names, [&](const std::string& n) {
      return n == v || (n.size() > v.size() && n.starts_with(v) && n[v.size()] == '.');
    });
  });
}

// The key of one side: the first operand found as a column, else the first
// one computed from the side's variables.
JoinKeyColumn side_key(const parser::Expression& first, const parser::Expression& second,
                       const std::vector<std::string>& names) {
  // Both operands are tried as columns before either is computed, so an equality written the other
  // way round still finds its existing column. The returned `computed` points into the caller's
  // expression, which must outlive the key.
  for (const parser::Expression* operand : {&first, &second}) {
    JoinKeyColumn key = resolve_key_column(*operand, names);
    if (key.found) return key;
  }
  for (const parser::Expression* operand : {&first, &second}) {
    if (binds_all(*operand, names)) return {0, std::nullopt, true, operand};
  }
  return {};
}

// Appends `array` to `chunk` as a column named `name`.
void append_column(DataChunk& chunk, const TypedArray& array, std::string name) {
  std::vector<std::shared_ptr<arrow::Array>> columns = chunk.columns();
  std::vector<PhysicalType> types = chunk.column_types();
  std::vector<std::string> names = chunk.field_names();
  columns.push_back(array.array);
  types.push_back(array.physical_type);
  names.push_back(std::move(name));
  const uint64_t rows = chunk.num_rows();
  chunk = DataChunk(std::move(columns), std::move(types), rows).with_field_names(std::move(names));
}

// Evaluates `operand` over every chunk with rows into the column `target`;
// false when no chunk has a row.
Result<bool, ExecutionError> compute_key_column(std::vector<DataChunk>& chunks,
                                                const parser::Expression& operand,
                                                const EvalContext* eval, size_t target) {
  if (eval == nullptr) {
    return make_unexpected(
        ExecutionError::other("a computed join key needs the expression evaluator"));
  }
  bool any = false;
  for (DataChunk& chunk : chunks) {
    // A chunk without rows gets no column and stays narrower than the others.
    if (chunk.num_rows() == 0) continue;
    RUVO_ASSIGN_OR_RETURN(TypedArray array, evaluate(*eval, operand, chunk));
    // The column is appended under the chunk's own row count, so a result of another length would
    // break the match between cells and rows.
    if (array.length() != static_cast<int64_t>(chunk.num_rows())) {
      return make_unexpected(
          ExecutionError::other("a computed join key gave a column of another length"));
    }
    append_column(chunk, array, "__join_key_" + std::to_string(target));
    any = true;
  }
  return any;
}

// The key positions of one side, in key order, and how many columns were appended to it. Keys may
// share a position, so `extracted` can be smaller than the number of keys.
struct SideKeys {
  std::vector<size_t> columns;
  size_t extracted = 0;
};

// Walks the keys in order and gives each a position, appending columns where needed. With 3
// columns at first and the keys x, y and x again, all pulled from the cells of column 0, the
// positions are 3, 4, 3 and `extracted` is 2.
Result<SideKeys, ExecutionError> extract_key_columns(std::vector<DataChunk>& chunks,
                                                     const std::vector<JoinKeyColumn>& keys,
                                                     const EvalContext* eval, bool compute) {
  SideKeys out;
  const size_t base = chunks.empty() ? 0 : chunks.front().num_columns();
  std::map<std::pair<size_t, std::string>, size_t> made;
  for (const JoinKeyColumn& key : keys) {
    if (key.computed != nullptr) {
      const size_t target = base + out.extracted;
      bool any = false;
      // Without `compute` the key still gets a position, to keep the lists parallel, but no column
      // stands there and `extracted` does not grow.
      if (compute) {
        RUVO_ASSIGN_OR_RETURN(any, compute_key_column(chunks, *key.computed, eval, target));
      }
      if (any) ++out.extracted;
      out.columns.push_back(target);
      continue;
    }
    // Covers a column found by name and also the key found nowhere, whose default position is 0.
    if (!key.property) {
      out.columns.push_back(key.column);
      continue;
    }
    const auto slot = std::make_pair(key.column, *key.property);
    // The same property of the same column was pulled out for an earlier key: its column is used
    // again.
    if (const auto it = made.find(slot); it != made.end()) {
      out.columns.push_back(it->second);
      continue;
    }
    const size_t target = base + out.extracted;
    bool any = false;
    for (DataChunk& chunk : chunks) {
      if (chunk.num_columns() <= key.column) continue;
      std::vector<Value> values;
      values.reserve(chunk.num_rows());
      // The first non-null value decides the type of this chunk's column; a chunk with only nulls,
      // or with no rows, gets Int64.
      PhysicalType type = PhysicalType::Int64;
      bool typed = false;
      for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
        std::optional<Value> cell = chunk.get_value(key.column, row);
        Value v = cell ? cell->get_by_key(*key.property) : Value::null();
        if (!typed && !v.is_null()) {
          type = physical_type_of_value(v.kind());
          typed = true;
        }
        values.push_back(std::move(v));
      }
      auto array = values_to_array(values, type, static_cast<int64_t>(chunk.num_rows()));
      if (!array) return make_unexpected(ExecutionError::other(array.error().to_string()));
      append_column(chunk, *array,
                    "__join_extract_" + std::to_string(key.column) + "_" + *key.property);
      any = true;
    }
    // Counted once for the side, however many chunks got the column, since it takes one position
    // in each of them.
    if (any) ++out.extracted;
    made.emplace(slot, target);
    out.columns.push_back(target);
  }
  return out;
}

}  // namespace

// The reference points into the first chunk, so it holds only while that chunk is neither replaced
// nor destroyed.
const std::vector<std::string>& first_names(const std::vector<DataChunk>& chunks) {
  static const std::vector<std::string> kNone;
  return chunks.empty() ? kNone : chunks.front().field_names();
}

// The order decides: for `a.id` a column "a.id" wins over "id", and "id" over pulling `id` out of
// column "a". A plain variable matches at the first lookup or not at all, so it never asks for a
// property.
JoinKeyColumn resolve_key_column(const parser::Expression& operand,
                                 const std::vector<std::string>& names) {
  const KeyNames key = key_names(operand);
  if (const auto at = position_of(names, key.full_name)) return {*at, std::nullopt, true};
  if (const auto at = position_of(names, key.property)) return {*at, std::nullopt, true};
  if (const auto at = position_of(names, key.variable)) return {*at, key.property, true};
  return {};
}

Result<PreparedJoin, ExecutionError> prepare_join_keys(
    const std::vector<parser::Expression>& join_keys, std::vector<DataChunk> build,
    std::vector<DataChunk> probe, const EvalContext* eval) {
  const std::vector<std::string> build_names = first_names(build);
  const std::vector<std::string> probe_names = first_names(probe);
  std::vector<JoinKeyColumn> build_keys;
  std::vector<JoinKeyColumn> probe_keys;
  for (const parser::Expression& key : join_keys) {
    const auto* eq = key.get_if<pe::BinaryOp>();
    if (eq == nullptr || eq->op != parser::BinaryOperator::Equal) continue;
    // Each side tries its own end of the equality first: left for build, right for probe. With
    // `b.id = a.id` and a build side that has only "a.id", the left operand is not found and the
    // right one is taken.
    build_keys.push_back(side_key(*eq->left, *eq->right, build_names));
    probe_keys.push_back(side_key(*eq->right, *eq->left, probe_names));
  }
  if (build_keys.empty()) {
    // A default key stands for column 0, on both sides so that the lists stay of equal length.
    build_keys.emplace_back();
    probe_keys.emplace_back();
  }
  // Nothing pairs when a side has no rows: no key is computed then, so that
  // a key failing on some row (an overflow) fails only a join comparing it.
  const auto has_rows = [](const std::vector<DataChunk>& chunks) {
    return std::ranges::any_of(chunks, [](const DataChunk& c) { return c.num_rows() > 0; });
  };
  // Taken before anything is appended, and from both sides: an empty probe side also stops the
  // computing on the build side.
  const bool pairs = has_rows(build) && has_rows(probe);
  RUVO_ASSIGN_OR_RETURN(SideKeys b, extract_key_columns(build, build_keys, eval, pairs));
  RUVO_ASSIGN_OR_RETURN(SideKeys p, extract_key_columns(probe, probe_keys, eval, pairs));
  return PreparedJoin{std::move(build),
                      std::move(probe),
                      std::move(b.columns),
                      std::move(p.columns),
                      b.extracted,
                      p.extracted,
                      {},
                      {},
                      false};
}

std::vector<DataChunk> remove_key_columns(std::vector<DataChunk> chunks,
                                          std::vector<size_t> positions) {
  if (positions.empty()) return chunks;
  std::sort(positions.begin(), positions.end());
  // A position listed twice would otherwise also remove the column that moved into its place.
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  for (DataChunk& chunk : chunks) {
    std::vector<std::shared_ptr<arrow::Array>> columns = chunk.columns();
    std::vector<PhysicalType> types = chunk.column_types();
    std::vector<std::string> names = chunk.field_names();
    // From the highest position down, so that a removal does not shift those still to come: {4, 2,
    // 4} becomes {2, 4}, and 4 goes before 2.
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
      const size_t at = *it;
      if (at >= columns.size()) continue;
      columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(at));
      if (at < types.size()) types.erase(types.begin() + static_cast<std::ptrdiff_t>(at));
      if (at < names.size()) names.erase(names.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // The row count is handed on explicitly, because it could not be read from the columns if all
    // of them were removed.
    const uint64_t rows = chunk.num_rows();
    chunk =
        DataChunk(std::move(columns), std::move(types), rows).with_field_names(std::move(names));
  }
  return chunks;
}

// With begin at or past end the list is empty; (5, 7) gives {5, 6}.
std::vector<size_t> position_range(size_t begin, size_t end) {
  std::vector<size_t> out;
  for (size_t i = begin; i < end; ++i) out.push_back(i);
  return out;
}

}  // namespace ruvo::processor
