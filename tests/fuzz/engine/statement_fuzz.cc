// Statement texts and parameter values through the whole engine: parse,
// bind, plan, optimize and run, on a fresh in-memory database that holds a
// small graph. No input may crash, hang, leak or exhaust the stack; every
// statement gives a result or an error with a text, and the database still
// answers afterwards.
//
// Input: the statement text up to the first NUL byte; after it, the values
// of the parameters $p0, $p1, ... in the value codec's form (as many as
// decode; a value that does not decode is Null).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/test/large_stack.h"
#include "fuzz_check.h"
#include "main/connection.h"
#include "main/database.h"
#include "storage/column/value_codec.h"

namespace {

using ruvo::Value;

constexpr size_t kMaxParameters = 4;
constexpr const char* kSchema[] = {
    "CREATE NODE TABLE P(id INT64, name STRING, tags STRING[], PRIMARY KEY(id))",
    "CREATE REL TABLE R(FROM P TO P, w DOUBLE)",
    "CREATE (a:P {id: 1, name: 'a', tags: ['x']})-[:R {w: 0.5}]->(b:P {id: 2, name: 'b'})",
    "MATCH (a:P {id: 2}), (b:P {id: 1}) CREATE (a)-[:R {w: 1.5}]->(b)",
};

// References to $p0 .. $p{n-1} outside strings are counted by the engine
// itself; a count that does not match makes it decline the values, and the
// text then runs without them.
size_t references_in(std::string_view text, size_t parameters) {
  size_t count = 0;
  for (size_t at = text.find("$p"); at != std::string_view::npos; at = text.find("$p", at + 1)) {
    if (at + 2 < text.size() && text[at + 2] >= '0' &&
        static_cast<size_t>(text[at + 2] - '0') < parameters) {
      ++count;
    }
  }
  return count;
}

void check_answer(const ruvo::main::EngineResult<ruvo::main::QueryResult>& result) {
  if (!result.ok()) RUVO_FUZZ_CHECK(!result.error().message().empty());
}

}  // namespace

// One input, run as the engine runs a statement on a thread of the release
// build: the sanitizer build's frames are several times larger, so the
// deepest statements the binder takes get a stack to match.
static void run_input(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t end = input.find('\0');
  const std::string_view text = input.substr(0, end);
  std::vector<Value> values;
  if (end != std::string_view::npos) {
    const std::span<const uint8_t> rest(data + end + 1, size - end - 1);
    size_t pos = 0;
    while (pos < rest.size() && values.size() < kMaxParameters) {
      auto v = ruvo::storage::value_codec::decode_value(rest, pos);
      if (!v.ok()) break;
      values.push_back(std::move(*v));
    }
  }

  auto db = ruvo::main::Database::open(":memory:");
  RUVO_FUZZ_CHECK(db.ok());
  ruvo::main::Connection conn(*db);
  for (const char* statement : kSchema) RUVO_FUZZ_CHECK(conn.query(statement).ok());

  ruvo::parser::ParameterMap parameters;
  for (size_t i = 0; i < values.size(); ++i) parameters["p" + std::to_string(i)] = &values[i];
  std::optional<ruvo::main::EngineResult<ruvo::main::QueryResult>> answered;
  if (!parameters.empty()) {
    answered = conn.query(text, parameters, references_in(text, parameters.size()));
  }
  if (answered) {
    check_answer(*answered);
  } else {
    check_answer(conn.query(text));
  }
  // Whatever the statement did, the database answers.
  RUVO_FUZZ_CHECK(conn.query("RETURN 1").ok());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kStackBytes = size_t{256} << 20;
  RUVO_FUZZ_CHECK(ruvo::testing::run_on_stack(kStackBytes, [&] { run_input(data, size); }));
  return 0;
}
