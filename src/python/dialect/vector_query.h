#pragma once

// The texts the statement runner needs to carry out the translator's
// actions: the nearest-neighbour query behind a VectorQuery, the call that
// lists a table's columns when the translator state has none, and the test
// of an engine error against a tolerated list.

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "python/dialect/translate.h"
#include "python/dialect/translate_error.h"

namespace ruvo::python::dialect {

// "CALL table_info('<table>')" with the name as an escaped string literal.
std::string table_info_call(std::string_view table);

// True for the system columns that table_info lists but a vector query does
// not project (_id, _src, _dst, _label, _rel_id).
bool is_internal_column(std::string_view name);

// MATCH (node:T) [WHERE ...] RETURN {c: node.c, ...} AS node,
// array_cosine_similarity(node.<column>, <vector>) AS distance
// ORDER BY distance DESC LIMIT <k>, every name written as an identifier and
// `vector` and `k` as given. `columns` are the projected columns, in order.
Result<std::string, TranslateError> vector_query_text(const VectorQuery& query,
                                                      std::span<const std::string> columns);

// True when the lower-cased engine error contains one of the tolerated texts.
bool tolerates(std::span<const std::string_view> tolerated, std::string_view error);

}  // namespace ruvo::python::dialect
