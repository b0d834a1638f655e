/*
 * Binds the arguments of a Python call to parameter slots and builds the signature text for
 * docstrings. Both parse_arguments overloads follow one order: check the positional count, fill
 * slots by position, fill others by keyword, then look for required slots still empty. A null slot
 * means the argument was left out, and the duplicate check, the missing check and the use of
 * defaults all rest on that. Slots borrow their objects, so no reference counts change here.
 */
#include "python/arguments.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/float_format.h"

namespace ruvo::python {

namespace {

std::string call_name(const FunctionSpec& fn) { return std::string(fn.name) + "()"; }

size_t required_count(const FunctionSpec& fn) {
  size_t count = 0;
  for (const Parameter& p : fn.parameters) count += p.required() ? 1 : 0;
  return count;
}

// With 2 parameters, 1 of them required, and 3 arguments given, the text reads "takes from 1 to 2
// positional arguments but 3 were given".
[[noreturn]] void too_many_positional(const FunctionSpec& fn, size_t given) {
  const size_t total = fn.parameters.size();
  const size_t required = required_count(fn);
  std::string message = call_name(fn) + " takes ";
  if (required == total) {
    message += std::to_string(total);
  } else {
    message += "from " + std::to_string(required) + " to " + std::to_string(total);
  }
  message += " positional arguments but " + std::to_string(given) +
             (given == 1 ? " was given" : " were given");
  raise(PyExc_TypeError, message);
}

// Finds the parameter slot of a keyword, compared by exact name.
size_t find_parameter(const FunctionSpec& fn, PyObject* keyword) {
  for (size_t i = 0; i < fn.parameters.size(); ++i) {
    if (PyUnicode_CompareWithASCIIString(keyword, fn.parameters[i].name) == 0) return i;
  }
  // The parameter count stands for "not found"; callers must test for it before indexing.
  return fn.parameters.size();
}

void bind_keyword(const FunctionSpec& fn, std::span<PyObject*> slots, PyObject* keyword,
                  PyObject* value) {
  const size_t i = find_parameter(fn, keyword);
  if (i == fn.parameters.size()) {
    PyRef text = checked(PyObject_Str(keyword));
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), nullptr);
    if (utf8 == nullptr) throw_python_error();
    raise(PyExc_TypeError, call_name(fn) + " got an unexpected keyword argument '" + utf8 + "'");
  }
  // An explicit None is a non-null object, so it fills a slot too. This catches a keyword that
  // repeats a positional argument.
  if (slots[i] != nullptr) {
    raise(PyExc_TypeError,
          call_name(fn) + " got multiple values for argument '" + fn.parameters[i].name + "'");
  }
  slots[i] = value;
}

// Collects every missing name before raising, so one error lists them all.
void check_required(const FunctionSpec& fn, std::span<PyObject* const> slots) {
  std::vector<const char*> missing;
  for (size_t i = 0; i < fn.parameters.size(); ++i) {
    if (fn.parameters[i].required() && slots[i] == nullptr)
      missing.push_back(fn.parameters[i].name);
  }
  if (missing.empty()) return;
  std::string message = call_name(fn) + " missing " + std::to_string(missing.size()) +
                        " required positional " + (missing.size() == 1 ? "argument" : "arguments") +
                        ": ";
  // 'a', 'b' and 'c'
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) message += i + 1 == missing.size() ? " and " : ", ";
    message += std::string("'") + missing[i] + "'";
  }
  raise(PyExc_TypeError, message);
}

void check_positional_count(const FunctionSpec& fn, Py_ssize_t nargs) {
  // The slot array has a fixed size, so this must pass before any slot is written.
  if (fn.parameters.size() > kMaxParameters)
    throw_fault(call_name(fn) + " has too many parameters");
  // A negative count is PyTuple_Size failing with its exception set. It must be caught before the
  // cast below, which would turn -1 into a huge number.
  if (nargs < 0) throw_python_error();
  if (static_cast<size_t>(nargs) > fn.parameters.size()) {
    too_many_positional(fn, static_cast<size_t>(nargs));
  }
}

