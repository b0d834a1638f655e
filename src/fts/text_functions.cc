/*
 * Checks the arguments of a call, runs an analyzer over the text and wraps the outcome as a Value.
 * The arguments are read through one helper that yields a pointer or null, so a missing argument
 * and one of the wrong kind end in the same message. An analyzer is driven in a fixed order: start
 * on the text, advance until it returns false, and read the token after each successful advance.
 */
#include "fts/text_functions.h"

#include <optional>
#include <string_view>
#include <vector>

#include "base/white_space.h"
#include "fts/analyzer.h"
#include "fts/analyzer_registry.h"
#include "fts/highlight.h"
#include "fts/unicode_text.h"

namespace ruvo::fts {
namespace {

// The text of argument i when it is present and a String.
const std::string* string_arg(std::span<const Value> args, size_t i) {
  // The bounds test must come first, because indexing a span past its end is undefined.
  if (i >= args.size() || args[i].kind() != ValueKind::String) return nullptr;
  return &args[i].as_string();
}

}  // namespace

TextFunctionResult stem(std::span<const Value> args) {
  const std::string* text = string_arg(args, 0);
  if (!text) return make_unexpected(std::string("stem: expected 1 string argument"));
  auto analyzer = en_stem_analyzer();
  analyzer->start(*text);
  if (analyzer->advance()) return Value::make_string(analyzer->token().text);
  // Reached when the text has no term at all: "  !! " becomes "!!". The copy is needed because
  // lower_case rewrites its argument.
  std::string trimmed(trim_white_space(*text));
  std::string scratch;
  lower_case(trimmed, scratch);
  return Value::make_string(std::move(trimmed));
}

TextFunctionResult tokenize(std::span<const Value> args) {
  const std::string* text = string_arg(args, 0);
  if (!text) return make_unexpected(std::string("tokenize: expected 1 string argument"));
  auto analyzer = en_stem_analyzer();
  std::vector<Value> terms;
  analyzer->start(*text);
  while (analyzer->advance()) terms.push_back(Value::make_string(analyzer->token().text));
  return Value::make_list(std::move(terms));
}

TextFunctionResult fts_highlight(std::span<const Value> args) {
  const std::string* content = string_arg(args, 0);
  if (!content) {
    return make_unexpected(std::string("fts_highlight: expected 1st string argument (content)"));
  }
  const std::string* query = string_arg(args, 1);
  if (!query) {
    return make_unexpected(std::string("fts_highlight: expected 2nd string argument (query)"));
  }
  std::optional<std::string_view> requested;
  // A third argument that is Null or not a String leaves the request empty instead of failing, so
  // validate_tokenizer_name settles the name.
  if (const std::string* name = string_arg(args, 2)) requested = *name;
  RUVO_ASSIGN_OR_RETURN(std::string name, validate_tokenizer_name(requested));
  auto analyzer = build_tokenizer_manager()->lookup(name);
  if (!analyzer) return make_unexpected("tokenizer '" + name + "' not registered");
  std::optional<std::string> marked = highlight_fragment(*content, *query, *analyzer);
  return Value::make_string(marked ? std::move(*marked) : *content);
}

}  // namespace ruvo::fts
