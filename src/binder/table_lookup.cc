/*
 * Maps a label to a table id, checking the entry's kind before the id is given out.
 */
#include "binder/table_lookup.h"

#include "binder/binder_messages.h"

namespace ruvo::binder {

BindResult<uint64_t> resolve_label(const BinderContext& ctx, const std::string& label,
                                   LabelKind kind) {
  const bool node = kind == LabelKind::Node;
  RUVO_ASSIGN_OR_RETURN(auto guard, read_catalog(ctx, LockWording::Poisoned));
  const auto id = guard->name_to_id.get(label);
  // A missing name is turned into end(), so the single test below covers both an unknown name and
  // an id that has no entry.
  const auto it = id ? guard->entries.find(*id) : guard->entries.end();
  if (it == guard->entries.end()) {
    return message({node ? "Table '" : "Rel table '", label, "' not found"});
  }
  const CatalogEntryKind wanted = node ? CatalogEntryKind::NodeTable : CatalogEntryKind::RelTable;
  if (it->second.kind() != wanted) {
    return message({"'", label, node ? "' is not a node table" : "' is not a rel table"});
  }
  return it->second.id();
}

}  // namespace ruvo::binder
