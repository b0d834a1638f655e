/*
 * Converts values between Python and the engine in both directions. Incoming parameters pass
 * through ParameterReader, which tests an object's kind in a fixed order and recurses into lists
 * and dicts; outgoing values and JSON documents pass through value_at and json_at, which switch on
 * the stored kind. The recursive paths carry a depth that starts at 0 and ends in RecursionError
 * at a limit. Helpers that merely try a conversion clear the Python error before they report no
 * result, so that the next attempt starts without one pending.
 */
#include "python/py_value.h"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "main/parameter_literal.h"
#include "python/boundary.h"
#include "python/convert.h"
#include "python/error.h"

namespace ruvo::python {

namespace {

// How deep a result value may nest before its conversion stops with
// RecursionError instead of running out of stack.
constexpr size_t kMaxResultNesting = 1000;

// Reads the flag bits of the object's type, so subclasses pass as well and no Python code runs.
bool has_flag(PyObject* obj, unsigned long flag) {
  return (PyType_GetFlags(Py_TYPE(obj)) & flag) != 0;
}

// The text of repr(type(obj)), or "" when it cannot be made.
std::string type_repr(PyObject* obj) {
  PyRef repr = PyRef::steal(PyObject_Repr(reinterpret_cast<PyObject*>(Py_TYPE(obj))));
  // Each step runs if the one before succeeded, so a repr that raises ends in the empty text below
  // instead of a call on null.
  PyRef text = repr ? PyRef::steal(PyObject_Str(repr.get())) : PyRef();
  const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), nullptr) : nullptr;
  if (utf8 == nullptr) {
    PyErr_Clear();
    return "";
  }
  return utf8;
}

// The UTF-8 text of a str (or subclass), or none (no error left pending).
std::optional<std::string> utf8_of(PyObject* obj) {
  if (!has_flag(obj, Py_TPFLAGS_UNICODE_SUBCLASS)) return std::nullopt;
  // The interpreter keeps the UTF-8 form with the str, so a key met in
  // every row of a list of dicts is encoded once.
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(data, static_cast<size_t>(size));
}

// Accepts the two bool singletons and numpy's bool, and nothing else that merely has a truth
// value: the number 1 or a non-empty list gives none.
std::optional<bool> bool_of(PyObject* obj) {
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  if (!is_numpy_bool(obj)) return std::nullopt;
  PyRef truth = PyRef::steal(PyObject_CallMethod(obj, "__bool__", nullptr));
  if (!truth || (truth.get() != Py_True && truth.get() != Py_False)) {
    PyErr_Clear();
    return std::nullopt;
  }
  return truth.get() == Py_True;
}

