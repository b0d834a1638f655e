#pragma once

// The submodule `knn`: exact nearest-neighbour search over vectors held by the
// caller, and vector measures (vector/knn.h, vector/distance.h). No database
// or shared state is involved.

#include "python/py_ref.h"

namespace ruvo::python {

// Creates the submodule with its six functions, in the order
// cosine_similarity, euclidean_distance, dot_product, l2_distance, normalize,
// knn_search.
PyRef new_knn_module();

}  // namespace ruvo::python
