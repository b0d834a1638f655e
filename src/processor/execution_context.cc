/*
 * Holds what a running statement shares with its operators and rebuilds the earlier values of rows
 * changed by others. ExecutionContext carries the services, snapshot, undo and log lists and a
 * write set guarded by a mutex; an OperatorContext is made from it and in turn makes the
 * EvalContext for expressions. UnseenRows folds undo entries into row images, where the first
 * entry for a field wins. StandaloneCallHandler turns argument values into literal expressions.
 */
#include "processor/execution_context.h"

#include "processor/row_routines.h"
#include "storage/column/value_codec.h"

namespace ruvo::processor {

// A row is changed by one running transaction at a time (its row lock), so
// the first entry naming a field holds the field's committed value.
UnseenRows::RowImages UnseenRows::images(uint64_t table_id, size_t width, size_t leading) const {
  RowImages out;
  for (const std::shared_ptr<const transaction::ChangesByTable>& held : changes_) {
    const auto it = held->find(table_id);
    if (it == held->end()) continue;
    for (const transaction::UndoEntry& entry : it->second) {
      // Rows that hides() reports are skipped before the map is indexed, so they get no image, not
      // even an empty one.
      if (hides(table_id, entry.row)) continue;
      add_to_image(out[entry.row], entry, width, leading);
    }
  }
  return out;
}

// Fills only fields that are still unset, so entries must arrive in the order they are held. Each
// call for a row needs the same width.
void UnseenRows::add_to_image(RowImage& image, const transaction::UndoEntry& entry, size_t width,
                              size_t leading) {
  image.values.resize(width);
  if (entry.kind == transaction::UndoKind::Delete) {
    std::vector<Value> values = storage::value_codec::decode_values(entry.old_bytes, width);
    for (size_t f = 0; f < width && f < values.size(); ++f) {
      // A delete entry carries the whole row as it was at the delete. If x went from 1 to 2 before
      // it, the update entry has already stored 1, and the 2 decoded here is dropped.
      if (!image.values[f]) image.values[f] = std::move(values[f]);
    }
    image.deleted = true;
    return;
  }
  // Undo columns are counted without the leading fields of the row: with `leading` 2, column 1 is
  // field 3. A field beyond the requested width is ignored.
  const size_t field = leading + entry.column;
  if (field >= width || image.values[field]) return;
  std::vector<Value> values = storage::value_codec::decode_values(entry.old_bytes, 1);
  if (!values.empty()) image.values[field] = std::move(values[0]);
}

namespace {

// The snapshot a context starts with, shared by all: most callers put
// theirs in at once.
const std::shared_ptr<const Snapshot>& empty_snapshot() {
  // Sharing one instance works because it is const: with_snapshot replaces the pointer and does
  // not write to the snapshot.
  static const std::shared_ptr<const Snapshot> empty = std::make_shared<const Snapshot>();
  return empty;
}

}  // namespace

ExecutionContext::ExecutionContext(std::shared_ptr<const SharedFunctionRegistry> registry,
                                   std::shared_ptr<storage::StorageManager> tables,
                                   std::shared_ptr<const FileSystemRegistry> systems)
    : snapshot(empty_snapshot()),
      undo_entries(std::make_shared<SharedList<transaction::UndoEntry>>()),
      wal_records(std::make_shared<SharedList<storage::WalRecord>>()) {
  function_registry = std::move(registry);
  storage = std::move(tables);
  file_systems = std::move(systems);
}

ExecutionContext& ExecutionContext::with_snapshot(std::optional<uint64_t> version,
                                                  Snapshot committed) {
  read_version = version;
  snapshot = std::make_shared<const Snapshot>(std::move(committed));
  return *this;
}

void ExecutionContext::merge_write_set(const WriteSet& pairs) {
  std::lock_guard lock(write_set_mutex_);
  write_set_.insert(write_set_.end(), pairs.begin(), pairs.end());
}

WriteSet ExecutionContext::take_write_set() {
  // Merge and take use the same lock, so a concurrent merge lands either in the set taken here or
  // in the empty one left for the next take.
  std::lock_guard lock(write_set_mutex_);
  return std::exchange(write_set_, {});
}

OperatorContext::OperatorContext(ExecutionContext& context)
    : ContextServices(context),
      execution_context(context),
      read_version(context.read_version),
      txn_id(context.txn_id),
      snapshot(context.snapshot) {}

std::optional<EvalContext> OperatorContext::eval_context() const {
  // Without a function registry there is no context to evaluate with, and callers must handle the
  // empty optional.
  if (!function_registry) return std::nullopt;
  EvalContext ctx;
  ctx.function_registry = function_registry;
  ctx.subquery_executor = subquery_executor;
  ctx.read_view = ReadView{read_version, txn_id, snapshot};
  ctx.sequence_callback = sequence_callback;
  ctx.row_routines = executor_row_routines();
  return ctx;
}

std::shared_ptr<const RowRoutines> executor_row_routines() {
  // Built on first use and shared by all contexts afterwards.
  static const std::shared_ptr<const RowRoutines> routines =
      std::make_shared<ExecutorRowRoutines>();
  return routines;
}

namespace {

// The literal expression that spells `value`.
parser::Expression literal_of(const Value& value) {
  using parser::Literal;
  switch (value.kind()) {
    case ValueKind::Bool:
      return parser::Expression::constant(Literal::boolean(value.as_bool()));
    case ValueKind::Int64:
      return parser::Expression::constant(Literal::integer(value.as_int64()));
    // Integer and floating literals have one form each, so Int32 and Float values are spelled like
    // their wider kinds.
    case ValueKind::Int32:
      return parser::Expression::constant(Literal::integer(value.as_int32()));
    case ValueKind::Double:
      return parser::Expression::constant(Literal::floating(value.as_double()));
    case ValueKind::Float:
      return parser::Expression::constant(Literal::floating(value.as_float()));
    case ValueKind::String:
      return parser::Expression::constant(Literal::string(value.as_string()));
    case ValueKind::List: {
      parser::expr::List list;
      for (const Value& item : value.as_list()) list.items.push_back(literal_of(item));
      return list;
    }
    // Kinds without a case above, Null among them, are spelled as the null literal.
    default:
      return parser::Expression::constant(Literal::null());
  }
}

}  // namespace

Result<std::vector<DataChunk>, ExecutionError> StandaloneCallHandler::call(
    std::string_view name, const std::vector<Value>& args) {
  std::vector<parser::Expression> expressions;
  expressions.reserve(args.size());
  for (const Value& arg : args) expressions.push_back(literal_of(arg));
  // Passes on to the overload taking expressions, with the arguments in their given order.
  return call(name, expressions);
}

}  // namespace ruvo::processor
