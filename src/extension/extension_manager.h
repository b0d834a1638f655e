#pragma once

// Extensions add functions to the shared registry when a database opens.
// Every extension is compiled into the engine: the manager holds the ones the
// database added, loads them, and enables one again by name on request. It
// never fetches, opens or runs code from anywhere else, so asking for a name
// the database did not add is refused.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "extension/extension_error.h"
#include "function/function_registry.h"

namespace ruvo::extension {

// What a load may use of the opening database.
struct ExtensionContext {
  std::shared_ptr<SharedFunctionRegistry> registry;
};

// Implemented by stateless types; `load` registers the extension's functions.
class Extension {
 public:
  virtual ~Extension() = default;
  virtual std::string name() const = 0;
  virtual Result<void, ExtensionError> load(const ExtensionContext& context) const = 0;
};

struct ExtensionLoadEntry {
  std::string name;
  Result<void, ExtensionError> result;
};

// The result of each extension's load, in the order they were added.
using ExtensionLoadReport = std::vector<ExtensionLoadEntry>;

class ExtensionManager {
 public:
  // Appends the extension and marks its name not loaded (a later extension
  // of the same name replaces the mark; both stay in the list).
  void add_extension(std::unique_ptr<Extension> extension);

  // Loads every extension in list order; a failing load does not stop the
  // others and leaves its name not loaded.
  ExtensionLoadReport load_extensions(const ExtensionContext& context);

  // INSTALL: succeeds for a name of an added extension (letter case aside),
  // which is already part of the engine; anything else is refused.
  Result<void, ExtensionError> install(std::string_view name) const;
  // LOAD: loads the added extensions of that name again (letter case aside);
  // anything else is refused.
  Result<void, ExtensionError> load(std::string_view name, const ExtensionContext& context);

  // Whether the last load of that exact name succeeded; false when unknown.
  bool is_loaded(std::string_view name) const;
  // The names in the order the extensions were added.
  std::vector<std::string> extension_names() const;

 private:
  Result<void, ExtensionError> refuse_unknown(std::string_view name) const;

  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Extension>> extensions_;
  std::unordered_map<std::string, bool> loaded_;
};

// Adds the built-in extensions (kBuiltinExtensions, in order) and loads
// them; load failures stay in the report only.
ExtensionLoadReport add_builtin_extensions(ExtensionManager& manager,
                                           const ExtensionContext& context);

}  // namespace ruvo::extension
