// The file Python loads for `import ruvo`. The engine beside it (the module
// proper, in kEngineFile) links the Arrow and Parquet libraries of pyarrow,
// and pyarrow may sit anywhere on the import path, apart from ruvo: a --user
// install, a virtual environment over the system's packages, an editable
// install. This file links neither. Its PyInit_ruvo finds the pyarrow
// package the way the import system would (without importing it), loads
// those libraries from there by full path, so that the engine's references
// to them by name bind to these copies, then loads the engine and returns
// the engine's module definition: the module, its members and its set-up
// are the engine's.
//
// Loading the Arrow library starts its allocator (jemalloc), which would
// start a background thread for purging unused pages; importing ruvo starts
// no thread, so the allocator is set up without one (it purges as it
// allocates instead). A process that loaded pyarrow before ruvo keeps the
// allocator as pyarrow set it up.

#include <Python.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// The pyarrow library files the engine needs, in load order (Parquet needs
// Arrow), separated by ':'; set by the build from the libraries it linked.
constexpr const char* kArrowLibraries = RUVO_ARROW_LIBRARIES;
// The engine, relative to the folder of this file.
constexpr const char* kEngineFile = RUVO_ENGINE_FILE;
// The allocator's settings, read from the environment when the Arrow library
// is loaded; the caller's own settings come after ours and win.
constexpr const char* kAllocatorSettings = "JE_ARROW_MALLOC_CONF";
constexpr const char* kNoBackgroundThread = "background_thread:false";

// The folder of the pyarrow package that `import pyarrow` would load, or
// nothing (no pyarrow on the path, or not a plain folder).
std::optional<std::string> pyarrow_folder() {
  std::optional<std::string> folder;
  PyObject* util = PyImport_ImportModule("importlib.util");
  PyObject* found = util ? PyObject_CallMethod(util, "find_spec", "s", "pyarrow") : nullptr;
  PyObject* locations = found && found != Py_None
                            ? PyObject_GetAttrString(found, "submodule_search_locations")
                            : nullptr;
  PyObject* first = locations && locations != Py_None && PySequence_Size(locations) > 0
                        ? PySequence_GetItem(locations, 0)
                        : nullptr;
  if (first && PyUnicode_Check(first)) {
    Py_ssize_t size = 0;
    if (const char* text = PyUnicode_AsUTF8AndSize(first, &size))
      folder = std::string(text, static_cast<size_t>(size));
  }
  Py_XDECREF(first);
  Py_XDECREF(locations);
  Py_XDECREF(found);
  Py_XDECREF(util);
  // A failed look-up leaves the libraries to the loader's own search.
  PyErr_Clear();
  return folder;
}

// Sets the allocator's settings for as long as it lives, then puts back
// what the environment held.
class AllocatorSettings {
 public:
  AllocatorSettings() {
    const char* own = std::getenv(kAllocatorSettings);
    if (own) saved_ = own;
    const std::string settings =
        saved_ ? std::string(kNoBackgroundThread) + "," + *saved_ : kNoBackgroundThread;
    setenv(kAllocatorSettings, settings.c_str(), 1);
  }
  ~AllocatorSettings() {
    if (saved_) {
      setenv(kAllocatorSettings, saved_->c_str(), 1);
    } else {
      unsetenv(kAllocatorSettings);
    }
  }
  AllocatorSettings(const AllocatorSettings&) = delete;
  AllocatorSettings& operator=(const AllocatorSettings&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Loads one library of pyarrow unless the process has it already: from the
// pyarrow folder when there is one, else wherever the loader finds it (a
// system-wide Arrow). A failure is left to the engine's load, which names
// the library it misses.
void load_arrow_library(const std::optional<std::string>& folder, const std::string& name) {
  if (void* loaded = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(loaded);
    return;
  }
  const AllocatorSettings settings;
  if (folder && dlopen((*folder + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL)) return;
  dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// The folder of this file, with a trailing '/'.
std::string own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&pyarrow_folder), &info) == 0 || !info.dli_fname) return "";
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

PyMODINIT_FUNC PyInit_ruvo() {
  const std::optional<std::string> folder = pyarrow_folder();
  const std::string names = kArrowLibraries;
  for (size_t start = 0; start < names.size();) {
    const size_t end = std::min(names.find(':', start), names.size());
    load_arrow_library(folder, names.substr(start, end - start));
    start = end + 1;
  }
  const std::string engine = own_folder() + kEngineFile;
  void* handle = dlopen(engine.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    PyErr_Format(PyExc_ImportError, "%s", why ? why : engine.c_str());
    return nullptr;
  }
  using Init = PyObject* (*)();
  auto init = reinterpret_cast<Init>(dlsym(handle, "PyInit_ruvo"));
  if (!init) {
    PyErr_Format(PyExc_ImportError, "%s has no PyInit_ruvo", engine.c_str());
    return nullptr;
  }
  return init();
}
