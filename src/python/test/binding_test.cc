// The binding layer inside an embedded interpreter: the exception boundary,
// argument binding, conversions, result builders, module additions, lazily
// made classes and the use guard.

#include <Python.h>
#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/catalog_error.h"
#include "python/arguments.h"
#include "python/boundary.h"
#include "python/convert.h"
#include "python/engine_result.h"
#include "python/instance.h"
#include "python/module_setup.h"
#include "python/use_guard.h"

namespace ruvo::python {
namespace {

// Exercises the binding layer from both sides: Python objects are built from source text, handed
// to the C++ functions, and the outcome is compared as text. eval() supplies the objects from one
// shared globals dictionary, error_of() runs a body behind guard() and turns the exception it
// leaves into a string, and the table tests compare either a result or that string. The
// interpreter has to be running before a test body touches Python, which this environment's SetUp
// ensures. Names and hooks set in the interpreter outlive a test, so tests that replace the
// unraisable hook put it back.
class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override { Py_Initialize(); }
};
// Registration happens during static initialization, before the tests are run; the variable exists
// only to carry that initializer. GoogleTest takes ownership of the environment, so it must not be
// deleted here.
const auto* const interpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

PyObject* globals() {
  // Made on the first call, so that call must come after Py_Initialize. The dictionary is kept for
  // the life of the process and callers get a borrowed pointer they must not release.
  static PyObject* dict = PyDict_New();
  return dict;
}

PyObject* builtin(const char* name) {
  PyRef builtins = PyRef::steal(PyImport_ImportModule("builtins"));
  // Returns a new reference, independent of the module reference dropped here, so each caller has
  // to steal it into a PyRef.
  return PyObject_GetAttrString(builtins.get(), name);
}

// Evaluates a Python expression (or runs statements when `statements`).
PyRef eval(const std::string& code, bool statements = false) {
  // exec returns None on success, so for statements too a null result means failure and nothing
  // else.
  PyRef function = PyRef::steal(builtin(statements ? "exec" : "eval"));
  PyRef result = PyRef::steal(PyObject_CallFunction(function.get(), "sO", code.c_str(), globals()));
  if (!result) {
    // PyErr_Print also clears the exception, so a broken snippet does not leave an error pending
    // for the next call. The failure is not fatal: the caller still receives a null PyRef.
    PyErr_Print();
    ADD_FAILURE() << "Python code failed: " << code;
  }
  return result;
}

std::string repr(PyObject* obj) {
  PyRef text = PyRef::steal(PyObject_Repr(obj));
  // The UTF-8 buffer belongs to `text`; the returned std::string copies it before `text` is
  // released.
  return PyUnicode_AsUTF8AndSize(text.get(), nullptr);
}

// The pending exception as "TypeName: message [notes]", cleared.
std::string take_error() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  // Fetching clears the error indicator and passes ownership of three pointers, any of which may
  // be null.
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return "<no error>";
  // The fetched value may still be a plain message or null. Normalizing makes it a real exception
  // instance, which the `__notes__` lookup below needs. It can replace the pointers, so they are
  // put into PyRefs only afterwards.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef t = PyRef::steal(type), v = PyRef::steal(value), tb = PyRef::steal(traceback);
  PyRef name = PyRef::steal(PyType_GetName(reinterpret_cast<PyTypeObject*>(type)));
  PyRef message = PyRef::steal(PyObject_Str(value));
  Py_ssize_t size = 0;
  // The size is read along with the text because a message may contain a NUL byte, at which a
  // plain C string would end.
  const char* text = PyUnicode_AsUTF8AndSize(message.get(), &size);
  std::string out = std::string(PyUnicode_AsUTF8AndSize(name.get(), nullptr)) + ": " +
                    std::string(text, static_cast<size_t>(size));
  // The attribute exists only once a note has been added, so an exception without notes yields no
  // bracketed part.
  if (PyObject_HasAttrString(value, "__notes__")) {
    PyRef notes = PyRef::steal(PyObject_GetAttrString(value, "__notes__"));
    out += " " + repr(notes.get());
  }
  return out;
}

// Runs `body` behind the boundary and returns the error it leaves pending.
template <typename Body>
std::string error_of(Body&& body) {
  // Null is the failure value here, so a null result means that an exception is pending. A body
  // that finishes returns a new reference to None, which is released below.
  PyObject* result = guard(static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    body();
    return Py_NewRef(Py_None);
  });
  if (result != nullptr) {
    Py_DECREF(result);
    return "<no error>";
  }
  return take_error();
}

// ---- boundary ---------------------------------------------------------------

