/*
 * Writes expressions, literals, queries, clauses and patterns as nested text, appended to a string
 * the caller owns. Queries, clauses and patterns hand their fields to a RecordWriter in a fixed
 * order, while expressions go through ExpressionPrinter, which walks the tree with its own stack
 * instead of recursion. The two meet at an EXISTS subquery, where the printer calls back into the
 * form of a Query. String values in expressions and literals share one quoting routine, which
 * escapes whatever would be invisible or ambiguous. The order and spelling of the pieces are the
 * form itself, so a change to either changes the text of every tree that contains them.
 */
#include "parser/structural_form.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <optional>
#include <type_traits>
#include <vector>

#include "base/float_format.h"
#include "parser/structural_writer.h"

namespace ruvo::parser {

namespace {

// Writes lower-case hex digits without leading zeros, but at least one digit.
void append_hex_escape(std::string& out, uint32_t cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  int shift = 28;
  while (shift > 0 && ((cp >> shift) & 15) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 15]);
  out.push_back('}');
}

// Printable beyond ASCII: everything but the control, format, surrogate,
// private-use and unassigned characters and the separators other than the
// space.
bool printable(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

using form::put;
using form::RecordWriter;

// The expression printer. Expressions nest as deep as their operator chains
// are long, so it keeps a stack of what is still to be written: pieces of
// text, and values whose form is expanded into further pieces when reached.
class ExpressionPrinter {
 public:
  explicit ExpressionPrinter(std::string& out) : out_(out) {}

  // The top of the stack is the next piece to write, and everything already written stands before
  // it in the text. Expanding a value replaces it on the stack by its parts, so the depth of the
  // tree costs heap memory and not call stack.
  template <typename Root>
  void run(const Root& root) {
    stack_.push_back(item(root));
    while (!stack_.empty()) {
      // Copied before the pop, because expand pushes onto the same vector and may move its
      // storage; a reference into it would dangle.
      const Item it = stack_.back();
      stack_.pop_back();
      switch (it.tag) {
        case Tag::Text:
          out_ += it.text;
          break;
        case Tag::Quoted:
          append_structural_quoted(out_, it.text);
          break;
        case Tag::Expr:
          // The tag is the sole record of what ptr points to, so these casts must agree with the
          // item overloads that set the tag.
          expand(*static_cast<const Expression*>(it.ptr));
          break;
        case Tag::CaseExpr:
          expand(*static_cast<const CaseExpr*>(it.ptr));
          break;
        case Tag::CaseAlt:
          expand(*static_cast<const CaseAlternative*>(it.ptr));
          break;
      }
    }
  }

 private:
  enum class Tag : uint8_t { Text, Quoted, Expr, CaseExpr, CaseAlt };
  // Items own nothing: text is a view and ptr points into the tree. Both must stay valid until run
  // returns, so a temporary string can't be queued and the tree must not change meanwhile. Text
  // and Quoted use text; the other tags use ptr.
  struct Item {
    Tag tag;
    std::string_view text;
    const void* ptr;
  };
  static Item item(std::string_view text) { return {Tag::Text, text, nullptr}; }
  static Item item(const char* text) { return {Tag::Text, text, nullptr}; }
  static Item quoted(std::string_view text) { return {Tag::Quoted, text, nullptr}; }
  static Item item(const Expression& e) { return {Tag::Expr, {}, &e}; }
  // A boxed child gets the same tag as a direct one, so the box leaves no trace in the text.
  static Item item(const Box<Expression>& e) { return {Tag::Expr, {}, e.get()}; }
  static Item item(const CaseExpr& c) { return {Tag::CaseExpr, {}, &c}; }
  static Item item(const CaseAlternative& a) { return {Tag::CaseAlt, {}, &a}; }

  // Queues the items in written order; they are pushed in reverse once the
  // whole value is laid out.
  template <typename... Ts>
  void emit(const Ts&... parts) {
    (seq_.push_back(item(parts)), ...);
  }
  // Separate from emit, which would take a string as finished text and write it without quotes or
  // escapes.
  void emit_quoted(std::string_view text) { seq_.push_back(quoted(text)); }
  // Keeps an absent expression visible as None, so the field is printed either way.
  void emit_optional(const std::optional<Box<Expression>>& o) {
    if (o.has_value()) {
      emit("Some(", *o, ")");
    } else {
      emit("None");
    }
  }
  // The callback has to queue its parts with emit and not write to out_, or they would land ahead
  // of the opening bracket. An empty list gives [].
  template <typename List, typename Each>
  void emit_list(const List& list, Each each) {
    emit("[");
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) emit(", ");
      each(list[i]);
    }
    emit("]");
  }
  // Pushing in reverse puts the first queued part on top. For a + b, expand_node queues seven
  // parts from "BinaryOp(" to ")"; the left operand is popped and fully expanded before the comma
  // after it is reached. Clearing seq_ readies it for the next value; after a leaf it is empty and
  // nothing is pushed.
  void flush() {
    for (auto i = seq_.rbegin(); i != seq_.rend(); ++i) stack_.push_back(*i);
    seq_.clear();
  }

