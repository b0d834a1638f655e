// The FTS extension: stem, tokenize and fts_highlight, whose bodies are the
// engine's full-text text functions.

#include <string>

#include "extension/extension.h"
#include "fts/text_functions.h"

namespace ruvo::extension {
namespace {

struct TextScalar {
  std::string_view name;
  fts::TextFunctionResult (*body)(std::span<const Value> args);
};

constexpr TextScalar kFtsScalars[] = {
    {"stem", fts::stem},
    {"tokenize", fts::tokenize},
    {"fts_highlight", fts::fts_highlight},
};

}  // namespace

Result<void, ExtensionError> load_fts_extension(SharedFunctionRegistry& registry) {
  for (const TextScalar& fn : kFtsScalars) {
    registry.register_scalar_udf(fn.name,
                                 ScalarFunction::user_defined(std::string(fn.name), fn.body));
  }
  return {};
}

}  // namespace ruvo::extension
