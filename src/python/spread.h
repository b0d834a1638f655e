#pragma once

// The submodule `spread`: spread activation over an edge list held by the
// caller (algo/spread.h). No database or shared state is involved.

#include "python/py_ref.h"

namespace ruvo::python {

// Creates the submodule with its two functions, in the order
// spread_activation, batch_spread.
PyRef new_spread_module();

}  // namespace ruvo::python
