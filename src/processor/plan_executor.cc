#include "processor/plan_executor.h"

#include <arrow/array/data.h>
#include <arrow/buffer.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/utf8.h"
#include "common/task_system.h"
#include "parser/comparison_operator.h"
#include "planner/join_tree.h"
#include "processor/execution_error.h"
#include "processor/expression/evaluator_internal.h"
#include "processor/operator/aggregate/aggregate.h"
#include "processor/operator/aggregate/aggregate_parts.h"
#include "processor/operator/aggregate/scan_aggregate.h"
#include "processor/operator/ddl/ddl_family.h"
#include "processor/operator/join/cross_product.h"
#include "processor/operator/join/cycle_count.h"
#include "processor/operator/join/extend_aggregate.h"
#include "processor/operator/join/join_dispatch.h"
#include "processor/operator/join/prefix_lists.h"
#include "processor/operator/join/two_hop_aggregate.h"
#include "processor/operator/order/order_by.h"
#include "processor/operator/order/scan_top_k.h"
#include "processor/operator/projection/projection_family.h"
#include "processor/operator/scan/scan_family.h"
#include "processor/operator/union/union.h"
#include "processor/operator/write/update_family.h"
#include "processor/operator_family.h"

namespace ruvo::processor {
namespace {

using planner::LogicalOperator;
using planner::LogicalOperatorKind;
namespace pe = parser::expr;

ChunksResult run_union(const OperatorRun& run, std::vector<DataChunk> /*discarded*/) {
  const auto& u = run.op.as<planner::LogicalUnion>();
  ExecutionContext& context = run.context.execution_context;
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> left,
                        execute_plan(context, plan_child_ops(*u.left), false));
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> right,
                        execute_plan(context, plan_child_ops(*u.right), false));
  return union_results(std::move(left), std::move(right), u.all);
}

// An Accumulate that holds a plan (a join side the optimizer wrapped)
// gathers that plan's rows in place of its input.
ChunksResult run_accumulate(const OperatorRun& run, std::vector<DataChunk> input) {
  const auto& accumulate = run.op.as<planner::LogicalAccumulate>();
  if (!accumulate.children.empty()) {
    RUVO_ASSIGN_OR_RETURN(input,
                          execute_plan(run.context.execution_context, accumulate.children, false));
  }
  return execute_accumulate(std::move(input));
}

// Scans read only storage; whatever reaches them is dropped (the path
// property probe excepted).
ChunksResult run_scan_node_family(const OperatorRun& run, std::vector<DataChunk> /*discarded*/) {
  return run_scan_node(run.op, run.next, run.context);
}

ChunksResult run_scan_family(const OperatorRun& run, std::vector<DataChunk> input) {
  return run_scan(run.op, run.next, run.context, std::move(input));
}

ChunksResult run_projection_family(const OperatorRun& run, std::vector<DataChunk> input) {
  return execute_projection_family(run.op, std::move(input), run.context);
}

ChunksResult run_aggregate(const OperatorRun& run, std::vector<DataChunk> input) {
  const std::optional<EvalContext> eval = run.context.eval_context();
  const AggregateRun aggregate_run{
      run.context.storage.get(), eval ? &*eval : nullptr, {}, run.context.unseen_rows.get()};
  return execute_aggregate(run.op, std::move(input), aggregate_run);
}

ChunksResult family_not_available(const OperatorRun& run) {
  const OperatorFamily family = family_of(run.op.kind());
  return make_unexpected(ExecutionError::other(
      "Operator " + std::string(run.op.kind_name()) + " cannot run: the " +
      std::string(kOperatorFamilies.name(family)) + " operators are not available"));
}

struct FamilyEntry {
  OperatorFamily family;
  FamilyRoutine routine;  // null: not built yet
  // Whether the routine carries out a kind of the family; null: every kind.
  bool (*kind_runs)(LogicalOperatorKind) = nullptr;
};

// The routine of every family. A new family is built by naming its routine
// here.
constexpr FamilyEntry kFamilyRoutines[] = {
    {OperatorFamily::ScanNode, &run_scan_node_family},
    {OperatorFamily::Scan, &run_scan_family},
    {OperatorFamily::Projection, &run_projection_family},
    {OperatorFamily::Join, &run_join_family},
    {OperatorFamily::Aggregate, &run_aggregate},
    {OperatorFamily::Union, &run_union},
    {OperatorFamily::Accumulate, &run_accumulate},
    {OperatorFamily::Update, &run_update_family, &update_kind_runs},
    {OperatorFamily::Ddl, &run_ddl_family, &ddl_kind_runs},
};
static_assert(std::size(kFamilyRoutines) == kOperatorFamilies.size());

constexpr bool routines_in_family_order() {
  for (size_t i = 0; i < std::size(kFamilyRoutines); ++i) {
    if (kFamilyRoutines[i].family != kOperatorFamilies.values()[i]) return false;
  }
  return true;
}
static_assert(routines_in_family_order());

ChunksResult dispatch(const OperatorRun& run, std::vector<DataChunk> input) {
  const OperatorFamily family = family_of(run.op.kind());
  const FamilyRoutine routine = kFamilyRoutines[*kOperatorFamilies.index_of(family)].routine;
  if (routine == nullptr) return family_not_available(run);
  return routine(run, std::move(input));
}

