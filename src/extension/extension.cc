#include "extension/extension.h"

namespace ruvo::extension {

Result<void, std::string> load_builtin_extensions(SharedFunctionRegistry& registry) {
  Result<void, std::string> first = {};
  for (const BuiltinExtension& ext : kBuiltinExtensions) {
    Result<void, std::string> r = ext.load(registry);
    if (!r.ok() && first.ok()) first = std::move(r);
  }
  return first;
}

}  // namespace ruvo::extension
