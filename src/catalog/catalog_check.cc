#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "catalog/case_mapping.h"
#include "catalog/catalog.h"

namespace ruvo {
namespace {

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// The name_to_id key of an entry: macros under their upper-cased name.
std::string name_key(const CatalogEntry& e) {
  return e.kind() == CatalogEntryKind::Macro ? unicode_to_upper(e.name()) : e.name();
}

// The keys of a map in ascending order, so that the first fault reported
// does not depend on the map's iteration order.
template <typename Map>
auto sorted_keys(const Map& m) {
  std::vector<std::decay_t<decltype(m.begin()->first)>> keys;
  keys.reserve(m.size());
  for (const auto& kv : m) keys.push_back(kv.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// What an entry refers to that the catalog does not hold, if anything: a
// node table's key position outside its columns or at a column not flagged
// as key, an index type without an index name or the reverse, and a
// relationship endpoint that is no id handed out or names an entry that is
// not a node table. (An endpoint whose table was dropped since is kept, as
// a drop leaves it.)
template <typename Entries>
std::optional<std::string> reference_fault(const CatalogEntry& e, const Entries& entries,
                                           uint64_t next_id) {
  if (const auto* node = e.as<NodeTableEntry>()) {
    const uint64_t pk = node->primary_key_column;
    if (pk != kNoPrimaryKeyColumn &&
        (pk >= node->columns.size() || !node->columns[pk].is_primary_key)) {
      return ": primary key column " + std::to_string(pk) + " is no key column";
    }
    if (node->index_type.has_value() != node->index_name.has_value()) {
      return std::string(": index type and index name are not set together");
    }
  }
  if (const auto* rel = e.as<RelTableEntry>()) {
    for (uint64_t end : {rel->src_table_id, rel->dst_table_id}) {
      auto it = entries.find(end);
      if (end >= next_id || (it != entries.end() && !it->second.template as<NodeTableEntry>())) {
        return ": endpoint " + std::to_string(end) + " is no node table";
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Result<void, std::string> Catalog::check_consistency() const {
  const auto fail = [](std::string reason) { return make_unexpected(std::move(reason)); };
  const std::string below = " is not below next_id " + std::to_string(next_id);
  // Ids handed out so far, by entries and type aliases alike: each once.
  std::unordered_map<uint64_t, std::string> owners;

  for (uint64_t key : sorted_keys(entries)) {
    const CatalogEntry& e = entries.at(key);
    const std::string what = "entry " + std::to_string(key) + " " + quoted(e.name());
    if (e.id() != key) return fail(what + " carries id " + std::to_string(e.id()));
    if (key >= next_id) return fail(what + ": id" + below);
    owners.emplace(key, what);
    if (auto fault = reference_fault(e, entries, next_id)) return fail(what + *fault);
    const std::optional<uint64_t> named = name_to_id.get(name_key(e));
    if (!named) return fail(what + " has no name in name_to_id");
    if (*named != key) {
      return fail(what + ": its name " + quoted(name_key(e)) + " maps to id " +
                  std::to_string(*named));
    }
  }
  for (const std::string& name : sorted_keys(name_to_id)) {
    const uint64_t id = *name_to_id.get(name);
    auto it = entries.find(id);
    if (it == entries.end()) {
      return fail("name " + quoted(name) + " maps to id " + std::to_string(id) +
                  ", which has no entry");
    }
    if (name_key(it->second) != name) {
      return fail("name " + quoted(name) + " maps to entry " + std::to_string(id) + " " +
                  quoted(it->second.name()));
    }
  }
  for (const std::string& key : sorted_keys(type_aliases)) {
    const TypeAliasEntry& a = type_aliases.at(key);
    const std::string what = "type alias " + quoted(key);
    if (unicode_to_lower(a.name) != key) return fail(what + " is named " + quoted(a.name));
    if (a.type_alias_id >= next_id) {
      return fail(what + ": id " + std::to_string(a.type_alias_id) + below);
    }
    auto [owner, fresh] = owners.emplace(a.type_alias_id, what);
    if (!fresh) {
      return fail(what + ": id " + std::to_string(a.type_alias_id) + " is also the id of " +
                  owner->second);
    }
  }
  for (const std::string& key : sorted_keys(projected_graphs)) {
    const ProjectedGraphInfo& g = projected_graphs.at(key);
    if (unicode_to_lower(g.name) != key) {
      return fail("projected graph " + quoted(key) + " is named " + quoted(g.name));
    }
  }
  for (const std::string& key : sorted_keys(fts_indexes)) {
    const FtsIndexEntry& f = fts_indexes.at(key);
    if (f.name != key)
      return fail("full-text index " + quoted(key) + " is named " + quoted(f.name));
  }
  for (const std::string& key : sorted_keys(table_comments)) {
    if (unicode_to_lower(key) != key) {
      return fail("the comment of " + quoted(key) + " is not under a lower-case name");
    }
  }
  return {};
}

}  // namespace ruvo
