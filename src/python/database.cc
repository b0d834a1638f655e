/*
 * Defines the Python type ruvo.Database, which ties one engine database to a translator state and
 * to the Connection objects made from it. Construction opens the engine before it builds the
 * Python object, so a failed open raises ValueError and leaves no half-made instance. close()
 * takes the object for exclusive use, closes the idle connections, drops its references to them
 * and lets go of the engine last; repr asks for shared use.
 */
#include "python/database.h"

#include <string>
#include <utility>

#include "python/arguments.h"
#include "python/connection.h"
#include "python/convert.h"
#include "python/instance.h"
#include "python/module_setup.h"
#include "python/use_guard.h"

namespace ruvo::python {

namespace {

using DatabaseInstance = Instance<DatabaseState>;

constexpr Param<std::string> kPath{"path"};
constexpr Parameter kDatabaseParameters[] = {kPath};
constexpr FunctionSpec kDatabaseNew{
    "Database", kDatabaseParameters,
    "A ruvo database: the engine database at `path` (\":memory:\" for one without a\n"
    "directory) together with the translator state its connections share."};
constexpr FunctionSpec kClose{
    "close",
    {},
    "Closes the database, releasing the file lock and its resources. Every\n"
    "connection made from it that is not in use is closed too (its open\n"
    "transactions rolled back), so that a Database on the same path can be\n"
    "opened again: the close, checkpoint, reopen pattern.",
    true};

PyRef database_new(PyTypeObject* type, const Arguments& args) {
  const std::string path = args.get(kPath);
  auto engine = main::Database::open(path);
  if (!engine.ok()) {
    // A failure of the recovery names the database already.
    static constexpr std::string_view kPrefix = "Cannot open Ruvo database at ";
    const std::string& message = engine.error().message();
    // An engine message "m" for the path "/x" is raised as "Cannot open Ruvo database at /x: m".
    // One that already begins with the prefix goes out as it is, so path and prefix are not
    // doubled.
    raise(PyExc_ValueError,
          message.starts_with(kPrefix) ? message : std::string(kPrefix) + path + ": " + message);
  }
  return new_instance<DatabaseState>(
      type, DatabaseState{{}, std::make_shared<dialect::TranslatorState>(), std::move(*engine)});
}

PyRef database_close(PyObject* self, const Arguments&) {
  DatabaseInstance* instance = DatabaseInstance::of(self);
  ExclusiveUse use(instance->use);
  DatabaseState& state = DatabaseInstance::value_of(self);
  // The list leaves the state before the loop, so closing a connection cannot change the vector
  // being walked, and a second close() finds it empty.
  std::vector<PyRef> connections = std::exchange(state.connections, {});
  for (const PyRef& connection : connections) close_if_idle(connection.get());
  connections.clear();
  // Drops this object's share; the engine itself lives until its last shared_ptr goes. Resetting
  // twice does no harm.
  state.engine.reset();
  return PyRef::borrow(Py_None);
}

PyObject* database_repr(PyObject* self) {
  return guard(static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    SharedUse use(DatabaseInstance::of(self)->use);
    return PyUnicode_FromString("<ruvo.Database>");
  });
}

PyMethodDef database_methods[] = {
    function_def<kClose, database_close>(),
    {nullptr, nullptr, 0, nullptr},
};
PyType_Slot database_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&constructor_entry<kDatabaseNew, database_new>)},
    {Py_tp_doc, const_cast<char*>(docstring_of<kDatabaseNew>())},
    {Py_tp_dealloc, reinterpret_cast<void*>(&instance_dealloc<DatabaseState>)},
    {Py_tp_repr, reinterpret_cast<void*>(&database_repr)},
    {Py_tp_methods, database_methods},
    {0, nullptr},
};
PyType_Spec database_spec = {"ruvo.Database", sizeof(DatabaseInstance), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, database_slots};
LazyType database_lazy_type(&database_spec);

}  // namespace

PyTypeObject* database_type() { return database_lazy_type.get(); }

}  // namespace ruvo::python
