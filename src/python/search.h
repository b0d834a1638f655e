#pragma once

// The submodule `search`: reciprocal-rank fusion of ranked (id, score) lists
// held by the caller (search/rrf.h, search/hybrid.h). No database or shared
// state is involved.

#include "python/py_ref.h"

namespace ruvo::python {

// Creates the submodule with its four functions, in the order rrf_fuse,
// hybrid_search_py, weighted_rrf_fuse_py, multi_perspective_recall.
PyRef new_search_module();

}  // namespace ruvo::python
