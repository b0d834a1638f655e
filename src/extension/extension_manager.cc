#include "extension/extension_manager.h"

#include <ostream>

#include "extension/extension.h"

namespace ruvo::extension {
namespace {

// One row of the built-in table as an Extension.
class BuiltinTableExtension final : public Extension {
 public:
  explicit BuiltinTableExtension(const BuiltinExtension& row) : row_(row) {}
  std::string name() const override { return std::string(row_.name); }
  Result<void, ExtensionError> load(const ExtensionContext& context) const override {
    return row_.load(*context.registry);
  }

 private:
  const BuiltinExtension& row_;
};

bool same_name(std::string_view a, std::string_view b) {
  return function_key(a) == function_key(b);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ExtensionError& e) { return os << e.message(); }

void ExtensionManager::add_extension(std::unique_ptr<Extension> extension) {
  std::lock_guard<std::mutex> guard(mu_);
  loaded_[extension->name()] = false;
  extensions_.push_back(std::move(extension));
}

ExtensionLoadReport ExtensionManager::load_extensions(const ExtensionContext& context) {
  std::lock_guard<std::mutex> guard(mu_);
  ExtensionLoadReport report;
  report.reserve(extensions_.size());
  for (const auto& extension : extensions_) {
    std::string name = extension->name();
    Result<void, ExtensionError> result = extension->load(context);
    if (result.ok()) loaded_[name] = true;
    report.push_back({std::move(name), std::move(result)});
  }
  return report;
}

Result<void, ExtensionError> ExtensionManager::refuse_unknown(std::string_view name) const {
  std::string known;
  for (const auto& extension : extensions_) {
    if (!known.empty()) known += ", ";
    known += extension->name();
  }
  return make_unexpected(ExtensionError(
      "Extension '" + std::string(name) +
      "' is not built into this engine; extensions are never downloaded or loaded from files "
      "(built in: " +
      known + ")"));
}

Result<void, ExtensionError> ExtensionManager::install(std::string_view name) const {
  std::lock_guard<std::mutex> guard(mu_);
  for (const auto& extension : extensions_) {
    if (same_name(extension->name(), name)) return {};
  }
  return refuse_unknown(name);
}

Result<void, ExtensionError> ExtensionManager::load(std::string_view name,
                                                    const ExtensionContext& context) {
  std::lock_guard<std::mutex> guard(mu_);
  bool found = false;
  for (const auto& extension : extensions_) {
    const std::string own = extension->name();
    if (!same_name(own, name)) continue;
    found = true;
    RUVO_TRY(extension->load(context));
    loaded_[own] = true;
  }
  if (!found) return refuse_unknown(name);
  return {};
}

bool ExtensionManager::is_loaded(std::string_view name) const {
  std::lock_guard<std::mutex> guard(mu_);
  const auto it = loaded_.find(std::string(name));
  return it != loaded_.end() && it->second;
}

std::vector<std::string> ExtensionManager::extension_names() const {
  std::lock_guard<std::mutex> guard(mu_);
  std::vector<std::string> names;
  for (const auto& extension : extensions_) names.push_back(extension->name());
  return names;
}

ExtensionLoadReport add_builtin_extensions(ExtensionManager& manager,
                                           const ExtensionContext& context) {
  for (const BuiltinExtension& row : kBuiltinExtensions) {
    manager.add_extension(std::make_unique<BuiltinTableExtension>(row));
  }
  return manager.load_extensions(context);
}

}  // namespace ruvo::extension
