#include "extension/extension.h"

namespace ruvo::extension {

Result<void, std::string> load_builtin_extensions(SharedFunctionRegistry& registry) {
  for (const BuiltinExtension& ext : kBuiltinExtensions) RUVO_TRY(ext.load(registry));
  return {};
}

}  // namespace ruvo::extension
