/*
 * Reads the parts that shape a clause's output: its items, its sort keys and its row bounds. The
 * three public builders are independent, each scanning the children of the same kind of clause
 * pair for its own rules and passing over the rest. Row bounds go through one shared reader, which
 * yields either a number or a parameter name.
 */
#include "parser/clause/projection_builder.h"

#include "parser/expression/expression_builder.h"
#include "parser/expression/literal_builder.h"
#include "parser/parameter_values.h"

namespace ruvo::parser {

namespace {

// Reads an `integer` or `parameter` pair of LIMIT or SKIP into `number` or
// `param`.
Result<void, std::string> read_bound(const Pair& pair, std::string_view what,
                                     std::optional<uint64_t>& number,
                                     std::optional<std::string>& param) {
  if (pair.rule() == Rule::parameter) {
    std::string name = parameter_name(pair);
    // If parameter values are available during the build and supply a count for this name, the
    // number is stored and the name is dropped. Otherwise only the name is kept.
    if (ParameterValues* values = building_parameter_values()) {
      if (std::optional<uint64_t> count = values->count_for(name)) {
        number = *count;
        return {};
      }
    }
    param = std::move(name);
  } else if (pair.rule() == Rule::integer) {
    auto v = read_uint64(pair.text());
    if (!v.ok()) {
      return make_unexpected(std::string(what) + " must be a non-negative 64-bit integer, got `" +
                             std::string(pair.text()) + "`");
    }
    number = *v;
  }
  return {};
}

}  // namespace

BuildResult<std::optional<std::vector<OrderByItem>>> build_order_by(const Pair& clause) {
  const auto order_by = clause.first_child_of(Rule::order_by);
  if (!order_by) return std::optional<std::vector<OrderByItem>>();
  std::vector<OrderByItem> items;
  for (Pair sort_item : order_by->children()) {
    if (sort_item.rule() != Rule::sort_item) continue;
    std::optional<Expression> key;
    // A sort item without a written direction stays ascending.
    bool ascending = true;
    for (Pair child : sort_item.children()) {
      if (child.rule() == Rule::sort_dir) {
        ascending = child.text() == "ASC";
      } else if (child.rule() == Rule::expression) {
        RUVO_ASSIGN_OR_RETURN(Expression built, build_expression(child));
        key = std::move(built);
      }
    }
    // The grammar gives every sort key its expression.
    if (!key) return std::optional<std::vector<OrderByItem>>();
    items.push_back(OrderByItem{std::move(*key), ascending});
  }
  // No items gives the same result as no ORDER BY, so a list that is returned has at least one
  // key.
  if (items.empty()) return std::optional<std::vector<OrderByItem>>();
  return std::optional<std::vector<OrderByItem>>(std::move(items));
}

BuildResult<SkipLimit> build_skip_limit(const Pair& clause) {
  SkipLimit out;
  const auto limit = clause.first_child_of(Rule::limit);
  if (!limit) return out;
  for (Pair child : limit->children()) {
    // SKIP's bound lies one level deeper than LIMIT's, inside the offset pair. LIMIT 10 with SKIP
    // 5 therefore fills limit with 10 and skip with 5.
    if (child.rule() == Rule::offset) {
      for (Pair skip : child.children()) {
        RUVO_TRY(read_bound(skip, "SKIP", out.skip, out.skip_param));
      }
    } else {
      RUVO_TRY(read_bound(child, "LIMIT", out.limit, out.limit_param));
    }
  }
  return out;
}

BuildResult<std::vector<ReturnItem>> build_projection_items(const Pair& clause) {
  std::vector<ReturnItem> items;
  for (Pair item : clause.children()) {
    if (item.rule() != Rule::return_item) continue;
    std::optional<Expression> expression;
    std::optional<std::string> alias;
    for (Pair child : item.children()) {
      if (child.rule() == Rule::expression) {
        RUVO_ASSIGN_OR_RETURN(Expression built, build_expression(child));
        expression = std::move(built);
      } else if (child.rule() == Rule::identifier) {
        alias = identifier_name(child);
      }
    }
    if (expression) items.push_back(ReturnItem{std::move(*expression), std::move(alias)});
  }
  // A clause without usable items still gives one entry, a default expression with no alias, so
  // callers never get an empty list.
  if (items.empty()) items.push_back(ReturnItem{Expression(), std::nullopt});
  return items;
}

}  // namespace ruvo::parser
