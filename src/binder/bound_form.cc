/*
 * Prints bound statements as structural text, appending to one string. A statement is dispatched
 * on its payload to StatementPrinter, which writes a record of named fields; nested clauses,
 * patterns and expressions are written by their own append_structural overloads, and parse tree
 * parts by the parser's. Fields are listed by hand in output order, so a member added to a bound
 * struct stays out of the text until a field call is added here, and reordering the calls changes
 * the text.
 */
#include "binder/bound_form.h"

#include <type_traits>

#include "base/enum_table.h"
#include "parser/structural_writer.h"

namespace ruvo::binder {
namespace {

using parser::form::put;
using parser::form::RecordWriter;

// A name printed bare (a type, an index kind).
struct Bare {
  // A type of its own, so that overload resolution picks the append below, which adds the text as
  // it stands. It does not own the text, which must outlive the print.
  std::string_view text;
};
void append_structural(std::string& out, Bare b) { out += b.text; }

Bare type_name(LogicalType t) { return Bare{logical_type_name(t)}; }

// A catalog column.
struct Column {
  // Borrowed: the catalog column must outlive this wrapper.
  const CatalogColumn* column;
};
void append_structural(std::string& out, Column c) {
  RecordWriter(out, "CatalogColumn")
      .field("name", c.column->name)
      .field("logical_type", type_name(c.column->logical_type))
      .field("is_primary_key", c.column->is_primary_key)
      .field("compression", Bare{compression_type_name(c.column->compression)})
      .end();
}
// Wraps the columns in order without copying them. The result points into the argument, so it must
// not outlive that vector or be used after the vector is resized; the callers below use it within
// a single statement.
std::vector<Column> columns_of(const std::vector<CatalogColumn>& columns) {
  std::vector<Column> out;
  for (const CatalogColumn& c : columns) out.push_back(Column{&c});
  return out;
}

template <typename T>
void put_list(std::string& out, const std::vector<T>& list) {
  put(out, list);
}

}  // namespace

void append_structural(std::string& out, const BoundVariable& v) {
  RecordWriter(out, "BoundVariable")
      .field("name", v.name)
      .field("table_name", v.table_name)
      .field("table_id", v.table_id)
      .field("is_node", v.is_node)
      .end();
}

void append_structural(std::string& out, const BoundEdge& e) {
  RecordWriter(out, "BoundEdge")
      .field("rel_table_id", e.rel_table_id)
      .field("lower_bound", e.lower_bound)
      .field("upper_bound", e.upper_bound)
      .field("properties", e.properties)
      .field("variable", e.variable)
      .field("label", e.label)
      .field("direction", e.direction)
      .end();
}

void append_structural(std::string& out, const BoundPattern& p) {
  RecordWriter(out, "BoundPattern")
      .field("node_table_id", p.node_table_id)
      .field("edge", p.edge)
      .field("node_properties", p.node_properties)
      .field("node_variable", p.node_variable)
      .field("node_label", p.node_label)
      .end();
}

// The resolved type goes through type_name to print as a bare name; an expression whose type was
// not determined at binding prints the name of LogicalType::Any.
void append_structural(std::string& out, const BoundExpression& e) {
  RecordWriter(out, "BoundExpression")
      .field("expression", e.expression)
      .field("resolved_type", type_name(e.resolved_type))
      .field("is_constant", e.is_constant)
      .field("alias", e.alias)
      .end();
}

void append_structural(std::string& out, const BoundSortKey& k) {
  RecordWriter(out, "BoundSortKey")
      .field("expression", k.expression)
      .field("ascending", k.ascending)
      .end();
}

void append_structural(std::string& out, const BoundProjection& p) {
  // The writer is a named variable here because a conditional field comes between the fixed fields
  // and end().
  RecordWriter w(out, "BoundProjection");
  w.field("items", p.items)
      .field("distinct", p.distinct)
      .field("order_by", p.order_by)
      .field("limit", p.limit)
      .field("skip", p.skip)
      .field("limit_param", p.limit_param)
      .field("skip_param", p.skip_param);
  // Left out when empty, unlike the other fields, which are written even when unset. With a
  // function registry, RETURN a, count(b) has grouping_keys holding position 0, so the field
  // appears; RETURN count(b) has no item free of aggregates, so it does not.
  if (!p.grouping_keys.empty()) w.field("grouping_keys", p.grouping_keys);
  w.end();
}

void append_structural(std::string& out, const BoundFtsQuery& q) {
  RecordWriter(out, "BoundFtsQuery")
      .field("index_name", q.index_name)
      .field("query_string", q.query_string)
      .field("table_name", q.table_name)
      .field("column_name", q.column_name)
      .end();
}

// MATCH, OPTIONAL MATCH and CREATE share this record, so fts_query is written for all three,
// though only a MATCH can fill it.
void append_structural(std::string& out, const BoundPatternClause& c) {
  RecordWriter(out, "BoundPatternClause")
      .field("patterns", c.patterns)
      .field("variables", c.variables)
      .field("fts_query", c.fts_query)
      .end();
}

// The expression is still the parse tree's, so it prints without the resolved_type and is_constant
// that surround a BoundExpression.
void append_structural(std::string& out, const BoundUnwind& u) {
  RecordWriter(out, "BoundUnwind")
      .field("variable", u.variable)
      .field("expression", u.expression)
      .end();
}

// The body holds whole bound statements, so printing recurses through the BoundStatement overload
// at the end, one level deeper for each nested FOREACH.
void append_structural(std::string& out, const BoundForeach& f) {
  RecordWriter(out, "BoundForeach")
      .field("variable", f.variable)
      .field("expression", f.expression)
      .field("body", f.body)
      .end();
}

// A target without a table still prints its table_name, as an empty string.
void append_structural(std::string& out, const BoundDeleteTarget& t) {
  RecordWriter(out, "BoundDeleteTarget")
      .field("table_name", t.table_name)
      .field("primary_key_column", t.primary_key_column)
      .field("expression", t.expression)
      .field("table_id", t.table_id)
      .field("is_node", t.is_node)
      .end();
}

void append_structural(std::string& out, const BoundDelete& d) {
  RecordWriter(out, "BoundDelete").field("targets", d.targets).field("detach", d.detach).end();
}

// Both target and value are parse tree expressions. column_idx is written for every item; outside
// MERGE assignments it is 0, which reads the same as a real column 0.
void append_structural(std::string& out, const BoundSetItem& i) {
  RecordWriter(out, "BoundSetItem")
      .field("property", i.property)
      .field("table_name", i.table_name)
      .field("target", i.target)
      .field("value", i.value)
      .field("column_idx", i.column_idx)
      .field("table_id", i.table_id)
      .field("is_node", i.is_node)
      .end();
}

void append_structural(std::string& out, const CreateNodeSpec& n) {
  RecordWriter(out, "CreateNodeSpec")
      .field("table_name", n.table_name)
      .field("properties", n.properties)
      .field("variable", n.variable)
      .field("table_id", n.table_id)
      .end();
}

void append_structural(std::string& out, const CreateRelSpec& r) {
  RecordWriter(out, "CreateRelSpec")
      .field("table_name", r.table_name)
      .field("src_node_name", r.src_node_name)
      .field("dst_node_name", r.dst_node_name)
      .field("properties", r.properties)
      .field("variable", r.variable)
      .field("table_id", r.table_id)
      .end();
}

// Both optionals are passed on, set or not, so the text shows which of the two the item carries.
void append_structural(std::string& out, const CreateItem& i) {
  RecordWriter(out, "CreateItem").field("node", i.node).field("rel", i.rel).end();
}

// Serves MERGE both as a clause and as a statement of its own: the clause form wraps this record
// in Merge(...), the statement form prints it alone.
void append_structural(std::string& out, const BoundMerge& m) {
  RecordWriter(out, "BoundMerge")
      .field("table_name", m.table_name)
      .field("properties", m.properties)
      .field("items", m.items)
      .field("on_create", m.on_create)
      .field("on_match", m.on_match)
      .field("table_id", m.table_id)
      .end();
}

// Writes the kind's name around the record, as in Return(...). The name has to come from kind(),
// because the record's type does not tell the kinds apart: RETURN and WITH both hold a
// BoundProjection. The generic lambda is instantiated for every alternative, so a new record type
// needs a printable form before this compiles. SET holds a plain vector, so its parentheses
// enclose a list.
void append_structural(std::string& out, const BoundClause& c) {
  out += bound_clause_kind_name(c.kind());
  out += '(';
  std::visit([&](const auto& record) { put(out, record); }, c.payload());
  out += ')';
}

void append_structural(std::string& out, const BoundQuery& q) {
  RecordWriter(out, "BoundQuery").field("clauses", q.clauses).field("variables", q.variables).end();
}

namespace {

// Visitor over a bound statement's payload. The call operators are const yet can append, since out
// is a reference to the caller's string. For a payload type with an overload of its own, that
// overload is preferred to the template at the end, which takes the rest.
struct StatementPrinter {
  std::string& out;

