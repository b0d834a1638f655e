#pragma once

// IndexType: the kind of the index on a node table's primary-key column.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/enum_table.h"

namespace ruvo {

enum class IndexType : uint8_t { Hash = 0, Art = 1 };

inline constexpr auto kIndexTypes =
    make_enum_table<IndexType>({{IndexType::Hash, "Hash"}, {IndexType::Art, "Art"}});
constexpr const auto& enum_table(IndexType) { return kIndexTypes; }

// "Hash" or "Art".
constexpr std::string_view index_type_name(IndexType type) { return kIndexTypes.name(type); }
// The kind of a catalog name, matched exactly ("Hash", "Art").
constexpr std::optional<IndexType> index_type_from_name(std::string_view name) {
  return kIndexTypes.from_name(name);
}
// The index kind a CREATE INDEX statement names: the text is upper-cased
// with full Unicode case mapping, then "ART" gives Art and "HASH" gives
// Hash; anything else gives none (the binder words that error).
std::optional<IndexType> parse_index_type(std::string_view text);

}  // namespace ruvo