// The trace switch: set to any valid UTF-8 value, the empty one included.
bool extend_trace_on() {
  const char* value = std::getenv("RUVO_DEBUG_EXTEND");
  return value != nullptr && is_utf8(reinterpret_cast<const uint8_t*>(value), std::strlen(value));
}

std::string joined(const std::set<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

void trace_extend(std::span<const LogicalOperator> plan, size_t position,
                  const std::optional<ExpressionReferences>& refs) {
  std::string out;
  if (!refs) {
    out += "[extend_prune] op#" + std::to_string(position) + " DISABLED (tail not analyzable)\n";
    for (size_t i = position + 1; i < plan.size(); ++i) {
      out += "[extend_prune]   tail[" + std::to_string(i - position - 1) + "] " +
             plan[i].to_pretty_string() + "\n";
    }
  } else {
    out += "[extend_prune] op#" + std::to_string(position) +
           " allow_prune tail len=" + std::to_string(plan.size() - position - 1) +
           " fields=" + joined(refs->fields) + " vars=" + joined(refs->vars) + "\n";
  }
  std::fputs(out.c_str(), stderr);
}

}  // namespace

std::optional<uint64_t> limit_hint(std::span<const LogicalOperator> plan, size_t position) {
  for (size_t i = position + 1; i < plan.size(); ++i) {
    if (plan[i].kind() == LogicalOperatorKind::Projection) continue;
    const auto* limit = plan[i].get_if<planner::LogicalLimit>();
    if (limit == nullptr) return std::nullopt;
    uint64_t sum = 0;
    if (__builtin_add_overflow(limit->limit, limit->offset, &sum)) return UINT64_MAX;
    return sum;
  }
  return std::nullopt;
}

ChunksResult execute_plan(ExecutionContext& context, std::span<const LogicalOperator> plan,
                          bool top_level) {
  context.plan_runner = &execute_plan_on;
  return run_inner_plan(context, plan, top_level);
}

// Adds the bytes of the buffers of `data` and its children not seen before:
// chunks that are slices of one array share its buffers. Without `seen`,
// every buffer counts each time it is met: a bound above the bytes held.
void add_buffer_bytes(const arrow::ArrayData& data, std::unordered_set<const arrow::Buffer*>* seen,
                      uint64_t& bytes) {
  for (const auto& buffer : data.buffers) {
    if (buffer && (seen == nullptr || seen->insert(buffer.get()).second)) {
      bytes += static_cast<uint64_t>(buffer->size());
    }
  }
  for (const auto& child : data.child_data) {
    if (child) add_buffer_bytes(*child, seen, bytes);
  }
  if (data.dictionary) add_buffer_bytes(*data.dictionary, seen, bytes);
}

namespace {

uint64_t buffer_bytes(const std::vector<DataChunk>& chunks,
                      std::unordered_set<const arrow::Buffer*>* seen) {
  uint64_t bytes = 0;
  for (const DataChunk& chunk : chunks) {
    // A constant column holds its one row.
    for (size_t c = 0; c < chunk.num_columns(); ++c) {
      const auto& column = chunk.held_column(c);
      if (column) add_buffer_bytes(*column->data(), seen, bytes);
    }
  }
  return bytes;
}

}  // namespace

// The bytes the chunks' columns hold.
uint64_t held_bytes(const std::vector<DataChunk>& chunks) {
  std::unordered_set<const arrow::Buffer*> seen;
  return buffer_bytes(chunks, &seen);
}

