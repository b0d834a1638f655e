#pragma once

// FunctionRegistry: the one place where a function name gets its meaning.
// Three maps keyed by the lower-cased name (full Unicode lower-casing): scalar
// functions, aggregate functions and table functions. Inserting a name that
// is already present replaces its entry silently; nothing removes entries.
//
// SharedFunctionRegistry pairs a registry with the one lock that guards all
// three maps; the database, its connections and every execution share it.
// Evaluation takes the lock, copies the entry out, releases the lock and only
// then runs the copy, so no function body runs under the lock (constant
// folding excepted, which holds it through with_lock).

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "function/aggregate_function.h"
#include "function/scalar_function.h"

namespace ruvo {

class FunctionRegistry {
 public:
  FunctionRegistry() = default;

  // Enters every built-in name: 245 scalar names, 14 aggregate names and
  // "list_tables".
  void register_builtins();

  void insert_scalar(std::string_view name, ScalarFunction fn);
  void insert_aggregate(std::string_view name, AggregateFunction fn);
  void register_table_function(std::string_view name, TableFunction fn);

  // The entry under the lower-cased name, or null; valid until the next
  // insert.
  const ScalarFunction* lookup_scalar(std::string_view name) const;
  const AggregateFunction* lookup_aggregate(std::string_view name) const;
  const TableFunction* lookup_table_function(std::string_view name) const;

  size_t num_scalar() const { return scalar_.size(); }
  size_t num_aggregate() const { return aggregate_.size(); }
  size_t num_table() const { return table_.size(); }

  // The function listing: one (key, "SCALAR" | "AGGREGATE" | "TABLE") pair
  // per key, ordered by the keys' bytes; equal keys keep the order scalar,
  // aggregate, table.
  std::vector<std::pair<std::string, std::string_view>> list_functions() const;

 private:
  template <typename T>
  using Map = std::unordered_map<std::string, T>;

  Map<ScalarFunction> scalar_;
  Map<AggregateFunction> aggregate_;
  Map<TableFunction> table_;
};

// The key a name is stored and looked up under.
std::string function_key(std::string_view name);

// The built-in aggregate registered under the name (any case), or null: the
// one list of aggregate names that planning and execution consult.
const AggregateFunction* builtin_aggregate(std::string_view name);

class SharedFunctionRegistry {
 public:
  // A registry with the built-in names entered.
  static std::shared_ptr<SharedFunctionRegistry> with_builtins();
  explicit SharedFunctionRegistry(FunctionRegistry registry) : registry_(std::move(registry)) {}

  // A copy of the scalar entry under the name, taken under the lock.
  std::optional<ScalarFunction> find_scalar(std::string_view name) const;
  std::optional<AggregateFunction> find_aggregate(std::string_view name) const;
  std::optional<TableFunction> find_table_function(std::string_view name) const;

  // Registers a user-defined (or any) scalar function under the lock.
  void register_scalar_udf(std::string_view name, ScalarFunction fn);

  // Runs `f(registry)` with the lock held. `f` must not take the lock again.
  template <typename F>
  decltype(auto) with_lock(F&& f) {
    std::lock_guard<std::mutex> guard(mu_);
    return std::forward<F>(f)(registry_);
  }
  template <typename F>
  decltype(auto) with_lock(F&& f) const {
    std::lock_guard<std::mutex> guard(mu_);
    return std::forward<F>(f)(static_cast<const FunctionRegistry&>(registry_));
  }

 private:
  mutable std::mutex mu_;
  FunctionRegistry registry_;
};

}  // namespace ruvo
