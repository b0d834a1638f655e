#include "python/query_result.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "main/engine_error.h"
#include "python/arguments.h"
#include "python/instance.h"
#include "python/module_setup.h"
#include "python/py_value.h"
#include "python/use_guard.h"

namespace ruvo::python {

namespace {

// The Python values of the constant columns of one chunk, each made once
// for all the rows of the chunk (null for a column that is not constant).
struct SharedCells {
  const DataChunk* chunk = nullptr;
  std::vector<PyRef> values;
};

struct ResultState {
  runner::ResultRecord record;
  runner::RowCursor cursor;
  bool as_dict = false;
  mutable SharedCells shared;
  // The keys of dictionary rows, made from the column names when first
  // needed (dict_keys()).
  mutable std::optional<std::vector<std::string>> keys;

  const std::vector<DataChunk>& chunks() const { return record.result.chunks; }
};

using ResultInstance = Instance<ResultState>;

constexpr Param<bool> kState{"state"};
constexpr Parameter kRowsAsDictParameters[] = {kState};

constexpr FunctionSpec kGetColumnNames{"get_column_names", {}, "", true};
constexpr FunctionSpec kRowsAsDict{
    "rows_as_dict", kRowsAsDictParameters,
    "Turns dictionary rows on (True) or off (False): while on, get_next and\n"
    "get_all return each row as a dict from column name to value. A name\n"
    "that more than one column has (an unaliased expression has the empty\n"
    "name) is keyed name_i, i the column's position from 0. Returns None.",
    true};
constexpr FunctionSpec kHasNext{"has_next", {}, "", true};
constexpr FunctionSpec kGetNext{"get_next", {}, "", true};
constexpr FunctionSpec kGetAll{"get_all",
                               {},
                               "All the remaining rows as a list: lists of values, or dicts after\n"
                               "rows_as_dict(True).",
                               true};
constexpr FunctionSpec kClose{"close", {}, "", true};

// Whether rows may share the object: a value that cannot change.
bool immutable(PyObject* value) {
  return value == Py_None || PyBool_Check(value) || PyLong_CheckExact(value) ||
         PyFloat_CheckExact(value) || PyUnicode_CheckExact(value) || PyBytes_CheckExact(value);
}

// A list of doubles (a vector column) made straight from the array's
// buffer, as value_to_py would make it from the cell's value: a float per
// element, None for a null one. Absent for any other cell, which goes the
// way of every value.
std::optional<PyRef> double_list_cell(const DataChunk& chunk, size_t column, uint64_t row) {
  const PhysicalType type =
      chunk.column_types().size() > column ? chunk.column_types()[column] : PhysicalType::Any;
  if (type != PhysicalType::List && type != PhysicalType::Array && type != PhysicalType::Any) {
    return std::nullopt;
  }
  if (chunk.held_column(column) == nullptr) return std::nullopt;
  const arrow::Array& array = *chunk.held_column(column);
  const auto at = static_cast<int64_t>(row);
  if (array.type_id() != arrow::Type::LIST || at >= array.length() || array.IsNull(at)) {
    return std::nullopt;
  }
  const auto& list = static_cast<const arrow::ListArray&>(array);
  if (list.values()->type_id() != arrow::Type::DOUBLE) return std::nullopt;
  const auto& items = static_cast<const arrow::DoubleArray&>(*list.values());
  const int64_t begin = list.value_offset(at);
  const int64_t length = list.value_length(at);
  PyRef out = created(PyList_New(static_cast<Py_ssize_t>(length)));
  for (int64_t i = 0; i < length; ++i) {
    PyObject* item = Py_None;
    if (items.IsNull(begin + i)) {
      Py_INCREF(Py_None);
    } else {
      item = created(PyFloat_FromDouble(items.Value(begin + i))).release();
    }
    PyList_SetItem(out.get(), static_cast<Py_ssize_t>(i), item);
  }
  return out;
}

// An Int64 or Double cell read straight from its array, as value_to_py
// would make it from the cell's value (None for a null one). Absent for any
// other cell.
std::optional<PyRef> number_cell(const DataChunk& chunk, size_t column, uint64_t row) {
  if (column >= chunk.column_types().size() || chunk.held_column(column) == nullptr) {
    return std::nullopt;
  }
  const PhysicalType type = chunk.column_types()[column];
  const arrow::Array& array = *chunk.held_column(column);
  const auto at = static_cast<int64_t>(row);
  if (at >= array.length()) return std::nullopt;
  if (type == PhysicalType::Int64 && array.type_id() == arrow::Type::INT64) {
    if (array.IsNull(at)) return PyRef::borrow(Py_None);
    return created(PyLong_FromLongLong(static_cast<const arrow::Int64Array&>(array).Value(at)));
  }
  if (type == PhysicalType::Double && array.type_id() == arrow::Type::DOUBLE) {
    if (array.IsNull(at)) return PyRef::borrow(Py_None);
    return created(PyFloat_FromDouble(static_cast<const arrow::DoubleArray&>(array).Value(at)));
  }
  return std::nullopt;
}

// The cell of a column: a constant column's value is converted once for
// its chunk and shared by its rows when the Python object cannot change.
PyRef cell_to_py(const ResultState& state, const runner::RowCursor::Row& row, size_t column) {
  const DataChunk& chunk = *row.chunk;
  if (!chunk.is_constant(column)) {
    if (auto number = number_cell(chunk, column, row.row)) return std::move(*number);
    if (auto vector = double_list_cell(chunk, column, row.row)) return std::move(*vector);
    return value_to_py(chunk.get_value(column, row.row));
  }
  SharedCells& shared = state.shared;
  if (shared.chunk != &chunk) {
    shared.values.clear();
    shared.values.resize(chunk.num_columns());
    shared.chunk = &chunk;
  }
  if (shared.values[column]) return shared.values[column];
  PyRef value = value_to_py(chunk.get_value(column, row.row));
  if (immutable(value.get())) shared.values[column] = value;
  return value;
}

// The keys of dictionary rows, one per column so that no value is lost: a
// column's name, or "{name}_{position}" (position from 0) for a name that
// more than one column has, as every unaliased computed column has the
// empty name. A key so made that is still taken by another column takes
// the suffix again until it is free.
const std::vector<std::string>& dict_keys(const ResultState& state) {
  if (state.keys) return *state.keys;
  const std::vector<std::string>& names = state.record.column_names;
  std::unordered_map<std::string_view, size_t> uses;
  for (const std::string& name : names) ++uses[name];
  std::vector<std::string> keys;
  std::unordered_set<std::string> taken;
  for (const std::string& name : names) {
    if (uses[name] == 1) taken.insert(name);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    std::string key = names[i];
    if (uses[names[i]] > 1) {
      const std::string suffix = "_" + std::to_string(i);
      do {
        key += suffix;
      } while (taken.contains(key));
      taken.insert(key);
    }
    keys.push_back(std::move(key));
  }
  return state.keys.emplace(std::move(keys));
}

// One row as Python objects, shaped as the state says: a list of values
// in column order, or a dict from key (dict_keys) to value, for as many
// positions as both have.
PyRef converted_row(const ResultState& state, const runner::RowCursor::Row& row) {
  const size_t width = row.chunk->num_columns();
  if (!state.as_dict) {
    PyRef list = created(PyList_New(static_cast<Py_ssize_t>(width)));
    for (size_t column = 0; column < width; ++column) {
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(column),
                     cell_to_py(state, row, column).release());
    }
    return list;
  }
  std::vector<PyRef> values;
  values.reserve(width);
  for (size_t column = 0; column < width; ++column) {
    values.push_back(cell_to_py(state, row, column));
  }
  PyRef dict = created(PyDict_New());
  const std::vector<std::string>& keys = dict_keys(state);
  for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
    check_status(PyDict_SetItem(dict.get(), to_python(keys[i]).get(), values[i].get()));
  }
  return dict;
}