TEST(BoundaryTest, FaultBecomesTheFaultExceptionOutsideException) {
  // out_of_range takes the general route to a fault with its text kept, unlike length_error, which
  // the next test shows becoming MemoryError.
  PyObject* result = guard(static_cast<PyObject*>(nullptr), []() -> PyObject* {
    throw std::out_of_range("index out of bounds: the len is 3 but the index is 3");
  });
  EXPECT_EQ(result, nullptr);
  PyObject* fault = fault_exception_type();
  ASSERT_NE(fault, nullptr);
  // This check leaves the exception pending, so it has to come before take_error(), which clears
  // it.
  EXPECT_TRUE(PyErr_ExceptionMatches(fault));
  EXPECT_EQ(take_error(), "InternalFault: index out of bounds: the len is 3 but the index is 3");
  EXPECT_EQ(fault_exception_type(), fault);  // one class per process
  // The class derives directly from BaseException, so Python code with `except Exception` does not
  // swallow a fault.
  EXPECT_EQ(PyObject_IsSubclass(fault, PyExc_BaseException), 1);
  EXPECT_EQ(PyObject_IsSubclass(fault, PyExc_Exception), 0);
  PyRef bases = PyRef::steal(PyObject_GetAttrString(fault, "__bases__"));
  EXPECT_EQ(repr(bases.get()), "(<class 'BaseException'>,)");
}

TEST(BoundaryTest, OutOfMemoryBecomesMemoryError) {
  const std::string text =
      "MemoryError: Out of memory: the call could not allocate the memory it needed";
  EXPECT_EQ(error_of([] { throw std::bad_alloc(); }), text);
  // A container asked for an impossible size throws length_error; it is reported as lack of memory
  // and its own text is dropped.
  EXPECT_EQ(error_of([] { throw std::length_error("vector::reserve"); }), text);
}

TEST(BoundaryTest, PythonErrorKeepsThePendingException) {
  EXPECT_EQ(error_of([] { raise(PyExc_ValueError, "bad"); }), "ValueError: bad");
  // A message quoting a caller's text keeps everything past a NUL byte.
  EXPECT_EQ(error_of([] { raise(PyExc_ValueError, std::string("a\0b", 3) + " c"); }),
            std::string("ValueError: a\0b c", 17));
  // A PythonError with nothing pending is a bug; it must still fail cleanly.
  EXPECT_EQ(error_of([] { throw PythonError{}; }),
            "SystemError: error return without exception set");
}

TEST(BoundaryTest, StatusBoundaryReturnsMinusOne) {
  // The first argument of guard() is what it returns on failure. For functions with an int status
  // that is -1, the C API's sign that an exception is set.
  EXPECT_EQ(guard(-1, []() -> int { throw std::runtime_error("x"); }), -1);
  EXPECT_EQ(take_error(), "InternalFault: x");
  // A fault text with bytes that are not UTF-8 still reaches Python.
  EXPECT_EQ(guard(-1, []() -> int { throw std::runtime_error("bad \xff byte"); }), -1);
  // The byte ff cannot occur in UTF-8, so it arrives as the replacement character U+FFFD, whose
  // encoding is ef bf bd.
  EXPECT_EQ(take_error(), "InternalFault: bad \xef\xbf\xbd byte");
  EXPECT_EQ(guard(-1, [] { return 0; }), 0);
}

TEST(BoundaryTest, FailureToCreateAnObjectIsAFault) {
  // Lack of memory is MemoryError; any other failure is a fault.
  const std::string memory =
      "MemoryError: Out of memory: the call could not allocate the memory it needed";
  // created() takes null as a failed creation and looks at the pending exception to choose the
  // error. Any MemoryError, whatever its own text, ends up with the one fixed message.
  EXPECT_EQ(error_of([] {
              PyErr_NoMemory();
              created(nullptr);
            }),
            memory);
  EXPECT_EQ(error_of([] {
              PyErr_SetString(PyExc_MemoryError, "no room");
              created(nullptr);
            }),
            memory);
  // The OverflowError type is given up, but its text is appended after a colon, so the cause can
  // still be read in the fault.
  const std::string with_text = error_of([] {
    PyErr_SetString(PyExc_OverflowError, "too big");
    created(nullptr);
  });
  EXPECT_EQ(with_text, "InternalFault: the interpreter failed to create an object: too big");
  // With nothing pending there is no cause to append, and the message ends without the colon.
  const std::string error = error_of([] { created(nullptr); });
  EXPECT_EQ(error, "InternalFault: the interpreter failed to create an object");
}

TEST(BoundaryTest, FaultsWhileDestroyingGoToTheUnraisableHook) {
  // The hook replaces the interpreter-wide one and records only exception types, in order of
  // arrival. A destructor has no caller to raise to, so guard_unraisable() must report here and
  // leave nothing pending.
  eval("import sys\ncaught = []\nsys.unraisablehook = lambda u: caught.append(u.exc_type)", true);
  guard_unraisable(Py_None, [] { throw std::runtime_error("while destroying"); });
  EXPECT_FALSE(PyErr_Occurred());
  guard_unraisable(Py_None, [] { raise(PyExc_RuntimeError, "closing"); });
  EXPECT_FALSE(PyErr_Occurred());
  PyRef caught = eval("[t.__name__ for t in caught]");
  EXPECT_EQ(repr(caught.get()), "['InternalFault', 'RuntimeError']");
  // Without this, later tests would go on reporting into this test's list.
  eval("sys.unraisablehook = sys.__unraisablehook__", true);
}

// ---- argument binding --------------------------------------------------------

constexpr Param<PyObject*> kDatabase{"database"};
constexpr Parameter kConnectionParameters[] = {kDatabase};
constexpr FunctionSpec kConnection{"Connection", kConnectionParameters, ""};

