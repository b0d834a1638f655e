/*
 * Maps a storage kind to its row width with one switch. There is no default label, so a compiler
 * can warn about an enumerator left out, and a code outside the enumeration, such as 18, ends at
 * the final return with 0.
 */
#include "base/physical_type.h"

namespace ruvo {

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

}  // namespace ruvo
