#pragma once

// The names the import errors give Arrow types and array kinds. They are the
// engine's own and stable across Arrow versions:
//   types: "Boolean", "Int8" ... "UInt64", "Float16", "Float32", "Float64",
//     "Utf8", "LargeUtf8", "Binary", "LargeBinary", "Date32", "Date64",
//     "Timestamp(Millisecond, None)", "Timestamp(Microsecond, Some("UTC"))",
//     "Duration(Second)", "Time32(Millisecond)", "Decimal128(10, 2)",
//     "FixedSizeBinary(16)", "List(Int64)", "Struct(a: Int64, b: Utf8)",
//     "Map(Utf8, Int64)", "Dictionary(Int32, Utf8)"; any other type by Arrow's
//     own text;
//   array kinds: "DurationMicrosecondArray", "BinaryArray".

#include <arrow/type_fwd.h>

#include <string>

namespace ruvo::formats {

std::string arrow_type_name(const arrow::DataType& type);

}  // namespace ruvo::formats
