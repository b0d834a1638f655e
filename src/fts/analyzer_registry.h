#pragma once

// AnalyzerRegistry: analyzer names to analyzer factories, shared by every
// user of one index (and built afresh by the scalar functions). Names are
// compared exactly. A lookup hands out a new analyzer, so no analyzer is
// ever used by two threads at once. Registries are never persisted; an
// index's schema stores only the analyzer's name.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "fts/analyzer.h"

namespace ruvo::fts {

using AnalyzerFactory = std::function<std::unique_ptr<Analyzer>()>;

class AnalyzerRegistry {
 public:
  // Replaces the factory held under `name`.
  void register_analyzer(std::string name, AnalyzerFactory factory);
  // A new analyzer of the name, or null when the name is absent.
  std::unique_ptr<Analyzer> lookup(std::string_view name) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, AnalyzerFactory, std::less<>> factories_;
};

// A registry holding the five analyzers of kAnalyzers under their names.
std::shared_ptr<AnalyzerRegistry> build_tokenizer_manager();

// The accepted analyzer name ("en_stem" when none is given), or the refusal
// "Unknown FTS tokenizer '{}' — supported: en_stem, cjk, default, raw,
// whitespace". Names are compared byte for byte, without trimming or case
// folding.
Result<std::string, std::string> validate_tokenizer_name(std::optional<std::string_view> name);

}  // namespace ruvo::fts
