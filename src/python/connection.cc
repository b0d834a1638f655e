/*
 * Exposes the engine's connection to Python as a type that runs Cypher text. The constructor
 * copies the engine and translator pointers out of a Database object, opens an engine connection
 * on them and adds the new object to that Database's list. Both query and execute end in one
 * runner call, whose record becomes a query result or a Python exception. Calls on one object are
 * coordinated by its use guard: running statements, counting plans and repr take it shared,
 * closing takes it exclusively. Closing only empties the engine pointer, so the Python object
 * outlives its engine connection.
 */
#include "python/connection.h"

#include <optional>
#include <string>
#include <utility>

#include "main/engine_error.h"
#include "python/arguments.h"
#include "python/convert.h"
#include "python/database.h"
#include "python/instance.h"
#include "python/module_setup.h"
#include "python/py_value.h"
#include "python/query_result.h"
#include "python/runner/statement_runner.h"
#include "python/use_guard.h"

namespace ruvo::python {

// The `database` argument of Connection(): a Database, or a subclass's
// instance.
struct DatabaseArgument {
  PyObject* object;
};

// A type of its own lets args.get() refuse a wrong object; the plain PyObject* converter accepts
// anything. The pointer is borrowed from the call's arguments.
template <>
struct Converter<DatabaseArgument> {
  static DatabaseArgument convert(PyObject* obj) {
    if (!PyObject_TypeCheck(obj, database_type())) raise_not_an_instance(obj, "Database");
    return {obj};
  }
};

namespace {

using ConnectionInstance = Instance<ConnectionState>;
using DatabaseInstance = Instance<DatabaseState>;

// These objects serve twice: in the arrays below they declare the arguments, and in args.get()
// they select a value and its C++ type. As kParams is a bare PyObject*, its type is checked later,
// in parameters_of().
constexpr Param<DatabaseArgument> kDatabase{"database"};
constexpr Param<std::string_view> kCypher{"cypher"};
constexpr Param<PyObject*> kParams{"params", kNone};

constexpr Parameter kConnectionParameters[] = {kDatabase};
constexpr Parameter kQueryParameters[] = {kCypher};
constexpr Parameter kExecuteParameters[] = {kCypher, kParams};

constexpr FunctionSpec kConnectionNew{"Connection", kConnectionParameters,
                                      "Runs Cypher statements against a Database."};
constexpr FunctionSpec kQuery{"query", kQueryParameters,
                              "query(cypher: str): runs the statements of `cypher` without\n"
                              "parameters and returns the result of the last one.",
                              true};
constexpr FunctionSpec kExecute{
    "execute", kExecuteParameters,
    "execute(cypher: str, params: dict = None): runs the statements of `cypher`\n"
    "with parameters. Each $name stands for the Cypher literal of params[name],\n"
    "so a parameter may stand wherever a literal can, also where a prepared\n"
    "statement could not take one (LIMIT $n, ORDER BY, property patterns).",
    true};
constexpr FunctionSpec kClose{
    "close",
    {},
    "Closes the connection, releasing its hold on the database (and so on the\n"
    "file lock); its open transactions are rolled back. A later statement on\n"
    "it fails with \"Connection is closed\".",
    true};

constexpr FunctionSpec kPlanCounts{
    "_plan_counts",
    {},
    "_plan_counts(): (planned, reused), how many statements this connection\n"
    "planned and how many ran on a plan it had kept; for tests and benchmarks.",
    true};

PyRef connection_new(PyTypeObject* type, const Arguments& args) {
  PyObject* database = args.get(kDatabase).object;
  // The block ends the shared use before the exclusive use of the same object is requested below.
  // The copied shared_ptr keeps the engine alive in between, even if the Database object drops its
  // own.
  DatabaseInstance* db = DatabaseInstance::of(database);
  std::shared_ptr<main::Database> engine;
  std::shared_ptr<dialect::TranslatorState> translator;
  {
    SharedUse use(db->use);
    const DatabaseState& state = DatabaseInstance::value_of(database);
    if (!state.engine) raise(PyExc_ValueError, "Database is closed");
    engine = state.engine;
    translator = state.translator;
  }
  PyRef connection = new_instance<ConnectionState>(
      type, ConnectionState{std::move(translator), std::make_unique<main::Connection>(engine),
                            runner::PlainText{}, main::ParamMap{}});
  ExclusiveUse use(db->use);
  DatabaseInstance::value_of(database).connections.push_back(connection);
  return connection;
}

// Whether every key of the dict is a str and every value None, a bool, an
// int, a float or a str (of exactly those types).
bool plain_items(PyObject* dict) {
  // Exact type checks matter here: a subclass could bring its own Python methods, and the caller
  // relies on conversions that run none. {"n": 1} passes, {"n": [1]} does not, and an empty dict
  // passes.
  Py_ssize_t at = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &at, &key, &value)) {
    if (!PyUnicode_CheckExact(key)) return false;
    if (value != Py_None && !PyBool_Check(value) && !PyLong_CheckExact(value) &&
        !PyFloat_CheckExact(value) && !PyUnicode_CheckExact(value)) {
      return false;
    }
  }
  return true;
}

