#include "main/sequences.h"

#include <string>
#include <utility>

#include "function/function_result.h"
#include "processor/execution_error.h"

namespace ruvo::main {
namespace {

EngineError not_found(std::string_view name) {
  return EngineError("Sequence '" + std::string(name) + "' not found");
}

SequenceEntry* sequence_of(Catalog& catalog, std::string_view name) {
  const auto id = catalog.name_to_id.get(name);
  if (!id) return nullptr;
  auto it = catalog.entries.find(*id);
  return it == catalog.entries.end() ? nullptr : it->second.as<SequenceEntry>();
}

// Whether a sequence that does not cycle has handed out its last value:
// curr_val, the value it hands out next, is one it handed out already (its
// usage_count-th, start + (usage_count - 1) * increment). A sequence
// stays on the last value it can reach rather than step past the integers.
bool handed_out_last(const SequenceEntry& s) {
  if (s.cycle || s.usage_count == 0) return false;
  const __int128 last =
      static_cast<__int128>(s.start_value) + static_cast<__int128>(s.usage_count - 1) * s.increment;
  return last == s.curr_val;
}

}  // namespace

EngineResult<int64_t> next_sequence_value(Catalog& catalog, std::string_view name) {
  SequenceEntry* s = sequence_of(catalog, name);
  if (s == nullptr) return make_unexpected(not_found(name));
  const int64_t value = s->curr_val;
  int64_t next = 0;
  if (__builtin_add_overflow(value, s->increment, &next)) {
    if (!s->cycle) {
      // The last value is handed out once; the sequence then stays on it.
      if (handed_out_last(*s)) {
        return engine_error("Sequence '" + std::string(name) + "' reached its " +
                            (s->increment > 0 ? "maximum" : "minimum") + " value");
      }
      ++s->usage_count;
      return value;
    }
    next = s->increment > 0 ? s->min_value : s->max_value;
  } else if (s->cycle && next > s->max_value) {
    next = s->min_value;
  } else if (s->cycle && next < s->min_value) {
    next = s->max_value;
  }
  s->curr_val = next;
  ++s->usage_count;
  return value;
}

EngineResult<int64_t> current_sequence_value(const Catalog& catalog, std::string_view name) {
  const CatalogEntry* entry = catalog.find_entry(name);
  const SequenceEntry* s = entry != nullptr ? entry->as<SequenceEntry>() : nullptr;
  if (s == nullptr) return make_unexpected(not_found(name));
  return s->curr_val;
}

std::shared_ptr<const processor::SequenceCallback> make_sequence_callback(
    std::shared_ptr<SharedCatalog> catalog, std::shared_ptr<std::atomic<bool>> advanced) {
  return std::make_shared<const processor::SequenceCallback>(
      [catalog = std::move(catalog), advanced = std::move(advanced)](
          std::string_view name, processor::SequenceOp op) -> Result<int64_t, ExecutionError> {
        if (catalog->poisoned()) {
          return make_unexpected(
              ExecutionError::other("Catalog lock error: " + std::string(kPoisonedLockText)));
        }
        auto guard = catalog->lock();
        EngineResult<int64_t> value = op == processor::SequenceOp::Next
                                          ? next_sequence_value(*guard, name)
                                          : current_sequence_value(*guard, name);
        if (!value.ok()) return make_unexpected(ExecutionError::other(value.error().message()));
        if (op == processor::SequenceOp::Next) advanced->store(true);
        return *value;
      });
}

void register_sequence_functions(SharedFunctionRegistry& functions,
                                 std::shared_ptr<SharedCatalog> catalog,
                                 std::shared_ptr<std::atomic<bool>> advanced) {
  auto callback = make_sequence_callback(std::move(catalog), std::move(advanced));
  for (const auto& [name, op] : {std::pair{"nextval", processor::SequenceOp::Next},
                                 std::pair{"currval", processor::SequenceOp::Current}}) {
    auto body = std::make_shared<const ScalarUdfFn>(
        [callback, op = op, function = std::string_view(name)](Args args) -> FunctionResult {
          RUVO_ASSIGN_OR_RETURN(
              const std::string_view sequence,
              sequence_name_argument(function, args.empty() ? nullptr : &args[0]));
          auto value = (*callback)(sequence, op);
          if (!value.ok()) return fail(value.error().to_string());
          return Value::make_int64(*value);
        });
    // Still of the sequence family: a query reaches the sequences only
    // through its own execution context's callback, and a statement run
    // without one (a procedure's read-only runner) cannot advance them.
    functions.register_scalar_udf(
        name, ScalarFunction::builtin_with_body(ScalarFamily::Sequence, static_cast<uint8_t>(op),
                                                name, std::move(body)));
  }
}

}  // namespace ruvo::main
