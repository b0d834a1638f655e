#pragma once

// ruvo.Connection: runs statements on one engine connection through the
// statement runner; query() without parameters, execute() with a dict of
// them.

#include <Python.h>

#include <memory>

#include "main/connection.h"
#include "python/dialect/translator_state.h"
#include "python/runner/statement_runner.h"

namespace ruvo::python {

struct ConnectionState {
  std::shared_ptr<dialect::TranslatorState> translator;
  // Absent once closed; dropping it rolls back its open transactions.
  std::unique_ptr<main::Connection> engine;
  // The text run last when it was one statement that runs as written.
  runner::PlainText plain;
  // The parameter map of execute(), kept empty between calls so that the
  // next call reuses its room.
  main::ParamMap spare_params;
};

PyTypeObject* connection_type();

// Closes `connection` (a Connection object) as its close() does, unless a
// call on it is running; then it stays open.
void close_if_idle(PyObject* connection);

}  // namespace ruvo::python