// The parameters of execute() put into `map` (empty): false for None or
// an empty dict (the same as query()).
bool parameters_of(PyObject* params, main::ParamMap& map) {
  if (params == Py_None) return false;
  if (!PyDict_Check(params)) {
    // The argument was fetched as a bare object, so its type error arises here. It is caught only
    // to add the parameter's name, then thrown on with the same Python exception pending.
    try {
      raise_not_an_instance(params, "dict");
    } catch (const PythonError&) {
      note_argument_error(kParams.name);
      throw;
    }
  }
  map.reserve(static_cast<size_t>(PyDict_Size(params)));
  // Text keys with plain values are read in place: their conversion runs
  // no Python code, so the dict cannot change on the way.
  if (plain_items(params)) {
    Py_ssize_t at = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(params, &at, &key, &value)) {
      map.insert_or_assign(from_python<std::string>(key), py_to_value(value));
    }
    // An empty dict reaches this point with nothing inserted and gives false, so execute() passes
    // a null map, just as for None.
    return !map.empty();
  }
  // A snapshot of the items: a value's conversion may change the dict.
  PyRef items = detail::dict_items(params);
  const Py_ssize_t n = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GetItem(items.get(), i);
    // The name and value are borrowed from the item tuple, which the snapshot list keeps alive
    // even if the dict drops them. Should two keys that are str subclasses yield the same text,
    // the later one wins.
    std::string name = from_python<std::string>(PyTuple_GetItem(item, 0));
    map.insert_or_assign(std::move(name), py_to_value(PyTuple_GetItem(item, 1)));
  }
  return !map.empty();
}

// The caller must already hold the use of `self`. A null `params` means a run without parameters.
// After close() the engine pointer handed to the runner is null; there is no check for it here.
PyRef run(PyObject* self, std::string_view cypher, const main::ParamMap* params) {
  ConnectionState& state = ConnectionInstance::value_of(self);
  auto record =
      runner::run_statements(*state.translator, state.engine.get(), cypher, params, &state.plain);
  // The engine reports failure as text, so the message itself decides between MemoryError and
  // RuntimeError.
  if (!record.ok()) {
    const std::string& message = record.error().message;
    raise(main::is_out_of_memory(message) ? PyExc_MemoryError : PyExc_RuntimeError, message);
  }
  return wrap_query_result(std::move(record).value());
}

PyRef connection_query(PyObject* self, const Arguments& args) {
  SharedUse use(ConnectionInstance::of(self)->use);
  return run(self, args.get(kCypher), nullptr);
}

PyRef connection_execute(PyObject* self, const Arguments& args) {
  SharedUse use(ConnectionInstance::of(self)->use);
  const std::string_view cypher = args.get(kCypher);
  // The map of the last run's parameters is taken over with its room (a
  // call made while this one runs finds none and makes its own).
  ConnectionState& state = ConnectionInstance::value_of(self);
  // If a conversion or the run throws, the map is not put back; the next call then simply starts
  // without the reserved room.
  main::ParamMap params = std::move(state.spare_params);
  params.clear();
  const bool any = parameters_of(args.get(kParams), params);
  PyRef result = run(self, cypher, any ? &params : nullptr);
  // Cleared before it is stored, so the connection does not hold on to parameter values between
  // calls.
  params.clear();
  ConnectionInstance::value_of(self).spare_params = std::move(params);
  return result;
}

// Exclusive use keeps the engine from being dropped under a statement, which holds the use shared.
// Closing twice is harmless, since resetting an empty pointer does nothing.
PyRef connection_close(PyObject* self, const Arguments&) {
  ExclusiveUse use(ConnectionInstance::of(self)->use);
  ConnectionInstance::value_of(self).engine.reset();
  return PyRef::borrow(Py_None);
}

PyRef connection_plan_counts(PyObject* self, const Arguments&) {
  SharedUse use(ConnectionInstance::of(self)->use);
  const ConnectionState& state = ConnectionInstance::value_of(self);
  // Unlike run(), this reads the engine directly, so a closed connection has to be refused first.
  if (!state.engine) raise(PyExc_RuntimeError, runner::kConnectionClosed);
  const main::Connection::PlanCounts counts = state.engine->plan_counts();
  // Each K in the format reads an unsigned long long from the variable arguments, hence the casts.
  PyRef out = PyRef::steal(Py_BuildValue("(KK)", static_cast<unsigned long long>(counts.planned),
                                         static_cast<unsigned long long>(counts.reused)));
  if (!out) throw_python_error();
  return out;
}

PyObject* connection_repr(PyObject* self) {
  // This slot is called by the interpreter without a function_def wrapper, so it needs its own
  // guard() to keep C++ exceptions from escaping. A null string is returned as it is, with its
  // exception pending.
  return guard(static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    SharedUse use(ConnectionInstance::of(self)->use);
    return PyUnicode_FromString("<ruvo.Connection>");
  });
}

PyMethodDef connection_methods[] = {
    function_def<kQuery, connection_query>(), function_def<kExecute, connection_execute>(),
    function_def<kClose, connection_close>(), function_def<kPlanCounts, connection_plan_counts>(),
    {nullptr, nullptr, 0, nullptr},
};
PyType_Slot connection_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&constructor_entry<kConnectionNew, connection_new>)},
    {Py_tp_doc, const_cast<char*>(docstring_of<kConnectionNew>())},
    {Py_tp_dealloc, reinterpret_cast<void*>(&instance_dealloc<ConnectionState>)},
    {Py_tp_repr, reinterpret_cast<void*>(&connection_repr)},
    {Py_tp_methods, connection_methods},
    {0, nullptr},
};
// The base type flag permits Python subclasses, which is why connection_new() allocates from the
// `type` it is given.
PyType_Spec connection_spec = {"ruvo.Connection", sizeof(ConnectionInstance), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, connection_slots};
LazyType connection_lazy_type(&connection_spec);

}  // namespace

PyTypeObject* connection_type() { return connection_lazy_type.get(); }

void close_if_idle(PyObject* connection) {
  ConnectionInstance* instance = ConnectionInstance::of(connection);
  TryExclusiveUse use(instance->use);
  // The state is examined only once the exclusive use is held. An instance without a value is
  // passed over, and an already closed one is unaffected.
  if (use.held() && instance->value) instance->value->engine.reset();
}

}  // namespace ruvo::python
