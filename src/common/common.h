#pragma once

// ruvo-common: values, value vectors, data chunks, error texts, the JSON
// machinery, memory accounting, file-system handlers and the worker pool.

#include "common/error.h"
#include "common/float_format.h"
#include "common/hash.h"
#include "common/json/json_doc.h"
#include "common/json/json_error.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "common/result.h"
#include "common/value.h"
#include "common/value_json.h"
