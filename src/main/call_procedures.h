#pragma once

// The CALL procedures of a connection and the dispatcher that picks one.
//
// ProcedureRegistry is the execution context's StandaloneCallHandler. A call
// goes, in this order, to the vector search ("vector_similarity_scan",
// ASCII case ignored), to the registered procedure of the Unicode
// lower-cased name, and else to the table functions of the function
// registry. A procedure's rows come back as one chunk of String columns
// named "col_0", "col_1", ...; its own errors pass through unchanged, while
// a table-function failure reads "CALL '{name}' failed: {error}." with a
// " Did you mean CALL {known}()?" suggestion when a known name fits.
//
// The registry is filled once when it is built and only read afterwards.
// The export procedures exist only in a registry built with a query runner,
// so the queries that runners themselves run cannot export.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/data_chunk.h"
#include "main/procedures/procedure_rows.h"
#include "processor/execution_context.h"

namespace ruvo::main {

class CallProcedure {
 public:
  virtual ~CallProcedure() = default;
  virtual ProcedureResult execute(const CallArguments& args) const = 0;
  // The CALL names the procedure answers to.
  virtual std::vector<std::string> names() const = 0;
};

// The text of the string literal at `position`. Errors: "Missing argument
// at index {} ({} provided)", "Argument {} expected a constant expression,
// got: {}" (the expression's structural form), "Argument {} expected a
// string literal, got {}" (the literal's, such as Integer(5)).
Result<std::string, ExecutionError> string_argument(const CallArguments& args, size_t position);

// One value per argument: a literal as its value, a list of literals as a
// List, anything else Null.
std::vector<Value> arguments_to_values(const CallArguments& args);

// One chunk of text columns "col_{i}" (Null as "NULL", numbers in decimal,
// doubles in shortest display form, other kinds in debug form); no chunk
// for no rows.
Result<std::vector<DataChunk>, ExecutionError> rows_to_chunks(const ProcedureRows& rows);

// The first name of every built-in procedure, in registration order; the
// suggestions of failed calls come from this list.
std::span<const std::string_view> known_procedure_names();
// Whether the CALL name (Unicode lower-cased) is a built-in procedure that
// changes the database (drop_projected_graph): a call of it is a write.
bool procedure_writes(std::string_view name);

class ProcedureRegistry : public processor::StandaloneCallHandler {
 public:
  // Registers the built-in procedures, the export procedures only when
  // `env.runner` is set.
  explicit ProcedureRegistry(ProcedureEnv env);

  // Adds the procedure under each of its names, lower-cased; a name already
  // present is taken over.
  void register_procedure(std::shared_ptr<const CallProcedure> procedure);

  using processor::StandaloneCallHandler::call;
  Result<std::vector<DataChunk>, ExecutionError> call(
      std::string_view name, const std::vector<parser::Expression>& args) override;

  // The procedure registered under the lower-cased name, or null.
  const CallProcedure* find(std::string_view name) const;

 private:
  Result<std::vector<DataChunk>, ExecutionError> vector_search(const CallArguments& args);
  Result<std::vector<DataChunk>, ExecutionError> table_function(std::string_view name,
                                                                const CallArguments& args);

  ProcedureEnv env_;
  std::unordered_map<std::string, std::shared_ptr<const CallProcedure>> procedures_;
};

}  // namespace ruvo::main
