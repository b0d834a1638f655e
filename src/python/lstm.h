#pragma once

// The submodule `lstm`: the classes LstmModel, LstmCell and TrainingResult
// over the engine's LSTM (ml/). No database or shared state is involved.

#include <Python.h>

#include "python/py_ref.h"

namespace ruvo::python {

// Creates the submodule "{parent}.lstm" with its three classes and enters it
// in sys.modules under that name.
PyRef new_lstm_module(PyObject* parent);

}  // namespace ruvo::python