namespace {

// Whether the chunks hold more than `budget` bytes. The bound without the
// set of buffers answers most statements (a lookup's one row), the exact
// count only those near the budget.
bool holds_more_than(const std::vector<DataChunk>& chunks, uint64_t budget) {
  if (buffer_bytes(chunks, nullptr) <= budget) return false;
  return held_bytes(chunks) > budget;
}

// What the operators after `op` read, as the optimizer recorded it: on an
// Extend or OptionalExtend, and on a node scan or hash join when scans are
// pruned (a RecursiveExtend reads its record itself).
std::optional<ExpressionReferences> recorded_reads(const ExecutionContext& context,
                                                   const LogicalOperator& op) {
  if (const auto* extend = op.get_if<planner::LogicalExtend>()) return extend->consumer_reads;
  if (const auto* optional = op.get_if<planner::LogicalOptionalExtend>()) {
    return optional->consumer_reads;
  }
  if (!context.prune_scans) return std::nullopt;
  if (const auto* scan = op.get_if<planner::LogicalScanNode>()) return scan->consumer_reads;
  if (const auto* join = op.get_if<planner::LogicalHashJoin>()) return join->consumer_reads;
  return std::nullopt;
}

// Fails when the rows of `chunks` hold more than the statement's memory
// budget.
Result<void, ExecutionError> within_budget(const ExecutionContext& context,
                                           const std::vector<DataChunk>& chunks,
                                           const LogicalOperator& op) {
  if (context.memory_budget == 0 || !holds_more_than(chunks, context.memory_budget)) return {};
  return make_unexpected(ExecutionError::other(
      "the rows of " + std::string(op.kind_name()) + " pass the statement memory budget of " +
      std::to_string(context.memory_budget) +
      " bytes (the buffer_pool_size setting, or half of the machine's memory when it is 0)"));
}

// A traversal's input is cut into parts of at least this many group keys,
// and into at most this many parts.
constexpr size_t kKeysPerPart = 64;
constexpr size_t kMostParts = 64;

// The input of a RecursiveExtend cut into parts by the group keys of the
// Aggregate after it, when every key is a property "{v}.{p}" of the input
// that the traversal passes on (v is none of the variables it binds): each
// row the traversal gives then falls in the group of the input row it
// extends. Rows of equal keys (equal key hashes) go to one part; parts
// follow the order in which their keys are first met and keep the rows'
// order. None when the keys do not allow it or the input makes one part.
std::optional<std::vector<std::vector<DataChunk>>> parts_by_group(
    const planner::LogicalRecursiveExtend& extend, const planner::LogicalAggregate& agg,
    const std::vector<DataChunk>& input) {
  if (agg.group_by.empty() || input.empty()) return std::nullopt;
  std::vector<std::string> keys;
  for (const parser::Expression& key : agg.group_by) {
    const auto* property = key.get_if<pe::PropertyAccess>();
    const auto* v = property ? property->object->get_if<pe::Variable>() : nullptr;
    if (v == nullptr || v->name == extend.target_var || v->name == extend.edge_var) {
      return std::nullopt;
    }
    keys.push_back(v->name + "." + property->key);
    if (keys.back() == extend.cost_output_name) return std::nullopt;
  }
  const std::vector<std::string>& names = input.front().field_names();
  std::vector<size_t> columns;
  for (const std::string& key : keys) {
    const auto at = std::find(names.begin(), names.end(), key);
    if (at == names.end()) return std::nullopt;
    columns.push_back(static_cast<size_t>(at - names.begin()));
  }
  std::vector<uint32_t> key_number;
  std::unordered_map<uint64_t, uint32_t> numbers;
  for (const DataChunk& chunk : input) {
    if (chunk.field_names() != names || chunk.num_columns() != names.size()) return std::nullopt;
    for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
      uint64_t hash = 0;
      for (const size_t c : columns) {
        const std::optional<Value> cell = chunk.get_value(c, row);
        hash = hash * 0x9E3779B97F4A7C15ULL + (cell ? cell->hash64() : Value().hash64());
      }
      key_number.push_back(
          numbers.try_emplace(hash, static_cast<uint32_t>(numbers.size())).first->second);
    }
  }
  const size_t per_part = std::max(kKeysPerPart, (numbers.size() + kMostParts - 1) / kMostParts);
  if (numbers.size() <= per_part) return std::nullopt;
  std::vector<std::vector<uint64_t>> positions((numbers.size() + per_part - 1) / per_part);
  for (uint64_t row = 0; row < key_number.size(); ++row) {
    positions[key_number[row] / per_part].push_back(row);
  }
  std::vector<std::vector<DataChunk>> parts;
  for (const std::vector<uint64_t>& rows : positions) {
    Result<DataChunk, std::string> part = gather_rows(input, rows, names);
    if (!part) return std::nullopt;
    parts.emplace_back().push_back(std::move(*part));
  }
  return parts;
}

// A RecursiveExtend and the Aggregate after it over the input cut by
// `parts_by_group`: each part is traversed and aggregated before the next,
// so that only one part's paths are held at once; the groups of the parts
// are disjoint, and their results follow one another. None when the input
// cannot be cut.
std::optional<ChunksResult> traverse_by_group(ExecutionContext& context,
                                              std::span<const LogicalOperator> plan, size_t k,
                                              const std::vector<DataChunk>& input) {
  const auto* extend = plan[k].get_if<planner::LogicalRecursiveExtend>();
  const auto* agg =
      extend && k + 1 < plan.size() ? plan[k + 1].get_if<planner::LogicalAggregate>() : nullptr;
  if (agg == nullptr) return std::nullopt;
  std::optional<std::vector<std::vector<DataChunk>>> parts = parts_by_group(*extend, *agg, input);
  if (!parts) return std::nullopt;
  std::vector<DataChunk> out;
  std::optional<DataChunk> no_rows;
  for (std::vector<DataChunk>& part : *parts) {
    std::vector<DataChunk> current = std::move(part);
    for (const size_t at : {k, k + 1}) {
      OperatorContext op_context(context);
      op_context.prune_references = recorded_reads(context, plan[at]);
      const OperatorRun run{plan[at], at + 1 < plan.size() ? &plan[at + 1] : nullptr,
                            limit_hint(plan, at), op_context, at > 0};
      RUVO_ASSIGN_OR_RETURN(current, dispatch(run, std::move(current)));
      RUVO_TRY(within_budget(context, current, plan[at]));
    }
    for (DataChunk& chunk : current) {
      if (chunk.num_rows() > 0) {
        out.push_back(std::move(chunk));
      } else if (!no_rows) {
        no_rows = std::move(chunk);
      }
    }
    RUVO_TRY(within_budget(context, out, plan[k + 1]));
  }
  if (out.empty() && no_rows) out.push_back(std::move(*no_rows));
  return out;
}

