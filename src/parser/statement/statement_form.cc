// The structural form of statements.

#include <array>

#include "parser/statement.h"
#include "parser/structural_writer.h"

namespace ruvo::parser {

namespace {

using form::RecordWriter;

// The fields of each payload, in declared order.
void fields(RecordWriter& w, const stmt::CreateNodeTable& p) {
  // Keys are written by hand beside the members they print, and the order of the calls is the
  // order of the text. A member that is added or renamed has to be carried over here, and moving a
  // call changes the form of every statement of this type.
  w.field("name", p.name).field("columns", p.columns).field("primary_key", p.primary_key);
  w.field("if_not_exists", p.if_not_exists);
}
void fields(RecordWriter& w, const stmt::CreateRelTable& p) {
  w.field("name", p.name).field("from", p.from).field("to", p.to).field("columns", p.columns);
  w.field("if_not_exists", p.if_not_exists);
}
void fields(RecordWriter& w, const stmt::DropTable& p) { w.field("name", p.name); }
void fields(RecordWriter& w, const stmt::CopyFrom& p) {
  w.field("table_name", p.table_name).field("file_path", p.file_path);
  w.field("options", p.options);
}
void fields(RecordWriter& w, const stmt::CopyTo& p) {
  w.field("query", p.query).field("file_path", p.file_path).field("format", p.format);
  w.field("header", p.header);
}
void fields(RecordWriter& w, const stmt::AlterTable& p) {
  w.field("table_name", p.table_name).field("action", p.action);
}
void fields(RecordWriter& w, const stmt::CreateVectorIndex& p) {
  w.field("index_name", p.index_name).field("table_name", p.table_name);
  w.field("column_name", p.column_name).field("metric", p.metric);
  w.field("dimensions", p.dimensions);
}
void fields(RecordWriter& w, const stmt::CreateIndex& p) {
  w.field("index_type", p.index_type).field("index_name", p.index_name);
  w.field("table_name", p.table_name).field("variable", p.variable);
  w.field("column_name", p.column_name).field("if_not_exists", p.if_not_exists);
}
void fields(RecordWriter& w, const stmt::DropIndex& p) {
  w.field("index_name", p.index_name).field("table_name", p.table_name);
}
void fields(RecordWriter& w, const stmt::Union& p) {
  w.field("left", p.left).field("right", p.right).field("all", p.all);
}
void fields(RecordWriter& w, const stmt::StandaloneCall& p) {
  w.field("function_name", p.function_name).field("args", p.args);
}
void fields(RecordWriter& w, const stmt::CreateDml& p) { w.field("patterns", p.patterns); }
void fields(RecordWriter& w, const stmt::Explain& p) {
  w.field("inner", p.inner).field("explain_type", p.explain_type);
}
void fields(RecordWriter& w, const stmt::CreateSequence& p) {
  w.field("name", p.name).field("start_with", p.start_with).field("increment", p.increment);
  w.field("min_value", p.min_value).field("max_value", p.max_value);
  w.field("if_not_exists", p.if_not_exists).field("or_replace", p.or_replace);
  w.field("cycle", p.cycle);
}
void fields(RecordWriter& w, const stmt::DropSequence& p) {
  w.field("name", p.name).field("if_exists", p.if_exists);
}
void fields(RecordWriter& w, const stmt::CreateMacro& p) {
  w.field("name", p.name).field("positional_args", p.positional_args);
  w.field("default_args", p.default_args).field("expression", p.expression);
}
// The list of statement kinds has ExportDatabase and ImportDatabase but no DatabaseFile, so this
// overload serves both of them. Their fields look alike in the text; the record's name, which
// comes from the statement's kind, is what tells an export from an import.
void fields(RecordWriter& w, const stmt::DatabaseFile& p) {
  w.field("file_path", p.file_path).field("options", p.options);
}
void fields(RecordWriter& w, const stmt::Analyze& p) { w.field("table_name", p.table_name); }
void fields(RecordWriter& w, const stmt::CreateFtsIndex& p) {
  w.field("index_name", p.index_name).field("table_name", p.table_name);
  w.field("column_name", p.column_name).field("tokenizer", p.tokenizer);
  w.field("if_not_exists", p.if_not_exists);
}
void fields(RecordWriter& w, const stmt::Transaction& p) { w.field("command", p.command); }
void fields(RecordWriter& w, const stmt::Extension& p) {
  w.field("extension_name", p.extension_name).field("action", p.action);
}
void fields(RecordWriter& w, const stmt::AttachDatabase& p) {
  w.field("path", p.path).field("alias", p.alias).field("options", p.options);
}
void fields(RecordWriter& w, const stmt::DetachDatabase& p) { w.field("alias", p.alias); }
void fields(RecordWriter& w, const stmt::UseDatabase& p) { w.field("alias", p.alias); }
void fields(RecordWriter& w, const stmt::LoadFrom& p) {
  w.field("path", p.path).field("options", p.options);
}
void fields(RecordWriter& w, const stmt::CreateType& p) {
  w.field("name", p.name).field("type_name", p.type_name);
}
void fields(RecordWriter& w, const stmt::CommentOn& p) {
  w.field("table_name", p.table_name).field("comment", p.comment);
}
// The same sharing as for DatabaseFile: CreateGraph, UseGraph and DropGraph carry nothing but a
// name, and the kind's name in front of the record keeps the three apart.
void fields(RecordWriter& w, const stmt::GraphName& p) { w.field("name", p.name); }

void fields(RecordWriter& w, const alter::AddColumn& a) {
  w.field("name", a.name).field("type_name", a.type_name);
}
void fields(RecordWriter& w, const alter::DropColumn& a) { w.field("name", a.name); }
void fields(RecordWriter& w, const alter::RenameColumn& a) {
  w.field("old_name", a.old_name).field("new_name", a.new_name);
}
void fields(RecordWriter& w, const alter::RenameTable& a) { w.field("new_name", a.new_name); }

// Looked up by the index of the variant, so the names must stand in the order of AlterAction's
// alternatives: index 2 prints RenameColumn. A new alternative needs its name at the matching
// position and a larger array size, since operator[] does not check the range.
constexpr std::array<std::string_view, 4> kAlterActionNames = {"AddColumn", "DropColumn",
                                                               "RenameColumn", "RenameTable"};

}  // namespace

// The enums print as their bare names, without quotes or parentheses, so a value such as a copy
// format can't be mistaken for a string field.
void append_structural(std::string& out, CopyFormat f) { out += copy_format_name(f); }
void append_structural(std::string& out, TransactionCommand c) {
  out += transaction_command_name(c);
}
void append_structural(std::string& out, ExtensionAction a) { out += extension_action_name(a); }

// The writer is a temporary that lives until the end of the full expression, which is enough
// because the whole record, end() included, is written in one chain.
void append_structural(std::string& out, const ColumnDef& c) {
  RecordWriter(out, "ColumnDef")
      .field("name", c.name)
      .field("type_name", c.type_name)
      .field("compression", c.compression)
      .end();
}

// The generic lambda is compiled once for each alternative, so an action without a fields overload
// is a compile error and not a gap in the text.
void append_structural(std::string& out, const AlterAction& a) {
  std::visit(
      [&](const auto& action) {
        // A named writer is needed here: fields takes a non-const reference, to which a temporary
        // can't bind. end() follows once fields has added its part.
        RecordWriter w(out, kAlterActionNames[a.index()]);
        fields(w, action);
        w.end();
      },
      a);
}

// The outer name comes from the statement's kind and not from the payload's type, so payloads that
// share one fields overload still print under different names.
void append_structural(std::string& out, const Statement& s) {
  const std::string_view name = statement_kind_name(s.kind());
  std::visit(
      [&](const auto& payload) {
        using P = std::decay_t<decltype(payload)>;
        // These two payloads have a complete form of their own, which is wrapped in the kind's
        // name: a merge starts with "Merge(" followed by the MergeStatement record. The other
        // payloads put their fields directly under the kind's name. The test must be if constexpr,
        // because fields has no overload for Query or MergeStatement and the else branch would not
        // compile for them.
        if constexpr (std::is_same_v<P, Query> || std::is_same_v<P, MergeStatement>) {
          out += name;
          out += '(';
          append_structural(out, payload);
          out += ')';
        } else {
          RecordWriter w(out, name);
          fields(w, payload);
          w.end();
        }
      },
      s.payload());
}

}  // namespace ruvo::parser