// A row that cannot be converted for lack of memory fails with the
// statement's out-of-memory text.
PyRef shape_row(const ResultState& state, const runner::RowCursor::Row& row) {
  try {
    return converted_row(state, row);
  } catch (const std::bad_alloc&) {
  } catch (const PythonError&) {
    if (!PyErr_ExceptionMatches(PyExc_MemoryError)) throw;
    PyErr_Clear();
  }
  state.shared = {};
  raise(PyExc_MemoryError, std::string(main::kOutOfMemoryText));
}

// The row at the cursor, after which the cursor moves on; none at the end.
// A row that fails to convert leaves the cursor on it.
std::optional<PyRef> next_row(ResultState& state) {
  const auto row = state.cursor.peek(state.chunks());
  if (!row) return std::nullopt;
  PyRef shaped = shape_row(state, *row);
  state.cursor.advance(state.chunks());
  return shaped;
}

ResultInstance* instance_of(PyObject* self) { return ResultInstance::of(self); }

PyRef get_column_names(PyObject* self, const Arguments&) {
  SharedUse use(instance_of(self)->use);
  return to_python(ResultInstance::value_of(self).record.column_names);
}

PyRef rows_as_dict(PyObject* self, const Arguments& args) {
  ExclusiveUse use(instance_of(self)->use);
  const bool state = args.get(kState);
  ResultInstance::value_of(self).as_dict = state;
  return PyRef::borrow(Py_None);
}

