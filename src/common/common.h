#pragma once

// ruvo-common: values, value vectors, data chunks, error texts, the JSON
// machinery, memory accounting, file-system handlers and the worker pool.

#include "base/io_error.h"
#include "base/result.h"
#include "common/arrow_vector.h"
#include "common/data_chunk.h"
#include "common/error.h"
#include "common/file_system.h"
#include "common/float_format.h"
#include "common/hash.h"
#include "common/json/json_doc.h"
#include "common/json/json_error.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "common/memory_account.h"
#include "common/physical_type.h"
#include "common/task_system.h"
#include "common/value.h"
#include "common/value_json.h"
#include "common/value_vector.h"
