#pragma once

// Reading (or changing) the catalog from a procedure: the work runs under
// the catalog lock, which it holds until its rows are built. A lock that a
// failed holder left poisoned refuses with "{wording}: poisoned lock:
// another task failed inside"; the schema listings word it "Lock
// poisoned", the projected-graph procedures "Lock error".

#include <string>
#include <string_view>

#include "catalog/shared_catalog.h"
#include "main/database.h"
#include "main/procedures/procedure_rows.h"

namespace ruvo::main::procedures {

inline constexpr std::string_view kLockPoisoned = "Lock poisoned";
inline constexpr std::string_view kLockError = "Lock error";

template <typename Work>
ProcedureResult with_catalog(const ProcedureEnv& env, std::string_view wording, Work&& work) {
  SharedCatalog& catalog = *env.database->catalog();
  if (catalog.poisoned()) {
    return procedure_error(std::string(wording) + ": " + std::string(kPoisonedLockText));
  }
  auto guard = catalog.lock();
  return work(*guard);
}

}  // namespace ruvo::main::procedures
