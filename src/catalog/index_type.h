#pragma once

// IndexType: the kind of the index on a node table's primary-key column.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace ruvo {

enum class IndexType : uint8_t { Hash = 0, Art = 1 };

// "Hash" or "Art".
std::string_view index_type_name(IndexType type);
// The kind of a catalog name, matched exactly ("Hash", "Art").
std::optional<IndexType> index_type_from_name(std::string_view name);
// The index kind a CREATE INDEX statement names: the text is upper-cased
// with full Unicode case mapping, then "ART" gives Art and "HASH" gives
// Hash; anything else gives none (the binder words that error).
std::optional<IndexType> parse_index_type(std::string_view text);

std::ostream& operator<<(std::ostream& os, IndexType type);

}  // namespace ruvo
