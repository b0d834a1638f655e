/*
 * Holds named analyzer factories behind a mutex and checks requested names.
 * validate_tokenizer_name() reads the fixed kAnalyzers table, not a registry, so a name added only
 * through register_analyzer() is still refused.
 */
#include "fts/analyzer_registry.h"

namespace ruvo::fts {

void AnalyzerRegistry::register_analyzer(std::string name, AnalyzerFactory factory) {
  std::lock_guard<std::mutex> guard(mu_);
  factories_.insert_or_assign(std::move(name), std::move(factory));
}

std::unique_ptr<Analyzer> AnalyzerRegistry::lookup(std::string_view name) const {
  AnalyzerFactory factory;
  {
    std::lock_guard<std::mutex> guard(mu_);
    auto it = factories_.find(name);
    if (it == factories_.end()) return nullptr;
    // Copied so that the factory runs after the lock is released: building an analyzer holds up no
    // other caller, and a factory may itself use the registry.
    factory = it->second;
  }
  return factory();
}

std::shared_ptr<AnalyzerRegistry> build_tokenizer_manager() {
  auto registry = std::make_shared<AnalyzerRegistry>();
  for (const AnalyzerDefinition& definition : kAnalyzers) {
    // Capturing by reference works because definition refers to an element of kAnalyzers, not to a
    // loop-local copy.
    registry->register_analyzer(std::string(definition.name),
                                [&definition] { return std::make_unique<Analyzer>(definition); });
  }
  return registry;
}

Result<std::string, std::string> validate_tokenizer_name(std::optional<std::string_view> name) {
  if (!name) return std::string("en_stem");
  if (find_analyzer_definition(*name)) return std::string(*name);
  std::string message = "Unknown FTS tokenizer '";
  message += *name;
  message += "' \u2014 supported: ";
  for (const AnalyzerDefinition& definition : kAnalyzers) {
    if (&definition != &kAnalyzers[0]) message += ", ";
    message += definition.name;
  }
  return make_unexpected(std::move(message));
}

}  // namespace ruvo::fts
