#pragma once

// Every header of the function component in one include, for code that uses
// several of them (benchmarks): the function registry with the built-in
// names, scalar function evaluation, aggregate accumulators, whole-column
// kernels and the timestamp conversion of the date functions.

#include "function/accumulator.h"
#include "function/aggregate_function.h"
#include "function/checked_int.h"
#include "function/column_kernels.h"
#include "function/function_registry.h"
#include "function/function_result.h"
#include "function/list_helpers.h"
#include "function/regex_cache.h"
#include "function/scalar_function.h"
#include "function/string_kernels.h"
#include "function/text_ops.h"
#include "function/text_parse.h"
#include "function/timestamp.h"
#include "function/utf8_text.h"
#include "function/value_order.h"
