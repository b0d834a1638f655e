#include "base/physical_type.h"

#include <ostream>

namespace ruvo {

std::string_view physical_type_name(PhysicalType type) {
  switch (type) {
    case PhysicalType::Any:
      return "Any";
    case PhysicalType::Bool:
      return "Bool";
    case PhysicalType::Int64:
      return "Int64";
    case PhysicalType::Int32:
      return "Int32";
    case PhysicalType::Int16:
      return "Int16";
    case PhysicalType::Int8:
      return "Int8";
    case PhysicalType::UInt64:
      return "UInt64";
    case PhysicalType::UInt32:
      return "UInt32";
    case PhysicalType::UInt16:
      return "UInt16";
    case PhysicalType::UInt8:
      return "UInt8";
    case PhysicalType::Int128:
      return "Int128";
    case PhysicalType::Double:
      return "Double";
    case PhysicalType::Float:
      return "Float";
    case PhysicalType::Interval:
      return "Interval";
    case PhysicalType::String:
      return "String";
    case PhysicalType::Struct:
      return "Struct";
    case PhysicalType::List:
      return "List";
    case PhysicalType::Array:
      return "Array";
    case PhysicalType::Blob:
      return "Blob";
  }
  return {};
}

size_t physical_type_width(PhysicalType type) {
  switch (type) {
    case PhysicalType::Any:
    case PhysicalType::Bool:
    case PhysicalType::Int8:
    case PhysicalType::UInt8:
      return 1;
    case PhysicalType::Int16:
    case PhysicalType::UInt16:
      return 2;
    case PhysicalType::Int32:
    case PhysicalType::UInt32:
    case PhysicalType::Float:
      return 4;
    case PhysicalType::Int64:
    case PhysicalType::UInt64:
    case PhysicalType::Double:
    case PhysicalType::Interval:
    case PhysicalType::Struct:
      return 8;
    case PhysicalType::Int128:
    case PhysicalType::List:
    case PhysicalType::Array:
      return 16;
    case PhysicalType::String:
    case PhysicalType::Blob:
      return kInlineSlotBytes;
  }
  return 0;
}

std::optional<PhysicalType> physical_type_from_code(uint8_t code) {
  if (code <= 17 || code == 20) return static_cast<PhysicalType>(code);
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, PhysicalType type) {
  return os << physical_type_name(type);
}

}  // namespace ruvo