  void expand(const CaseExpr& c) {
    emit("CaseExpr { subject: ");
    emit_optional(c.subject);
    emit(", alternatives: ");
    emit_list(c.alternatives, [&](const CaseAlternative& a) { emit(a); });
    emit(", else_expr: ");
    emit_optional(c.else_expr);
    emit(" }");
    flush();
  }

  void expand(const CaseAlternative& a) {
    emit("CaseAlternative { when: ", a.when, ", then: ", a.then, " }");
    flush();
  }

  void expand(const Expression& e) {
    // Everything queued before this expression is written: leaves go out
    // directly.
    std::visit([&](const auto& n) { expand_node(n); }, e.node());
    flush();
  }

  void expand_node(const expr::Constant& n) {
    out_ += "Constant(";
    append_structural(out_, n.literal);
    out_ += ')';
  }
  void expand_node(const expr::Variable& n) {
    out_ += "Variable(";
    append_structural_quoted(out_, n.name);
    out_ += ')';
  }
  void expand_node(const expr::Parameter& n) {
    out_ += "Parameter(";
    append_structural_quoted(out_, n.name);
    out_ += ')';
  }
  // From its first queued part on, a node must queue all the rest: text written directly to out_
  // would appear before the parts still waiting in seq_.
  void expand_node(const expr::PropertyAccess& n) {
    emit("PropertyAccess(", n.object, ", ");
    emit_quoted(n.key);
    emit(")");
  }
  void expand_node(const expr::FunctionCall& n) {
    emit("FunctionCall(");
    emit_quoted(n.name);
    emit(", ");
    emit_list(n.args, [&](const Expression& a) { emit(a); });
    emit(")");
  }
  void expand_node(const expr::BinaryOp& n) {
    // The operator goes in as plain text, so it stands unquoted before its two operands.
    emit("BinaryOp(", binary_operator_name(n.op), ", ", n.left, ", ", n.right, ")");
  }
  void expand_node(const expr::UnaryOp& n) {
    emit("UnaryOp(", unary_operator_name(n.op), ", ", n.operand, ")");
  }
  void expand_node(const expr::List& n) {
    emit("List(");
    emit_list(n.items, [&](const Expression& a) { emit(a); });
    emit(")");
  }
  void expand_node(const expr::Map& n) {
    emit("Map(");
    // Entries keep their stored order and print as pairs: {a: 1} gives Map([("a",
    // Constant(Integer(1)))]).
    emit_list(n.entries, [&](const PropertyEntry& entry) {
      emit("(");
      emit_quoted(entry.first);
      emit(", ", entry.second, ")");
    });
    emit(")");
  }
  void expand_node(const expr::ExistsSubquery& n) {
    // A subquery is its own tree of clauses: printed by a call.
    out_ += "ExistsSubquery(";
    // The call writes the whole subquery to the same string before it returns, so the closing
    // parenthesis can follow directly. Expressions inside it get printers of their own, and call
    // depth grows with the nesting of subqueries, not with the length of operator chains.
    append_structural(out_, *n.query);
    out_ += ')';
  }
  void expand_node(const expr::Case& n) { emit("Case(", n.case_expr, ")"); }
  void expand_node(const expr::Star&) { out_ += "Star"; }
  void expand_node(const expr::ListPredicate& n) {
    emit("ListPredicate { quantifier: ", quantifier_name(n.quantifier), ", list: ", n.list,
         ", var_name: ");
    emit_quoted(n.var_name);
    emit(", predicate: ", n.predicate, " }");
  }
  void expand_node(const expr::Lambda& n) {
    emit("Lambda { var_name: ");
    emit_quoted(n.var_name);
    emit(", body: ", n.body, " }");
  }