PyRef has_next(PyObject* self, const Arguments&) {
  SharedUse use(instance_of(self)->use);
  ResultState& state = ResultInstance::value_of(self);
  return to_python(state.cursor.peek(state.chunks()).has_value());
}

PyRef get_next(PyObject* self, const Arguments&) {
  ExclusiveUse use(instance_of(self)->use);
  auto row = next_row(ResultInstance::value_of(self));
  return row ? std::move(*row) : PyRef::borrow(Py_None);
}

PyRef get_all(PyObject* self, const Arguments&) {
  ExclusiveUse use(instance_of(self)->use);
  ResultState& state = ResultInstance::value_of(self);
  // A row that fails to convert fails the whole call, and every row the
  // call would have returned is left to be read again.
  const runner::RowCursor start = state.cursor;
  try {
    PyRef rows = created(PyList_New(0));
    while (auto row = next_row(state)) check_status(PyList_Append(rows.get(), row->get()));
    return rows;
  } catch (...) {
    state.cursor = start;
    throw;
  }
}

PyRef close(PyObject* self, const Arguments&) {
  ExclusiveUse use(instance_of(self)->use);
  return PyRef::borrow(Py_None);
}

PyObject* iterate(PyObject* self) {
  return guard(static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    SharedUse use(instance_of(self)->use);
    const ResultState& state = ResultInstance::value_of(self);
    PyRef rows = created(PyList_New(0));
    state.cursor.for_each_remaining(state.chunks(), [&](const runner::RowCursor::Row& row) {
      check_status(PyList_Append(rows.get(), shape_row(state, row).get()));
    });
    return checked(PyObject_GetIter(rows.get())).release();
  });
}

Py_ssize_t length(PyObject* self) {
  return guard(Py_ssize_t{-1}, [&]() -> Py_ssize_t {
    SharedUse use(instance_of(self)->use);
    const uint64_t rows = ResultInstance::value_of(self).record.result.total_rows;
    if (rows > static_cast<uint64_t>(PY_SSIZE_T_MAX)) {
      PyErr_SetNone(PyExc_OverflowError);
      throw_python_error();
    }
    return static_cast<Py_ssize_t>(rows);
  });
}

int truth(PyObject* self) {
  return guard(-1, [&]() -> int {
    SharedUse use(instance_of(self)->use);
    return ResultInstance::value_of(self).record.result.total_rows != 0 ? 1 : 0;
  });
}

PyMethodDef result_methods[] = {
    function_def<kGetColumnNames, get_column_names>(),
    function_def<kRowsAsDict, rows_as_dict>(),
    function_def<kHasNext, has_next>(),
    function_def<kGetNext, get_next>(),
    function_def<kGetAll, get_all>(),
    function_def<kClose, close>(),
    {nullptr, nullptr, 0, nullptr},
};
PyType_Slot result_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&refuse_construction)},
    {Py_tp_doc, const_cast<char*>("A statement's result; its methods follow the Python interface\n"
                                  "of the client dialect's own database.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&instance_dealloc<ResultState>)},
    {Py_tp_methods, result_methods},
    {Py_tp_iter, reinterpret_cast<void*>(&iterate)},
    {Py_mp_length, reinterpret_cast<void*>(&length)},
    {Py_nb_bool, reinterpret_cast<void*>(&truth)},
    {0, nullptr},
};
PyType_Spec result_spec = {"ruvo.QueryResult", sizeof(ResultInstance), 0, Py_TPFLAGS_DEFAULT,
                           result_slots};
LazyType result_lazy_type(&result_spec);

}  // namespace

PyTypeObject* query_result_type() { return result_lazy_type.get(); }

PyRef wrap_query_result(runner::ResultRecord record) {
  return new_instance<ResultState>(query_result_type(),
                                   ResultState{std::move(record), {}, false, {}, {}});
}

}  // namespace ruvo::python
