#pragma once

// The submodule `louvain`: community detection over an edge list held by the
// caller (algo/louvain.h). No database or shared state is involved.

#include "python/py_ref.h"

namespace ruvo::python {

// Creates the submodule with its two functions, in the order louvain,
// louvain_weighted.
PyRef new_louvain_module();

}  // namespace ruvo::python
