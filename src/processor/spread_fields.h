#pragma once

// Where the fields of a node or relationship variable stand among a chunk's
// columns, for the expressions and operators that read the variable whole.

#include <cstddef>
#include <string>
#include <vector>

namespace ruvo::processor {

// The "{var}.{col}" fields of a node or relationship variable `var` spread
// over them (the fields hold "{var}._id"), in the shape of a whole node: its
// property fields, then "{var}._id"; none when there is no "{var}._id". A
// field held twice (both sides of a join carry the node) counts once, and a
// traversal's "{var}._length" is no part of the node.
std::vector<size_t> spread_fields(const std::string& var, const std::vector<std::string>& fields);

}  // namespace ruvo::processor
