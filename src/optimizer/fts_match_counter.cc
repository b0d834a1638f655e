/*
 * The arguments go unread, so any input, even empty names, gives none.
 */
#include "optimizer/fts_match_counter.h"

namespace ruvo::optimizer {

std::optional<uint64_t> FtsMatchCounter::count(std::string_view, std::string_view,
                                               std::string_view) const {
  return std::nullopt;
}

}  // namespace ruvo::optimizer
