#pragma once

// ruvo-base: what every component builds on, free of Arrow and TBB: results
// and errors, the file-system seam, values and their JSON form, hashing, the
// JSON machinery, float formatting and debug strings.

#include "base/error.h"
#include "base/fault_injection_file_io.h"
#include "base/file_io.h"
#include "base/file_system.h"
#include "base/float_format.h"
#include "base/hash.h"
#include "base/io_error.h"
#include "base/json/json_doc.h"
#include "base/json/json_error.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/physical_type.h"
#include "base/result.h"
#include "base/value.h"
#include "base/value_json.h"
