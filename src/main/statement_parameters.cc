#include "main/statement_parameters.h"

#include <cmath>

#include "main/parameter_literal.h"

namespace ruvo::main {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

const Value* find_parameter(const ParamMap& params, std::string_view name) {
  if (auto it = params.find(std::string(name)); it != params.end()) return &it->second;
  for (const auto& [key, value] : params) {
    if (equal_ignoring_ascii_case(key, name)) return &value;
  }
  return nullptr;
}

// The end of the stretch that starts at `at` and that the lexer reads as
// one token no reference can stand in: a quoted string (through its closing
// quote, a backslash escaping the next character), a backtick name (through
// the next backtick) or a "//" comment (up to its line feed). An unclosed
// stretch runs to the end of the text. `at` when no such stretch starts there.
size_t end_of_verbatim(std::string_view text, size_t at) {
  const char c = text[at];
  if (c == '\'' || c == '"') {
    for (size_t i = at + 1; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == c) {
        return i + 1;
      }
    }
    return text.size();
  }
  if (c == '`') {
    const size_t close = text.find('`', at + 1);
    return close == std::string_view::npos ? text.size() : close + 1;
  }
  if (c == '/' && at + 1 < text.size() && text[at + 1] == '/') {
    const size_t line_feed = text.find('\n', at + 2);
    return line_feed == std::string_view::npos ? text.size() : line_feed;
  }
  return at;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_negative_number(const Value& value) {
  return (value.kind() == ValueKind::Int64 && value.as_int64() < 0) ||
         (value.kind() == ValueKind::Double && std::signbit(value.as_double()));
}

// Whether the literal of `value`, written between text[0, at) and
// text[end, ...), reads as one operand. Only a number below zero is not an
// atom: its minus sign binds looser than a property access or an index
// after it, and next to a sign before it the two read differently.
bool stands_alone(std::string_view text, size_t at, size_t end, const Value& value) {
  if (!is_negative_number(value)) return true;
  size_t before = at;
  while (before > 0 && is_blank(text[before - 1])) --before;
  if (before > 0 && (text[before - 1] == '-' || text[before - 1] == '+')) return false;
  size_t after = end;
  while (after < text.size() && is_blank(text[after])) ++after;
  return after == text.size() || (text[after] != '.' && text[after] != '[' && text[after] != '/');
}

// Calls `visit(name, value, at, end)` for every reference of `spans` (as
// reference_spans finds them in `text`), in text order, `at` and `end`
// bounding the reference ("$" through the name); `copy(from, to)` for the
// text between. The first error of a lookup or of `visit` ends the walk.
template <typename Visit, typename Copy>
EngineResult<void> visit_references(std::string_view text, const ReferenceSpans::Spans& spans,
                                    const ParamMap& params, Visit&& visit, Copy&& copy) {
  size_t copied = 0;
  for (const auto& [at, end] : spans) {
    const std::string_view name = text.substr(at + 1, end - at - 1);
    const Value* value = find_parameter(params, name);
    if (value == nullptr) return engine_error(parser::missing_parameter_message(name));
    copy(copied, at);
    RUVO_TRY(visit(name, *value, at, end));
    copied = end;
  }
  copy(copied, text.size());
  return {};
}

// visit_references over the references of `text`, found anew.
template <typename Visit, typename Copy>
EngineResult<void> scan_references(std::string_view text, const ParamMap& params, Visit&& visit,
                                   Copy&& copy) {
  ReferenceSpans::Spans spans;
  reference_spans(text, spans);
  return visit_references(text, spans, params, std::forward<Visit>(visit),
                          std::forward<Copy>(copy));
}

}  // namespace

void reference_spans(std::string_view text, ReferenceSpans::Spans& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    if (const size_t end = end_of_verbatim(text, i); end != i) {
      i = end;
      continue;
    }
    if (text[i] == '$' && i + 1 < text.size() && is_identifier_start(text[i + 1])) {
      size_t end = i + 2;
      while (end < text.size() && is_identifier_char(text[end])) ++end;
      out.emplace_back(i, end);
      i = end;
      continue;
    }
    ++i;
  }
}

const ReferenceSpans::Spans& ReferenceSpans::of(std::string_view text) {
  if (!known_ || text_ != text) {
    known_ = false;
    reference_spans(text, spans_);
    text_ = text;
    known_ = true;
  }
  return spans_;
}

EngineResult<std::string> interpolate_params(std::string_view text, const ParamMap* params) {
  if (params == nullptr || params->empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  RUVO_TRY(scan_references(
      text, *params,
      [&out](std::string_view name, const Value& value, size_t, size_t) {
        return append_literal(out, value, name);
      },
      [&](size_t from, size_t to) { out.append(text.substr(from, to - from)); }));
  return out;
}

EngineResult<ResolvedParameters> resolve_parameters(std::string_view text, const ParamMap* params,
                                                    ReferenceSpans* known) {
  ResolvedParameters resolved;
  RUVO_TRY(resolve_parameters(text, params, known, resolved));
  return resolved;
}

EngineResult<void> resolve_parameters(std::string_view text, const ParamMap* params,
                                      ReferenceSpans* known, ResolvedParameters& resolved) {
  resolved.values.clear();
  resolved.unwound.clear();
  resolved.references = 0;
  resolved.as_values = true;
  if (params == nullptr || params->empty()) return {};
  resolved.values.reserve(params->size());
  ReferenceSpans::Spans found;
  if (known == nullptr) reference_spans(text, found);
  RUVO_TRY(visit_references(
      text, known != nullptr ? known->of(text) : found, *params,
      [&](std::string_view name, const Value& value, size_t at, size_t end) -> EngineResult<void> {
        // A list UNWIND reads as constants has a literal: one walk over
        // its (often many) values answers both.
        if (value.kind() == ValueKind::List && parser::has_unwound_value(value)) {
          resolved.unwound.emplace(std::string(name), &value);
        } else {
          RUVO_TRY(check_literal(value, name));
        }
        ++resolved.references;
        if (!stands_alone(text, at, end, value)) resolved.as_values = false;
        resolved.values.emplace(std::string(name), &value);
        return {};
      },
      [](size_t, size_t) {}));
  return {};
}

}  // namespace ruvo::main
