// Engine values as Python objects, and the Python classes that only the
// binding makes (QueryResult over chunks of any shape, PyDreamStats), read
// from Python code inside an embedded interpreter.

#include <Python.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/arrow_vector.h"
#include "python/boundary.h"
#include "python/dream.h"
#include "python/py_value.h"
#include "python/query_result.h"

namespace ruvo::python {
namespace {

// Checks engine values and the binding's own classes as Python code sees them. Objects made in C++
// are put into a shared scope by bind(), then eval() runs an expression on them and returns its
// repr or its error as text, which a table of checks compares. converted() does the same for a
// single value passed through value_to_py(). Checks on one bound object run in order and share its
// state, such as a result's cursor, so their order matters.
class Interpreter : public ::testing::Environment {
 public:
  // Idempotent: another test file of the binary may have started it.
  void SetUp() override { Py_Initialize(); }
};
// Registered during static initialization so that SetUp runs before the tests; GoogleTest owns and
// deletes the object.
const auto* const interpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

PyObject* scope() {
  // Filled once, on the first call, which must come after the interpreter has started.
  // PyEval_GetBuiltins returns a borrowed reference and the dictionary adds its own, so nothing is
  // released here.
  static PyObject* dict = [] {
    PyObject* d = PyDict_New();
    PyDict_SetItemString(d, "__builtins__", PyEval_GetBuiltins());
    return d;
  }();
  return dict;
}

// The repr of what Python code evaluates to, or "TypeName: message" of
// the exception it raises.
std::string eval(const std::string& code) {
  PyRef builtins = PyRef::steal(PyImport_ImportModule("builtins"));
  PyRef function = PyRef::steal(PyObject_GetAttrString(builtins.get(), "eval"));
  // Python's eval takes expressions only, not statements. Checks that need several steps therefore
  // put them into one tuple, whose items are evaluated from left to right.
  PyRef result = PyRef::steal(PyObject_CallFunction(function.get(), "sO", code.c_str(), scope()));
  // An exception is a normal outcome here, not a test failure: it is fetched, which also clears
  // it, and returned as text that a check can expect.
  if (!result) {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef t = PyRef::steal(type), v = PyRef::steal(value), tb = PyRef::steal(traceback);
    PyRef name = PyRef::steal(PyType_GetName(reinterpret_cast<PyTypeObject*>(type)));
    PyRef text = PyRef::steal(PyObject_Str(value));
    std::string out = std::string(PyUnicode_AsUTF8AndSize(name.get(), nullptr)) + ": " +
                      PyUnicode_AsUTF8AndSize(text.get(), nullptr);
    // Notes such as the one naming the offending parameter are not part of str(value), so they are
    // appended as the repr of their list.
    if (PyObject_HasAttrString(value, "__notes__")) {
      PyRef notes = PyRef::steal(PyObject_GetAttrString(value, "__notes__"));
      PyRef notes_repr = PyRef::steal(PyObject_Repr(notes.get()));
      out += std::string(" ") + PyUnicode_AsUTF8AndSize(notes_repr.get(), nullptr);
    }
    return out;
  }
  PyRef text = PyRef::steal(PyObject_Repr(result.get()));
  return PyUnicode_AsUTF8AndSize(text.get(), nullptr);
}

void bind(const char* name, PyRef object) {
  // A failed ASSERT leaves only this function; the calling test goes on without the name bound.
  // The dictionary takes its own reference, so the one passed in can end with the parameter.
  ASSERT_TRUE(object);
  ASSERT_EQ(PyDict_SetItemString(scope(), name, object.get()), 0);
}

// The repr of value_to_py(value), or "TypeName: message" of its error.
std::string converted(const std::optional<Value>& value) {
  // release() gives up the reference so that guard() can return it as a plain pointer, and it is
  // stolen back below on success.
  PyObject* result = guard(static_cast<PyObject*>(nullptr),
                           [&]() -> PyObject* { return value_to_py(value).release(); });
  if (result == nullptr) {
    // The type and traceback are released and only the normalized exception is handed on, bound as
    // `error` so that Python can format it.
    bind("error", PyRef::steal([] {
           PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
           PyErr_Fetch(&type, &value, &traceback);
           PyErr_NormalizeException(&type, &value, &traceback);
           Py_XDECREF(type);
           Py_XDECREF(traceback);
           return value;
         }()));
    const std::string quoted = eval("type(error).__name__ + ': ' + str(error)");
    // eval() returned the repr of a string, so the first and last character are its quotes. This
    // also holds when the message contains single quotes, as in "unhashable type: 'list'": repr
    // then uses double quotes, still one at each end.
    return quoted.substr(1, quoted.size() - 2);
  }
  PyRef held = PyRef::steal(result);
  PyRef text = PyRef::steal(PyObject_Repr(held.get()));
  return PyUnicode_AsUTF8AndSize(text.get(), nullptr);
}

// The parse result is dereferenced unchecked, so `text` must be valid JSON.
Value json(const char* text) { return Value::make_json(*json::parse_document(text)); }
Value list(std::vector<Value> items) { return Value::make_list(std::move(items)); }
Value str(const char* text) { return Value::make_string(text); }
Value i64(int64_t v) { return Value::make_int64(v); }

TEST(ValueToPy, EveryKind) {
  // The value is optional because an absent value and a null one are separate cases in C++, though
  // both become None.
  struct Case {
    std::optional<Value> value;
    const char* expected;
  };
  // 1 << 127 read as signed is the smallest 128-bit integer, -2^127. The float 0.1f shows the
  // digits it gains when widened to a double. A JSON integer above the signed 64-bit maximum
  // becomes a float. In Python 1 and 1.0 are equal keys, so the map with both keeps the first key
  // and the last value, `{1: 'b'}`; a repeated struct field likewise keeps the last value.
  const Case cases[] = {
      {std::nullopt, "None"},
      {Value::null(), "None"},
      {Value::make_bool(true), "True"},
      {Value::make_int8(-1), "-1"},
      {Value::make_int16(-300), "-300"},
      {Value::make_int32(INT32_MIN), "-2147483648"},
      {i64(INT64_MIN), "-9223372036854775808"},
      {Value::make_uint8(255), "255"},
      {Value::make_uint16(65535), "65535"},
      {Value::make_uint32(UINT32_MAX), "4294967295"},
      {Value::make_uint64(UINT64_MAX), "18446744073709551615"},
      {Value::make_int128(static_cast<int128_t>(static_cast<uint128_t>(1) << 127)),
       "-170141183460469231731687303715884105728"},
      {Value::make_uint128(~static_cast<uint128_t>(0)), "340282366920938463463374607431768211455"},
      {Value::make_double(-0.0), "-0.0"},
      {Value::make_double(std::numeric_limits<double>::infinity()), "inf"},
      {Value::make_double(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {Value::make_float(0.1f), "0.10000000149011612"},
      {str("caf\u00e9"), "'caf\u00e9'"},
      {Value::make_blob({0, 255}), "b'\\x00\\xff'"},
      {Value::make_date(1), "1"},
      {Value::make_timestamp(1000000), "1000000"},
      {Value::make_timestamp_tz(-5), "-5"},
      {Value::make_timestamp_ns(7), "7"},
      {Value::make_timestamp_ms(1000), "1000"},
      {Value::make_timestamp_sec(1), "1"},
      {Value::make_dtime(42), "42"},
      {Value::make_interval({1, 2, 0}), "(1, 2, 0)"},
      {Value::make_interval({-1, 0, INT64_MIN}), "(-1, 0, -9223372036854775808)"},
      {Value::make_internal_id({3, 7}), "(3, 7)"},
      {Value::make_internal_id({UINT64_MAX, 0}), "(18446744073709551615, 0)"},
      {json("{\"b\": 1, \"a\": [true, null]}"), "{'a': [True, None], 'b': 1}"},
      {json("18446744073709551615"), "1.8446744073709552e+19"},
      {json("9223372036854775807"), "9223372036854775807"},
      {json("-5"), "-5"},
      {json("[1.5, \"x\", {}]"), "[1.5, 'x', {}]"},
      {Value::make_union("tag", str("s")), "'s'"},
      {list({}), "[]"},
      {Value::make_map({{i64(1), str("a")}, {Value::make_double(1.0), str("b")}}), "{1: 'b'}"},
      {Value::make_map({{Value::make_bool(true), str("t")}, {str("k"), Value::null()}}),
       "{True: 't', 'k': None}"},
      {Value::make_struct({{"x", i64(1)}, {"y", list({i64(1), i64(2)})}}), "{'x': 1, 'y': [1, 2]}"},
      {Value::make_struct({{"a", i64(1)}, {"a", i64(2)}}), "{'a': 2}"},
      {list({list({Value::make_map({{str("k"), list({Value::make_uint8(1)})}})})}),
       "[[{'k': [1]}]]"},
      // A key that becomes a list or dict cannot key a dict.
      {Value::make_map({{list({i64(1)}), i64(2)}}), "TypeError: unhashable type: 'list'"},
      {Value::make_map({{Value::make_union("u", Value::make_struct({})), i64(2)}}),
       "TypeError: unhashable type: 'dict'"},
      {Value::make_map({{json("[1]"), i64(2)}}), "TypeError: unhashable type: 'list'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(converted(c.value), c.expected) << (c.value ? c.value->to_debug_string() : "absent");
  }
}

TEST(ValueToPy, NestingBeyondTheStackIsARecursionError) {
  Value deep = i64(1);
  // Each pass wraps the previous value in a list of one, so the depth grows by one to 2000 levels.
  // The conversion must raise an error instead of running out of stack.
  for (int i = 0; i < 2000; ++i) deep = list({std::move(deep)});
  EXPECT_EQ(converted(deep).substr(0, 16), "RecursionError: ");
  Value shallow = i64(1);
  // 500 levels must still convert, which places the limit between the two depths. Only the start
  // of each text is compared, as the rest is long or Python's own wording.
  for (int i = 0; i < 500; ++i) shallow = list({std::move(shallow)});
  EXPECT_EQ(converted(shallow).substr(0, 3), "[[[");
}

// A result of Int64 chunks of the given sizes, numbered from 0, with the
// given field names on the first chunk.
runner::ResultRecord numbered(const std::vector<int64_t>& sizes,
                              std::vector<std::string> names = {}) {
  std::vector<DataChunk> chunks;
  // Runs on across chunks, and the second column is ten times the first. Sizes {2, 0, 5} give rows
  // 0 and 1, an empty chunk, then rows 2 to 6, so any row read shows its own position.
  int64_t next = 0;
  for (int64_t size : sizes) {
    std::vector<Value> a, b;
    for (int64_t i = 0; i < size; ++i) {
      a.push_back(i64(next));
      b.push_back(i64(next * 10));
      ++next;
    }
    DataChunk chunk(
        {arrow_vector::values_to_arrow_array(a), arrow_vector::values_to_arrow_array(b)},
        {PhysicalType::Int64, PhysicalType::Int64}, static_cast<uint64_t>(size));
    // Only the first chunk carries the names. With the default empty list the columns come out as
    // `col0` and `col1`.
    if (chunks.empty()) chunk = std::move(chunk).with_field_names(names);
    chunks.push_back(std::move(chunk));
  }
  return runner::to_binding_result(main::QueryResult::with_rows(std::move(chunks)));
}

struct Check {
  const char* code;
  const char* expected;
};

void run_checks(const std::vector<Check>& checks) {
  // The checks hold bare pointers, so the strings behind them must live until this loop ends. Each
  // expression sees what the ones before it did to the bound objects.
  for (const Check& c : checks) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

TEST(QueryResultClass, ReadsAcrossChunksOfTwoNoneAndFive) {
  bind("r", wrap_query_result(numbered({2, 0, 5})));
  // A second, equal result, because the reads on `r` use up its cursor before get_all() can be
  // tried from the start.
  bind("fresh", wrap_query_result(numbered({2, 0, 5})));
  // Six reads end at row 5, `[5, 50]`, having passed over the empty chunk. One more gives row 6,
  // after which get_next() returns None and get_all() an empty list. len() and bool() describe the
  // whole result, so they stay 7 and True.
  run_checks({
      {"len(r), bool(r), r.get_column_names()", "(7, True, ['col0', 'col1'])"},
      {"[r.get_next() for _ in range(6)][-1], r.has_next()", "([5, 50], True)"},
      {"r.get_next(), r.has_next(), r.get_next(), r.get_all()", "([6, 60], False, None, [])"},
      {"len(r), bool(r), list(r)", "(7, True, [])"},
      {"[row[0] for row in fresh.get_all()]", "[0, 1, 2, 3, 4, 5, 6]"},
  });
}

TEST(QueryResultClass, IterationLeavesTheCursor) {
  bind("r", wrap_query_result(numbered({5})));
  // Two reads move the cursor to row 2. Each list(r) starts there and runs to the end without
  // moving it, so both give rows 2 to 4 and the next get_next() still returns row 2. The length
  // counts all 5 rows.
  run_checks({
      {"r.get_next(), r.get_next()", "([0, 0], [1, 10])"},
      {"list(r), list(r)", "([[2, 20], [3, 30], [4, 40]], [[2, 20], [3, 30], [4, 40]])"},
      {"r.has_next(), r.get_next(), len(r)", "(True, [2, 20], 5)"},
  });
}

TEST(QueryResultClass, DictRowsByColumnName) {
  bind("r", wrap_query_result(numbered({3}, {"a", "b"})));
  bind("twice", wrap_query_result([] {
         std::vector<Value> one = {i64(1)}, two = {i64(2)}, three = {i64(3)};
         DataChunk chunk(
             {arrow_vector::values_to_arrow_array(one), arrow_vector::values_to_arrow_array(two),
              arrow_vector::values_to_arrow_array(three)},
             {PhysicalType::Int64, PhysicalType::Int64, PhysicalType::Int64});
         return runner::to_binding_result(
             main::QueryResult::with_rows({std::move(chunk).with_field_names({"a", "b", "a"})}));
       }()));
  // The row form can be switched between reads and applies from the next row on. The two refused
  // calls change neither the form nor the cursor, so the read after them gives row 2 as a list.
  run_checks({
      {"r.rows_as_dict(True), r.get_next()", "(None, {'a': 0, 'b': 0})"},
      {"r.rows_as_dict(state=False), r.get_next()", "(None, [1, 10])"},
      {"r.rows_as_dict(1)",
       "TypeError: 'int' object is not an instance of 'bool' "
       "[\"while processing 'state'\"]"},
      {"r.rows_as_dict()",
       "TypeError: rows_as_dict() missing 1 required positional argument: "
       "'state'"},
      {"r.get_next()", "[2, 20]"},
      // A name two columns share is keyed by each one's position: no value
      // is dropped.
      {"twice.rows_as_dict(True), twice.get_all()", "(None, [{'a_0': 1, 'b': 2, 'a_2': 3}])"},
  });
}

TEST(QueryResultClass, EmptyAndMessageResults) {
  // No chunk exists here, so there is nowhere to read names from and the column list is empty.
  bind("none", wrap_query_result(numbered({}, {})));
  bind("message",
       wrap_query_result(runner::to_binding_result(main::QueryResult::with_message("(ok)"))));
  for (const char* name : {"none", "message"}) {
    const std::string n = name;
    // The c_str() pointers come from temporaries that live until the end of this full statement,
    // which includes the run_checks() call. Moving the checks into a variable first would leave
    // them dangling.
    run_checks({
        {(n + ".has_next(), " + n + ".get_next(), " + n + ".get_all()").c_str(),
         "(False, None, [])"},
        {("list(" + n + "), len(" + n + "), bool(" + n + ")").c_str(), "([], 0, False)"},
        {(n + ".get_column_names(), " + n + ".close(), " + n + ".close()").c_str(),
         "([], None, None)"},
    });
  }
}

TEST(QueryResultClass, CloseChangesNothingAndTheClassMakesNoInstances) {
  bind("r", wrap_query_result(numbered({2})));
  // The reads around close() return rows 0 and 1 in turn, so closing neither ends the result nor
  // resets its cursor.
  run_checks({
      {"r.close(), r.get_next(), r.close(), r.get_next()", "(None, [0, 0], None, [1, 10])"},
      {"type(r)()", "TypeError: cannot create 'ruvo.QueryResult' instances"},
      {"type(r).__name__, type(r).__module__", "('QueryResult', 'ruvo')"},
  });
}

TEST(DreamStatsClass, ReadOnlyCopiesOfItsPhases) {
  DreamStats stats;
  // Two phases get different fields and values, so a mix-up of phases or fields would show. Index
  // 2 is read back as `rem` and index 6 as `dae`, while `nrem` stays at 0.
  stats.phases[2].pruned = 4;
  stats.phases[6].recomputed = 9;
  stats.duration_ms = 1.5;
  stats.dream_id = 12;
  bind("s", new_dream_stats(stats));
  // Each access to `rem` makes a new object, hence `s.rem is not s.rem`. The list of fields has
  // its 4 at `pruned` alone, and the 9 set for `dae` does not leak into `recomputed`.
  run_checks({
      {"repr(s), s.dream_id, s.duration_ms", "('PyDreamStats(dream_id=12)', 12, 1.5)"},
      {"s.rem.pruned, s.dae.recomputed, s.nrem.pruned", "(4, 9, 0)"},
      {"[getattr(s.rem, f) for f in ('strengthened', 'weakened', 'pruned', 'bridges', "
       "'insights', 'facts', 'synthesized', 'recomputed')]",
       "[0, 0, 4, 0, 0, 0, 0, 0]"},
      {"s.rem is not s.rem and type(s.rem).__name__", "'PyPhaseStats'"},
      {"type(s)()", "TypeError: cannot create 'ruvo.dream.PyDreamStats' instances"},
      {"type(s.rem)()", "TypeError: cannot create 'ruvo.dream.PyPhaseStats' instances"},
      {"setattr(s, 'dream_id', 1)",
       "AttributeError: attribute 'dream_id' of "
       "'ruvo.dream.PyDreamStats' objects is not writable"},
  });
}

}  // namespace
}  // namespace ruvo::python
