#pragma once

// ruvo.QueryResult: a statement's result whose methods follow the Python
// interface of the client dialect's own database. It owns the engine result
// and reads its rows lazily: a row becomes Python objects when it is read.

#include <Python.h>

#include "python/py_ref.h"
#include "python/runner/statement_runner.h"

namespace ruvo::python {

PyTypeObject* query_result_type();

// A new QueryResult holding `record`, its cursor on the first row.
PyRef wrap_query_result(runner::ResultRecord record);

}  // namespace ruvo::python