// Whether an operator gives, for each of its input rows, rows that depend
// on that row alone, in input order, without writing: a run over a prefix
// of its input then gives a prefix of its output.
bool row_by_row(const LogicalOperator& op) {
  switch (op.kind()) {
    case LogicalOperatorKind::Extend:
    case LogicalOperatorKind::Unwind:
      return true;
    case LogicalOperatorKind::OptionalExtend:
      return op.as<planner::LogicalOptionalExtend>().children.empty();
    case LogicalOperatorKind::Filter:
      return op.as<planner::LogicalFilter>().children.empty();
    case LogicalOperatorKind::Projection: {
      const auto& projection = op.as<planner::LogicalProjection>();
      return projection.children.empty() && !projection.expressions.empty();
    }
    case LogicalOperatorKind::Flatten:
      return op.as<planner::LogicalFlatten>().children.empty();
    default:
      return false;
  }
}

// The position of the Limit that the operators from `k` on reach through
// operators that go row by row, and the rows it keeps (limit + offset).
// `stretch_end` is set to the first operator from `k` on that does not go
// row by row: every operator of [k, stretch_end) has the same answer.
std::optional<std::pair<size_t, uint64_t>> limit_ahead(std::span<const LogicalOperator> plan,
                                                       size_t k, size_t& stretch_end) {
  size_t at = k;
  while (at < plan.size() && row_by_row(plan[at])) ++at;
  stretch_end = at;
  if (at == k || at == plan.size()) return std::nullopt;
  const auto* limit = plan[at].get_if<planner::LogicalLimit>();
  if (limit == nullptr || limit->children.size() > 0) return std::nullopt;
  uint64_t wanted = 0;
  if (__builtin_add_overflow(limit->limit, limit->offset, &wanted)) return std::nullopt;
  return std::make_pair(at, wanted);
}

// The rows of a stretch's input handed out in slices of a given number of
// rows, in order: whole chunks, or slices of one (the slices share the
// input's buffers).
class InputSlices {
 public:
  explicit InputSlices(const std::vector<DataChunk>& input) : input_(input) {}

  bool done() const { return chunk_at_ >= input_.size(); }

  std::vector<DataChunk> next(uint64_t rows) {
    std::vector<DataChunk> out;
    uint64_t taken = 0;
    while (chunk_at_ < input_.size() && taken < rows) {
      const DataChunk& chunk = input_[chunk_at_];
      const uint64_t left = chunk.num_rows() - row_at_;
      if (row_at_ == 0 && left <= rows - taken) {
        out.push_back(chunk);
        taken += left;
        ++chunk_at_;
        continue;
      }
      const uint64_t count = std::min(left, rows - taken);
      std::vector<std::shared_ptr<arrow::Array>> columns;
      columns.reserve(chunk.num_columns());
      for (const auto& column : chunk.columns()) {
        columns.push_back(
            column ? column->Slice(static_cast<int64_t>(row_at_), static_cast<int64_t>(count))
                   : column);
      }
      out.push_back(DataChunk(std::move(columns), chunk.column_types(), count)
                        .with_field_names(chunk.field_names()));
      taken += count;
      row_at_ += count;
      if (row_at_ == chunk.num_rows()) {
        row_at_ = 0;
        ++chunk_at_;
      }
    }
    return out;
  }

 private:
  const std::vector<DataChunk>& input_;
  size_t chunk_at_ = 0;
  uint64_t row_at_ = 0;
};

// Whether a condition only compares properties, variables, constants and
// parameters (under AND, OR, NOT and IS NULL): it then reads its row alone
// and fails on none, so that it may be decided before a hop it does not
// read.
bool plain_condition(const parser::Expression& e) {
  using parser::BinaryOperator;
  if (const auto* binary = e.get_if<pe::BinaryOp>()) {
    const BinaryOperator op = binary->op;
    if (!parser::is_comparison(op) && op != BinaryOperator::And && op != BinaryOperator::Or &&
        op != BinaryOperator::In) {
      return false;
    }
    return plain_condition(*binary->left) && plain_condition(*binary->right);
  }
  if (const auto* unary = e.get_if<pe::UnaryOp>()) {
    switch (unary->op) {
      case parser::UnaryOperator::Not:
      case parser::UnaryOperator::IsNull:
      case parser::UnaryOperator::IsNotNull:
        return plain_condition(*unary->operand);
      default:
        return false;
    }
  }
  if (const auto* property = e.get_if<pe::PropertyAccess>()) {
    return property->object->get_if<pe::Variable>() != nullptr;
  }
  return e.get_if<pe::Variable>() != nullptr || e.get_if<pe::Constant>() != nullptr ||
         e.get_if<pe::Parameter>() != nullptr;
}

// The order the operators [k, end) of a stretch run in: the plan's, except
// that a Filter of a plain condition runs before the Extends just ahead of
// it that bind none of its variables, so that it drops rows before they
// multiply. Each operator still gives its rows in input order, and the
// rows that reach `end` are the same, in the same order. A stretch of more
// than kMostReorderedOperators keeps the plan's order.
constexpr size_t kMostReorderedOperators = 64;

