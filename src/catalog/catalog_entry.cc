/*
 * Gives uniform access to the id, name and columns of a catalog entry, whichever record type its
 * variant holds.
 */
#include "catalog/catalog_entry.h"

#include <type_traits>

namespace ruvo {
namespace {

template <typename T>
uint64_t record_id(const T& r) {
  if constexpr (std::is_same_v<T, VectorIndexEntry>) {
    return r.index_id;
  } else if constexpr (std::is_same_v<T, SequenceEntry>) {
    return r.sequence_id;
  } else if constexpr (std::is_same_v<T, ScalarMacroEntry>) {
    return r.macro_id;
  } else {
    // The three table records land here; a record type without table_id would fail to compile.
    return r.table_id;
  }
}

}  // namespace

uint64_t CatalogEntry::id() const {
  return std::visit([](const auto& r) { return record_id(r); }, record_);
}

const std::string& CatalogEntry::name() const {
  // Without the explicit return type the lambda would return a copy, leaving a dangling reference.
  return std::visit([](const auto& r) -> const std::string& { return r.name; }, record_);
}

void CatalogEntry::set_name(std::string name) {
  std::visit([&](auto& r) { r.name = std::move(name); }, record_);
}

const std::vector<CatalogColumn>* CatalogEntry::columns() const {
  if (const auto* n = as<NodeTableEntry>()) return &n->columns;
  if (const auto* r = as<RelTableEntry>()) return &r->columns;
  if (const auto* f = as<ForeignTableEntry>()) return &f->columns;
  return nullptr;
}

std::vector<CatalogColumn>* CatalogEntry::mutable_columns() {
  // Reuses the const lookup; the entry is non-const here, so const may be cast away.
  return const_cast<std::vector<CatalogColumn>*>(std::as_const(*this).columns());
}

}  // namespace ruvo