using Edges = std::vector<IdPair>;
constexpr Param<Edges> kEdges{"edges"};
constexpr Param<uint64_t> kNumNodes{"num_nodes"};
constexpr Param<std::vector<ScoredPair>> kSeeds{"seeds"};
constexpr Param<double> kDecay{"decay", 0.5};
constexpr Param<std::optional<EdgeWeights>> kWeights{"weights", kNone};
// The order is the positional order. Three parameters have no default and `decay` has one, which
// gives the "from 3 to 4" in the error text. kWeights is left out so that a test can ask for a
// parameter that is not listed.
constexpr Parameter kSpreadParameters[] = {kEdges, kNumNodes, kSeeds, kDecay};
constexpr FunctionSpec kSpread{"spread", kSpreadParameters, ""};

// The bound arguments as passed ("-" for a left-out one), or the error.
std::string bind(const FunctionSpec& fn, const char* args, const char* kwargs) {
  // Both objects are held outside the lambda, so they outlive the Arguments built from them. The
  // kwargs text "None" stands for a call without a keyword dictionary and is passed as nullptr.
  PyRef a = eval(args);
  PyRef k = eval(kwargs);
  std::string bound;
  const std::string error = error_of([&] {
    const Arguments arguments =
        parse_arguments(fn, a.get(), k.get() == Py_None ? nullptr : k.get());
    // Walks the parameters in declared order, not in call order, so keyword arguments appear at
    // their parameter's place.
    for (const Parameter& p : fn.parameters) {
      bound += arguments.given(p) ? repr(arguments.object(p)) : "-";
      bound += ";";
    }
  });
  return error == "<no error>" ? bound : error;
}

