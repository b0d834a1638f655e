/*
 * Runs CALL statements: a static table of built-in procedures fills a registry keyed by
 * lower-cased name, and ProcedureRegistry::call picks the handler. It tries the vector search
 * first, then the registry, and last the table functions, a step that only produces error
 * messages. Arguments arrive as parser expressions, which a procedure can read with
 * string_argument or arguments_to_values. Rows returned by a registered procedure are rendered as
 * text into one chunk of string columns, while the vector search returns its own chunks.
 */
#include "main/call_procedures.h"

#include <algorithm>
#include <array>

#include "base/float_format.h"
#include "catalog/case_mapping.h"
#include "common/value_vector.h"
#include "function/function_result.h"
#include "main/database.h"
#include "main/procedures/export_procedures.h"
#include "main/procedures/extension_procedures.h"
#include "main/procedures/projected_graph_procedures.h"
#include "main/procedures/schema_procedures.h"
#include "main/procedures/settings_procedures.h"
#include "planner/plan_statement.h"
#include "processor/operator/scan/vector_scan.h"

namespace ruvo::main {
namespace {

namespace p = procedures;

using Chunks = Result<std::vector<DataChunk>, ExecutionError>;
using ProcedureFn = ProcedureResult (*)(const ProcedureEnv&, const CallArguments&);

// What a procedure keeps of the registry's environment.
enum class Holds : uint8_t { Nothing, Database, Runner };

// Whether a procedure changes the database: a call of one is a write.
enum class Writes : uint8_t { No, Catalog };

// One built-in procedure: its CALL names (the first is its known name),
// what it holds, its body and whether it writes.
struct ProcedureEntry {
  // Slots that an entry leaves out are empty views, so every loop over the names has to skip empty
  // ones.
  std::array<std::string_view, 5> names;
  Holds holds;
  ProcedureFn execute;
  Writes writes;
};

// The built-in procedures in registration order; those holding the runner
// are registered only when there is one.
constexpr ProcedureEntry kProcedures[] = {
    {{"show_tables", "show tables", "list_tables", "list tables", "tables"},
     Holds::Database,
     p::show_tables,
     Writes::No},
    {{"table_info"}, Holds::Database, p::table_info, Writes::No},
    {{"show_functions"}, Holds::Database, p::show_functions, Writes::No},
    {{"show_indexes"}, Holds::Database, p::show_indexes, Writes::No},
    {{"show_sequences"}, Holds::Database, p::show_sequences, Writes::No},
    {{"show_macros"}, Holds::Database, p::show_macros, Writes::No},
    {{"show_connection"}, Holds::Database, p::show_connection, Writes::No},
    {{"db_version"}, Holds::Nothing, p::db_version, Writes::No},
    {{"catalog_version"}, Holds::Database, p::catalog_version, Writes::No},
    {{"current_setting"}, Holds::Database, p::current_setting, Writes::No},
    {{"stats_info"}, Holds::Database, p::stats_info, Writes::No},
    {{"storage_info"}, Holds::Database, p::storage_info, Writes::No},
    {{"show_attached_databases"}, Holds::Nothing, p::show_attached_databases, Writes::No},
    {{"bm_info"}, Holds::Database, p::bm_info, Writes::No},
    {{"file_info"}, Holds::Database, p::file_info, Writes::No},
    {{"free_space_info"}, Holds::Database, p::free_space_info, Writes::No},
    {{"disk_size_info"}, Holds::Database, p::file_info, Writes::No},
    {{"storage_version"}, Holds::Nothing, p::storage_version, Writes::No},
    {{"show_loaded_extensions"}, Holds::Database, p::show_loaded_extensions, Writes::No},
    {{"show_official_extensions"}, Holds::Nothing, p::show_official_extensions, Writes::No},
    {{"clear_warnings"}, Holds::Nothing, p::clear_warnings, Writes::No},
    {{"show_warnings"}, Holds::Nothing, p::show_warnings, Writes::No},
    {{"show_projected_graphs"}, Holds::Database, p::show_projected_graphs, Writes::No},
    {{"projected_graph_info"}, Holds::Database, p::projected_graph_info, Writes::No},
    {{"drop_projected_graph"}, Holds::Database, p::drop_projected_graph, Writes::Catalog},
    {{"export_csv"}, Holds::Runner, p::export_csv, Writes::No},
    {{"export_parquet"}, Holds::Runner, p::export_parquet, Writes::No},
};

// Built from the table at compile time, so a new entry appears here by itself. Only the first name
// of each entry is taken, and the export procedures are included even when a registry has no
// runner and leaves them out.
constexpr auto kKnownNames = [] {
  std::array<std::string_view, std::size(kProcedures)> names{};
  for (size_t i = 0; i < names.size(); ++i) names[i] = kProcedures[i].names[0];
  return names;
}();

// A procedure of the table with the part of the environment it holds.
class BuiltinProcedure final : public CallProcedure {
 public:
  BuiltinProcedure(const ProcedureEntry& entry, ProcedureEnv env)
      : entry_(entry), env_(std::move(env)) {}
  ProcedureResult execute(const CallArguments& args) const override {
    return entry_.execute(env_, args);
  }
  std::vector<std::string> names() const override {
    std::vector<std::string> names;
    for (std::string_view name : entry_.names) {
      if (!name.empty()) names.emplace_back(name);
    }
    return names;
  }

