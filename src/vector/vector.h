#pragma once

// ruvo-vector: vector distances, the HNSW graph behind vector indexes, and
// exact nearest-neighbour search over caller-held vectors.

#include "vector/distance.h"
#include "vector/hnsw.h"
#include "vector/knn.h"