TEST(ArgumentsTest, TupleAndDictCallsBindLikeFastCalls) {
  // For example, `([], 3, [0])` fills the first three parameters of spread() and leaves `decay`
  // out, giving "[];3;[0];-;". With `([],)` plus `decay` and `seeds` by keyword, only `num_nodes`
  // is still open, so the error counts one missing argument.
  struct Case {
    const FunctionSpec* fn;
    const char* args;
    const char* kwargs;
    std::string expected;
  } cases[] = {
      {&kConnection, "(1,)", "None", "1;"},
      {&kConnection, "()", "{'database': 2}", "2;"},
      {&kConnection, "()", "None",
       "TypeError: Connection() missing 1 required positional argument: 'database'"},
      {&kConnection, "(1, 2)", "None",
       "TypeError: Connection() takes 1 positional arguments but 2 were given"},
      {&kConnection, "(1,)", "{'database': 2}",
       "TypeError: Connection() got multiple values for argument 'database'"},
      {&kConnection, "(1,)", "{'db': 2}",
       "TypeError: Connection() got an unexpected keyword argument 'db'"},
      {&kSpread, "([], 3, [0])", "None", "[];3;[0];-;"},
      {&kSpread, "([],)", "{'decay': 0.1, 'seeds': []}",
       "TypeError: spread() missing 1 required positional argument: 'num_nodes'"},
      {&kSpread, "(1, 2, 3, 4, 5)", "None",
       "TypeError: spread() takes from 3 to 4 positional arguments but 5 were given"},
      {&kSpread, "()", "None",
       "TypeError: spread() missing 3 required positional arguments: 'edges', 'num_nodes' and "
       "'seeds'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bind(*c.fn, c.args, c.kwargs), c.expected) << c.args << " " << c.kwargs;
  }
}

TEST(ArgumentsTest, NoteIsAddedToThePendingException) {
  // The note is attached to an exception that is already pending, so one has to be set first.
  PyErr_SetString(PyExc_TypeError, "wrong");
  note_argument_error("edges");
  EXPECT_EQ(take_error(), "TypeError: wrong [\"while processing 'edges'\"]");
}

// The typed reads of one call of spread(): converted values, defaults for
// left-out arguments, and conversion errors noted once with the parameter.
std::string read_spread(const char* args, const char* kwargs) {
  PyRef a = eval(args);
  PyRef k = eval(kwargs);
  std::string out;
  const std::string error = error_of([&] {
    const Arguments arguments =
        parse_arguments(kSpread, a.get(), k.get() == Py_None ? nullptr : k.get());
    // The reads run in signature order and the first one that throws ends the body. The text
    // gathered so far is then discarded and only the error is returned.
    for (const auto& [source, target] : arguments.get(kEdges)) {
      out += std::to_string(source) + "-" + std::to_string(target) + " ";
    }
    out += "n=" + std::to_string(arguments.get(kNumNodes));
    out += " seeds=" + std::to_string(arguments.get(kSeeds).size());
    // std::to_string writes a double with six decimals, hence "0.500000" for the default and
    // "1.000000" for an int argument of 1.
    out += " decay=" + std::to_string(arguments.get(kDecay));
  });
  return error == "<no error>" ? out : error;
}

TEST(ArgumentsTest, TypedReadsConvertOrTakeTheDefault) {
  // Binding checks only which arguments are present; the types are checked when each is read. That
  // is why these calls, all complete, can still fail, and why each message names the parameter
  // being read.
  struct Case {
    const char* args;
    const char* kwargs;
    std::string expected;
  } cases[] = {
      {"([(0, 1)], 2, [(0, 1.0)])", "None", "0-1 n=2 seeds=1 decay=0.500000"},
      {"([], 2, ())", "{'decay': 1}", "n=2 seeds=0 decay=1.000000"},
      // A bad edge list carries the note once, from the binding of the call.
      {"([(0, 1, 2)], 2, [])", "None",
       "ValueError: expected tuple of length 2, but got tuple of length 3 "
       "[\"while processing 'edges'\"]"},
      {"([[0, 1]], 2, [])", "None",
       "TypeError: 'list' object is not an instance of 'tuple' [\"while processing 'edges'\"]"},
      {"([], -1, [])", "None",
       "OverflowError: can't convert negative int to unsigned [\"while processing "
       "'num_nodes'\"]"},
      {"([], 1, [(0, 'x')])", "None",
       "TypeError: must be real number, not str [\"while processing 'seeds'\"]"},
      // An explicit None is converted like any other value.
      {"([], 1, [])", "{'decay': None}",
       "TypeError: must be real number, not NoneType [\"while processing 'decay'\"]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_spread(c.args, c.kwargs), c.expected) << c.args << " " << c.kwargs;
  }
}

TEST(ArgumentsTest, ReadingAParameterTheDescriptionDoesNotListIsAFault) {
  PyRef a = eval("([], 1, [])");
  // kWeights is absent from kSpreadParameters. No caller can cause this with any arguments, as the
  // mismatch lies between two C++ declarations, so it shows up as a fault and not as a TypeError.
  EXPECT_EQ(error_of([&] { parse_arguments(kSpread, a.get(), nullptr).get(kWeights); }),
            "InternalFault: spread() has no parameter 'weights'");
}

constexpr Param<std::string> kMetric{"metric", "cosine"};
constexpr Param<uint64_t> kMaxHops{"max_hops", 3};
constexpr Param<bool> kFlag{"flag", true};
// The third argument is the text the signature shows in place of the default, so `k` appears as
// "..." while its value stays 60.0.
constexpr Param<double> kK{"k", 60.0, "..."};
constexpr Param<double> kMinGain{"min_gain", 0.001};
constexpr Param<double> kWhole{"whole", 2.0};
// One parameter for each kind of default: none, text, integer, bool, double with and without
// replacement text, and None.
constexpr Parameter kEveryDefault[] = {kEdges, kMetric,  kMaxHops, kFlag,
                                       kK,     kMinGain, kWhole,   kWeights};
// C++ has no arrays of length zero, so the cases without parameters take a span of length 0 over
// this array.
constexpr Parameter kEdgesOnly[] = {kEdges};

TEST(ArgumentsTest, TextSignatureIsWrittenFromTheParameters) {
  // CPython splits a docstring of the form "name(...)", newline, "--", blank line into a text
  // signature and the remaining doc. The separator is therefore expected even when the doc is
  // empty. The fourth field marks a method, which puts `$self` first; 2.0 keeps its ".0" so that
  // it still reads as a float.
  struct Case {
    FunctionSpec fn;
    std::string expected;
  } cases[] = {
      {{"f", kEveryDefault, "Does f."},
       "f(edges, metric=\"cosine\", max_hops=3, flag=True, k=..., min_gain=0.001, whole=2.0, "
       "weights=None)\n--\n\nDoes f."},
      {{"close", std::span(kEdgesOnly, 0), "Closes.", true}, "close($self)\n--\n\nCloses."},
      {{"m", kEdgesOnly, "", true}, "m($self, edges)\n--\n\n"},
      {{"g", std::span(kEdgesOnly, 0), ""}, "g()\n--\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(docstring(c.fn), c.expected);
}

TEST(ArgumentsTest, DefaultsAsValues) {
  EXPECT_EQ(kMetric.default_value(), "cosine");
  EXPECT_EQ(kMaxHops.default_value(), 3u);
  EXPECT_TRUE(kFlag.default_value());
  // One marker, kNone, gives a different value by parameter type: an empty optional here, and the
  // None object itself for a PyObject* parameter below.
  EXPECT_EQ(kWeights.default_value(), std::nullopt);
  EXPECT_EQ(Param<PyObject*>("x", kNone).default_value(), Py_None);
}

// ---- engine results ------------------------------------------------------------

TEST(EngineResultTest, ErrorsBecomeTheNamedExceptionOrAFault) {
  using Text = Result<int, std::string>;
  // The inner EXPECT_EQ checks the value handed back, the outer one that nothing was raised on the
  // way.
  EXPECT_EQ(error_of([] { EXPECT_EQ(value_or_raise(PyExc_ValueError, Text(7)), 7); }),
            "<no error>");
  EXPECT_EQ(error_of([] { value_or_raise(PyExc_ValueError, Text(make_unexpected("bad k"))); }),
            "ValueError: bad k");
  // A Result without a value works too, and an error that is not a string contributes its
  // to_string() text.
  EXPECT_EQ(error_of([] {
              value_or_raise(
                  PyExc_RuntimeError,
                  Result<void, CatalogError>(make_unexpected(CatalogError::not_found("t"))));
            }),
            "RuntimeError: " + CatalogError::not_found("t").to_string());
  // Here the caller names no exception type: the error means a broken internal assumption and
  // becomes a fault.
  EXPECT_EQ(error_of([] {
              value_or_fault(Text(make_unexpected(
                  std::string("index out of bounds: the len is 2 but the index is 5"))));
            }),
            "InternalFault: index out of bounds: the len is 2 but the index is 5");
}

// ---- conversions ---------------------------------------------------------------

template <typename Convert>
std::string converted(const char* expression, Convert&& convert) {
  // The object is held here until the conversion and its text are done. When `convert` throws,
  // `out` stays empty and the error text is returned instead.
  PyRef obj = eval(expression);
  std::string out;
  const std::string error = error_of([&] { out = convert(obj.get()); });
  return error == "<no error>" ? out : error;
}

std::string edges_text(PyObject* obj) {
  std::string out;
  // Each edge is followed by a space, so two edges read "0-1 2-3 " and an empty list gives an
  // empty string.
  for (const auto& [a, b] : from_python<Edges>(obj)) {
    out += std::to_string(a) + "-" + std::to_string(b) + " ";
  }
  return out;
}

// Conversions add no note of their own (Arguments::get does).
TEST(ConvertTest, EdgeLists) {
  // The outer container may be a list or a tuple, but each edge must be a tuple of exactly two.
  // Ids cover the full unsigned 64-bit range: 18446744073709551615, which is 2^64 - 1, passes and
  // -1 is refused. A str is a sequence as well, so it needs its own refusal.
  struct Case {
    const char* input;
    std::string expected;
  } cases[] = {
      {"[(0, 1), (2, 3)]", "0-1 2-3 "},
      {"((0, 18446744073709551615),)", "0-18446744073709551615 "},
      {"[]", ""},
      {"[[0, 1]]", "TypeError: 'list' object is not an instance of 'tuple'"},
      {"[(0, 1, 2)]", "ValueError: expected tuple of length 2, but got tuple of length 3"},
      {"[(0, -1)]", "OverflowError: can't convert negative int to unsigned"},
      {"'ab'", "TypeError: a str cannot be extracted as a list: pass a list or tuple instead"},
      {"None", "TypeError: 'None' is not an instance of 'Sequence'"},
      // Only the refusal of a non-sequence words None on its own.
      {"[None]", "TypeError: 'NoneType' object is not an instance of 'tuple'"},
  };
  for (const Case& c : cases) EXPECT_EQ(converted(c.input, edges_text), c.expected) << c.input;
}

TEST(ConvertTest, EdgeWeightsAndTheirAbsence) {
  auto weights_text = [](PyObject* obj) {
    // None gives an empty optional, which differs from an empty dict. Anything else must be a real
    // dict; a list of pairs is not accepted.
    const auto weights = from_python<std::optional<EdgeWeights>>(obj);
    if (!weights) return std::string("none");
    std::string out;
    // Each accepted dict has a single entry, so the text does not depend on the order in which the
    // weights are walked.
    for (const auto& [key, w] : *weights) {
      out += std::to_string(key.first) + "-" + std::to_string(key.second) + ":" +
             std::to_string(w) + " ";
    }
    return out;
  };
  EXPECT_EQ(converted("{(0, 1): 2}", weights_text), "0-1:2.000000 ");
  EXPECT_EQ(converted("None", weights_text), "none");
  EXPECT_EQ(converted("[((0, 1), 2.0)]", weights_text),
            "TypeError: 'list' object is not an instance of 'dict'");
  EXPECT_EQ(converted("{(0, 1): 'x'}", weights_text), "TypeError: must be real number, not str");
  EXPECT_EQ(converted("{0: 1.0}", weights_text),
            "TypeError: 'int' object is not an instance of 'tuple'");
}

TEST(ConvertTest, ScoredPairLists) {
  // A bar closes each inner list, so `[[(7, 0.5)], ()]` gives "7:0.500000||", where the second bar
  // is the empty tuple. A range passes as a sequence and fails only at its first item, the int 0.
  auto lists_text = [](PyObject* obj) {
    std::string out;
    for (const auto& list : from_python<std::vector<std::vector<ScoredPair>>>(obj)) {
      for (const auto& [id, score] : list) out += std::to_string(id) + ":" + std::to_string(score);
      out += "|";
    }
    return out;
  };
  EXPECT_EQ(converted("[[(7, 0.5)], ()]", lists_text), "7:0.500000||");
  EXPECT_EQ(converted("[[(7, 0.5, 1)]]", lists_text),
            "ValueError: expected tuple of length 2, but got tuple of length 3");
  EXPECT_EQ(converted("[range(2)]", lists_text),
            "TypeError: 'int' object is not an instance of 'tuple'");
}

TEST(ConvertTest, ScalarsAndText) {
  // The bounds are exact: 2^64 - 1 converts and 2^64 overflows. A float is refused even when it is
  // whole, so no value is truncated silently.
  auto u64 = [](PyObject* o) { return std::to_string(from_python<uint64_t>(o)); };
  EXPECT_EQ(converted("18446744073709551615", u64), "18446744073709551615");
  EXPECT_EQ(converted("18446744073709551616", u64), "OverflowError: int too big to convert");
  EXPECT_EQ(converted("1.0", u64), "TypeError: 'float' object cannot be interpreted as an integer");

  auto text = [](PyObject* o) { return from_python<std::string>(o); };
  EXPECT_EQ(converted("'h\\u00e9'", text), "h\xc3\xa9");
  EXPECT_EQ(converted("b'x'", text), "TypeError: 'bytes' object is not an instance of 'str'");
  EXPECT_EQ(converted("None", text), "TypeError: 'NoneType' object is not an instance of 'str'");
  // A lone surrogate is legal in a Python str but has no UTF-8 form. Only the 19 characters of the
  // type name and colon are compared, since the rest is Python's own wording.
  EXPECT_EQ(converted("'\\ud800'", text).substr(0, 19), "UnicodeEncodeError:");

  auto flag = [](PyObject* o) { return std::string(from_python<bool>(o) ? "true" : "false"); };
  EXPECT_EQ(converted("True", flag), "true");
  EXPECT_EQ(converted("False", flag), "false");
  EXPECT_EQ(converted("1", flag), "TypeError: 'int' object is not an instance of 'bool'");
  // Ints are refused as bools, yet an object whose class is `bool_` of module `numpy` is accepted.
  // The class is made by hand here, so the test does not need numpy.
  eval("FakeBool = type('bool_', (), {'__module__': 'numpy', '__bool__': lambda s: True})", true);
  EXPECT_EQ(converted("FakeBool()", flag), "true");
}

// ---- result builders --------------------------------------------------------------

TEST(ResultTest, BuildersMakePlainPythonObjects) {
  // The negative zero checks that the sign of a double survives the conversion.
  EXPECT_EQ(repr(to_python(std::vector<double>{0.5, -0.0}).get()), "[0.5, -0.0]");
  EXPECT_EQ(repr(to_python(std::vector<ScoredPair>{{1, 1.0}, {0, 0.25}}).get()),
            "[(1, 1.0), (0, 0.25)]");
  EXPECT_EQ(repr(to_python(std::vector<Triple>{{1, 0.5, 2}}).get()), "[(1, 0.5, 2)]");
  EXPECT_EQ(repr(to_python(std::unordered_map<uint64_t, std::vector<Triple>>{{5, {}}}).get()),
            "{5: []}");
  EXPECT_EQ(repr(to_python(std::string("h\xc3\xa9")).get()), "'h\xc3\xa9'");
  EXPECT_EQ(repr(to_python(false).get()), "False");
  std::vector<PyRef> objects;
  // borrow() takes a reference of its own, so the vector can release None like any other element.
  objects.push_back(PyRef::borrow(Py_None));
  objects.push_back(to_python(uint64_t{18446744073709551615ull}));
  EXPECT_EQ(repr(to_python(objects).get()), "[None, 18446744073709551615]");
}

// ---- module additions and classes ---------------------------------------------------

TEST(ModuleSetupTest, AdditionsExtendAllInOrder) {
  PyRef module = new_submodule("parent");
  PyRef child = new_submodule("ruvo.child");
  PyRef other = new_submodule("other");
  // A child is stored under the last part of its dotted name: "ruvo.child" becomes the attribute
  // `child`. `__all__` grows by one name per call, in call order.
  add_to_module(module.get(), child.get());
  add_to_module(module.get(), other.get());
  EXPECT_EQ(repr(PyRef::steal(PyObject_GetAttrString(module.get(), "__all__")).get()),
            "['child', 'other']");
  EXPECT_EQ(PyRef::steal(PyObject_GetAttrString(module.get(), "child")).get(), child.get());
}

TEST(ModuleSetupTest, AllThatCannotBeExtendedIsAFault) {
  PyRef module = new_submodule("m");
  PyRef frozen = eval("('a',)");
  // A tuple has no append, so the existing `__all__` cannot take the new name. The result is a
  // fault that names the child.
  PyObject_SetAttrString(module.get(), "__all__", frozen.get());
  PyRef child = new_submodule("child");
  EXPECT_EQ(error_of([&] { add_to_module(module.get(), child.get()); }),
            "InternalFault: cannot append 'child' to __all__");
}

TEST(ModuleSetupTest, AnErrorReadingAllStopsTheAddition) {
  // `__getattr__` runs only when the normal lookup fails, and here it raises RuntimeError where a
  // plain module raises AttributeError. Only the latter means that `__all__` does not exist yet;
  // any other error has to reach the caller unchanged.
  eval(
      "import types\n"
      "class Odd(types.ModuleType):\n"
      "    def __getattr__(self, name):\n"
      "        raise RuntimeError('no ' + name)\n"
      "odd = Odd('odd')",
      true);
  PyRef odd = eval("odd");
  PyRef child = new_submodule("child");
  EXPECT_EQ(error_of([&] { add_to_module(odd.get(), child.get()); }), "RuntimeError: no __all__");
}

// The slot list ends at the zero entry. Setting tp_new explicitly keeps the type from inheriting
// the constructor of `object`.
PyType_Slot no_constructor_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&refuse_construction)},
    {0, nullptr},
};
// The part before the last dot becomes the module of the type. The spec below has no dot, and its
// refusal message shows "<unknown>" for the module.
PyType_Spec dotted_spec = {"ruvo.QueryThing", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT,
                           no_constructor_slots};
PyType_Spec bare_spec = {"BareThing", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT,
                         no_constructor_slots};

TEST(ModuleSetupTest, LazyTypeIsMadeOnceAndRefusesConstruction) {
  // Static, so the types stay valid until the process ends. A second get() must return the same
  // pointer, since two separately made classes would fail each other's type checks.
  static LazyType dotted(&dotted_spec);
  static LazyType bare(&bare_spec);
  PyTypeObject* type = dotted.get();
  EXPECT_EQ(dotted.get(), type);
  EXPECT_EQ(error_of([&] {
              // The refused call returns null with the exception pending, and checked() turns that
              // into a C++ throw for error_of() to report.
              PyRef instance = checked(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)));
            }),
            "TypeError: cannot create 'ruvo.QueryThing' instances");
  EXPECT_EQ(error_of([&] {
              PyRef instance =
                  checked(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(bare.get())));
            }),
            "TypeError: cannot create '<unknown>.BareThing' instances");
}