  std::string& out_;
  std::vector<Item> stack_;
  std::vector<Item> seq_;
};

// The kind's name wraps the record, which brings its own type name inside the parentheses.
template <typename T>
void put_clause(std::string& out, ClauseKind kind, const T& record) {
  out += clause_kind_name(kind);
  out += '(';
  put(out, record);
  out += ')';
}

}  // namespace

void append_structural_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  // ICU's UTF-8 macros work with 32-bit signed offsets, which limits one string to 2^31 - 1 bytes.
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    const uint8_t b = s[i];
    // In UTF-8 a byte below 0x80 is a whole character and can't occur inside a longer sequence.
    // Every case of the switch ends in continue, which goes on with the while loop, so the code
    // below sees only non-ASCII bytes.
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '\\':
          out += "\\\\";
          continue;
        case '"':
          out += "\\\"";
          continue;
        case '\t':
          out += "\\t";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case 0:
          out += "\\0";
          continue;
        default:
          if (b < 0x20 || b == 0x7F) {
            append_hex_escape(out, b);
          } else {
            out.push_back(static_cast<char>(b));
          }
          continue;
      }
    }
    // U8_NEXT moves i past the sequence it reads, so its first byte is remembered for copying the
    // original bytes.
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      append_hex_escape(out, 0xFFFD);
    } else if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || !printable(c)) {
      append_hex_escape(out, static_cast<uint32_t>(c));
    } else {
      out.append(text.data() + start, static_cast<size_t>(i - start));
    }
  }
  out.push_back('"');
}

// Each call starts a fresh printer with empty stacks, so nested calls on the same string do not
// disturb one another.
void append_structural(std::string& out, const Expression& e) { ExpressionPrinter(out).run(e); }
void append_structural(std::string& out, const CaseExpr& c) { ExpressionPrinter(out).run(c); }
void append_structural(std::string& out, const CaseAlternative& a) {
  ExpressionPrinter(out).run(a);
}

// The kind must match the alternative held in value, or std::get throws. Null has no value and
// returns early; the other kinds break out to the shared closing parenthesis, as in Integer(-5).
void append_structural(std::string& out, const Literal& l) {
  switch (l.kind()) {
    case Literal::Kind::Null:
      out += "Null";
      return;
    case Literal::Kind::Bool:
      out += "Bool(";
      put(out, std::get<bool>(l.value));
      break;
    case Literal::Kind::Integer:
      out += "Integer(";
      out += std::to_string(std::get<int64_t>(l.value));
      break;
    case Literal::Kind::Float:
      out += "Float(";
      append_f64_debug(out, std::get<double>(l.value));
      break;
    case Literal::Kind::String:
      out += "String(";
      append_structural_quoted(out, std::get<std::string>(l.value));
      break;
  }
  out += ')';
}

void append_structural(std::string& out, BinaryOperator op) { out += binary_operator_name(op); }
void append_structural(std::string& out, UnaryOperator op) { out += unary_operator_name(op); }
void append_structural(std::string& out, Quantifier q) { out += quantifier_name(q); }
void append_structural(std::string& out, Direction d) { out += direction_name(d); }
void append_structural(std::string& out, ExplainType t) {
  out += kExplainTypes.name(t);
}

