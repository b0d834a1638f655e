// The CALL procedures: dispatch, the conversion of rows to text columns, the
// reading of string arguments, each procedure's rows over a small schema,
// the export procedures and the read-only query runner, and the road from a
// connection to its procedure registry.

#include "main/call_procedures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/connection.h"
#include "main/database.h"
#include "main/procedure_context.h"
#include "main/procedures/settings_procedures.h"
#include "main/sequences.h"
#include "parser/parse_statement.h"
#include "processor/plan_executor.h"

namespace ruvo::main {
namespace {

namespace fs = std::filesystem;

// The rows of an answer, cells joined by '|' and rows by ';', or the error.
std::string answer_text(const Result<std::vector<DataChunk>, ExecutionError>& answer) {
  // Failures become text as well, so one table of cases can expect rows in one line and an error
  // in the next.
  if (!answer.ok()) return "error: " + answer.error().message();
  std::string out;
  for (const DataChunk& chunk : *answer) {
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      // Rows of different chunks are joined in the same way, so the text does not show where a
      // chunk ends. Two rows of two cells read "1|x;7|y".
      if (!out.empty()) out += ';';
      for (size_t c = 0; c < chunk.num_columns(); ++c) {
        if (c > 0) out += '|';
        auto value = chunk.get_value(c, r);
        // A cell without a value prints as "<null>", which keeps it apart from the text "NULL"
        // that rows_to_chunks writes for a null value.
        out += value ? value->to_display_string() : "<null>";
      }
    }
  }
  return out;
}

// The name and arguments of a CALL statement.
parser::stmt::StandaloneCall parse_call(std::string_view text) {
  // The check is an EXPECT because the fatal ASSERT form cannot be used in a function that returns
  // a value. A statement that parses but is no CALL makes std::get throw.
  auto parsed = parser::parse_statement(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return std::get<parser::stmt::StandaloneCall>(parsed->payload());
}

CatalogColumn column(std::string name, LogicalType type, bool key = false) {
  CatalogColumn c;
  c.name = std::move(name);
  c.logical_type = type;
  c.is_primary_key = key;
  return c;
}

// Gives each test a fresh database on disk in a temporary directory of its own. The schema is
// entered straight into the catalog, not through statements, so the tables have definitions but no
// rows. The connection is made on first use, and `call` takes a CALL text all the way to the
// joined answer text.
class ProcedureFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ruvo-calls-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer and not a
    // literal or a const string.
    dir_ = ::mkdtemp(pattern.data());
    auto opened = Database::open(dir_ + "/db");
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    db_ = *opened;
    // This guard is held until SetUp returns. The entries below are made through it, and the test
    // bodies can lock the catalog again once it is gone.
    auto catalog = db_->catalog()->lock();
    const uint64_t person =
        catalog
            ->create_node_table("Person", {column("id", LogicalType::Int64, true),
                                           column("name", LogicalType::String)})
            .table_id;
    ASSERT_TRUE(catalog->create_index("Person", "person_pk", IndexType::Art, "id").ok());
    catalog->create_rel_table("Knows", person, person, {column("since", LogicalType::Int64)});
    catalog->create_sequence("seq", 5, 1, 0, 100, false);
    catalog->create_macro("add", {"a"}, {{"b", "1"}, {"c", "'x'"}}, "a + b");
    // Person has no column "emb"; the entry is made regardless, which is enough for the listings
    // that print what the catalog holds.
    catalog->create_vector_index("emb_idx", "Person", "emb", "cosine", 3);
    // The comment is set under another spelling of the name, and show_tables is expected to print
    // it beside Person. Comments are thus matched without regard to case, unlike the table names
    // in table_info.
    catalog->set_table_comment("PERSON", "people we know");
    ASSERT_TRUE(catalog->create_projected_graph({"Social", "NATIVE", std::nullopt}).ok());
    ASSERT_TRUE(catalog->create_projected_graph({"q", "CYPHER", std::nullopt}).ok());
    // The type OTHER is neither of the two that projected_graph_info describes; it is there to
    // reach the error for an unknown type.
    ASSERT_TRUE(catalog->create_projected_graph({"odd", "OTHER", std::nullopt}).ok());
  }
  void TearDown() override {
    // The connection shares ownership of the database, so it goes first. Then the database can
    // close, and last its directory is deleted.
    connection_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  ProcedureRegistry& registry() {
    if (!connection_) connection_ = std::make_unique<Connection>(db_);
    // The context exposes the handler by its interface. The cast is unchecked and relies on the
    // connection having installed a ProcedureRegistry.
    return static_cast<ProcedureRegistry&>(
        *connection_->procedure_context()->standalone_call_handler);
  }
  std::string call(std::string_view text) {
    const auto parsed = parse_call(text);
    return answer_text(registry().call(parsed.function_name, parsed.args));
  }
  std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  std::string dir_;
  std::shared_ptr<Database> db_;
  std::unique_ptr<Connection> connection_;
};

// `expected` is written in the form answer_text produces, including the "error: " prefix for
// failures.
struct CallCase {
  const char* text;
  const char* expected;
};

// The three sources of a name can be told apart by their errors: the vector scan reports its own
// argument messages, while a name found nowhere ends with the message about a table function. The
// aliases must give the very same rows as show_tables, in any letter case and with surplus
// arguments.
TEST_F(ProcedureFixture, DispatchPicksVectorSearchThenProceduresThenTableFunctions) {
  const std::string tables = call("CALL show_tables()");
  EXPECT_NE(tables.find("Person|NODE|people we know"), std::string::npos) << tables;
  for (const char* alias : {"CALL Show_Tables()", "CALL tables()", "CALL list_tables(1, 2)"}) {
    EXPECT_EQ(call(alias), tables) << alias;
  }
  // Names with a blank cannot be written as a CALL, so they go to the registry directly. They have
  // to match the spelling with an underscore.
  for (const char* alias : {"show tables", "LIST TABLES"}) {
    EXPECT_EQ(answer_text(registry().call(alias, CallArguments{})), tables) << alias;
  }
  static constexpr char kVectorArity[] =
      "error: vector_similarity_scan requires 4 arguments: table_name, column_name, "
      "query_vector, top_k";
  // The vector cases move through the arguments from left to right, each passing the checks before
  // it: count, table, column, vector, then top_k. A top_k of 0 has an accepted type but is not
  // positive, so its message still names Int64. The variable x is reported as NULL here. Info()
  // draws a suggestion, while tables_x() draws none although it begins with a known alias.
  const CallCase cases[] = {
      {"CALL VECTOR_Similarity_Scan('t', 'c', [1.0, 2.0])", kVectorArity},
      {"CALL vector_similarity_scan(1, 'c', [1.0], 3)",
       "error: First argument to vector_similarity_scan must be a table name string, got a "
       "value of type Int64"},
      {"CALL vector_similarity_scan('t', x, [1.0], 3)",
       "error: Second argument to vector_similarity_scan must be a column name string, got NULL"},
      {"CALL vector_similarity_scan('t', 'c', 'v', 3)",
       "error: Third argument to vector_similarity_scan must be a list of numbers, got a value "
       "of type String"},
      {"CALL vector_similarity_scan('t', 'c', [1, 'a'], 3)",
       "error: query_vector must be a list of numbers"},
      {"CALL vector_similarity_scan('t', 'c', [1.0], 0)",
       "error: Fourth argument to vector_similarity_scan must be a positive integer, got a value "
       "of type Int64"},
      {"CALL vector_similarity_scan('t', 'c', [1.0], 2.0)",
       "error: Fourth argument to vector_similarity_scan must be a positive integer, got a value "
       "of type Double"},
      {"CALL vector_similarity_scan('Nope', 'c', [1.0], 2)",
       "error: No vector index found on table 'Nope' for column 'c'"},
      {"CALL foo()", "error: CALL 'foo' failed: Table function 'foo' not found."},
      {"CALL Info()",
       "error: CALL 'Info' failed: Table function 'Info' not found. Did you mean CALL "
       "table_info()?"},
      {"CALL tables_x()", "error: CALL 'tables_x' failed: Table function 'tables_x' not found."},
  };
  for (const CallCase& c : cases) EXPECT_EQ(call(c.text), c.expected) << c.text;
}

// Calls the handler through its interface with ready values instead of parsed arguments. The
// answers have to match those for the same literals in a CALL text.
TEST_F(ProcedureFixture, ArgumentValuesArePassedAsTheirLiterals) {
  processor::StandaloneCallHandler& handler = registry();
  const std::vector<Value> person = {Value::make_string("Person")};
  EXPECT_EQ(answer_text(handler.call("table_info", person)),
            "Person|id|Int64|NO;Person|name|String|YES");
  EXPECT_EQ(answer_text(handler.call("table_info", std::vector<Value>{Value::make_int64(5)})),
            "error: Argument 0 expected a string literal, got a value of type Int64");
  // The list mixes a double with a 32-bit integer and must pass as numbers. The final 0 then
  // triggers the error on the fourth argument, which shows that the first three were accepted.
  const std::vector<Value> search = {
      Value::make_string("t"), Value::make_string("c"),
      Value::make_list({Value::make_double(1.0), Value::make_int32(2)}), Value::make_int64(0)};
  EXPECT_EQ(answer_text(handler.call("vector_similarity_scan", search)),
            "error: Fourth argument to vector_similarity_scan must be a positive integer, got a "
            "value of type Int64");
}

// Whatever the type of a value, its column becomes a String column, named by its position. The
// rows mix types within a column, as with -5 and 0.5 in the third, which a typed column could not
// hold.
TEST(RowsToChunks, TextColumnsNamedByPosition) {
  const ProcedureRows rows = {
      {Value::null(), Value::make_bool(true), Value::make_int64(-5), Value::make_double(1.0),
       Value::make_string("x")},
      {Value::make_int32(7), Value::make_bool(false), Value::make_double(0.5),
       Value::make_uint64(7), Value::make_string(std::string(255, 'a'))}};
  auto chunks = rows_to_chunks(rows);
  ASSERT_TRUE(chunks.ok()) << chunks.error().message();
  ASSERT_EQ(chunks->size(), 1u);
  const DataChunk& chunk = chunks->front();
  EXPECT_EQ(chunk.field_names(),
            (std::vector<std::string>{"col_0", "col_1", "col_2", "col_3", "col_4"}));
  EXPECT_EQ(chunk.column_types(), std::vector<PhysicalType>(5, PhysicalType::String));
  // The display forms are part of the contract: a null is the text NULL, the double 1.0 prints as
  // 1, and an unsigned 64-bit value prints with its type around it.
  EXPECT_EQ(answer_text(chunks), "NULL|true|-5|1|x;7|false|0.5|UInt64(7)|" + std::string(255, 'a'));

  // Together with the 255 characters above, this covers both sides of the largest length that fits
  // in one byte.
  EXPECT_EQ(answer_text(rows_to_chunks({{Value::make_string(std::string(256, 'b'))}})),
            std::string(256, 'b'));
  // No rows give an empty list of chunks, not one chunk with zero rows.
  auto none = rows_to_chunks({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// Positions count from zero, so index 2 of two arguments is missing. A NULL, a literal of another
// type and a variable each get their own wording. The variable is called a variable here, where
// the vector scan reports it as NULL.
TEST(StringArgument, LiteralTextsAndRefusals) {
  struct Case {
    const char* call;
    size_t position;
    const char* expected;
  };
  const Case cases[] = {
      {"CALL p('a', 'b')", 1, "b"},
      {"CALL p('a', 'b')", 2, "error: Missing argument at index 2 (2 provided)"},
      {"CALL p()", 0, "error: Missing argument at index 0 (0 provided)"},
      {"CALL p(5)", 0, "error: Argument 0 expected a string literal, got a value of type Int64"},
      {"CALL p(NULL)", 0, "error: Argument 0 expected a string literal, got NULL"},
      {"CALL p(x)", 0, "error: Argument 0 expected a constant expression, got a variable"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_call(c.call);
    auto text = string_argument(parsed.args, c.position);
    EXPECT_EQ(text.ok() ? *text : "error: " + text.error().message(), c.expected) << c.call;
  }
}

// Table names are matched with their case: 'Person' is found and 'person' is not. The sequence
// shows a difference between two procedures: table_info finds the entry and lists no columns,
// while show_connection refuses it as no table.
TEST_F(ProcedureFixture, SchemaListings) {
  // The last cell of a table_info row is NO for the key column and YES for the others. A surplus
  // argument is ignored, as 'Knows' with a second text shows.
  const CallCase cases[] = {
      {"CALL table_info('Person')", "Person|id|Int64|NO;Person|name|String|YES"},
      {"CALL table_info('person')", "error: Table 'person' not found"},
      {"CALL table_info('seq')", ""},
      {"CALL table_info('Knows', 'ignored')", "Knows|since|Int64|YES"},
      {"CALL table_info()", "error: Missing argument at index 0 (0 provided)"},
      {"CALL show_indexes()", "person_pk|Person|ART|id;emb_idx|Person|HNSW|emb"},
      {"CALL show_sequences()", "seq|5"},
      {"CALL show_macros()", "add|b=1, c='x'"},
      {"CALL show_connection('Person')", "Person|NODE|NULL"},
      {"CALL show_connection('Knows')", "Knows|Person|Person"},
      {"CALL show_connection('seq')", "error: Table 'seq' not found"},
      {"CALL show_connection(1)",
       "error: Argument 0 expected a string literal, got a value of type Int64"},
  };
  for (const CallCase& c : cases) {
    const std::string got = call(c.text);
    if (std::string_view(c.text).starts_with("CALL show_indexes")) {
      // Map order: compare the rows as a set.
      for (std::string_view row : {"person_pk|Person|ART|id", "emb_idx|Person|HNSW|emb"}) {
        EXPECT_NE(got.find(row), std::string::npos) << got;
      }
      continue;
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
  // Looks for each row separately so that the order of the entries does not matter. Knows has no
  // comment, and its row is matched up to the separator.
  const std::string tables = call("CALL show_tables()");
  for (std::string_view row : {"Person|NODE|people we know", "Knows|REL|", "seq|SEQUENCE|",
                               "add|MACRO|", "emb_idx|VECTOR_INDEX|"}) {
    EXPECT_NE(tables.find(row), std::string::npos) << tables;
  }

  // Reads the cells directly because the list of functions is long and may grow. It checks three
  // things: the alias list_tables appears, it has the kind TABLE, and the names are in ascending
  // order.
  auto functions = registry().call("show_functions", CallArguments{});
  ASSERT_TRUE(functions.ok());
  std::vector<std::string> names;
  bool list_tables = false;
  for (uint64_t r = 0; r < functions->front().num_rows(); ++r) {
    names.push_back(functions->front().get_value(0, r)->as_string());
    list_tables = list_tables || (names.back() == "list_tables" &&
                                  functions->front().get_value(1, r)->as_string() == "TABLE");
  }
  EXPECT_TRUE(list_tables);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

  // Compares the version before and after a change and asks just for growth, so the test does not
  // depend on how many steps one change takes.
  const std::string before = call("CALL catalog_version()");
  // The guard is a temporary that ends with this statement, so the next call can lock the catalog
  // again.
  db_->catalog()->lock()->create_sequence("seq2", 0, 1, 0, 10, false);
  EXPECT_GT(std::stoull(call("CALL catalog_version()")), std::stoull(before));
}

// The cases run in order and depend on it. 'SOCIAL' has to be described, with its case ignored,
// before Social is dropped; the second drop must then fail because the first one succeeded.
TEST_F(ProcedureFixture, ProjectedGraphsExtensionsAndConstants) {
  const CallCase cases[] = {
      {"CALL projected_graph_info('SOCIAL')", "Social|NATIVE|Node/rel tables defined at creation"},
      {"CALL projected_graph_info('q')", "q|CYPHER|"},
      {"CALL projected_graph_info('odd')", "error: Unknown projected graph type: OTHER"},
      {"CALL projected_graph_info('none')", "error: Projected graph 'none' not found"},
      {"CALL drop_projected_graph('Social')", "Projected graph 'Social' dropped"},
      {"CALL drop_projected_graph('Social')",
       "error: not found: Projected graph 'Social' not found"},
      {"CALL show_loaded_extensions(1)", "JSON;FTS;VECTOR"},
      {"CALL show_attached_databases()", "main|local"},
      {"CALL db_version()", "0.2.2"},
      {"CALL storage_version()", "1"},
      {"CALL clear_warnings()", "Warnings cleared"},
      {"CALL show_warnings()", ""},
      {"CALL free_space_info()", "0|0"},
  };
  // The version is read before the loop and must be exactly one higher after it. That one step
  // belongs to the successful drop; the failed drop and the listings must not count as changes.
  const uint64_t version = db_->catalog()->lock()->version;
  for (const CallCase& c : cases) EXPECT_EQ(call(c.text), c.expected) << c.text;
  EXPECT_EQ(db_->catalog()->lock()->version, version + 1);
  EXPECT_EQ(call("CALL show_projected_graphs()").find("Social"), std::string::npos);

  // Only the start and the end of the list are fixed, which leaves room for entries between them.
  const std::string official = call("CALL show_official_extensions()");
  EXPECT_TRUE(official.starts_with("json|JSON functions;fts|Full-Text Search;")) << official;
  EXPECT_TRUE(official.ends_with(";algo|Graph algorithms")) << official;
  // The empty text expected in the table above would also fit a chunk without rows. This checks
  // that no chunk is returned at all.
  auto empty = registry().call("show_warnings", CallArguments{});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST_F(ProcedureFixture, PoisonedCatalogLockIsReportedInEachWording) {
  // The exception leaves the block while the guard is alive, so the guard is destroyed during
  // unwinding and the lock counts as poisoned from then on. The empty handler lets the test go on
  // to the calls.
  try {
    auto guard = db_->catalog()->lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  // Two prefixes are in use: "Lock poisoned: " for the table and statistics procedures and "Lock
  // error: " for projected graphs. The list of attached databases still answers despite the
  // poisoned lock.
  const CallCase cases[] = {
      {"CALL show_tables()", "error: Lock poisoned: poisoned lock: another task failed inside"},
      {"CALL stats_info('Person')",
       "error: Lock poisoned: poisoned lock: another task failed inside"},
      {"CALL show_projected_graphs()",
       "error: Lock error: poisoned lock: another task failed inside"},
      {"CALL show_attached_databases()", "main|local"},
  };
  for (const CallCase& c : cases) EXPECT_EQ(call(c.text), c.expected) << c.text;
}

// Setting names are matched without regard to case and echoed in lower case. A missing or
// non-string argument counts as an empty name and answers "|UNKNOWN", while stats_info reports the
// same mistake as an error and matches table names with their case.
TEST_F(ProcedureFixture, SettingsAndStorage) {
  const CallCase cases[] = {
      {"CALL current_setting('READ_ONLY')", "read_only|false"},
      {"CALL current_setting('nope')", "nope|UNKNOWN"},
      {"CALL current_setting()", "|UNKNOWN"},
      {"CALL current_setting(5)", "|UNKNOWN"},
      {"CALL current_setting('buffer_pool_size')", "buffer_pool_size|0"},
      {"CALL current_setting('max_num_threads')", "max_num_threads|0"},
      {"CALL current_setting('checkpoint_threshold')", "checkpoint_threshold|-1"},
      {"CALL current_setting('spill_threshold')", "spill_threshold|0"},
      {"CALL current_setting('Concurrent_Writes')", "concurrent_writes|true"},
      {"CALL stats_info('Person')", "Person|0|0 B"},
      {"CALL stats_info('person')", "error: Table 'person' not found"},
      {"CALL stats_info()", "error: Missing argument at index 0 (0 provided)"},
  };
  for (const CallCase& c : cases) EXPECT_EQ(call(c.text), c.expected) << c.text;
  // An explicit override of 0 prints the same as the state without an override in the table above.
  db_->set_spill_override(0);
  EXPECT_EQ(call("CALL current_setting('spill_threshold')"), "spill_threshold|0");

  EXPECT_EQ(call("CALL file_info()"), call("CALL disk_size_info()"));
  const std::string storage = call("CALL storage_info()");
  // The first cell depends on the temporary directory, so it is taken from the storage itself at
  // run time.
  EXPECT_EQ(storage, db_->storage().db_dir() + "|8192|0|0");
  const std::string bm = call("CALL bm_info()");
  EXPECT_TRUE(bm.starts_with("buffer_pool|")) << bm;
}

TEST(SettingsProcedures, EstimatedSizeUnits) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},          {3, "768 B"},     {4, "1.0 KB"},      {5000, "1.2 MB"},
      {4095, "1023.8 KB"}, {4096, "1.0 MB"}, {4194304, "1.0 GB"}};
  for (const auto& [rows, text] : cases) {
    EXPECT_EQ(procedures::estimated_size_text(rows), text) << rows;
  }
}

// The odd pool size exposes the rounding: four fifths of 1001 is 800.8, and the answer drops the
// fraction. The registry is built by hand here, without a connection.
TEST(SettingsProcedures, SpillThresholdFollowsTheBufferPool) {
  DatabaseOptions options;
  options.settings.buffer_pool_size = 1001;
  auto db = Database::open(":memory:", std::move(options));
  ASSERT_TRUE(db.ok());
  ProcedureRegistry registry(ProcedureEnv{*db, nullptr, nullptr});
  const auto parsed = parse_call("CALL current_setting('spill_threshold')");
  EXPECT_EQ(answer_text(registry.call(parsed.function_name, parsed.args)), "spill_threshold|800");
}

TEST_F(ProcedureFixture, FileInfoCountsDataFilesAndTheLog) {
  auto db = Database::open(path("sized"));
  ASSERT_TRUE(db.ok());
  // Only what this test writes: the log is replaced, data files added.
  auto write = [&](std::string_view name, size_t bytes) {
    // The stream is a temporary, so the file is flushed and closed when the statement ends and its
    // size is on disk before the registry looks. Opening it this way also truncates a file that is
    // already there.
    std::ofstream(path("sized/") + std::string(name), std::ios::binary) << std::string(bytes, 'z');
  };
  write("wal.log", 6);
  write("a.data", 8192);
  write("x.data", 100);
  write(".data", 50);
  write("b.DATA", 70);
  ProcedureRegistry registry(ProcedureEnv{*db, nullptr, nullptr});
  for (const char* name : {"file_info", "disk_size_info"}) {
    // The total is 8192 + 100 from the two data files plus 6 from the log, which is 8298; the last
    // cell repeats the log's 6. The 50 bytes of ".data", a name with nothing before the suffix,
    // and the 70 of "b.DATA" are left out.
    EXPECT_EQ(answer_text(registry.call(name, CallArguments{})), "8298|1|6") << name;
  }
}

std::string file_text(const std::string& file) {
  // Binary mode keeps line ends as they are, so the comparison with the expected text is byte for
  // byte.
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(ProcedureFixture, ExportsWriteTheQueryResult) {
  const std::string csv = path("out.csv");
  // The target exists beforehand, so the test also shows that an export replaces the old content
  // instead of appending to it.
  std::ofstream(csv) << "old content\n";
  EXPECT_EQ(call("CALL export_csv('" + csv + "', 'RETURN 1 AS n, \"a,b\" AS t, NULL AS z')"),
            "Exported 1 rows to '" + csv + "'");
  // The text with a comma is quoted, and the null becomes an empty field after the last comma. No
  // ".tmp" file may remain beside the finished one.
  EXPECT_EQ(file_text(csv), "n,t,z\n1,\"a,b\",\n");
  EXPECT_FALSE(fs::exists(csv + ".tmp"));

  // The relative path is never written to, since both calls fail on their arguments.
  const CallCase errors[] = {
      {"CALL export_csv('out.csv')", "error: Missing argument at index 1 (1 provided)"},
      {"CALL export_csv(1, 'RETURN 1')",
       "error: Argument 0 expected a string literal, got a value of type Int64"},
  };
  for (const CallCase& c : errors) EXPECT_EQ(call(c.text), c.expected) << c.text;

  // The query is parsed before the target is created, so a bad query leaves no file behind.
  const std::string unparsable = path("never.csv");
  EXPECT_TRUE(call("CALL export_csv('" + unparsable + "', 'RETURN (')")
                  .starts_with("error: Parse error: "));
  EXPECT_FALSE(fs::exists(unparsable));
  // A directory that does not exist makes both exports fail, each with its own wording. Only the
  // start is compared because the rest comes from the system or the storage layer.
  const std::string missing = path("no/such/dir.csv");
  EXPECT_TRUE(call("CALL export_csv('" + missing + "', 'RETURN 1')")
                  .starts_with("error: Cannot create CSV file '" + missing + "': "));
  EXPECT_TRUE(call("CALL export_parquet('" + path("no/such/dir.parquet") + "', 'RETURN 1')")
                  .starts_with("error: Parquet export error: storage: "));

  const std::string parquet = path("out.parquet");
  EXPECT_EQ(call("CALL export_parquet('" + parquet + "', 'RETURN 2 AS n')"),
            "Exported 1 rows to '" + parquet + "'");
  // Only the presence of content is checked, not the Parquet data itself.
  EXPECT_GT(fs::file_size(parquet), 0u);
}

// Covers the refusals at three depths: the text of a changing query, a nested registry without
// export procedures, and the sequence functions inside an otherwise plain RETURN. After each group
// the state that could have moved is compared with what it was.
TEST_F(ProcedureFixture, QueryRunnersReadOnly) {
  const std::string target = path("w.csv");
  const uint64_t version = db_->catalog()->lock()->version;
  // Statements that would change the schema, the tables or the directory
  // are refused before they are bound; nothing changes and no file appears.
  for (const char* query :
       {"CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))", "CREATE (:Person {id: 1})",
        "MATCH (p:Person) DELETE p", "DROP TABLE Knows", "CREATE SEQUENCE s2"}) {
    EXPECT_EQ(call("CALL export_csv('" + target + "', '" + query + "')"),
              std::string("error: ") + kReadOnlyQueryRefusal)
        << query;
  }
  EXPECT_FALSE(fs::exists(target));
  // An unchanged version shows that none of the refused statements touched the catalog, not even
  // for a moment.
  EXPECT_EQ(db_->catalog()->lock()->version, version);

  // The registry of a runner's own statements has no export procedures.
  static constexpr char kUnknownExport[] =
      "CALL 'export_csv' failed: Table function 'export_csv' not found. Did you mean CALL "
      "export_csv()?";
  ProcedureRegistry nested_registry(ProcedureEnv{db_, nullptr, nullptr});
  // The arguments are borrowed from a parsed call to x, because just the argument list matters
  // here. The suggestion in the message still names export_csv, although this registry does not
  // offer it.
  EXPECT_EQ(answer_text(nested_registry.call("export_csv", parse_call("CALL x('a', 'b')").args)),
            std::string("error: ") + kUnknownExport);
  QueryRunner runner(db_, nullptr);
  // The nested CALL is tried only if the operators of this family can run; otherwise it would fail
  // earlier with another message.
  if (processor::family_runs(processor::OperatorFamily::Ddl)) {
    auto nested = runner.run("CALL export_csv('x.csv', 'RETURN 1')");
    ASSERT_FALSE(nested.ok());
    // The runner puts "Execute error: " ahead of the registry's own message, which is otherwise
    // unchanged.
    EXPECT_EQ(nested.error(), std::string("Execute error: ") + kUnknownExport);
  }
  // A plain read goes through the same runner, so the failures around it are not due to a runner
  // that refuses everything.
  auto rows = runner.run("RETURN 3 AS x");
  ASSERT_TRUE(rows.ok()) << rows.error();
  EXPECT_EQ(rows->total_rows, 1u);

  // A runner's statements see no sequence functions: they fail and the
  // sequence does not move.
  for (const char* query : {"RETURN nextval('seq')", "RETURN currval('seq')",
                            "UNWIND [1, 2] AS i RETURN nextval('seq') AS v"}) {
    auto refused = runner.run(query);
    ASSERT_FALSE(refused.ok()) << query;
    EXPECT_TRUE(refused.error().starts_with("Execute error: ")) << refused.error();
  }
  auto current = current_sequence_value(*db_->catalog()->lock(), "seq");
  ASSERT_TRUE(current.ok());
  // 5 is the start value given in SetUp, so none of the three queries took a value, including the
  // UNWIND that would have taken two.
  EXPECT_EQ(*current, 5);
  // The database's flag for advanced sequences must stay unset as well.
  EXPECT_FALSE(db_->sequences_advanced()->load());
}

TEST(ConnectionProcedures, PlansReachTheConnectionsRegistry) {
  // A plan executor that answers a lone CALL operator through the services
  // the connection hands it, as the operator pipeline does.
  DatabaseOptions options;
  options.services.execute =
      [](const PlanRun& run) -> Result<std::vector<DataChunk>, ExecutionError> {
    // Without the procedure services there is no handler to call, so the absence is turned into an
    // error before the pointer is used.
    if (!run.procedures) return make_unexpected(ExecutionError::other("no procedures"));
    const auto* call = run.plan.front().get_if<planner::LogicalStandaloneCall>();
    // A plan that does not start with a CALL operator answers with no chunks, so other statements
    // would not fail in this executor.
    if (call == nullptr) return std::vector<DataChunk>{};
    return run.procedures->standalone_call_handler->call(call->function_name, call->args);
  };
  auto db = Database::open(":memory:", std::move(options));
  ASSERT_TRUE(db.ok());
  Connection connection(*db);
  // Kept just for comparing addresses: the query below must use the connection's existing context
  // and not replace it.
  const auto* first = connection.procedure_context().get();
  auto result = connection.query("CALL show_attached_databases()");
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(answer_text(std::move(result->chunks)), "main|local");
  EXPECT_EQ(connection.procedure_context().get(), first);
  auto failed = connection.query("CALL Info()");
  ASSERT_FALSE(failed.ok());
  // The connection adds "Execute error: " to the message, while calls made straight to the
  // registry return it bare.
  EXPECT_EQ(failed.error().message(),
            "Execute error: CALL 'Info' failed: Table function 'Info' not found. Did you mean "
            "CALL table_info()?");
}

// Uses the default services. EXISTS over the empty table P must yield false, neither null nor an
// error.
TEST(ConnectionProcedures, SubqueriesRunWithoutASubqueryServiceOfTheirOwn) {
  auto db = Database::open(":memory:");
  ASSERT_TRUE(db.ok());
  Connection connection(*db);
  ASSERT_TRUE(connection.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))").ok());
  auto exists = connection.query("RETURN EXISTS { MATCH (n:P) RETURN n } AS e");
  ASSERT_TRUE(exists.ok()) << exists.error().message();
  EXPECT_EQ(answer_text(std::move(exists->chunks)), "false");
  // One level of subquery works, but a subquery inside another one finds no executor. The expected
  // text carries the prefix "Execute error: " twice, so both have to be kept when the wording is
  // changed.
  auto nested = connection.query(
      "RETURN EXISTS { MATCH (n:P) WHERE EXISTS { MATCH (m:P) RETURN m } RETURN n } AS e");
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error().message(),
            "Execute error: Execute error: No subquery executor configured");
}

}  // namespace
}  // namespace ruvo::main