std::optional<int64_t> int64_of(PyObject* obj) {
  // An int or its subclass is used as it is; other objects must offer __index__. A float has none,
  // so 2.0 is turned down here and stays a double.
  PyRef number = has_flag(obj, Py_TPFLAGS_LONG_SUBCLASS) ? PyRef::borrow(obj)
                                                         : PyRef::steal(PyNumber_Index(obj));
  if (!number) {
    PyErr_Clear();
    return std::nullopt;
  }
  const long long value = PyLong_AsLongLong(number.get());
  // -1 is both a legal value and the error signal, so the pending error decides which one it is. A
  // number outside the Int64 range gives none.
  if (value == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return value;
}

// Takes anything that Python can turn into a float without parsing text, so integers that int64_of
// found too large also end up here, at the cost of precision.
std::optional<double> double_of(PyObject* obj) {
  const double value = PyFloat_AsDouble(obj);
  if (value == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return value;
}

// Turns one Python object into a Value. Exact built-in types are matched first, then looser tests
// cover subclasses and foreign scalars such as numpy's. It keeps no state; depth is the number of
// containers around the object.
class ParameterReader {
 public:
  Value read(PyObject* obj, size_t depth) {
    if (obj == Py_None) return Value::null();
    // The exact built-in kinds, the common case, are read before the tests
    // for the kinds ahead of them, none of which they pass (a dict or a list
    // has no __index__ or __float__, a str no __float__): those tests would
    // raise and drop a TypeError per value.
    if (PyDict_CheckExact(obj)) return read_dict(obj, depth);
    if (PyList_CheckExact(obj)) return read_list(obj, depth);
    if (PyUnicode_CheckExact(obj)) {
      if (auto text = utf8_of(obj)) return Value::make_string(std::move(*text));
      raise(PyExc_TypeError, "Unsupported parameter type: " + type_repr(obj));
    }
    if (PyLong_CheckExact(obj)) {
      int overflow = 0;
      const long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
      // 2**63 - 1 still fits and becomes an Int64. At 2**63 the call reports overflow 1 without
      // raising, and the unsigned attempt below takes over.
      if (overflow == 0 && !(value == -1 && PyErr_Occurred())) return Value::make_int64(value);
      PyErr_Clear();
      // Beyond Int64 but within 64 unsigned bits: exact as a UInt64.
      if (overflow > 0) {
        // Covers 2**63 up to 2**64 - 1. For 2**64 this fails, and the value falls through to
        // double_of, which gives 18446744073709551616.0; integers below -2**63 take that same way.
        // One too large even for a double ends in the TypeError at the bottom.
        const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(obj);
        if (!(unsigned_value == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
          return Value::make_uint64(unsigned_value);
        }
        PyErr_Clear();
      }
    }
    if (PyFloat_CheckExact(obj)) return Value::make_double(PyFloat_AsDouble(obj));
    if (has_flag(obj, Py_TPFLAGS_BYTES_SUBCLASS)) {
      char* data = nullptr;
      Py_ssize_t size = 0;
      // With the size requested, zero bytes inside the data are accepted and kept.
      if (PyBytes_AsStringAndSize(obj, &data, &size) < 0) throw_python_error();
      const auto* bytes = reinterpret_cast<const uint8_t*>(data);
      return Value::make_blob(Blob(bytes, bytes + size));
    }
    // The order of these tests decides the result. bool comes before int because True is also an
    // int and would be stored as 1; int comes before double so that a numpy integer 3 stays an
    // integer instead of becoming 3.0. A str subclass that defines __float__ is read as a number,
    // since text is tried after both.
    if (auto b = bool_of(obj)) return Value::make_bool(*b);
    if (auto i = int64_of(obj)) return Value::make_int64(*i);
    if (auto d = double_of(obj)) return Value::make_double(*d);
    if (auto text = utf8_of(obj)) return Value::make_string(std::move(*text));
    if (has_flag(obj, Py_TPFLAGS_LIST_SUBCLASS)) return read_list(obj, depth);
    if (has_flag(obj, Py_TPFLAGS_DICT_SUBCLASS)) return read_dict(obj, depth);
    raise(PyExc_TypeError, "Unsupported parameter type: " + type_repr(obj));
  }

 private:
  static void enter(size_t depth) {
    // Called for containers alone, with the outermost at depth 0. With a limit of N, lists at
    // depths 0 to N - 1 pass and one at depth N raises, while a plain value at depth N is still
    // read.
    if (depth >= main::kMaxParameterNesting) {
      raise(PyExc_RecursionError, "parameter nested deeper than " +
                                      std::to_string(main::kMaxParameterNesting) + " levels");
    }
  }

  Value read_list(PyObject* list, size_t depth) {
    enter(depth);
    const Py_ssize_t size = PyList_Size(list);
    std::vector<Value> items;
    items.reserve(static_cast<size_t>(size));
    // An item's conversion may run Python code that shortens the list.
    for (Py_ssize_t i = 0; i < size && i < PyList_Size(list); ++i) {
      // PyList_GetItem lends its reference, and the conversion may run code that removes the item
      // from the list. Holding a reference keeps the object alive until it has been read.
      PyRef item = PyRef::borrow(PyList_GetItem(list, i));
      items.push_back(read(item.get(), depth + 1));
    }
    return Value::make_list(std::move(items));
  }

  Value read_dict(PyObject* dict, size_t depth) {
    enter(depth);
    const Py_ssize_t size = PyDict_Size(dict);
    std::vector<StructField> fields;
    fields.reserve(static_cast<size_t>(size));
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
      // The size check further down misses a conversion that deletes one key and adds another.
      // Such a swap can bring the iteration past entries it has already counted, so yielding more
      // than the starting number of keys stops it.
      if (static_cast<Py_ssize_t>(fields.size()) >= size) {
        throw_fault("dictionary keys changed during iteration");
      }
      // The name is copied out before the value is converted, so the borrowed key is no longer
      // needed once other code may run.
      auto name = utf8_of(key);
      if (!name) raise(PyExc_TypeError, "Parameter dict key must be str, got " + type_repr(key));
      // The value's conversion may run Python code that changes the dict.
      PyRef held = PyRef::borrow(value);
      fields.push_back({std::move(*name), read(held.get(), depth + 1)});
      // Checked after each value, before PyDict_Next uses pos again: an insertion may rebuild the
      // table, and the position would then no longer mean the same place.
      if (PyDict_Size(dict) != size) throw_fault("dictionary changed size during iteration");
    }
    return Value::make_struct(std::move(fields));
  }
};

// Carries integers wider than 64 bits into Python as decimal text, so 2**64 arrives as
// "18446744073709551616" and becomes an exact int.
PyRef int_from_text(const std::string& digits) {
  return created(PyLong_FromString(digits.c_str(), nullptr, 10));
}

PyRef new_dict() { return created(PyDict_New()); }

// The dict takes references of its own, so the caller's PyRefs can drop theirs. An unhashable key
// fails here with Python's TypeError.
void set_item(PyObject* dict, const PyRef& key, const PyRef& value) {
  check_status(PyDict_SetItem(dict, key.get(), value.get()));
}

void append(PyObject* list, const PyRef& item) {
  if (PyList_Append(list, item.get()) < 0) throw_python_error();
}

// Containers at depths 0 to 999 pass and one at depth 1000 raises. The check comes before the
// container's own recursion, so the stack stays bounded.
void enter_result(size_t depth) {
  if (depth >= kMaxResultNesting) {
    raise(PyExc_RecursionError,
          "value nested deeper than " + std::to_string(kMaxResultNesting) + " levels");
  }
}

// Depth is handed in rather than started at 0, so a JSON document inside a list or struct counts
// against the same limit as the values around it.
PyRef json_at(const json::JsonDoc& doc, size_t depth) {
  using Type = json::JsonDoc::Type;
  switch (doc.type()) {
    case Type::Null:
      return PyRef::borrow(Py_None);
    case Type::Bool:
      return to_python(doc.as_bool());
    case Type::UInt:
      // Above the Int64 range a JSON integer reads as the nearest float.
      if (doc.as_uint() > static_cast<uint64_t>(INT64_MAX)) {
        // 2**63 - 1 comes back as an int, 2**63 as 9223372036854775808.0. Integers this large may
        // be rounded, since a double holds 53 significant bits.
        return to_python(static_cast<double>(doc.as_uint()));
      }
      return to_python(doc.as_uint());
    case Type::NegInt:
      return created(PyLong_FromLongLong(doc.as_neg_int()));
    case Type::Float:
      return to_python(doc.as_float());
    case Type::String:
      return to_python(doc.as_string());
    case Type::Array: {
      enter_result(depth);
      PyRef list = created(PyList_New(0));
      // Items are appended once they are complete. If one throws, the PyRef drops the list with
      // what it holds so far, and no slot is left empty.
      for (const json::JsonDoc& item : doc.as_array()) append(list.get(), json_at(item, depth + 1));
      return list;
    }
    case Type::Object: {
      enter_result(depth);
      PyRef dict = new_dict();
      for (const auto& [name, member] : doc.as_object()) {
        PyRef value = json_at(member, depth + 1);
        // If a name occurs twice, the later member replaces the earlier one, as with any
        // assignment to a dict.
        set_item(dict.get(), to_python(name), value);
      }
      return dict;
    }
  }
  throw_fault("unknown JSON type");
}

// Switches on the payload, the form in which a value is stored, not on its logical kind. Kinds
// that share a payload therefore come back as the same Python type.
PyRef value_at(const Value& value, size_t depth) {
  switch (value_payload(value.kind())) {
    case ValuePayload::None:
      return PyRef::borrow(Py_None);
    case ValuePayload::Bool:
      return to_python(value.as_bool());
    case ValuePayload::Int:
      return created(PyLong_FromLongLong(value.as_int64()));
    case ValuePayload::UInt:
      return to_python(value.as_uint64());
    case ValuePayload::Int128:
      return int_from_text(int128_to_string(value.as_int128()));
    case ValuePayload::UInt128:
      return int_from_text(uint128_to_string(value.as_uint128()));
    case ValuePayload::Double:
      return to_python(value.as_double());
    case ValuePayload::Float:
      // Widening is exact but shows the single-precision rounding: a stored 0.1f comes back as
      // 0.10000000149011612.
      return to_python(static_cast<double>(value.as_float()));
    case ValuePayload::String:
      return to_python(value.as_string());
    case ValuePayload::Blob: {
      const Blob& bytes = value.as_blob();
      return created(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<Py_ssize_t>(bytes.size())));
    }
    case ValuePayload::Interval: {
      // Its three parts, as a day number or a time count comes back as its
      // number: no Python type holds months beside days.
      const Interval interval = value.as_interval();
      // The order is months, days, microseconds, so an interval of 1 month, 2 days and 3
      // microseconds gives (1, 2, 3). The parts are not folded into each other.
      return to_python(std::make_tuple(created(PyLong_FromLongLong(interval.months)),
                                       created(PyLong_FromLongLong(interval.days)),
                                       created(PyLong_FromLongLong(interval.micros))));
    }
    case ValuePayload::InternalID: {
      const InternalID id = value.as_internal_id();
      // Comes back as the tuple (table_id, offset).
      return to_python(std::make_pair(id.table_id, id.offset));
    }
    case ValuePayload::Json:
      return json_at(value.as_json(), depth);
    case ValuePayload::Union:
      // The union itself leaves no trace in the result, just its current value. It still counts as
      // a level, so that unions nested in unions cannot recurse without limit.
      enter_result(depth);
      return value_at(value.as_union().value, depth + 1);
    case ValuePayload::List: {
      enter_result(depth);
      PyRef list = created(PyList_New(0));
      for (const Value& item : value.as_list()) append(list.get(), value_at(item, depth + 1));
      return list;
    }
    case ValuePayload::Map: {
      enter_result(depth);
      PyRef dict = new_dict();
      for (const MapEntry& entry : value.as_map()) {
        // A key may be of any value kind, but a list, map or struct becomes an unhashable list or
        // dict and makes set_item raise TypeError. Keys that are equal in Python, such as 1 and
        // 1.0, share one entry, which keeps the first key and the last value.
        PyRef key = value_at(entry.key, depth + 1);
        set_item(dict.get(), key, value_at(entry.value, depth + 1));
      }
      return dict;
    }
    case ValuePayload::Struct: {
      enter_result(depth);
      PyRef dict = new_dict();
      for (const StructField& field : value.as_struct()) {
        PyRef field_value = value_at(field.value, depth + 1);
        set_item(dict.get(), to_python(field.name), field_value);
      }
      return dict;
    }
  }
  // Reached when the payload matches none of the cases above. A new payload needs its own case, or
  // its values end in this fault.
  throw_fault("unknown value kind");
}

}  // namespace

Value py_to_value(PyObject* obj) { return ParameterReader().read(obj, 0); }

PyRef value_to_py(const std::optional<Value>& value) {
  // An absent value and a stored null both come back as None, so Python cannot tell them apart.
  // The call below picks the overload for a plain Value.
  if (!value) return PyRef::borrow(Py_None);
  return value_to_py(*value);
}

PyRef value_to_py(const Value& value) { return value_at(value, 0); }

PyRef json_to_py(const json::JsonDoc& doc) { return json_at(doc, 0); }

}  // namespace ruvo::python
