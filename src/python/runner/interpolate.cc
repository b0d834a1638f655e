#include "python/runner/interpolate.h"

#include "python/runner/literal.h"

namespace ruvo::python::runner {

namespace {

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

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

}  // namespace

Result<std::string, RunError> interpolate_params(std::string_view text, const ParamMap* params) {
  if (params == nullptr || params->empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    if (const size_t end = end_of_verbatim(text, i); end != i) {
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (text[i] == '$' && i + 1 < text.size() && is_name_start(text[i + 1])) {
      size_t end = i + 2;
      while (end < text.size() && is_name_char(text[end])) ++end;
      const std::string_view name = text.substr(i + 1, end - i - 1);
      const Value* value = find_parameter(*params, name);
      if (value == nullptr) {
        return make_unexpected(RunError{"Missing parameter $" + std::string(name) +
                                        " \u2014 provide it via params= dict"});
      }
      RUVO_TRY(append_literal(out, *value, name));
      i = end;
      continue;
    }
    out += text[i];
    ++i;
  }
  return out;
}

}  // namespace ruvo::python::runner