 private:
  // A reference, not a copy, so the entry must outlive the procedure; the registry passes elements
  // of kProcedures, which last as long as the program.
  const ProcedureEntry& entry_;
  ProcedureEnv env_;
};

// Cuts the environment down to what the entry declares: Database gives the database and the
// statistics, Runner the database and the runner but no statistics, and Nothing an empty
// environment. A procedure body that starts to use another part needs its Holds value changed too,
// or it finds that part unset.
ProcedureEnv held_part(const ProcedureEnv& env, Holds holds) {
  switch (holds) {
    case Holds::Nothing:
      return {};
    case Holds::Database:
      return {env.database, nullptr, env.statistics};
    case Holds::Runner:
      return {env.database, env.runner, nullptr};
  }
  return {};
}

// Carries only the error side, so functions with different result types can return it directly.
Unexpected<ExecutionError> call_error(std::string_view message) {
  return make_unexpected(ExecutionError::other(message));
}

// The text of a procedure value in its column.
std::string cell_text(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null:
      // A null turns into the four letters NULL, not into a null cell, so in the output it looks
      // the same as a string with that text.
      return "NULL";
    case ValueKind::Bool:
      return value.as_bool() ? "true" : "false";
    case ValueKind::Int64:
      return std::to_string(value.as_int64());
    case ValueKind::Int32:
      return std::to_string(value.as_int32());
    case ValueKind::Double: {
      std::string out;
      // std::to_string would print a fixed six decimals, such as 0.500000 for 0.5.
      append_f64_display(out, value.as_double());
      return out;
    }
    case ValueKind::String:
      return value.as_string();
    default:
      return value.to_debug_string();
  }
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // The form with both end iterators also compares lengths, so a name that is only a prefix of the
  // other is unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// " Did you mean CALL {}()?" with the first known name that contains the
// lower-cased name or is contained in it; empty when none does.
std::string suggestion(std::string_view lowered) {
  // Table order decides between several matches. "sequence" is contained in "show_sequences" and
  // suggests it; a longer word such as "my_table_info" matches the other way, as it contains
  // "table_info".
  for (std::string_view known : kKnownNames) {
    if (known.find(lowered) != std::string_view::npos ||
        lowered.find(known) != std::string_view::npos) {
      return " Did you mean CALL " + std::string(known) + "()?";
    }
  }
  return {};
}

Value literal_value(const parser::Literal& literal) {
  switch (literal.kind()) {
    case parser::Literal::Kind::Null:
      return Value::null();
    case parser::Literal::Kind::Bool:
      return Value::make_bool(std::get<bool>(literal.value));
    case parser::Literal::Kind::Integer:
      return Value::make_int64(std::get<int64_t>(literal.value));
    case parser::Literal::Kind::Float:
      return Value::make_double(std::get<double>(literal.value));
    case parser::Literal::Kind::String:
      return Value::make_string(std::get<std::string>(literal.value));
  }
  return Value::null();
}

// Never fails: an expression that is neither a constant nor, with `lists` set, a list becomes
// null. A list [1, x] with a variable x therefore gives the values 1 and null, and the caller has
// to check the kinds it receives.
Value expression_value(const parser::Expression& e, bool lists) {
  if (const auto* constant = e.get_if<parser::expr::Constant>()) {
    return literal_value(constant->literal);
  }
  if (const auto* list = lists ? e.get_if<parser::expr::List>() : nullptr) {
    std::vector<Value> items;
    items.reserve(list->items.size());
    for (const auto& item : list->items) items.push_back(expression_value(item, true));
    return Value::make_list(std::move(items));
  }
  return Value::null();
}

}  // namespace

// Positions count from 0, in the messages too. The checks run from the general to the particular,
// so a missing argument, a non-constant expression and a constant of another type each get their
// own message.
Result<std::string, ExecutionError> string_argument(const CallArguments& args, size_t position) {
  if (position >= args.size()) {
    return call_error("Missing argument at index " + std::to_string(position) + " (" +
                      std::to_string(args.size()) + " provided)");
  }
  const auto* constant = args[position].get_if<parser::expr::Constant>();
  if (constant == nullptr) {
    return call_error("Argument " + std::to_string(position) +
                      " expected a constant expression, got " +
                      std::string(parser::kExpressionKindWords.name(args[position].kind())));
  }
  if (constant->literal.kind() != parser::Literal::Kind::String) {
    // An expression that does not convert to a value is described as a default Value, so building
    // the message cannot itself fail.
    return call_error("Argument " + std::to_string(position) + " expected a string literal, got " +
                      given_value(planner::expression_to_value(args[position]).value_or(Value())));
  }
  return std::get<std::string>(constant->literal.value);
}

// Gives one value for each argument in the same order, so an unsupported expression leaves a null
// in its place and later positions do not shift.
std::vector<Value> arguments_to_values(const CallArguments& args) {
  std::vector<Value> values;
  values.reserve(args.size());
  for (const auto& arg : args) values.push_back(expression_value(arg, true));
  return values;
}

Result<std::vector<DataChunk>, ExecutionError> rows_to_chunks(const ProcedureRows& rows) {
  // No rows give no chunk at all, not a chunk of zero rows; the column count below is read from
  // the first row and needs one to exist.
  if (rows.empty()) return std::vector<DataChunk>{};
  const size_t width = rows.front().size();
  std::vector<ValueVector> columns;
  columns.reserve(width);
  for (size_t i = 0; i < width; ++i) columns.emplace_back(PhysicalType::String, rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    // The first row fixes the width: extra cells of a longer row are dropped, and a shorter row
    // leaves its last cells unwritten.
    for (size_t c = 0; c < width && c < rows[r].size(); ++c) {
      std::string text = cell_text(rows[r][c]);
      // The cells are already text at this point, so columns may mix kinds from row to row and
      // still fit the String type. A cell that cannot be stored ends the conversion with its
      // error.
      if (auto stored = columns[c].set_value(r, Value::make_string(std::move(text)));
          !stored.ok()) {
        return call_error(stored.error());
      }
    }
  }
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<std::string> names;
  for (size_t i = 0; i < width; ++i) {
    // Cells were written by row index, so the row count is set explicitly before the column is
    // turned into an Arrow array.
    columns[i].set_size(rows.size());
    arrays.push_back(columns[i].to_arrow_array().first);
    // Procedure rows carry no column names, so the columns are numbered from 0: col_0, col_1 and
    // so on.
    names.push_back("col_" + std::to_string(i));
  }
  std::vector<DataChunk> chunks;
  std::vector<PhysicalType> types(width, PhysicalType::String);
  chunks.push_back(DataChunk(std::move(arrays), std::move(types), rows.size())
                       .with_field_names(std::move(names)));
  return chunks;
}

// The span refers to a static array and stays valid for the whole program.
std::span<const std::string_view> known_procedure_names() { return kKnownNames; }

// Consults the built-in table only, under all names of an entry and in any letter case:
// DROP_PROJECTED_GRAPH gives true. An unknown name, or one added through register_procedure alone,
// gives false. A new built-in that changes the database must be marked in the table, or its calls
// are taken for reads.
bool procedure_writes(std::string_view name) {
  const std::string lowered = unicode_to_lower(name);
  for (const ProcedureEntry& entry : kProcedures) {
    if (entry.writes == Writes::No) continue;
    for (std::string_view known : entry.names) {
      if (!known.empty() && known == lowered) return true;
    }
  }
  return false;
}

ProcedureRegistry::ProcedureRegistry(ProcedureEnv env) : env_(std::move(env)) {
  for (const ProcedureEntry& entry : kProcedures) {
    // Reads the member, as the parameter has been moved from. Without a runner the export
    // procedures stay unregistered, so a call of one ends in the table function error.
    if (entry.holds == Holds::Runner && !env_.runner) continue;
    register_procedure(std::make_shared<BuiltinProcedure>(entry, held_part(env_, entry.holds)));
  }
}

// All names of a procedure share one object. A later registration takes over only the names it
// lists: replacing "show_tables" alone leaves "tables" with the earlier procedure.
void ProcedureRegistry::register_procedure(std::shared_ptr<const CallProcedure> procedure) {
  for (const std::string& name : procedure->names()) {
    // Must be lower-cased in the same way as in find, or the entry could not be reached.
    std::string key = unicode_to_lower(name);
    if (auto found = procedures_.find(key); found != procedures_.end()) {
      found->second = procedure;
    } else {
      procedures_.emplace(std::move(key), procedure);
    }
  }
}

// The registry keeps ownership; the pointer holds until the entry is replaced or the registry is
// destroyed, unless another owner keeps the procedure alive.
const CallProcedure* ProcedureRegistry::find(std::string_view name) const {
  const auto found = procedures_.find(unicode_to_lower(name));
  return found == procedures_.end() ? nullptr : found->second.get();
}

Chunks ProcedureRegistry::call(std::string_view name, const std::vector<parser::Expression>& args) {
  // Tested before the registry, so a procedure registered under this name would not be reached
  // through call.
  if (ascii_iequals(name, "vector_similarity_scan")) return vector_search(args);
  if (const CallProcedure* procedure = find(name)) {
    // An error from the procedure is returned as it is; only successful rows go on to the
    // conversion into text.
    RUVO_ASSIGN_OR_RETURN(const ProcedureRows rows, procedure->execute(args));
    return rows_to_chunks(rows);
  }
  return table_function(name, args);
}

Chunks ProcedureRegistry::vector_search(const CallArguments& args) {
  // Only a lower bound: arguments after the fourth are ignored.
  if (args.size() < 4) {
    return call_error(
        "vector_similarity_scan requires 4 arguments: table_name, column_name, query_vector, "
        "top_k");
  }
  // Expressions that are not literals have become null here, so the kind checks below also refuse
  // variables and function calls.
  const std::vector<Value> values = arguments_to_values(args);
  if (values[0].kind() != ValueKind::String) {
    return call_error("First argument to vector_similarity_scan must be a table name string, got " +
                      given_value(values[0]));
  }
  if (values[1].kind() != ValueKind::String) {
    return call_error(
        "Second argument to vector_similarity_scan must be a column name string, got " +
        given_value(values[1]));
  }
  if (values[2].kind() != ValueKind::List) {
    return call_error("Third argument to vector_similarity_scan must be a list of numbers, got " +
                      given_value(values[2]));
  }
  std::vector<double> vector;
  for (const Value& item : values[2].as_list()) {
    // Literals yield no numeric kinds but Int64 and Double, so these two cases are enough; a list
    // may mix them, and [1, 0.5] becomes 1.0 and 0.5. One null or string refuses the whole vector.
    switch (item.kind()) {
      case ValueKind::Int64:
        vector.push_back(static_cast<double>(item.as_int64()));
        break;
      case ValueKind::Double:
        vector.push_back(item.as_double());
        break;
      default:
        return call_error("query_vector must be a list of numbers");
    }
  }
  // The kind is checked before the number is read, and requiring more than 0 keeps the later cast
  // to uint64_t from turning a negative count into a huge one.
  if (values[3].kind() != ValueKind::Int64 || values[3].as_int64() <= 0) {
    return call_error("Fourth argument to vector_similarity_scan must be a positive integer, got " +
                      given_value(values[3]));
  }
  // The same storage handle serves the index lookup and the scan request.
  const auto storage = env_.database->storage().shared_storage_manager();
  // The caller names a table and a column, not an index; when the lookup fails, its error is
  // returned before a scan is set up.
  RUVO_ASSIGN_OR_RETURN(
      std::string index,
      processor::vector_index_for(*storage, values[0].as_string(), values[1].as_string()));
  processor::VectorScanRequest request{std::move(index), std::move(vector), values[0].as_string(),
                                       static_cast<uint64_t>(values[3].as_int64()), storage};
  return processor::execute_vector_similarity_scan(request);
}

// Every path ends in an error: finding the function only changes the reason given. The arguments
// are not used, hence the unnamed parameter.
Chunks ProcedureRegistry::table_function(std::string_view name, const CallArguments&) {
  // Needed for the suggestion only; the function lookup and the messages take the name as it was
  // typed.
  const std::string lowered = unicode_to_lower(name);
  const std::optional<TableFunction> function =
      env_.database->functions()->find_table_function(name);
  std::string error;
  if (!function) {
    error = "Table function '" + std::string(name) + "' not found";
  } else if (function->kind == TableFunctionKind::ListTables) {
    error = "ListTables requires catalog access \u2014 handled at connection level";
  } else {
    error = "Table function '" + std::string(name) +
            "' requires an extension or external context to be loaded. Use LOAD EXTENSION or "
            "CALL with the appropriate handler.";
  }
  // For a name such as "foo", which matches no known procedure, this reads: CALL 'foo' failed:
  // Table function 'foo' not found. The suggestion brings its own leading space, so nothing trails
  // when it is empty.
  return call_error("CALL '" + std::string(name) + "' failed: " + error + "." +
                    suggestion(lowered));
}

}  // namespace ruvo::main