std::vector<size_t> stretch_order(std::span<const LogicalOperator> plan, size_t k, size_t end) {
  std::vector<size_t> order;
  order.reserve(end - k);
  if (end - k > kMostReorderedOperators) {
    for (size_t at = k; at < end; ++at) order.push_back(at);
    return order;
  }
  for (size_t at = k; at < end; ++at) {
    const auto* filter = plan[at].get_if<planner::LogicalFilter>();
    size_t place = order.size();
    if (filter != nullptr && filter->children.empty() && plain_condition(filter->expression)) {
      std::set<std::string> vars;
      planner::collect_variables(filter->expression, vars);
      while (place > 0) {
        const auto* extend = plan[order[place - 1]].get_if<planner::LogicalExtend>();
        if (extend == nullptr || vars.contains(extend->rel_var) ||
            vars.contains(extend->dst_node_var)) {
          break;
        }
        --place;
      }
    }
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(place), at);
  }
  return order;
}

// Whether the order runs its operators in plan order.
bool in_plan_order(const std::vector<size_t>& order) {
  return std::is_sorted(order.begin(), order.end());
}

// Rows one operator of a stretch hands on at once: more are cut into
// slices of this many, each run through the rest of the stretch before the
// next, so that the rows a node of many relationships brings are not
// multiplied all at once by the hops after it.
constexpr uint64_t kStretchSliceRows = uint64_t{1} << 16;

uint64_t rows_of(const std::vector<DataChunk>& chunks) {
  uint64_t rows = 0;
  for (const DataChunk& chunk : chunks) rows += chunk.num_rows();
  return rows;
}

// Whether the chunks can be cut into slices: none carries auxiliary data
// or a constant column.
bool can_cut(const std::vector<DataChunk>& chunks) {
  for (const DataChunk& chunk : chunks) {
    if (chunk.aux()) return false;
    for (size_t c = 0; c < chunk.num_columns(); ++c) {
      if (chunk.is_constant(c)) return false;
    }
  }
  return true;
}

// The operators of a stretch from order[from] on, in `order`, over one
// slice of their input; `end` is the operator after the stretch. `peak` is
// raised to the most rows an operator gave at once.
ChunksResult run_stretch_from(ExecutionContext& context, std::span<const LogicalOperator> plan,
                              std::span<const size_t> order, size_t from, size_t end,
                              std::vector<DataChunk> current, uint64_t& peak) {
  for (size_t i = from; i < order.size(); ++i) {
    const size_t at = order[i];
    const size_t next = i + 1 < order.size() ? order[i + 1] : end;
    OperatorContext op_context(context);
    op_context.prune_references = recorded_reads(context, plan[at]);
    const size_t after_next = i + 2 < order.size() ? order[i + 2] : next < end ? end : plan.size();
    const OperatorRun run{plan[at],
                          next < plan.size() ? &plan[next] : nullptr,
                          limit_hint(plan, at),
                          op_context,
                          true,
                          after_next < plan.size() ? &plan[after_next] : nullptr};
    RUVO_ASSIGN_OR_RETURN(current, dispatch(run, std::move(current)));
    RUVO_TRY(within_budget(context, current, plan[at]));
    const uint64_t rows = rows_of(current);
    peak = std::max(peak, rows);
    if (i + 1 < order.size() && rows > 2 * kStretchSliceRows && can_cut(current)) {
      std::vector<DataChunk> out;
      InputSlices slices(current);
      while (!slices.done()) {
        RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> part,
                              run_stretch_from(context, plan, order, i + 1, end,
                                               slices.next(kStretchSliceRows), peak));
        for (DataChunk& chunk : part) out.push_back(std::move(chunk));
      }
      return out;
    }
  }
  return current;
}

ChunksResult run_stretch(ExecutionContext& context, std::span<const LogicalOperator> plan,
                         std::span<const size_t> order, size_t end, std::vector<DataChunk> current,
                         uint64_t* peak = nullptr) {
  uint64_t most = 0;
  ChunksResult out = run_stretch_from(context, plan, order, 0, end, std::move(current), most);
  if (peak != nullptr) *peak = most;
  return out;
}

// The first input rows of a stretch run at once, doubled at each further run.
constexpr uint64_t kFirstStretchRows = 8;

// The operators [k, end) over the input cut into runs of growing size, until
// their rows reach `wanted` (the Limit at `end` keeps no more) or the input
// is spent: each run's rows follow the last's, as one run over the whole
// input would give them.
// Kept out of line: run_plan recurses once per nested sub-plan, so its own
// frame must stay small.
ChunksResult run_slices_until_limit(ExecutionContext& context,
                                    std::span<const LogicalOperator> plan, size_t k, size_t end,
                                    uint64_t wanted, std::vector<DataChunk> input,
                                    uint64_t* given = nullptr) {
  std::vector<DataChunk> out;
  uint64_t rows = 0;
  uint64_t batch = std::max(kFirstStretchRows, wanted);
  InputSlices slices(input);
  const std::vector<size_t> order = stretch_order(plan, k, end);
  while (!slices.done() && rows < wanted) {
    RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> current,
                          run_stretch(context, plan, order, end, slices.next(batch)));
    for (DataChunk& chunk : current) {
      rows += chunk.num_rows();
      out.push_back(std::move(chunk));
    }
    RUVO_TRY(within_budget(context, out, plan[end - 1]));
    batch = batch > UINT64_MAX / 2 ? UINT64_MAX : batch * 2;
  }
  if (given != nullptr) *given = rows;
  return out;
}

