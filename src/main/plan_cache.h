#pragma once

// PlanCache: one connection's bound statements and optimized plans of the
// queries it ran, by normalised text, at most `capacity` of them, the least
// recently used evicted first. An entry serves only the catalog version it
// was planned against; older entries stay until replaced or evicted. Entries
// are shared, so a statement running with one keeps it alive after eviction.
// Not thread-safe: the connection holds it under its plan-cache lock.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "binder/bound_statement.h"
#include "main/plan_parameters.h"
#include "planner/logical_operator.h"

namespace ruvo::main {

struct CachedPlan {
  std::shared_ptr<const binder::BoundStatement> bound_statement;
  std::shared_ptr<const planner::Plan> plan;
  uint64_t version = 0;
  // For a plan kept with references: its copy that runs take their values
  // in (none for a plan of a text without references).
  std::shared_ptr<PatchedPlan> patched;
};

class PlanCache {
 public:
  static constexpr size_t kDefaultCapacity = 100;

  explicit PlanCache(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // The key of a trimmed statement text: outside quotes and comments each
  // run of white space other than line breaks becomes one space and each
  // line break (a carriage return too) one line feed; quoted text ('...',
  // "...", `...`) and a "//" comment up to its line feed are copied
  // unchanged, a backslash in a string escaping the next character as the
  // lexer reads it. Case is kept.
  static std::string key(std::string_view text);

  // The entry of the key when it was planned at `version`. A held key becomes
  // the most recent whether or not its version matches.
  std::optional<CachedPlan> lookup(const std::string& key, uint64_t version);
  // Stores the entry, replacing one under the same key, else evicting the
  // least recent when full.
  void insert(const std::string& key, CachedPlan entry);

  size_t size() const { return plans_.size(); }
  // The keys from least to most recent.
  const std::deque<std::string>& recency() const { return recency_; }

 private:
  void touch(const std::string& key);

  size_t capacity_;
  std::deque<std::string> recency_;
  std::unordered_map<std::string, CachedPlan> plans_;
};

}  // namespace ruvo::main
