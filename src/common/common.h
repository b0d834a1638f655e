#pragma once

// ruvo-common: value vectors and data chunks over Arrow arrays, memory
// accounting and the worker pools.

#include "common/arrow_vector.h"
#include "common/data_chunk.h"
#include "common/memory_account.h"
#include "common/task_system.h"
#include "common/value_vector.h"
