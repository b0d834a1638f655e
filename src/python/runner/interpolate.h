#pragma once

// Parameters put into a statement as literals. The engine takes no
// parameter values: before a statement runs, every reference "$name" (an
// ASCII letter or "_", then ASCII letters, digits and "_") that the
// engine's lexer would read as statement text is replaced by the literal of
// the parameter's value (literal.h).
//
// The scan reads the text as the lexer does, so a value can only ever stand
// where its reference stood: inside a single- or double-quoted string a
// backslash takes the next character with it, and strings, backtick names
// and "//" comments (to the line feed) are copied unchanged, references
// included. A literal is never scanned again.
//
// A name is looked up exactly, then among keys of the same length equal to
// it when ASCII letters are compared without case (which one of several such
// keys is taken is not defined). Without parameters the text is returned as
// it is, references included.

#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "base/value.h"
#include "python/runner/run_error.h"

namespace ruvo::python::runner {

using ParamMap = std::unordered_map<std::string, Value>;

// Errors: "Missing parameter ${name} — provide it via params= dict" and the
// literal writer's.
Result<std::string, RunError> interpolate_params(std::string_view text, const ParamMap* params);

}  // namespace ruvo::python::runner