// ---- use guard ----------------------------------------------------------------------

TEST(UseGuardTest, SharedAndExclusiveUsesExcludeEachOther) {
  // The count is the number of shared uses when positive, -1 during an exclusive use and 0 when
  // free.
  UseCounter counter;
  {
    SharedUse first(counter);
    SharedUse second(counter);
    EXPECT_EQ(counter.count(), 2);
    // The constructor throws, so no ExclusiveUse exists to be released. The count is 0 after the
    // block, which shows that the refused attempt changed nothing.
    EXPECT_EQ(error_of([&] { ExclusiveUse exclusive(counter); }), "RuntimeError: Already borrowed");
  }
  EXPECT_EQ(counter.count(), 0);
  {
    ExclusiveUse exclusive(counter);
    EXPECT_EQ(counter.count(), -1);
    EXPECT_EQ(error_of([&] { SharedUse shared(counter); }),
              "RuntimeError: Already mutably borrowed");
    EXPECT_EQ(error_of([&] { ExclusiveUse again(counter); }), "RuntimeError: Already borrowed");
  }
  EXPECT_EQ(counter.count(), 0);
  // Taken once more to show that the counter is usable after refused attempts; a throw here would
  // fail the test.
  ExclusiveUse after(counter);
}

// ---- instances and methods ------------------------------------------------------

