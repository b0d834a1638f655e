#include "main/copy_to.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "common/arrow_vector.h"
#include "formats/csv_file.h"
#include "formats/export_input.h"
#include "formats/parquet_writer.h"
#include "main/connection.h"

namespace ruvo::main {
namespace {

ValueKind temporal_kind(LogicalType type);

// The chunks' cells with the kinds their columns were declared with.
class DeclaredTypesInput final : public formats::ExportInput {
 public:
  DeclaredTypesInput(const formats::ExportInput& inner, std::span<const LogicalType> types)
      : inner_(inner), types_(types) {}
  size_t num_parts() const override { return inner_.num_parts(); }
  uint64_t num_rows(size_t part) const override { return inner_.num_rows(part); }
  size_t num_columns(size_t part) const override { return inner_.num_columns(part); }
  const std::vector<std::string>& field_names(size_t part) const override {
    return inner_.field_names(part);
  }
  const Value* cell(size_t part, size_t column, uint64_t row, Value& scratch) const override {
    const Value* v = inner_.cell(part, column, row, scratch);
    if (v == nullptr || column >= types_.size() || !temporal_type(types_[column])) return v;
    Value copy = *v;
    scratch = with_declared_type(std::move(copy), types_[column]);
    return &scratch;
  }
  // An array lends itself when its values keep their kinds: a column not
  // declared temporal, or an array of the declared temporal kind.
  std::shared_ptr<arrow::Array> column_array(size_t part, size_t column) const override {
    std::shared_ptr<arrow::Array> array = inner_.column_array(part, column);
    if (array == nullptr || column >= types_.size() || !temporal_type(types_[column])) {
      return array;
    }
    const std::optional<ValueKind> kind = arrow_vector::temporal_kind_of(*array->type());
    return kind == temporal_kind(types_[column]) ? array : nullptr;
  }

 private:
  const formats::ExportInput& inner_;
  std::span<const LogicalType> types_;
};

}  // namespace

bool temporal_type(LogicalType type) {
  switch (type) {
    case LogicalType::Date:
    case LogicalType::Timestamp:
    case LogicalType::TimestampTz:
    case LogicalType::TimestampNs:
    case LogicalType::TimestampMs:
    case LogicalType::TimestampSec:
      return true;
    default:
      return false;
  }
}

namespace {

// Units of a temporal kind in one day (Date: 1).
std::optional<int64_t> units_per_day(ValueKind kind) {
  switch (kind) {
    case ValueKind::Date:
      return 1;
    case ValueKind::TimestampSec:
      return 86'400;
    case ValueKind::TimestampMs:
      return 86'400'000;
    case ValueKind::Timestamp:
    case ValueKind::TimestampTz:
      return 86'400'000'000;
    case ValueKind::TimestampNs:
      return 86'400'000'000'000;
    default:
      return std::nullopt;
  }
}

// The value kind of a temporal column type.
ValueKind temporal_kind(LogicalType type) {
  switch (type) {
    case LogicalType::Date:
      return ValueKind::Date;
    case LogicalType::TimestampTz:
      return ValueKind::TimestampTz;
    case LogicalType::TimestampNs:
      return ValueKind::TimestampNs;
    case LogicalType::TimestampMs:
      return ValueKind::TimestampMs;
    case LogicalType::TimestampSec:
      return ValueKind::TimestampSec;
    default:
      return ValueKind::Timestamp;
  }
}

// `n` units of `from` as units of `to`, rounded toward the past; none when
// it does not fit.
std::optional<int64_t> rescale(int64_t n, ValueKind from, ValueKind to) {
  const int64_t a = *units_per_day(from);
  const int64_t b = *units_per_day(to);
  if (b >= a) {
    int64_t out = 0;
    if (__builtin_mul_overflow(n, b / a, &out)) return std::nullopt;
    return out;
  }
  const int64_t d = a / b;
  return n / d - ((n % d != 0 && n < 0) ? 1 : 0);
}

}  // namespace

Value with_declared_type(Value value, LogicalType type) {
  if (!temporal_type(type)) return value;
  const ValueKind to = temporal_kind(type);
  if (value.kind() == ValueKind::Int64 || value.kind() == ValueKind::Int32) {
    const int64_t n = value.kind() == ValueKind::Int64 ? value.as_int64() : value.as_int32();
    return arrow_vector::temporal_value(to, n);
  }
  // Another temporal kind: the same instant in the declared unit (a CSV
  // TIMESTAMP_MS column holds microsecond timestamps).
  if (value.kind() == to || !units_per_day(value.kind())) return value;
  const std::optional<int64_t> n = rescale(value.as_int64(), value.kind(), to);
  if (!n || (to == ValueKind::Date && (*n < INT32_MIN || *n > INT32_MAX))) return value;
  return arrow_vector::temporal_value(to, *n);
}

std::vector<LogicalType> result_column_types(const binder::BoundQuery& query) {
  std::vector<LogicalType> types;
  for (const binder::BoundClause& clause : query.clauses) {
    if (clause.kind() != binder::BoundClauseKind::Return) continue;
    types.clear();
    for (const binder::BoundExpression& item : clause.as<binder::BoundClauseKind::Return>().items) {
      types.push_back(item.resolved_type);
    }
  }
  return types;
}

std::vector<std::string> default_column_names(size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) names.push_back("column_" + std::to_string(i));
  return names;
}

