/*
 * Both procedures begin in run_export_query, which collects the whole result before the target is
 * touched, and end in exported, which builds the one answer row. In between, export_csv sends the
 * chunks through write_csv into a replacing file, flushes the writer and then commits, while
 * export_parquet hands all the chunks to the Parquet writer. Each failure returns at once, so the
 * answer row is built only after writing has succeeded.
 */
#include "main/procedures/export_procedures.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/csv_writer.h"
#include "formats/export_input.h"
#include "formats/parquet_writer.h"
#include "formats/replacing_file.h"
#include "main/call_procedures.h"
#include "main/database.h"
#include "main/procedure_context.h"

namespace ruvo::main::procedures {
namespace {

struct Export {
  std::string path;
  QueryResult result;
};

// The path and the query's result.
Result<Export, ExecutionError> run_export_query(const ProcedureEnv& env,
                                                const CallArguments& args) {
  RUVO_ASSIGN_OR_RETURN(std::string path, string_argument(args, 0));
  RUVO_ASSIGN_OR_RETURN(const std::string query, string_argument(args, 1));
  // The registries that run_plan builds for nested statements carry a null runner, so it is
  // checked before the call below dereferences it.
  if (!env.runner) return procedure_error("No query runner available for exports");
  auto result = env.runner->run(query);
  if (!result.ok()) return procedure_error(result.error());
  return Export{std::move(path), std::move(result).value()};
}

// The count is of result rows, not CSV records: a result of 3 rows answers "Exported 3 rows"
// though the file holds 4 records with its header.
ProcedureRows exported(const Export& done) {
  return ProcedureRows{{Value::make_string("Exported " + std::to_string(done.result.total_rows) +
                                           " rows to '" + done.path + "'")}};
}

std::vector<std::string> header_of(const DataChunk& chunk) {
  if (!chunk.field_names().empty()) return chunk.field_names();
  std::vector<std::string> names;
  for (size_t i = 0; i < chunk.num_columns(); ++i) names.push_back("column_" + std::to_string(i));
  return names;
}

Result<void, IoError> write_csv(formats::CsvWriter& writer, const std::vector<DataChunk>& chunks) {
  // front() below needs a first chunk. Returning success here still lets the caller commit, which
  // leaves an empty file.
  if (chunks.empty()) return {};
  const std::vector<std::string> header = header_of(chunks.front());
  std::vector<std::string_view> fields(header.begin(), header.end());
  RUVO_TRY(writer.write_record(fields));
  std::vector<std::string> texts;
  for (const DataChunk& chunk : chunks) {
    texts.resize(chunk.num_columns());
    fields.resize(chunk.num_columns());
    for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
      for (size_t column = 0; column < chunk.num_columns(); ++column) {
        std::optional<Value> value = chunk.get_value(column, row);
        texts[column] = value && !value->is_null() ? value->to_display_string() : std::string();
        // The fields are views into texts, so each is set again after its string changes; a view
        // kept from the header or an earlier row could point at freed storage.
        fields[column] = texts[column];
      }
      RUVO_TRY(writer.write_record(fields));
    }
  }
  return {};
}

}  // namespace

ProcedureResult export_csv(const ProcedureEnv& env, const CallArguments& args) {
  RUVO_ASSIGN_OR_RETURN(const Export done, run_export_query(env, args));
  auto file = formats::ReplacingFile::create(env.database->io(), done.path);
  if (!file.ok()) {
    return procedure_error("Cannot create CSV file '" + done.path + "': " + file.error().message);
  }
  formats::CsvWriter writer(file->file());
  if (auto written = write_csv(writer, done.result.chunks); !written.ok()) {
    return procedure_error("CSV write error: " + written.error().message);
  }
  // The flush must come before the commit, or rows still held by the writer could be absent from
  // the file that takes the target's place.
  if (auto flushed = writer.flush(); !flushed.ok()) {
    return procedure_error("CSV flush error: " + flushed.error().message);
  }
  if (auto committed = file->commit(); !committed.ok()) {
    return procedure_error("CSV flush error: " + committed.error().message);
  }
  return exported(done);
}

ProcedureResult export_parquet(const ProcedureEnv& env, const CallArguments& args) {
  RUVO_ASSIGN_OR_RETURN(const Export done, run_export_query(env, args));
  const auto& chunks = done.result.chunks;
  std::optional<std::vector<PhysicalType>> types;
  // The first chunk's types stand for the whole result; with no chunks they stay unset, as there
  // is no front() to ask.
  if (!chunks.empty()) types = chunks.front().column_types();
  const formats::ChunkExportInput input(chunks);
  auto written =
      formats::write_parquet_file(env.database->io(), done.path, input, std::nullopt, types);
  if (!written.ok()) {
    return procedure_error("Parquet export error: " + std::move(written.error()).to_message());
  }
  return exported(done);
}

}  // namespace ruvo::main::procedures
