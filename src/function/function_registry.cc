/*
 * Stores functions under Unicode lower-cased names and finds them again whatever the case of the
 * request. One set of map helpers serves scalar, aggregate and table functions alike. Plain
 * registries hand out pointers into their maps, while the shared registry copies an entry out
 * under its lock so that callers can go on using it once the lock is released.
 */
#include "function/function_registry.h"

#include <algorithm>
#include <array>

#include "catalog/case_mapping.h"

namespace ruvo {
namespace {

// Looks the key up first because emplace alone would leave an existing entry unchanged. Names that
// differ only in case share a key, so entering "ABS" after "abs" replaces it.
template <typename Map, typename T>
void insert_or_replace(Map& map, std::string_view name, T&& value) {
  std::string key = function_key(name);
  auto it = map.find(key);
  if (it != map.end()) {
    it->second = std::forward<T>(value);
  } else {
    map.emplace(std::move(key), std::forward<T>(value));
  }
}

template <typename Map>
auto lookup(const Map& map, std::string_view name) -> const typename Map::mapped_type* {
  auto it = map.find(function_key(name));
  return it == map.end() ? nullptr : &it->second;
}

// Turns a map pointer into an owned copy, none for null. The shared lookups call it inside
// with_lock, since a later insert could change the entry behind the pointer.
template <typename T>
std::optional<T> copy_of(const T* entry) {
  if (entry == nullptr) return std::nullopt;
  return *entry;
}

}  // namespace

std::string function_key(std::string_view name) { return unicode_to_lower(name); }

const AggregateFunction* builtin_aggregate(std::string_view name) {
  // Filled once, on the first call, and constant afterwards, so the returned pointers need no
  // lock. Functions entered in another registry do not show up here.
  static const FunctionRegistry builtins = [] {
    FunctionRegistry registry;
    registry.register_builtins();
    return registry;
  }();
  return builtins.lookup_aggregate(name);
}

void FunctionRegistry::insert_scalar(std::string_view name, ScalarFunction fn) {
  insert_or_replace(scalar_, name, std::move(fn));
}
void FunctionRegistry::insert_aggregate(std::string_view name, AggregateFunction fn) {
  insert_or_replace(aggregate_, name, std::move(fn));
}
void FunctionRegistry::register_table_function(std::string_view name, TableFunction fn) {
  insert_or_replace(table_, name, std::move(fn));
}

const ScalarFunction* FunctionRegistry::lookup_scalar(std::string_view name) const {
  return lookup(scalar_, name);
}
const AggregateFunction* FunctionRegistry::lookup_aggregate(std::string_view name) const {
  return lookup(aggregate_, name);
}
const TableFunction* FunctionRegistry::lookup_table_function(std::string_view name) const {
  return lookup(table_, name);
}

std::vector<std::pair<std::string, std::string_view>> FunctionRegistry::list_functions() const {
  std::vector<std::pair<std::string, std::string_view>> out;
  out.reserve(scalar_.size() + aggregate_.size() + table_.size());
  for (const auto& [key, fn] : scalar_) out.emplace_back(key, "SCALAR");
  for (const auto& [key, fn] : aggregate_) out.emplace_back(key, "AGGREGATE");
  for (const auto& [key, fn] : table_) out.emplace_back(key, "TABLE");
  // The maps yield their keys in no fixed order, but a key is unique within its map, so ties arise
  // only between maps. The order of the three loops settles them, which needs a stable sort.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::shared_ptr<SharedFunctionRegistry> SharedFunctionRegistry::with_builtins() {
  // Filled before it is shared, so no lock is needed yet.
  FunctionRegistry registry;
  registry.register_builtins();
  return std::make_shared<SharedFunctionRegistry>(std::move(registry));
}

std::optional<ScalarFunction> SharedFunctionRegistry::find_scalar(std::string_view name) const {
  return with_lock([&](const FunctionRegistry& r) { return copy_of(r.lookup_scalar(name)); });
}
std::optional<AggregateFunction> SharedFunctionRegistry::find_aggregate(
    std::string_view name) const {
  return with_lock([&](const FunctionRegistry& r) { return copy_of(r.lookup_aggregate(name)); });
}
std::optional<TableFunction> SharedFunctionRegistry::find_table_function(
    std::string_view name) const {
  return with_lock(
      [&](const FunctionRegistry& r) { return copy_of(r.lookup_table_function(name)); });
}

// An execution that has already copied out the old entry keeps running it; later lookups get the
// new one.
void SharedFunctionRegistry::register_scalar_udf(std::string_view name, ScalarFunction fn) {
  with_lock([&](FunctionRegistry& r) { r.insert_scalar(name, std::move(fn)); });
}

}  // namespace ruvo