// The first edges of each table the hops of a stretch cut by LIMIT walk
// alone at first (RUVO_PREFIX_EDGES when set: '+'? then decimal digits,
// above 0, read at each such stretch), and how many times more each
// further run walks.
uint64_t first_prefix_edges() {
  return parse_row_cap(std::getenv("RUVO_PREFIX_EDGES"), uint64_t{1} << 16);
}
constexpr uint64_t kPrefixGrowth = 8;

// The most edges a table the stretch [k, end) walks holds, when the
// stretch may run over the tables' first edges alone: each of its
// operators reads its row alone and every hop matches more rows over more
// edges (no OPTIONAL MATCH, whose rows without a match would not be rows
// of the whole answer); none otherwise. Its hops go into `hops`.
std::optional<uint64_t> prefix_edges_bound(ExecutionContext& context,
                                           std::span<const LogicalOperator> plan, size_t k,
                                           size_t end,
                                           std::set<const planner::LogicalExtend*>& hops) {
  if (context.storage == nullptr) return std::nullopt;
  uint64_t most = 0;
  for (size_t at = k; at < end; ++at) {
    if (plan[at].kind() == LogicalOperatorKind::OptionalExtend) return std::nullopt;
    const auto* extend = plan[at].get_if<planner::LogicalExtend>();
    if (extend == nullptr) continue;
    auto rel = context.storage->rel_table_by_name(extend->rel_table_name);
    if (!rel) return std::nullopt;
    most = std::max(most, (*rel)->num_edges());
    hops.insert(extend);
  }
  return most;
}

// run_slices_until_limit, first over the hops' tables' first edges alone,
// more each run while that is a small share of the largest table, until a
// run gives the Limit its rows; the last run walks every edge. Each run's
// rows are rows of the whole answer, the same ones for the same database.
// `top_level`: the statement's own plan.
[[gnu::noinline]] ChunksResult run_until_limit(ExecutionContext& context,
                                               std::span<const LogicalOperator> plan, size_t k,
                                               size_t end, uint64_t wanted,
                                               std::vector<DataChunk> input, bool top_level) {
  // Only the statement's own plan: inner plans may run side by side.
  std::set<const planner::LogicalExtend*> hops;
  const std::optional<uint64_t> most =
      top_level ? prefix_edges_bound(context, plan, k, end, hops) : std::nullopt;
  for (uint64_t edges = first_prefix_edges();
       most && edges <= *most / kPrefixGrowth && !context.prefix_lists; edges *= kPrefixGrowth) {
    context.prefix_lists = std::make_shared<PrefixLists>(edges, hops);
    uint64_t given = 0;
    ChunksResult run = run_slices_until_limit(context, plan, k, end, wanted, input, &given);
    context.prefix_lists.reset();
    if (!run || given >= wanted) return run;
  }
  return run_slices_until_limit(context, plan, k, end, wanted, std::move(input));
}

// Whether the rows before a stretch can be cut: chunks without auxiliary
// data, holding more rows than its first run takes.
bool worth_cutting(const std::vector<DataChunk>& input, uint64_t wanted) {
  uint64_t rows = 0;
  for (const DataChunk& chunk : input) {
    if (chunk.aux()) return false;
    rows += chunk.num_rows();
  }
  return rows > std::max(kFirstStretchRows, wanted);
}

// A stretch of row-by-row operators into an Aggregate runs over morsels of
// its input: each morsel goes through the stretch and is aggregated into
// partial groups, merged in input order, so that the stretch's rows never
// all exist at once. A morsel starts at kFirstMorselRows input rows and
// doubles or halves so that the most rows an operator of the stretch gives
// at once stay near kMorselStretchRows.
constexpr uint64_t kFirstMorselRows = 2048;
constexpr uint64_t kMorselStretchRows = uint64_t{1} << 17;
constexpr uint64_t kMostMorselRows = uint64_t{1} << 20;
// Morsels in flight at once, each on a thread of the data-parallel pool.
constexpr size_t kMorselsInFlight = 2;

// The input rows of every morsel when RUVO_MORSEL_ROWS is set ('+'? then
// decimal digits, above 0), as read at the first call in the process; 0
// when it is not (the morsels then follow what the stretch gives).
uint64_t fixed_morsel_rows() {
  static const uint64_t rows = parse_row_cap(std::getenv("RUVO_MORSEL_ROWS"), 0);
  return rows;
}

// Whether morsels of the stretch [k, end) may run on several threads at
// once: hops without a full-text restriction, and filters, projections and
// the Aggregate at `end` whose expressions read only their row.
bool runs_in_parallel(std::span<const LogicalOperator> plan, size_t k, size_t end) {
  for (size_t at = k; at < end; ++at) {
    const LogicalOperator& op = plan[at];
    if (const auto* extend = op.get_if<planner::LogicalExtend>()) {
      if (extend->fts_query) return false;
    } else if (const auto* filter = op.get_if<planner::LogicalFilter>()) {
      if (!reads_only_its_row(filter->expression)) return false;
    } else if (const auto* projection = op.get_if<planner::LogicalProjection>()) {
      for (const binder::BoundExpression& e : projection->expressions) {
        if (!reads_only_its_row(e.expression)) return false;
      }
    } else if (op.kind() != LogicalOperatorKind::Flatten) {
      return false;
    }
  }
  const auto& agg = plan[end].as<planner::LogicalAggregate>();
  const auto all_read_their_row = [](const std::vector<parser::Expression>& list) {
    return std::all_of(list.begin(), list.end(), reads_only_its_row);
  };
  return all_read_their_row(agg.group_by) &&
         std::all_of(
             agg.aggregates.begin(), agg.aggregates.end(),
             [&](const planner::AggregateCall& call) { return all_read_their_row(call.second); });
}