  void operator()(const BoundQuery& q) const { put(out, q); }
  void operator()(const BoundMerge& m) const { put(out, m); }
  void operator()(const bound::CreateNodeTable& s) const {
    RecordWriter(out, "CreateNodeTable")
        .field("name", s.name)
        .field("columns", columns_of(s.columns))
        .field("primary_key", s.primary_key)
        .field("if_not_exists", s.if_not_exists)
        .end();
  }
  void operator()(const bound::CreateRelTable& s) const {
    RecordWriter(out, "CreateRelTable")
        .field("name", s.name)
        .field("from", s.from)
        .field("to", s.to)
        .field("columns", columns_of(s.columns))
        .field("from_table_id", s.from_table_id)
        .field("to_table_id", s.to_table_id)
        .field("if_not_exists", s.if_not_exists)
        .end();
  }
  void operator()(const bound::DropTable& s) const {
    RecordWriter(out, "DropTable").field("name", s.name).end();
  }
  void operator()(const bound::CopyFrom& s) const {
    RecordWriter(out, "CopyFrom")
        .field("table_name", s.table_name)
        .field("file_path", s.file_path)
        .field("options", s.options)
        .field("columns", columns_of(s.columns))
        .field("table_id", s.table_id)
        .end();
  }
  void operator()(const bound::CopyTo& s) const {
    RecordWriter(out, "CopyTo")
        .field("file_path", s.file_path)
        .field("query", s.query)
        .field("format", s.format)
        .field("header", s.header)
        .end();
  }
  void operator()(const bound::CreateIndex& s) const {
    RecordWriter(out, "CreateIndex")
        .field("index_type", Bare{index_type_name(s.index_type)})
        .field("index_name", s.index_name)
        .field("table_name", s.table_name)
        .field("column_name", s.column_name)
        .end();
  }
  void operator()(const bound::Union& s) const {
    RecordWriter(out, "Union")
        .field("left", s.left)
        .field("right", s.right)
        .field("all", s.all)
        .end();
  }
  void operator()(const bound::CreateDml& s) const {
    RecordWriter(out, "CreateDml").field("items", s.items).end();
  }
  void operator()(const bound::Explain& s) const {
    RecordWriter(out, "Explain")
        .field("inner", *s.inner)
        .field("explain_type", s.explain_type)
        .end();
  }
  void operator()(const bound::CreateSequence& s) const {
    RecordWriter(out, "CreateSequence")
        .field("name", s.name)
        .field("start_with", s.start_with)
        .field("increment", s.increment)
        .field("min_value", s.min_value)
        .field("max_value", s.max_value)
        .field("if_not_exists", s.if_not_exists)
        .field("or_replace", s.or_replace)
        .field("cycle", s.cycle)
        .end();
  }
  void operator()(const bound::CreateMacro& s) const {
    RecordWriter w(out, "CreateMacro");
    w.field("name", s.name).field("positional_args", s.positional_args);
    std::vector<std::string> defaults;
    // Each default argument is folded into one string: name b with text 1 becomes "b = 1". The
    // list needs a loop to build, which is why this record is written through a named writer in
    // two chains.
    for (const auto& [name, text] : s.default_args) defaults.push_back(name + " = " + text);
    w.field("default_args", defaults).field("expression", s.expression).end();
  }
  void operator()(const bound::ExportDatabase& s) const {
    RecordWriter(out, "ExportDatabase")
        .field("file_path", s.file_path)
        .field("file_type", s.file_type)
        .field("schema_only", s.schema_only)
        .field("options", s.options)
        .end();
  }
  void operator()(const bound::ImportDatabase& s) const {
    RecordWriter(out, "ImportDatabase")
        .field("file_path", s.file_path)
        .field("query", s.query)
        .field("index_query", s.index_query)
        .end();
  }
  void operator()(const bound::Analyze& s) const {
    RecordWriter(out, "Analyze")
        .field("table_ids", s.table_ids)
        .field("table_name", s.table_name)
        .end();
  }
  // The kinds that keep the parser's payload print as the parser prints it.
  template <typename P>
  void operator()(const P& payload) const {
    // Rebuilds a parser statement around the payload so that the parser's own dispatch prints it.
    // The call is qualified to reach the parser's overload and not the ones above. A new bound
    // payload type without an overload also lands here, and compiles only if a parser::Statement
    // can be constructed from it.
    parser::append_structural(out, parser::Statement(payload));
  }
};

}  // namespace

// The entry point for a whole statement, and the way back in for the statements nested in a
// FOREACH body.
void append_structural(std::string& out, const BoundStatement& s) {
  std::visit(StatementPrinter{out}, s.payload());
}

}  // namespace ruvo::binder