void append_structural(std::string& out, const Query& q) {
  RecordWriter(out, "Query").field("clauses", q.clauses).end();
}

// The visitor picks the record's overload by payload type, while the name in front comes from the
// clause's kind.
void append_structural(std::string& out, const Clause& c) {
  std::visit([&](const auto& record) { put_clause(out, c.kind(), record); }, c.payload());
}

void append_structural(std::string& out, const MatchClause& c) {
  RecordWriter(out, "MatchClause")
      .field("patterns", c.patterns)
      .field("fts_query", c.fts_query)
      .end();
}
void append_structural(std::string& out, const OptionalMatchClause& c) {
  RecordWriter(out, "OptionalMatchClause").field("patterns", c.patterns).end();
}
void append_structural(std::string& out, const WhereClause& c) {
  RecordWriter(out, "WhereClause").field("expression", c.expression).end();
}
void append_structural(std::string& out, const CreateClause& c) {
  RecordWriter(out, "CreateClause").field("patterns", c.patterns).end();
}
// limit and limit_param are separate fields, as are skip and skip_param, and all four are written
// whichever of them is set.
void append_structural(std::string& out, const ReturnClause& c) {
  RecordWriter(out, "ReturnClause")
      .field("expressions", c.expressions)
      .field("distinct", c.distinct)
      .field("order_by", c.order_by)
      .field("limit", c.limit)
      .field("skip", c.skip)
      .field("limit_param", c.limit_param)
      .field("skip_param", c.skip_param)
      .end();
}
void append_structural(std::string& out, const ReturnItem& i) {
  RecordWriter(out, "ReturnItem").field("expression", i.expression).field("alias", i.alias).end();
}
void append_structural(std::string& out, const OrderByItem& i) {
  RecordWriter(out, "OrderByItem")
      .field("expression", i.expression)
      .field("ascending", i.ascending)
      .end();
}
void append_structural(std::string& out, const SetClause& c) {
  RecordWriter(out, "SetClause").field("items", c.items).end();
}
void append_structural(std::string& out, const SetItem& i) {
  RecordWriter(out, "SetItem").field("property", i.property).field("value", i.value).end();
}
void append_structural(std::string& out, const DeleteClause& c) {
  RecordWriter(out, "DeleteClause")
      .field("detach", c.detach)
      .field("expressions", c.expressions)
      .end();
}
void append_structural(std::string& out, const UnwindClause& c) {
  RecordWriter(out, "UnwindClause")
      .field("expression", c.expression)
      .field("variable", c.variable)
      .end();
}
void append_structural(std::string& out, const ForeachClause& c) {
  RecordWriter(out, "ForeachClause")
      .field("variable", c.variable)
      .field("expression", c.expression)
      .field("clauses", c.clauses)
      .end();
}
// The form of a merge statement calls this too and wraps the result in the kind's name, so a
// change here shows there as well.
void append_structural(std::string& out, const MergeStatement& c) {
  RecordWriter(out, "MergeStatement")
      .field("patterns", c.patterns)
      .field("on_create", c.on_create)
      .field("on_match", c.on_match)
      .end();
}
void append_structural(std::string& out, const Pattern& p) {
  RecordWriter(out, "Pattern").field("node", p.node).field("edge", p.edge).end();
}
void append_structural(std::string& out, const NodePattern& p) {
  RecordWriter(out, "NodePattern")
      .field("variable", p.variable)
      .field("labels", p.labels)
      .field("properties", p.properties)
      .end();
}
void append_structural(std::string& out, const EdgePattern& p) {
  RecordWriter(out, "EdgePattern")
      .field("variable", p.variable)
      .field("labels", p.labels)
      .field("direction", p.direction)
      .field("properties", p.properties)
      .field("lower_bound", p.lower_bound)
      .field("upper_bound", p.upper_bound)
      .end();
}
void append_structural(std::string& out, const FtsQuery& q) {
  RecordWriter(out, "FtsQuery")
      .field("index_name", q.index_name)
      .field("query_string", q.query_string)
      .end();
}

}  // namespace ruvo::parser
