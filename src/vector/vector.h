#pragma once

// ruvo-vector: vector distances and the HNSW graph behind vector indexes.

#include "vector/distance.h"
#include "vector/hnsw.h"
