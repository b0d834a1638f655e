#include "parser/query.h"

#include <array>

namespace ruvo::parser {

namespace {
constexpr std::array<std::string_view, 3> kDirectionNames = {"LeftToRight", "RightToLeft", "Both"};
constexpr std::array<std::string_view, 11> kClauseKindNames = {
    "Match",         "Return", "Where",  "Create",  "Delete", "Set",
    "OptionalMatch", "With",   "Unwind", "Foreach", "Merge"};
}  // namespace

void BoxDeleter<Query>::operator()(Query* p) const { std::default_delete<Query>()(p); }

std::string_view direction_name(Direction d) { return kDirectionNames[static_cast<size_t>(d)]; }

std::string_view clause_kind_name(ClauseKind k) { return kClauseKindNames[static_cast<size_t>(k)]; }

}  // namespace ruvo::parser
