// The statement builders' own messages, over hand-made parse trees: the
// shapes the grammar never gives (a missing name, a node without children)
// are reached only this way.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "parser/parser.h"
#include "parser/statement/ddl_builder.h"
#include "parser/statement/option_values.h"
#include "parser/statement/statement_builder.h"

namespace ruvo::parser {
namespace {

// A node of a hand-made tree: a leaf spans its own text, an inner node the
// texts of its children joined by blanks.
struct Node {
  // Both tokens laid out for this node, start and end, carry this rule.
  Rule rule;
  // Read only when children is empty; a node with children never contributes this text.
  std::string text;
  std::vector<Node> children;
};

Node leaf(Rule rule, std::string text) { return Node{rule, std::move(text), {}}; }
// An empty list gives a childless node with empty text, so it spans no characters. The rows below
// use that shape to reach the checks for a missing part.
Node node(Rule rule, std::vector<Node> children) { return Node{rule, "", std::move(children)}; }
Node id(std::string text) { return leaf(Rule::identifier, std::move(text)); }

// Turns a Node tree into a real ParseTree without running the grammar. It holds the text and the
// tokens built from it, and the tests keep it in a local for as long as they use the Pair from
// root().
class Tree {
 public:
  // Laying out the root comes first because it fills text_ and tokens_ together; the token count
  // is known only afterwards, and the storage is then allocated to exactly that size.
  explicit Tree(const Node& root) {
    lay_out(root);
    TokenStorage storage = allocate_tokens(tokens_.size());
    std::copy(tokens_.begin(), tokens_.end(), storage.get());
    tree_ = std::make_unique<ParseTree>(text_, std::move(storage), tokens_.size());
  }
  Pair root() const { return tree_->root(); }

 private:
  // Walks the tree depth first and writes one start and one end token per node, each pointing at
  // the other by index. For a union_statement holding kQuery and the leaf "UNION", the text
  // becomes " UNION" and there are eight tokens: the root pairs 0 with 7, the query 1 with 4, its
  // return clause 2 with 3, and the leaf 5 with 6, covering offsets 1 to 6.
  void lay_out(const Node& n) {
    const auto start = static_cast<uint32_t>(tokens_.size());
    // The match is 0 only until the end token's index is known, after the children are laid out.
    tokens_.push_back(Token{static_cast<uint32_t>(text_.size()), 0, n.rule, true});
    if (n.children.empty()) text_ += n.text;
    for (size_t i = 0; i < n.children.size(); ++i) {
      // The blank goes in before the child's start token is written, so it belongs to the parent's
      // span and not to the child's text.
      if (i) text_ += ' ';
      lay_out(n.children[i]);
    }
    const auto end = static_cast<uint32_t>(tokens_.size());
    tokens_.push_back(Token{static_cast<uint32_t>(text_.size()), start, n.rule, false});
    // The start token is reached again by index, since the pushes made for the children may have
    // moved the vector's elements.
    tokens_[start].match = end;
  }

