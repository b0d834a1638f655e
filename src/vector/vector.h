#pragma once

// Every header of the vector component in one include, for code that uses
// several of them (benchmarks): vector distances, the HNSW graph behind vector
// indexes, and exact nearest-neighbour search over caller-held vectors.

#include "vector/distance.h"
#include "vector/hnsw.h"
#include "vector/knn.h"
