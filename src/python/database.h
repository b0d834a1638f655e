#pragma once

// ruvo.Database: an open engine database together with the translator
// state of the client dialect, and every Connection made from it (kept
// alive until close(), which closes the idle ones and rolls back their
// transactions).

#include <Python.h>

#include <memory>
#include <vector>

#include "main/database.h"
#include "python/dialect/translator_state.h"
#include "python/py_ref.h"

namespace ruvo::python {

struct DatabaseState {
  // The Connection objects made from this database, in creation order.
  std::vector<PyRef> connections;
  std::shared_ptr<dialect::TranslatorState> translator;
  // Absent once closed.
  std::shared_ptr<main::Database> engine;
};

PyTypeObject* database_type();

}  // namespace ruvo::python
