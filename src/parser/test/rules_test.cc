// The rules' fixed order and kinds: parse errors list rule names sorted by
// number, and the builders dispatch on them.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "parser/grammar_rules.h"

namespace ruvo::parser {
namespace {

// A name's place in this string is the number expected for it: EOI is 0, WHITESPACE 1, COMMENT 2,
// ruvo_query 3. The adjacent literals join into one string, so each piece but the last must end in
// a space, or two names would run together at the seam. Adding or moving a rule shifts the numbers
// of the rules after it, and the numbers asserted below must follow.
constexpr const char* kOrder =
    "EOI WHITESPACE COMMENT ruvo_query statement export_database export_options export_option "
    "import_database create_dml_statement call_statement union_statement union_keyword "
    "analyze_statement transaction_statement extension_statement multi_db_statement "
    "attach_database attach_options attach_option detach_database use_database load_from "
    "load_options load_option alter_table alter_action add_column drop_column rename_column "
    "rename_table ddl_statement create_type comment_on_table create_macro create_fts_index "
    "fts_tokenizer_clause using_fts_clause macro_params macro_param create_sequence or_replace "
    "sequence_start_with sequence_increment_by sequence_minvalue sequence_maxvalue "
    "sequence_cycle minus drop_sequence create_index index_type if_not_exists if_exists "
    "drop_index copy_to copy_to_options copy_to_option format_option copy_from copy_options "
    "copy_option header_option delim_option escape_option quote_option set_clause set_item "
    "merge_clause call_clause call_args function_name on_create_set on_match_set delete_clause "
    "detach_kw unwind_clause foreach_clause foreach_body create_clause_inline query_statement "
    "query_clause create_node_table create_rel_table drop_table table_element table_elements "
    "column_definitions column_def type_name array_suffix primitive_type map_type struct_type "
    "struct_field union_type primary_key create_vector_index vector_index_options "
    "vector_index_option metric_option dimensions_option optional_match_clause match_clause "
    "pattern node_pattern edge_pattern var_length label property_map property_key_value "
    "where_clause with_clause return_clause distinct_flag return_item order_by sort_item "
    "sort_dir limit offset expression or_kw and_kw not_kw xor_kw or_expr xor_expr and_expr "
    "not_expr comparison_expr comparison_op is_check_op in_kw in_op not_in_op starts_with_kw "
    "starts_with_op not_starts_with_op ends_with_kw ends_with_op not_ends_with_op contains_kw "
    "contains_op not_contains_op like_kw like_op between_kw between_op additive_expr add_op "
    "multiplicative_expr mul_op unary_expr postfix_expr property_access primary lambda_expr "
    "list_predicate case_expr case_expr_start case_expr_end case_subject case_when "
    "case_when_start case_then case_else case_else_start exists_subquery parameter "
    "function_args star literal string escape_char integer float boolean_literal null_literal "
    "list_literal map_literal variable identifier backtick_identifier graph_statement "
    "create_graph use_graph drop_graph";

TEST(Rules, FixedOrder) {
  std::istringstream in(kOrder);
  std::string name;
  size_t i = 0;
  while (in >> name) {
    // Has to be fatal and come first: if the list held more names than the table, the next line
    // would read past the end of kRuleNames.
    ASSERT_LT(i, kRuleCount);
    EXPECT_EQ(kRuleNames[i], name) << i;
    ++i;
  }
  // The loop alone would pass if the table had extra rules at its end. Checking both the names
  // read and the size of the table against 187 closes that gap.
  EXPECT_EQ(i, 187u);
  EXPECT_EQ(kRuleCount, 187u);
  // The loop compares names only, so these lines tie the enumerators to the same numbering. They
  // are spread over the range, and drop_graph at 186 is the last of 187, so a rule inserted
  // anywhere before it would move it.
  EXPECT_EQ(static_cast<int>(Rule::match_clause), 102);
  EXPECT_EQ(static_cast<int>(Rule::expression), 120);
  EXPECT_EQ(static_cast<int>(Rule::float_), 175);
  // The enumerator needs its underscore because float is a C++ keyword, while the printed name
  // goes without it.
  EXPECT_EQ(rule_name(Rule::float_), "float");
  EXPECT_EQ(static_cast<int>(Rule::drop_graph), 186);
}

TEST(Rules, Kinds) {
  // Rules found in neither this set nor the silent one are expected to be normal, EOI among them.
  // A new atomic rule therefore has to be added here, or the loop reports it.
  const std::set<std::string> atomic = {"primitive_type",
                                        "distinct_flag",
                                        "or_kw",
                                        "and_kw",
                                        "not_kw",
                                        "xor_kw",
                                        "in_kw",
                                        "starts_with_kw",
                                        "ends_with_kw",
                                        "contains_kw",
                                        "like_kw",
                                        "between_kw",
                                        "case_expr_start",
                                        "case_expr_end",
                                        "case_when_start",
                                        "case_then",
                                        "case_else_start",
                                        "string",
                                        "escape_char",
                                        "integer",
                                        "float",
                                        "variable",
                                        "identifier",
                                        "backtick_identifier"};
  const std::set<std::string> silent = {"WHITESPACE", "COMMENT"};
  for (size_t i = 0; i < kRuleCount; ++i) {
    const std::string name(kRuleNames[i]);
    // The two sets share no name, so the order of the tests below does not matter. The check on
    // the kind is not fatal, so one run lists all the rules whose kind differs.
    RuleKind want = RuleKind::kNormal;
    if (atomic.count(name)) want = RuleKind::kAtomic;
    if (silent.count(name)) want = RuleKind::kSilent;
    EXPECT_EQ(kRuleKinds[i], want) << name;
  }
}

}  // namespace
}  // namespace ruvo::parser