  std::string text_;
  // Grows during the walk, when the final length is still unknown; the constructor copies it into
  // the storage handed to the ParseTree.
  std::vector<Token> tokens_;
  std::unique_ptr<ParseTree> tree_;
};

// Runs a tree through build_statement and folds both outcomes into one string, so a table row
// needs a single expected text. The "error: " prefix keeps a failure from being mistaken for a
// structural form.
std::string built(const Node& root) {
  Tree tree(root);
  auto r = build_statement(tree.root());
  return r.ok() ? structural_form(*r) : "error: " + r.error();
}

// One row: the tree to build and the full string expected, either a structural form or a message
// behind "error: ".
struct MessageCase {
  Node tree;
  const char* expected;
};

// The smallest query the union rows need: a return clause without content is enough to be taken as
// the left query, so the row holding only kQuery reports the missing UNION instead.
const Node kQuery = node(Rule::query_statement, {node(Rule::return_clause, {})});

// Goes through the general entry point, so the rows cover the choice of builder by rule as well as
// each builder's messages. Some odd shapes are accepted and not refused: a bare ANALYZE gives
// Some("") and not an absent name, and an export without children gives an empty path.
TEST(StatementMessages, StatementBuilder) {
  const std::vector<MessageCase> cases = {
      {node(Rule::statement, {}), "error: Empty statement"},
      {node(Rule::statement, {leaf(Rule::expression, "1")}), "error: Unexpected rule: expression"},
      {node(Rule::ddl_statement, {}), "error: Empty DDL"},
      {node(Rule::multi_db_statement, {}), "error: Empty multi-DB statement"},
      {node(Rule::multi_db_statement, {leaf(Rule::string, "'x'")}),
       "error: Unexpected multi-DB rule: string"},
      {node(Rule::call_statement, {node(Rule::call_clause, {})}),
       "error: CALL requires a function name"},
      // An argument's message comes before the name check.
      {node(Rule::call_statement,
            {node(Rule::call_clause, {node(Rule::call_args, {leaf(Rule::expression, "")})})}),
       "error: Cannot parse: expression"},
      {leaf(Rule::transaction_statement, "CHECKPOINT NOW"),
       "error: Unknown transaction command: CHECKPOINT NOW"},
      {leaf(Rule::transaction_statement, "begin"), "Transaction { command: Begin }"},
      {leaf(Rule::extension_statement, "REMOVE"), "error: Unknown extension command: REMOVE"},
      {leaf(Rule::extension_statement, "INSTALL"), "error: Extension name is required"},
      {node(Rule::multi_db_statement, {node(Rule::attach_database, {id("a")})}),
       "error: ATTACH requires a path and an alias"},
      {node(Rule::multi_db_statement, {node(Rule::detach_database, {})}),
       "error: DETACH requires an alias"},
      {node(Rule::multi_db_statement, {node(Rule::use_database, {})}),
       "error: USE requires a database alias"},
      {node(Rule::multi_db_statement, {node(Rule::load_from, {})}),
       "error: LOAD FROM requires a file path"},
      {node(Rule::export_database, {}), "ExportDatabase { file_path: \"\", options: {} }"},
      // Keywords are compared after upper-casing; the name keeps its case.
      {leaf(Rule::analyze_statement, "analyze table Person"),
       "Analyze { table_name: Some(\"Person\") }"},
      {leaf(Rule::analyze_statement, "ANALYZE"), "Analyze { table_name: Some(\"\") }"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed text tells which row failed.
  for (const MessageCase& c : cases) EXPECT_EQ(built(c.tree), c.expected) << c.expected;
}

// Calls build_ddl_statement directly on the DDL node, without the wrapping statement. Several
// groups add one child per row, so each row passes the checks before it and stops at the next: a
// union without children lacks its left query, then UNION, then its right query.
TEST(StatementMessages, DdlBuilders) {
  // Shared by the three vector index rows, which put zero, one and two identifiers before it. With
  // the options present, what each row lacks is the next name: index, table, then column.
  const Node vector_options =
      node(Rule::vector_index_options,
           {node(Rule::vector_index_option,
                 {node(Rule::dimensions_option, {leaf(Rule::integer, "3")})})});
  // Not every gap is an error: a COPY FROM without children yields empty strings, and a comment
  // without text yields an empty comment. With the four identifiers R, A, B, C, the relationship
  // table takes its target from the last one, so B appears nowhere in the result.
  const std::vector<MessageCase> cases = {
      {node(Rule::union_statement, {}), "error: Missing left query"},
      {node(Rule::union_statement, {kQuery}), "error: Missing UNION"},
      {node(Rule::union_statement, {kQuery, leaf(Rule::union_keyword, "UNION")}),
       "error: Missing right query"},
      {node(Rule::drop_table, {}), "error: Missing table name"},
      {node(Rule::alter_table, {id("t")}), "error: Missing alter action"},
      {node(Rule::alter_table, {id("t"), node(Rule::alter_action, {})}),
       "error: Empty alter action"},
      {node(Rule::alter_table, {id("t"), node(Rule::alter_action, {node(Rule::drop_column, {})})}),
       "error: Missing column name in DROP"},
      {node(Rule::alter_table,
            {id("t"), node(Rule::alter_action, {node(Rule::rename_column, {})})}),
       "error: Missing old column name"},
      {node(Rule::alter_table,
            {id("t"), node(Rule::alter_action, {node(Rule::rename_column, {id("a")})})}),
       "error: Missing new column name"},
      {node(Rule::alter_table, {id("t"), node(Rule::alter_action, {node(Rule::rename_table, {})})}),
       "error: Missing new table name"},
      {node(Rule::alter_table, {id("t"), node(Rule::alter_action, {id("x")})}),
       "error: Unknown alter action: identifier"},
      // The count is checked before the index type.
      {node(Rule::create_index, {id("i"), id("n"), id("P"), id("n")}),
       "error: Expected 5 identifiers for CREATE INDEX, got 4"},
      {node(Rule::create_index, {id("i"), id("n"), id("P"), id("n"), id("k")}),
       "error: Missing index type: use ART or HASH"},
      {node(Rule::drop_index, {}), "error: Missing index name for DROP INDEX"},
      {node(Rule::drop_index, {id("i")}), "error: Missing table name for DROP INDEX"},
      {node(Rule::create_vector_index, {vector_options}),
       "error: Missing index name for CREATE VECTOR INDEX"},
      {node(Rule::create_vector_index, {id("v"), vector_options}),
       "error: Missing table name for CREATE VECTOR INDEX"},
      {node(Rule::create_vector_index, {id("v"), id("D"), vector_options}),
       "error: Missing column name for CREATE VECTOR INDEX"},
      {node(Rule::create_fts_index, {id("idx"), id("docs")}),
       "error: CREATE FTS INDEX requires index_name, table_name, and column_name, got "
       "[\"idx\", \"docs\"]"},
      {node(Rule::create_fts_index, {}),
       "error: CREATE FTS INDEX requires index_name, table_name, and column_name, got []"},
      {node(Rule::create_sequence, {}), "error: Missing sequence name"},
      {node(Rule::drop_sequence, {}), "error: Missing sequence name for DROP SEQUENCE"},
      {node(Rule::create_macro, {id("m")}), "error: CREATE MACRO requires an AS expression"},
      {node(Rule::create_type, {}), "error: CREATE TYPE requires a name"},
      {node(Rule::create_type, {id("t")}), "error: CREATE TYPE requires a type"},
      {node(Rule::comment_on_table, {}), "error: COMMENT ON requires a table name"},
      {node(Rule::comment_on_table, {id("t")}), "CommentOn { table_name: \"t\", comment: \"\" }"},
      {node(Rule::create_graph, {}), "error: CREATE GRAPH requires a name"},
      {node(Rule::use_graph, {}), "error: USE GRAPH requires a name"},
      {node(Rule::drop_graph, {}), "error: DROP GRAPH requires a name"},
      {node(Rule::use_graph, {id("g")}), "UseGraph { name: \"g\" }"},
      {node(Rule::copy_to, {leaf(Rule::string, "'f'")}),
       "error: COPY TO requires a query in parentheses"},
      {node(Rule::copy_from, {}), "CopyFrom { table_name: \"\", file_path: \"\", options: {} }"},
      {node(Rule::create_rel_table, {id("R"), id("A"), id("B"), id("C")}),
       "CreateRelTable { name: \"R\", from: \"A\", to: \"C\", columns: [], if_not_exists: false }"},
  };
  // The steps of built() are repeated here because that helper calls the other entry point.
  for (const MessageCase& c : cases) {
    Tree tree(c.tree);
    auto r = build_ddl_statement(tree.root());
    EXPECT_EQ(r.ok() ? structural_form(*r) : "error: " + r.error(), c.expected) << c.expected;
  }
}

// Checks how a sign and a number held in separate children are combined, including both ends of
// the 64-bit range. The messages are compared bare, without the "error: " prefix of the other
// tests.
TEST(StatementMessages, SignedIntegerOfChildren) {
  struct IntCase {
    std::vector<Node> children;
    const char* expected;
  };
  // A sign inside the integer's text and a separate minus child both count, so minus with "-5"
  // gives 5. When two integers follow each other the later one wins, so 1 and 2 give 2. The number
  // 9223372036854775808 is one above the largest value and fails, while the same digits with their
  // own minus are the smallest value and fit.
  const std::vector<IntCase> cases = {
      {{leaf(Rule::minus, "-"), leaf(Rule::integer, "5")}, "-5"},
      {{leaf(Rule::integer, "+7")}, "7"},
      {{leaf(Rule::minus, "-"), leaf(Rule::integer, "-5")}, "5"},
      {{leaf(Rule::integer, "1"), leaf(Rule::integer, "2")}, "2"},
      {{leaf(Rule::integer, "12a")}, "Invalid integer '12a': invalid digit found in string"},
      {{leaf(Rule::integer, "9223372036854775808")},
       "Invalid integer '9223372036854775808': number too large to fit in target type"},
      {{leaf(Rule::integer, "-9223372036854775808")}, "-9223372036854775808"},
      // Negating the smallest value has no result.
      {{leaf(Rule::minus, "-"), leaf(Rule::integer, "-9223372036854775808")},
       "Invalid integer '-9223372036854775808': number too large to fit in target type"},
      {{leaf(Rule::minus, "-")}, "Missing integer value"},
  };
  for (const IntCase& c : cases) {
    // The children are joined by a blank, so the first row's parent text is "- 5"; the expected -5
    // has to come from combining the two children.
    Tree tree(node(Rule::sequence_start_with, c.children));
    auto r = signed_integer_of_children(tree.root());
    EXPECT_EQ(r.ok() ? std::to_string(*r) : r.error(), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace ruvo::parser
