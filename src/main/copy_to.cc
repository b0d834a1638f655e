#include "main/copy_to.h"

#include <memory>
#include <string_view>
#include <utility>

#include "formats/csv_writer.h"
#include "formats/export_input.h"
#include "formats/parquet_writer.h"
#include "formats/replacing_file.h"
#include "main/connection.h"

namespace ruvo::main {
namespace {

EngineResult<void> write_csv(FileIo& io, const std::string& path, bool header,
                             std::span<const DataChunk> chunks) {
  auto file = formats::ReplacingFile::create(io, path);
  if (!file.ok()) {
    return engine_error("Cannot create file '" + path + "': " + file.error().os_text());
  }
  formats::CsvWriter writer(file->file());
  const auto write = [&](std::span<const std::string_view> fields,
                         std::span<const bool> empty_strings = {}) -> EngineResult<void> {
    if (auto done = writer.write_record(fields, empty_strings); !done.ok()) {
      return engine_error("CSV write error: " + done.error().message);
    }
    return {};
  };
  const size_t width = chunks.empty() ? 0 : chunks.front().num_columns();
  std::vector<std::string> texts(width);
  std::vector<std::string_view> fields(width);
  // std::vector<bool> has no contiguous storage to lend as a span.
  std::unique_ptr<bool[]> empty_strings = std::make_unique<bool[]>(width);

  if (header && !chunks.empty()) {
    const std::vector<std::string>& names = chunks.front().field_names();
    texts = names.empty() ? default_column_names(width) : names;
    fields.assign(texts.begin(), texts.end());
    RUVO_TRY(write(fields));
    texts.assign(width, std::string());
    fields.resize(width);
  }
  for (const DataChunk& chunk : chunks) {
    for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
      for (size_t c = 0; c < width; ++c) {
        texts[c].clear();
        empty_strings[c] = false;
        if (c < chunk.num_columns()) {
          if (const std::optional<Value> v = chunk.get_value(c, row)) {
            formats::append_csv_value_text(texts[c], *v);
            empty_strings[c] = v->kind() == ValueKind::String && v->as_string().empty();
          }
        }
        fields[c] = texts[c];
      }
      RUVO_TRY(write(fields, std::span<const bool>(empty_strings.get(), width)));
    }
  }
  if (auto done = writer.flush(); !done.ok()) {
    return engine_error("CSV flush error: " + done.error().message);
  }
  if (auto done = file->commit(); !done.ok()) {
    return engine_error("CSV flush error: " + done.error().message);
  }
  return {};
}

}  // namespace

std::vector<std::string> default_column_names(size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) names.push_back("column_" + std::to_string(i));
  return names;
}

EngineResult<QueryResult> write_copy_to(FileIo& io, const std::string& path,
                                        parser::CopyFormat format, bool header,
                                        std::span<const DataChunk> chunks) {
  const formats::ChunkExportInput input(chunks);
  if (format == parser::CopyFormat::Parquet) {
    std::optional<std::vector<PhysicalType>> types;
    if (!chunks.empty()) types = chunks.front().column_types();
    if (auto done = formats::write_parquet_file(io, path, input, std::nullopt, types); !done.ok()) {
      return engine_error("Parquet export error: storage: " + done.error().to_string());
    }
  } else {
    RUVO_TRY(write_csv(io, path, header, chunks));
  }
  return QueryResult::with_message("COPY TO '" + path + "' completed, " +
                                   std::to_string(input.total_rows()) + " rows exported");
}

EngineResult<QueryResult> execute_copy_to(Connection& connection,
                                          const binder::bound::CopyTo& statement) {
  RUVO_ASSIGN_OR_RETURN(QueryResult inner,
                        connection.run_statement(binder::BoundStatement(statement.query), nullptr));
  return write_copy_to(connection.database().io(), statement.file_path, statement.format,
                       statement.header, inner.chunks);
}

}  // namespace ruvo::main
