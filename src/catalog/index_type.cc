#include "catalog/index_type.h"

#include <ostream>

#include "catalog/case_mapping.h"

namespace ruvo {

std::string_view index_type_name(IndexType type) { return type == IndexType::Art ? "Art" : "Hash"; }

std::optional<IndexType> index_type_from_name(std::string_view name) {
  if (name == "Hash") return IndexType::Hash;
  if (name == "Art") return IndexType::Art;
  return std::nullopt;
}

std::optional<IndexType> parse_index_type(std::string_view text) {
  const std::string upper = unicode_to_upper(text);
  if (upper == "ART") return IndexType::Art;
  if (upper == "HASH") return IndexType::Hash;
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, IndexType type) { return os << index_type_name(type); }

}  // namespace ruvo
