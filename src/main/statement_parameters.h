#pragma once

// Parameters in statement text. A reference "$name" (an ASCII letter or
// "_", then ASCII letters, digits and "_") that the engine's lexer would
// read as statement text stands for the literal of the parameter's value
// (parameter_literal.h): resolve_parameters finds the references and their values
// for the engine to build the statement with; interpolate_params writes
// the literals into the text, for the statements the engine cannot build
// so.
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
#include <utility>
#include <vector>

#include "base/value.h"
#include "main/engine_error.h"
#include "parser/parameter_values.h"

namespace ruvo::main {

using ParamMap = std::unordered_map<std::string, Value>;

// Errors: "Missing parameter ${name} — provide it via params= dict" and the
// literal writer's.
EngineResult<std::string> interpolate_params(std::string_view text, const ParamMap* params);

// The references of a text with their values, for the engine to build the
// statement with (main::Connection::query with values): the values by the
// names as written, and how many references there are. `as_values` is
// false when some value would not read as one operand where it stands (a
// negative number before a property access, say); the literals are then
// written into the text instead. The errors are those interpolate_params
// gives for the same text, so a text fails the same way on either road.
// `unwound` holds those of `values` that are lists unwound_value reads
// (parser/parameter_values.h), found on the way.
struct ResolvedParameters {
  parser::ParameterMap values;
  parser::ParameterMap unwound;
  size_t references = 0;
  bool as_values = true;
};
// The references of the last text asked ("$" through the name, as
// [at, end) positions in text order): a text run again and again is
// scanned once.
class ReferenceSpans {
 public:
  using Spans = std::vector<std::pair<size_t, size_t>>;
  const Spans& of(std::string_view text);

 private:
  std::string text_;
  Spans spans_;
  bool known_ = false;
};
// Every reference of `text` the lexer would read as statement text, into
// `out` (emptied first).
void reference_spans(std::string_view text, ReferenceSpans::Spans& out);

// `known`, when given, keeps the references of the texts asked.
EngineResult<ResolvedParameters> resolve_parameters(std::string_view text, const ParamMap* params,
                                                    ReferenceSpans* known = nullptr);
// The same into `resolved`, emptied first (its maps keep their room).
EngineResult<void> resolve_parameters(std::string_view text, const ParamMap* params,
                                      ReferenceSpans* known, ResolvedParameters& resolved);

}  // namespace ruvo::main
