#pragma once

// The engine side of the full-text scalar functions. Each takes the argument
// values of one call and returns a Value or the whole message text; each
// call builds and drops its own analyzer, so the functions keep no state and
// may run on any thread. An argument of another kind than String (Null
// included) counts as not a string.
//
//   stem(text)            the first en_stem term of the text; without one,
//                         the text trimmed of Unicode white space and
//                         lower-cased
//   tokenize(text)        List of every en_stem term, in order
//   fts_highlight(content, query [, analyzer])
//                         the best fragment with the query's terms marked
//                         (see highlight.h), or the content unchanged

#include <span>
#include <string>

#include "base/result.h"
#include "base/value.h"

namespace ruvo::fts {

using TextFunctionResult = Result<Value, std::string>;

TextFunctionResult stem(std::span<const Value> args);
TextFunctionResult tokenize(std::span<const Value> args);
TextFunctionResult fts_highlight(std::span<const Value> args);

}  // namespace ruvo::fts
