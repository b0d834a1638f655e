#pragma once

// ruvo-common: values, value vectors, data chunks, error texts, the JSON
// machinery, memory accounting, file-system handlers and the worker pool.

#include "common/result.h"