// The Aggregate at `end` over the stretch [k, end) run morsel by morsel
// (see kFirstMorselRows). None when the Aggregate cannot be merged part by
// part, or when a morsel or the merge failed: the caller then runs the
// operators over the whole input, which gives the answer or the error one
// run gives.
[[gnu::noinline]] std::optional<std::vector<DataChunk>> aggregate_by_morsels(
    ExecutionContext& context, std::span<const LogicalOperator> plan, size_t k, size_t end,
    const std::vector<DataChunk>& input) {
  std::optional<AggregateParts> parts =
      AggregateParts::start(plan[end].as<planner::LogicalAggregate>());
  if (!parts) return std::nullopt;
  OperatorContext agg_context(context);
  const std::optional<EvalContext> eval = agg_context.eval_context();
  const AggregateRun run{
      agg_context.storage.get(), eval ? &*eval : nullptr, {}, agg_context.unseen_rows.get()};
  const uint64_t fixed = fixed_morsel_rows();
  std::atomic<uint64_t> morsel_rows = fixed > 0 ? fixed : kFirstMorselRows;
  InputSlices slices(input);
  const std::vector<size_t> order = stretch_order(plan, k, end);
  struct Slot {
    std::vector<DataChunk> morsel;
    std::vector<DataChunk> groups;
    uint64_t stretch_rows = 0;
    bool failed = false;
  };
  std::vector<Slot> slots(kMorselsInFlight);
  std::atomic<bool> failed = false;
  const auto read = [&](size_t slot) {
    if (failed || slices.done()) return false;
    slots[slot].morsel = slices.next(morsel_rows);
    return true;
  };
  const auto work = [&](size_t slot) {
    Slot& s = slots[slot];
    ChunksResult stretch =
        run_stretch(context, plan, order, end, std::move(s.morsel), &s.stretch_rows);
    s.morsel.clear();
    s.failed = !stretch;
    if (!stretch) return;
    ChunksResult groups = parts->partial(std::move(*stretch), run);
    s.failed = !groups;
    if (groups) s.groups = std::move(*groups);
  };
  const auto take = [&](size_t slot) {
    Slot& s = slots[slot];
    if (failed || s.failed || !parts->merge(std::move(s.groups))) {
      failed = true;
      return;
    }
    s.groups.clear();
    if (fixed > 0) return;
    const uint64_t now = morsel_rows;
    if (s.stretch_rows < kMorselStretchRows / 2 && now < kMostMorselRows) {
      morsel_rows = now * 2;
    } else if (s.stretch_rows > kMorselStretchRows * 2 && now > 1) {
      morsel_rows = now / 2;
    }
  };
  // The first morsel alone: whatever the stretch lays out on first use is
  // laid out before morsels run side by side.
  if (!read(0)) return std::nullopt;
  work(0);
  take(0);
  if (failed) return std::nullopt;
  const size_t in_flight = runs_in_parallel(plan, k, end) ? kMorselsInFlight : 1;
  if (!run_pipeline(in_flight, read, work, take) || failed || !parts->merged_any()) {
    return std::nullopt;
  }
  ChunksResult out = parts->finish();
  if (!out) return std::nullopt;
  return std::move(*out);
}

// The first operator of [k, end) that multiplies rows (a hop or an
// UNWIND); `end` when none does.
size_t first_multiplying(std::span<const LogicalOperator> plan, size_t k, size_t end) {
  for (size_t at = k; at < end; ++at) {
    const LogicalOperatorKind kind = plan[at].kind();
    if (kind == LogicalOperatorKind::Extend || kind == LogicalOperatorKind::OptionalExtend ||
        kind == LogicalOperatorKind::Unwind) {
      return at;
    }
  }
  return end;
}

// Whether the rows before a stretch into the Aggregate at `end` are worth
// cutting into morsels: chunks without auxiliary data or constant columns,
// holding more rows than one morsel takes.
bool worth_morsels(const std::vector<DataChunk>& input) {
  uint64_t rows = 0;
  for (const DataChunk& chunk : input) {
    if (chunk.aux()) return false;
    for (size_t c = 0; c < chunk.num_columns(); ++c) {
      if (chunk.is_constant(c)) return false;
    }
    rows += chunk.num_rows();
  }
  const uint64_t fixed = fixed_morsel_rows();
  return rows > (fixed > 0 ? fixed : kFirstMorselRows);
}

