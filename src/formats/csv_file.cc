#include "formats/csv_file.h"

#include <memory>
#include <string_view>
#include <vector>

#include "formats/csv_writer.h"
#include "formats/replacing_file.h"

namespace ruvo::formats {

// A column a part lends as an array of a type the CSV writer has text for
// is written from the array; other cells are read as values.
Result<void, std::string> write_csv_file(FileIo& io, const std::string& path,
                                         std::span<const std::string> header,
                                         const ExportInput& input) {
  auto file = ReplacingFile::create(io, path);
  if (!file.ok()) {
    return make_unexpected("Cannot create file '" + path + "': " + file.error().os_text());
  }
  CsvWriter writer(file->file());
  if (!header.empty()) {
    const std::vector<std::string_view> fields(header.begin(), header.end());
    if (auto done = writer.write_record(fields); !done.ok()) {
      return make_unexpected("CSV write error: " + done.error().message);
    }
  }
  const size_t width = input.num_parts() == 0 ? 0 : input.num_columns(0);
  // Each field's text goes straight into the writer's buffer: from the
  // column's array by the cell writer of its type, else from its value.
  std::vector<std::shared_ptr<arrow::Array>> arrays(width);
  std::vector<CsvCellText> cell_texts(width);
  Value scratch;
  for (size_t part = 0; part < input.num_parts(); ++part) {
    for (size_t c = 0; c < width; ++c) {
      arrays[c] = input.column_array(part, c);
      cell_texts[c] = arrays[c] != nullptr ? csv_cell_text(*arrays[c]) : nullptr;
    }
    for (uint64_t row = 0; row < input.num_rows(part); ++row) {
      const auto fill = [&](size_t c, std::string& out) {
        if (cell_texts[c] != nullptr) {
          return cell_texts[c](out, *arrays[c], static_cast<int64_t>(row));
        }
        const Value* v = input.cell(part, c, row, scratch);
        if (v == nullptr) return false;
        append_csv_value_text(out, *v);
        // An empty text or blob is written "", which reads back as itself
        // (an empty field reads as Null).
        return (v->kind() == ValueKind::String && v->as_string().empty()) ||
               (v->kind() == ValueKind::Blob && v->as_blob().empty());
      };
      if (auto done = writer.write_record_with(width, fill); !done.ok()) {
        return make_unexpected("CSV write error: " + done.error().message);
      }
    }
  }
  if (auto done = writer.flush(); !done.ok()) {
    return make_unexpected("CSV flush error: " + done.error().message);
  }
  if (auto done = file->commit(); !done.ok()) {
    return make_unexpected("CSV flush error: " + done.error().message);
  }
  return {};
}

}  // namespace ruvo::formats
