#pragma once

// ColumnResult: what a whole-column kernel gives, a new Arrow column or the
// text of the refusal (the message the row form would give, or why the
// kernel does not apply), after which a caller evaluates row by row.

#include <arrow/api.h>

#include <memory>
#include <string>

#include "base/result.h"

namespace ruvo {

using ColumnResult = Result<std::shared_ptr<arrow::Array>, std::string>;

}  // namespace ruvo