ChunksResult run_plan(ExecutionContext& context, std::span<const LogicalOperator> plan,
                      bool top_level, std::vector<DataChunk> input) {
  std::vector<DataChunk> current = std::move(input);
  // The Limit the current stretch of row-by-row operators leads into, if
  // any: its position and the rows it keeps.
  bool limit_found = false;
  size_t limit_at = 0;
  uint64_t limit_rows = 0;
  size_t stretch_end = 0;
  // Where the current stretch's morsels start (its first operator that
  // multiplies rows, else its first), and its order from there when a
  // filter runs ahead of a hop (empty otherwise).
  size_t morsels_at = 0;
  std::vector<size_t> reordered;
  if (top_level) {
    for (const LogicalOperator& op : plan) {
      if (const auto* del = op.get_if<planner::LogicalDelete>()) {
        context.written_variables.insert(del->variable);
      } else if (const auto* set = op.get_if<planner::LogicalSet>()) {
        context.written_variables.insert(set->variable);
      }
    }
  }
  for (size_t k = 0; k < plan.size(); ++k) {
    OperatorContext op_context(context);
    op_context.prune_references = recorded_reads(context, plan[k]);
    if (top_level && plan[k].kind() == LogicalOperatorKind::Extend && extend_trace_on()) {
      trace_extend(plan, k, op_context.prune_references);
    }
    // Closed walks of three hops, two hops counted, or a single hop
    // counted and summed, into the Aggregate after them.
    std::optional<ExtendAggregate> folded = cycle_into_aggregate(plan, k, current, op_context);
    if (!folded) folded = two_hops_into_aggregate(plan, k, current, op_context);
    if (!folded) folded = extend_into_aggregate(plan, k, current, op_context);
    if (folded) {
      RUVO_ASSIGN_OR_RETURN(current, std::move(folded->chunks));
      k = folded->aggregate_at;
      RUVO_TRY(within_budget(context, current, plan[k]));
      continue;
    }
    // Operators that go row by row into a Limit stop once it has its rows.
    // The answer is kept for the rest of the stretch, so that a plan of many
    // operators is walked once, not once per operator.
    if (k > 0) {
      if (k >= stretch_end) {
        const auto ahead = limit_ahead(plan, k, stretch_end);
        limit_found = ahead.has_value();
        if (limit_found) std::tie(limit_at, limit_rows) = *ahead;
        morsels_at = first_multiplying(plan, k, stretch_end);
        if (morsels_at == stretch_end) morsels_at = k;
        reordered = stretch_order(plan, morsels_at, stretch_end);
        if (in_plan_order(reordered)) reordered.clear();
      }
      if (limit_found && worth_cutting(current, limit_rows)) {
        RUVO_ASSIGN_OR_RETURN(current, run_until_limit(context, plan, k, limit_at, limit_rows,
                                                       std::move(current), top_level));
        k = limit_at - 1;
        continue;
      }
      // Operators that go row by row into an Aggregate run morsel by morsel,
      // from the first operator that multiplies rows (the hops before it
      // may take a road of their own).
      if (!limit_found && k == morsels_at && k < stretch_end && stretch_end < plan.size() &&
          plan[stretch_end].kind() == LogicalOperatorKind::Aggregate && worth_morsels(current)) {
        if (std::optional<std::vector<DataChunk>> grouped =
                aggregate_by_morsels(context, plan, k, stretch_end, current)) {
          current = std::move(*grouped);
          k = stretch_end;
          RUVO_TRY(within_budget(context, current, plan[k]));
          continue;
        }
      }
      // A stretch whose filters run ahead of hops runs whole in that order.
      if (!limit_found && k == morsels_at && !reordered.empty()) {
        RUVO_ASSIGN_OR_RETURN(
            current, run_stretch(context, plan, reordered, stretch_end, std::move(current)));
        k = stretch_end - 1;
        continue;
      }
    }
    if (std::optional<ChunksResult> grouped = traverse_by_group(context, plan, k, current)) {
      RUVO_ASSIGN_OR_RETURN(current, std::move(*grouped));
      ++k;
      continue;
    }
    RUVO_ASSIGN_OR_RETURN(std::optional<ScanTopK> read_through, scan_top_k(plan, k, op_context));
    if (read_through) {
      current = std::move(read_through->chunks);
      k = read_through->top_k;
    } else {
      const OperatorRun run{
          plan[k], k + 1 < plan.size() ? &plan[k + 1] : nullptr, limit_hint(plan, k), op_context,
          k > 0,   k + 2 < plan.size() ? &plan[k + 2] : nullptr};
      // A node scan read straight into the Aggregate after it runs both.
      std::optional<ChunksResult> fused;
      if (k + 1 < plan.size()) fused = scan_into_aggregate(plan[k], plan[k + 1], op_context);
      if (fused) ++k;
      RUVO_ASSIGN_OR_RETURN(current, fused ? std::move(*fused) : dispatch(run, std::move(current)));
    }
    RUVO_TRY(within_budget(context, current, plan[k]));
    if (!op_context.write_set.empty()) context.merge_write_set(op_context.write_set);
  }
  return current;
}

}  // namespace

ChunksResult execute_plan_on(ExecutionContext& context, std::span<const LogicalOperator> plan,
                             bool top_level, std::vector<DataChunk> input) {
  context.plan_runner = &execute_plan_on;
  return run_plan(context, plan, top_level, std::move(input));
}

bool family_runs(OperatorFamily family) {
  const FamilyEntry& entry = kFamilyRoutines[*kOperatorFamilies.index_of(family)];
  if (entry.routine == nullptr) return false;
  if (entry.kind_runs == nullptr) return true;
  for (const LogicalOperatorKind kind : planner::kLogicalOperatorKinds.values()) {
    if (family_of(kind) == family && !entry.kind_runs(kind)) return false;
  }
  return true;
}

}  // namespace ruvo::processor
