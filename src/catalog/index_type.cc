/*
 * Turns a statement's text into an index kind by comparing its whole upper-cased form, so hash and
 * Hash both match.
 */
#include "catalog/index_type.h"

#include "catalog/case_mapping.h"

namespace ruvo {

std::optional<IndexType> parse_index_type(std::string_view text) {
  const std::string upper = unicode_to_upper(text);
  if (upper == "ART") return IndexType::Art;
  if (upper == "HASH") return IndexType::Hash;
  return std::nullopt;
}

}  // namespace ruvo
