/*
 * Picks out a variable's columns in one pass over the field names; the positions it returns hold
 * only for that same list.
 */
#include "processor/spread_fields.h"

#include <algorithm>

namespace ruvo::processor {

std::vector<size_t> spread_fields(const std::string& var, const std::vector<std::string>& fields) {
  const std::string prefix = var + ".";
  const auto id = std::ranges::find(fields, prefix + "_id");
  if (id == fields.end()) return {};
  std::vector<size_t> out;
  for (auto at = fields.begin(); at != fields.end(); ++at) {
    // The first `_id` waits until after the loop, and repeats fail the find: for `a`, {a._id,
    // a.name, b.x, a._length, a.name} gives {1, 0}.
    if (at->starts_with(prefix) && at != id && *at != prefix + "_length" &&
        std::find(fields.begin(), at, *at) == at) {
      out.push_back(static_cast<size_t>(at - fields.begin()));
    }
  }
  out.push_back(static_cast<size_t>(id - fields.begin()));
  return out;
}

}  // namespace ruvo::processor