struct Probe {
  // Counts the constructed objects not yet destroyed, so a test can tell a leaked value from a
  // released one.
  static inline int live = 0;
  std::string text;
  explicit Probe(std::string t) : text(std::move(t)) { ++live; }
  ~Probe() { --live; }
};

constexpr Param<std::string> kText{"text", "hello"};
constexpr Parameter kProbeNewParameters[] = {kText};
constexpr FunctionSpec kProbeNew{"Probe", kProbeNewParameters, "A probe."};

PyRef probe_new(PyTypeObject* type, const Arguments& args) {
  // The argument is converted before new_instance() is entered, so a bad `text` throws before any
  // Probe exists.
  return new_instance<Probe>(type, args.get(kText));
}

PyRef probe_text(PyObject* self, const Arguments&) {
  // Held until the Python string has been built, so the text cannot be replaced while it is being
  // read.
  SharedUse use(Instance<Probe>::of(self)->use);
  return to_python(Instance<Probe>::value_of(self).text);
}

constexpr Param<PyObject*> kCallback{"callback"};

// Holds the object exclusively while it calls back into Python.
PyRef probe_update(PyObject* self, const Arguments& args) {
  ExclusiveUse use(Instance<Probe>::of(self)->use);
  // When the callback raises, checked() throws before the assignment below. The old text stays and
  // unwinding ends the exclusive use.
  PyRef result = checked(PyObject_CallNoArgs(args.get(kCallback)));
  Instance<Probe>::value_of(self).text = from_python<std::string>(result.get());
  return PyRef::borrow(Py_None);
}

