#pragma once

// Engine values and Python objects.
//
// py_to_value: a parameter of Connection.execute. The first test the object
// passes decides: None -> Null; bytes (or subclass) -> Blob; True/False or a
// NumPy boolean scalar -> Bool; an int (or subclass, or anything with
// __index__) within Int64 -> Int64; anything the interpreter converts to a
// float (also an int too large for Int64) -> Double; a str (or subclass)
// that encodes to UTF-8 -> String; a list (or subclass) -> List; a dict (or
// subclass) with str keys -> Struct, fields in the dict's order. Everything
// else, a bytearray, a tuple and a str holding a lone surrogate included, is
// TypeError "Unsupported parameter type: <class '...'>"; a key that is not
// a str is TypeError "Parameter dict key must be str, got <class '...'>".
// Nesting deeper than kMaxParameterNesting (a list holding itself) is
// RecursionError. A dict changed while it is converted is a fault.
//
// value_to_py: a cell of a result, by kind alone. Integers of every width
// (128 bits exactly) and the day and time counts of Date, the timestamps
// and DTime -> int; Double and Float -> float; String -> str; Blob ->
// bytes; Interval -> (months, days, microseconds); InternalID -> (table id, offset); Json -> the
// document (objects as dicts with their keys in byte order); Union -> its
// member; List -> list; Map -> dict (an unhashable key fails with the
// dict's TypeError); Struct -> dict by field name.
//
// Both raise through PythonError with the Python exception pending.

#include <Python.h>

#include <optional>

#include "base/json/json_doc.h"
#include "base/value.h"
#include "python/py_ref.h"

namespace ruvo::python {

Value py_to_value(PyObject* obj);

// A null cell (no value) is None.
PyRef value_to_py(const std::optional<Value>& value);
PyRef value_to_py(const Value& value);
PyRef json_to_py(const json::JsonDoc& doc);

}  // namespace ruvo::python
