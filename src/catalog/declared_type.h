#pragma once

// DeclaredType: a column type as DDL writes it, with everything it holds:
// the element of a list ("INT64[][]", "STRUCT(a INT64)[]"), the fields of a
// struct, the key and value of a map, the members of a union. The catalog
// keeps a nested column's type as its text (CatalogColumn::nested_type);
// this is that text read into a tree, for the code that makes values of the
// column's type and writes them to files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/logical_type.h"

namespace ruvo {

struct DeclaredType {
  LogicalType type = LogicalType::Any;
  // List: the one element type, and the array length (0: any length).
  // Map: the key type then the value type. Struct and Union: the fields or
  // members in declared order, named by `names`.
  std::vector<DeclaredType> children;
  std::vector<std::string> names;
  uint64_t array_length = 0;

  bool is_nested() const {
    return type == LogicalType::List || type == LogicalType::Map || type == LogicalType::Struct ||
           type == LogicalType::Union;
  }
  const DeclaredType& element() const { return children.front(); }
  const DeclaredType& key() const { return children.front(); }
  const DeclaredType& item() const { return children.back(); }
};

// The tree of a type's text ("MAP(STRING, INT64[])", "STRUCT(a INT64, b
// STRING)[]"); none when some part names no type. Names are matched after
// upper-casing, as DDL matches them.
std::optional<DeclaredType> parse_declared_type(std::string_view text);

// The type's text in DDL's spelling ("STRUCT(a INT64[], b STRING)").
std::string declared_type_text(const DeclaredType& type);

// Whether the type holds another type (a list whose element is itself a
// list, struct, map or union counts, as does every struct, map and union).
inline bool holds_nested(const DeclaredType& type) {
  if (type.type == LogicalType::List) return type.element().is_nested();
  return type.is_nested();
}

}  // namespace ruvo