constexpr FunctionSpec kProbeText{"text", {}, "The text.", true};
constexpr Parameter kUpdateParameters[] = {kCallback};
constexpr FunctionSpec kProbeUpdate{"update", kUpdateParameters, "Replaces it.", true};

// The description and the function are template arguments, so each entry gets its own C function
// without needing run-time data. The null entry ends the table.
PyMethodDef probe_methods[] = {
    function_def<kProbeText, probe_text>(),
    function_def<kProbeUpdate, probe_update>(),
    {nullptr, nullptr, 0, nullptr},
};
// Construction goes through the same argument binding as the methods. The dealloc slot is what
// runs ~Probe, as Python itself knows nothing of the C++ value inside the object.
PyType_Slot probe_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&constructor_entry<kProbeNew, probe_new>)},
    {Py_tp_doc, const_cast<char*>(docstring_of<kProbeNew>())},
    {Py_tp_dealloc, reinterpret_cast<void*>(&instance_dealloc<Probe>)},
    {Py_tp_methods, probe_methods},
    {0, nullptr},
};
// The size has to cover the whole Instance, including the use counter and the Probe.
// Py_TPFLAGS_DEFAULT does not include the base type flag, so Python code cannot derive from the
// class.
PyType_Spec probe_spec = {"ruvo.Probe", sizeof(Instance<Probe>), 0, Py_TPFLAGS_DEFAULT,
                          probe_slots};
