/*
 * Builds SET assignments and MERGE statements from parse-tree pairs. Control runs downward: the
 * MERGE builder sends its paths to the pattern builder and its ON parts to the item-list builder,
 * which builds one assignment at a time through the expression builder.
 */
#include "parser/clause/merge_set_builder.h"

#include "parser/clause/pattern_builder.h"
#include "parser/expression/expression_builder.h"

namespace ruvo::parser {

BuildResult<SetItem> build_set_item(const Pair& set_item) {
  const auto target = set_item.first_child();
  // Without a first child there is no sibling to ask for, so the value is empty as well and one
  // test covers both missing parts.
  const auto value = target ? target->next() : std::nullopt;
  if (!value) return build_error("Cannot parse: " + std::string(set_item.name()));
  RUVO_ASSIGN_OR_RETURN(Expression property, build_expression(*target));
  RUVO_ASSIGN_OR_RETURN(Expression assigned, build_expression(*value));
  return SetItem{std::move(property), std::move(assigned)};
}

BuildResult<std::vector<SetItem>> build_set_items(const Pair& pair) {
  std::vector<SetItem> items;
  for (Pair child : pair.children()) {
    if (child.rule() != Rule::set_item) continue;
    RUVO_ASSIGN_OR_RETURN(SetItem item, build_set_item(child));
    items.push_back(std::move(item));
  }
  return items;
}

BuildResult<MergeStatement> build_merge(const Pair& merge_clause) {
  MergeStatement merge;
  for (Pair child : merge_clause.children()) {
    switch (child.rule()) {
      case Rule::pattern: {
        RUVO_ASSIGN_OR_RETURN(std::vector<Pattern> path, build_pattern(child));
        for (Pattern& p : path) merge.patterns.push_back(std::move(p));
        break;
      }
      case Rule::on_create_set: {
        RUVO_ASSIGN_OR_RETURN(std::vector<SetItem> items, build_set_items(child));
        // Appending, not assigning, keeps the items of an earlier ON CREATE SET when the clause
        // holds several.
        for (SetItem& item : items) merge.on_create.push_back(std::move(item));
        break;
      }
      case Rule::on_match_set: {
        RUVO_ASSIGN_OR_RETURN(std::vector<SetItem> items, build_set_items(child));
        for (SetItem& item : items) merge.on_match.push_back(std::move(item));
        break;
      }
      default:
        break;
    }
  }
  return merge;
}

}  // namespace ruvo::parser
