#pragma once

// A pattern label resolved to its table: the name looked up exactly in the
// name-to-id map, then the id in the entry map, under one short hold of the
// catalog lock. A missing name and an entry of the wrong kind are refused in
// the words of node or relationship labels.

#include <cstdint>
#include <string>

#include "binder/binder_context.h"

namespace ruvo::binder {

enum class LabelKind { Node, Rel };

// "Table '{}' not found" / "'{}' is not a node table" for nodes,
// "Rel table '{}' not found" / "'{}' is not a rel table" for relationships.
BindResult<uint64_t> resolve_label(const BinderContext& ctx, const std::string& label,
                                   LabelKind kind);

}  // namespace ruvo::binder
