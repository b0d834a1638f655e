#include "extension/extension.h"

namespace ruvo::extension {

Result<void, ExtensionError> load_builtin_extensions(SharedFunctionRegistry& registry) {
  Result<void, ExtensionError> first = {};
  for (const BuiltinExtension& ext : kBuiltinExtensions) {
    Result<void, ExtensionError> r = ext.load(registry);
    if (!r.ok() && first.ok()) first = std::move(r);
  }
  return first;
}

}  // namespace ruvo::extension