EngineResult<QueryResult> write_copy_to(FileIo& io, const std::string& path,
                                        parser::CopyFormat format, bool header,
                                        std::span<const DataChunk> chunks,
                                        std::span<const LogicalType> types) {
  const formats::ChunkExportInput input(chunks);
  if (format == parser::CopyFormat::Parquet) {
    // A temporal column's array type comes from its values, which
    // DeclaredTypesInput gives their declared kinds; so does the type of a
    // column whose type the query does not know (a column of only Nulls is
    // then text, not the type its empty array happens to have).
    std::optional<std::vector<PhysicalType>> physical;
    if (!chunks.empty()) physical = chunks.front().column_types();
    for (size_t c = 0; physical && c < types.size() && c < physical->size(); ++c) {
      if (temporal_type(types[c]) || types[c] == LogicalType::Any) {
        (*physical)[c] = PhysicalType::Any;
      }
    }
    // A temporal column is written in its declared type whatever it holds,
    // Nulls only included, and so is every column of a result without rows.
    std::vector<CatalogColumn> declared;
    const bool no_rows = input.total_rows() == 0;
    for (const LogicalType type : types) {
      declared.push_back(
          make_catalog_column({}, temporal_type(type) || no_rows ? type : LogicalType::Any));
    }
    const DeclaredTypesInput typed(input, types);
    if (auto done = formats::write_parquet_file(io, path, typed, std::nullopt, physical, declared);
        !done.ok()) {
      return engine_error("Parquet export error: storage: " + done.error().to_string());
    }
  } else {
    std::vector<std::string> names;
    if (header && input.num_parts() > 0) {
      names = input.field_names(0);
      if (names.empty()) names = default_column_names(input.num_columns(0));
    }
    if (auto done = formats::write_csv_file(io, path, names, DeclaredTypesInput(input, types));
        !done.ok()) {
      return engine_error(std::move(done).error());
    }
  }
  return QueryResult::with_message("COPY TO '" + path + "' completed, " +
                                   std::to_string(input.total_rows()) + " rows exported");
}

EngineResult<QueryResult> execute_copy_to(Connection& connection,
                                          const binder::bound::CopyTo& statement) {
  RUVO_ASSIGN_OR_RETURN(QueryResult inner,
                        connection.run_statement(binder::BoundStatement(statement.query), nullptr));
  const std::vector<LogicalType> types = result_column_types(statement.query);
  return write_copy_to(connection.database().io(), statement.file_path, statement.format,
                       statement.header, inner.chunks, types);
}

}  // namespace ruvo::main