// The default of a parameter as Python writes it.
struct ShowDefault {
  std::string& out;
  // Not reached from text_signature, which skips required parameters, but std::visit needs an
  // overload for each alternative.
  void operator()(NoDefault) const {}
  void operator()(NoneDefault) const { out += "None"; }
  void operator()(bool value) const { out += value ? "True" : "False"; }
  void operator()(uint64_t value) const { out += std::to_string(value); }
  void operator()(double value) const { append_f64_debug(out, value); }
  void operator()(std::string_view value) const {
    out += '"';
    out += value;
    out += '"';
  }
};

}  // namespace

std::string text_signature(const FunctionSpec& fn) {
  std::string out = std::string(fn.name) + "(";
  if (fn.method) out += fn.parameters.empty() ? "$self" : "$self, ";
  for (size_t i = 0; i < fn.parameters.size(); ++i) {
    const Parameter& p = fn.parameters[i];
    if (i > 0) out += ", ";
    out += p.name;
    if (p.required()) continue;
    out += '=';
    // The shown text replaces only what the signature prints; the value used in a call still comes
    // from fallback.
    if (p.shown != nullptr) {
      out += p.shown;
    } else {
      std::visit(ShowDefault{out}, p.fallback);
    }
  }
  return out + ")";
}

std::string docstring(const FunctionSpec& fn) {
  return text_signature(fn) + "\n--\n\n" + fn.description;
}

size_t Arguments::index_of(const Parameter& p) const {
  const std::span<const Parameter> parameters = spec_->parameters;
  for (size_t i = 0; i < parameters.size(); ++i) {
    // The spec's array holds copies of the Param objects, so their addresses differ, but a copy
    // keeps the same name pointer. Comparing pointers first usually avoids the strcmp.
    if (parameters[i].name == p.name || std::strcmp(parameters[i].name, p.name) == 0) return i;
  }
  throw_fault(call_name(*spec_) + " has no parameter '" + p.name + "'");
}

Arguments parse_arguments(const FunctionSpec& fn, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  Arguments bound(fn);
  check_positional_count(fn, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) bound.slots_[static_cast<size_t>(i)] = args[i];
  if (kwnames != nullptr) {
    const Py_ssize_t count = PyTuple_Size(kwnames);
    for (Py_ssize_t i = 0; i < count; ++i) {
      // Keyword values follow the positional ones in args: with nargs 1, the first keyword's value
      // is args[1].
      bind_keyword(fn, bound.slots_, PyTuple_GetItem(kwnames, i), args[nargs + i]);
    }
  }
  // Runs after the keywords, since they may fill required slots.
  check_required(fn, bound.slots_);
  return bound;
}

Arguments parse_arguments(const FunctionSpec& fn, PyObject* args, PyObject* kwargs) {
  Arguments bound(fn);
  const Py_ssize_t nargs = args != nullptr ? PyTuple_Size(args) : 0;
  check_positional_count(fn, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    bound.slots_[static_cast<size_t>(i)] = PyTuple_GetItem(args, i);
  }
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) bind_keyword(fn, bound.slots_, key, value);
  }
  check_required(fn, bound.slots_);
  return bound;
}

void note_argument_error(const char* name) {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  // Takes the exception out of the error indicator, because the calls below must not run with one
  // pending.
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return;
  // The value may not be an instance yet, and add_note needs one.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  if (value != nullptr && PyObject_HasAttrString(value, "add_note")) {
    const std::string note = std::string("while processing '") + name + "'";
    PyObject* result = PyObject_CallMethod(value, "add_note", "s", note.c_str());
    if (result == nullptr) {
      // Drops the failure of add_note itself, so the conversion error is what remains.
      PyErr_Clear();
    } else {
      Py_DECREF(result);
    }
  }
  // Hands back the three references taken by the fetch, so they need no release here.
  PyErr_Restore(type, value, traceback);
}

}  // namespace ruvo::python