// Constructed during static initialization, before the interpreter runs, so the Python type can be
// made only later, at the first get().
LazyType probe_type(&probe_spec);

TEST(InstanceTest, ConstructorBindsItsParameters) {
  PyDict_SetItemString(globals(), "Probe", reinterpret_cast<PyObject*>(probe_type.get()));
  eval("import inspect", true);
  // inspect reads the signature part of the docstring, while `__doc__` below shows only what
  // follows the separator.
  EXPECT_EQ(repr(eval("str(inspect.signature(Probe))").get()), "\"(text='hello')\"");
  EXPECT_EQ(repr(eval("Probe.__doc__").get()), "'A probe.'");
  EXPECT_EQ(repr(eval("[Probe().text(), Probe('a').text(), Probe(text='b').text()]").get()),
            "['hello', 'a', 'b']");
  // The three probes were temporaries of the expression, so they are already destroyed at this
  // point.
  EXPECT_EQ(Probe::live, 0);
  EXPECT_EQ(error_of([] {
              checked(PyObject_CallFunctionObjArgs(eval("Probe").get(), Py_None, nullptr));
            }),
            "TypeError: 'NoneType' object is not an instance of 'str' "
            "[\"while processing 'text'\"]");
  EXPECT_EQ(Probe::live, 0);
}

TEST(InstanceTest, OwnsItsValueAndGuardsReentrantUse) {
  PyObject* globals_dict = globals();
  {
    // The block ends the C++ reference, leaving the dictionary entry as the sole owner of the
    // probe.
    PyRef probe = new_instance<Probe>(probe_type.get(), "hello");
    EXPECT_EQ(Probe::live, 1);
    PyDict_SetItemString(globals_dict, "probe", probe.get());
  }
  EXPECT_EQ(repr(eval("probe.text()").get()), "'hello'");
  EXPECT_EQ(repr(eval("probe.__class__.text.__text_signature__").get()), "'($self)'");
  eval("probe.update(lambda: 'world')", true);
  EXPECT_EQ(repr(eval("probe.text()").get()), "'world'");
  // The callback reads and writes the object while update() holds it.
  eval(
      "errors = []\n"
      "def reenter(call):\n"
      "    try:\n"
      "        call()\n"
      "    except RuntimeError as e:\n"
      "        errors.append(str(e))\n"
      "    return 'after'\n"
      "probe.update(lambda: reenter(probe.text))\n"
      "probe.update(lambda: reenter(lambda: probe.update(lambda: 'x')))",
      true);
  // Reading inside update() and updating inside update() are both refused, each with its own
  // message. The inner `lambda: 'x'` never runs, and the outer update still stores 'after'. The
  // list keeps strings because a stored exception would hold its traceback, and through the
  // frame's `call` the probe, alive.
  EXPECT_EQ(repr(eval("errors").get()), "['Already mutably borrowed', 'Already borrowed']");
  EXPECT_EQ(repr(eval("probe.text()").get()), "'after'");
  // The refused uses and the finished updates must leave the counter at 0, or the object would
  // stay locked.
  EXPECT_EQ(Instance<Probe>::of(eval("probe").get())->use.count(), 0);
  // No instance dictionary: unknown attributes cannot be set.
  PyRef assign = PyRef::steal(builtin("setattr"));
  PyRef probe = eval("probe");
  PyRef result = PyRef::steal(PyObject_CallFunction(assign.get(), "Osi", probe.get(), "extra", 1));
  EXPECT_EQ(result.get(), nullptr);
  EXPECT_EQ(take_error(), "AttributeError: 'ruvo.Probe' object has no attribute 'extra'");
  // Both remaining references have to go, this one and the dictionary entry, before the live count
  // can reach 0.
  probe = PyRef();
  PyDict_DelItemString(globals_dict, "probe");
  EXPECT_EQ(Probe::live, 0);
}

TEST(InstanceTest, DestroyingLeavesAPendingExceptionAlone) {
  eval("import sys\nhooked = []\nsys.unraisablehook = lambda u: hooked.append(u)", true);
  PyRef probe = new_instance<Probe>(probe_type.get(), "x");
  PyErr_SetString(PyExc_KeyError, "pending");
  // Drops the last reference while an exception is pending, so the destructor runs in that state.
  // It must neither clear nor replace the KeyError, nor report it to the hook.
  probe = PyRef();
  EXPECT_EQ(Probe::live, 0);
  // str() of a KeyError is the repr of its key, hence the quotes. The error is taken before the
  // next eval(), because Python code must not be run with an exception pending.
  EXPECT_EQ(take_error(), "KeyError: 'pending'");
  EXPECT_EQ(repr(eval("len(hooked)").get()), "0");
  eval("sys.unraisablehook = sys.__unraisablehook__", true);
}

}  // namespace
}  // namespace ruvo::python
