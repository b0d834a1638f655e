#pragma once

// Instance<T>: the layout of a Python object that owns a C++ value of type T
// and carries the use guard. Classes are made from type specifications (see
// LazyType) with basicsize sizeof(Instance<T>), Py_tp_dealloc set to
// instance_dealloc<T>, and no instance dictionary.

#include <Python.h>

#include <new>
#include <optional>
#include <utility>

#include "python/boundary.h"
#include "python/error.h"
#include "python/py_ref.h"
#include "python/use_guard.h"

namespace ruvo::python {

template <typename T>
struct Instance {
  PyObject_HEAD UseCounter use;
  std::optional<T> value;  // empty only while a constructor has not finished

  static Instance* of(PyObject* self) { return reinterpret_cast<Instance*>(self); }
  // The value, or a fault when the object was never initialised.
  static T& value_of(PyObject* self) {
    Instance* instance = of(self);
    if (!instance->value) throw_fault("object used before it was initialised");
    return *instance->value;
  }
};

// Allocates an instance of `type` (a class whose basicsize is
// sizeof(Instance<T>)) and constructs its value from `args`.
template <typename T, typename... Args>
PyRef new_instance(PyTypeObject* type, Args&&... args) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyRef object = created(alloc(type, 0));
  Instance<T>* instance = Instance<T>::of(object.get());
  new (&instance->use) UseCounter();
  new (&instance->value) std::optional<T>();
  instance->value.emplace(std::forward<Args>(args)...);
  return object;
}

// The tp_dealloc slot: destroys the value (a fault goes to the unraisable
// hook, reported against the class: the instance itself is already dead),
// frees the memory and drops the instance's reference to its heap type.
template <typename T>
void instance_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  guard_unraisable(reinterpret_cast<PyObject*>(type),
                   [&] { Instance<T>::of(self)->value.reset(); });
  Instance<T>::of(self)->value.~optional();
  Instance<T>::of(self)->use.~UseCounter();
  auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free(self);
  Py_DECREF(type);
}

}  // namespace ruvo::python
