#pragma once

// The values of sequences: nextval hands out the sequence's current value
// and steps it by its increment; currval reports the value the next nextval
// hands out. Past a bound a cycling sequence wraps (up: to its minimum,
// down: to its maximum); without CYCLE the bounds stop nothing. A step that
// would leave the Int64 range fails without CYCLE ("Sequence '{}' reached
// its maximum value", "minimum" for a negative increment) and changes
// nothing, so no value is ever handed out twice.
//
// A step changes the catalog in memory only; the statement that took it
// saves the catalog afterwards (see Connection), so a reopen never hands out
// a value again.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "catalog/catalog.h"
#include "catalog/shared_catalog.h"
#include "function/function_registry.h"
#include "main/engine_error.h"
#include "processor/expression/eval_context.h"

namespace ruvo::main {

// Looks the sequence up by its exact name ("Sequence '{}' not found" when
// there is none, or when the name is some other entry's).
EngineResult<int64_t> next_sequence_value(Catalog& catalog, std::string_view name);
EngineResult<int64_t> current_sequence_value(const Catalog& catalog, std::string_view name);

// The evaluator's nextval and currval over a database's catalog, under the
// catalog lock ("Catalog lock error: {}" when it is poisoned). Every
// successful nextval sets `advanced`.
std::shared_ptr<const processor::SequenceCallback> make_sequence_callback(
    std::shared_ptr<SharedCatalog> catalog, std::shared_ptr<std::atomic<bool>> advanced);

// Enters "nextval" and "currval" into the registry with bodies over the
// catalog, in place of the built-in ones that only fail: a direct call of
// the registry's function (the constant values of a CREATE) reaches the
// sequences. They stay of the sequence family, so query evaluation calls
// the execution context's callback instead and fails without one. Every
// successful nextval sets `advanced`.
void register_sequence_functions(SharedFunctionRegistry& functions,
                                 std::shared_ptr<SharedCatalog> catalog,
                                 std::shared_ptr<std::atomic<bool>> advanced);

}  // namespace ruvo::main
