// The Ddl family: the refusal of each kind without its service, the kinds
// outside the family and those not built here, the short operators
// (EmptyResult, ExtensionClause, StandaloneCall, the schema-catalog
// requests), table-function calls with the vector similarity scan's
// argument checks, and the table and index operators on a table store.

#include "processor/operator/ddl/ddl_family.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "processor/operator/ddl/index_ddl.h"
#include "processor/operator/ddl/message_result.h"
#include "processor/operator/ddl/table_ddl.h"
#include "processor/operator/ddl/table_function_call.h"
#include "processor/test/eval_fixture.h"
#include "processor/test/executor_fixture.h"

namespace ruvo::processor {
namespace {

using planner::LogicalOperator;
using storage::TableColumn;

// Gives the bare message, without the "error: " that answer_of puts in front. An unexpected
// success reads "ok" and so shows up as a mismatch.
std::string error_of(const ChunksResult& out) { return out.ok() ? "ok" : out.error().to_string(); }

// "column=text" of a one-cell answer, or the error.
std::string answer_of(const ChunksResult& out) {
  if (!out.ok()) return "error: " + out.error().to_string();
  // The shape is checked before the first chunk and cell are read, since front() on an empty
  // vector is undefined. An answer of another shape becomes a text that no expected value equals.
  if (out->size() != 1 || out->front().num_columns() != 1 || out->front().num_rows() != 1) {
    return "not one cell";
  }
  const DataChunk& chunk = out->front();
  const std::string name = chunk.field_names().empty() ? "" : chunk.field_names().front();
  return name + "=" + std::string(chunk.get_str(0, 0).value_or("<null>"));
}

// Runs the operator as a plan of its own, with the chunks given as its input; most callers leave
// the input empty.
ChunksResult run_one(ExecutionContext& ctx, LogicalOperator op, std::vector<DataChunk> input = {}) {
  return testing::run_plan(ctx, {std::move(op)}, std::move(input));
}

// The operators are default-constructed and the context has no store, schema catalog or call
// handler, so each refusal has to come without a usable table name or path. FOREACH is the
// exception: it is refused for its default list expression, a star, and not for a service.
TEST(DdlFamily, EveryKindRefusedWithoutItsServiceOrRoutine) {
  ExecutionContext ctx = testing::make_context();
  const struct {
    LogicalOperator op;
    std::string expected;
  } cases[] = {
      {planner::LogicalCreateNodeTable{}, "CREATE NODE TABLE requires a table catalog"},
      {planner::LogicalCreateRelTable{}, "CREATE REL TABLE requires a table catalog"},
      {planner::LogicalDropTable{}, "DROP TABLE requires a table catalog"},
      {planner::LogicalAlterTable{}, "ALTER TABLE requires a table catalog"},
      {planner::LogicalCreateIndex{}, "CREATE INDEX requires a table catalog"},
      {planner::LogicalDropIndex{}, "DROP INDEX requires a table catalog"},
      {planner::LogicalCreateVectorIndex{}, "CREATE VECTOR INDEX requires a table catalog"},
      {planner::LogicalCreateDml{}, "CREATE DML requires a table catalog"},
      {planner::LogicalCreateFtsIndex{}, "CREATE FTS INDEX requires a table catalog"},
      {planner::LogicalFtsScan{}, "FTS scan requires a table catalog"},
      {planner::LogicalCreateSequence{}, "CREATE SEQUENCE requires schema catalog access"},
      {planner::LogicalDropSequence{}, "DROP SEQUENCE requires schema catalog access"},
      {planner::LogicalExportDatabase{}, "EXPORT DATABASE requires schema catalog access"},
      {planner::LogicalImportDatabase{}, "IMPORT DATABASE requires schema catalog access"},
      {planner::LogicalStandaloneCall{"db.labels", {}},
       "No standalone call handler available to execute 'db.labels'"},
      {planner::LogicalForeach{}, "FOREACH requires a list, got a star"},
  };
  for (const auto& c : cases) {
    // The kind name labels the failing row, since several messages differ in a word or two.
    EXPECT_EQ(error_of(run_one(ctx, c.op)), c.expected) << c.op.kind_name();
  }
}

TEST(DdlFamily, KindOutsideTheFamilyNamesTheOperator) {
  ExecutionContext ctx = testing::make_context();
  const LogicalOperator op = testing::limit_op(3, 0);
  OperatorContext op_context(ctx);
  const OperatorRun run{op, nullptr, std::nullopt, op_context};
  // The family is called directly, because a limit operator in a plan need not be sent here. The
  // message carries the operator's debug text, so the expected value is built from the same
  // operator.
  EXPECT_EQ(error_of(run_ddl_family(run, {})),
            "DDL operator not implemented in mapper: " + op.to_debug_string());
}

TEST(DdlFamily, EmptyResultDropsItsInput) {
  ExecutionContext ctx = testing::make_context();
  std::vector<DataChunk> input;
  // Three chunks go in, so an operator that passed its input on would be caught. The expected
  // answer has no chunk at all, which is stricter than a chunk without rows.
  for (int i = 0; i < 3; ++i) input.push_back(testing::int_chunk(0, 2));
  auto out = run_one(ctx, planner::LogicalEmptyResult{}, std::move(input));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out->empty());
}

TEST(DdlFamily, MessageResultHoldsTextsOfAnyLength) {
  EXPECT_EQ(answer_of(message_result("done")), "result=done");
  // 255 and 256 lie on either side of the largest length that one byte can hold, so a length cut
  // to a byte would turn the second text into an empty one.
  EXPECT_EQ(answer_of(message_result(std::string(255, 'a'))), "result=" + std::string(255, 'a'));
  EXPECT_EQ(answer_of(message_result(std::string(256, 'a'))), "result=" + std::string(256, 'a'));
}

TEST(DdlFamily, ExtensionClauseTexts) {
  ExecutionContext ctx = testing::make_context();
  using A = parser::ExtensionAction;
  // The description in brackets is chosen without regard to case, as "HTTPFS" and "Fts" show,
  // while the message repeats the name as it was written. A name without a description, such as
  // "vector", gets the plain sentence.
  const struct {
    A action;
    std::string name;
    std::string expected;
  } cases[] = {
      {A::Install, "json", "message=Extension 'json' installed successfully."},
      {A::Load, "HTTPFS", "message=Extension 'HTTPFS' loaded (HTTP/S3 virtual file system)."},
      {A::Load, "Fts", "message=Extension 'Fts' loaded (Full Text Search)."},
      {A::Load, "vector", "message=Extension 'vector' loaded."},
      {A::Uninstall, "json", "message=Extension 'json' uninstalled."},
      // A message of any length is kept whole.
      {A::Install, std::string(240, 'x'),
       "message=Extension '" + std::string(240, 'x') + "' installed successfully."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_of(run_one(ctx, planner::LogicalExtensionClause{c.action, c.name})),
              c.expected);
  }
}

// Records what it is asked and answers with a fixed result.
class FakeCallHandler : public StandaloneCallHandler {
 public:
  using StandaloneCallHandler::call;
  // Copies the name and the arguments, because the view and the reference need not outlive the
  // call, while the test reads the fields after the run. The using-declaration above keeps other
  // overloads of call in the base class visible, which this override would otherwise hide.
  Result<std::vector<DataChunk>, ExecutionError> call(
      std::string_view name, const std::vector<parser::Expression>& args) override {
    name_ = std::string(name);
    args_ = args;
    std::vector<DataChunk> out;
    out.push_back(testing::int_chunk(7, 1));
    return out;
  }
  std::string name_;
  std::vector<parser::Expression> args_;
};

TEST(DdlFamily, StandaloneCallHandsOverNameAndArguments) {
  ExecutionContext ctx = testing::make_context();
  auto handler = std::make_shared<FakeCallHandler>();
  ctx.standalone_call_handler = handler;
  // Both arguments are sums that could be folded into "threads" and 3. The handler must receive
  // them as the expressions they were, so working them out is left to the handler.
  planner::LogicalStandaloneCall call{
      "current_setting", {testing::expr_of("'thr' + 'eads'"), testing::expr_of("1 + 2")}};
  // The operator is passed by value, so the call kept here still has its arguments for the
  // comparison at the end.
  auto out = run_one(ctx, call);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(testing::row_texts(*out), (std::vector<std::string>{"7"}));
  EXPECT_EQ(handler->name_, "current_setting");
  EXPECT_EQ(handler->args_, call.args);
}

// Stands in for the schema catalog: it keeps the requests in order of arrival, and the flag
// switches its answers from "served" to an error between runs.
class FakeSchemaCatalog : public SchemaCatalogHandler {
 public:
  Result<std::string, ExecutionError> call(const SchemaCatalogRequest& request) override {
    // Recorded before the flag is looked at, so a request that fails is kept as well.
    requests_.push_back(request);
    if (fail_) return make_unexpected(ExecutionError::other("Sequence 's' already exists"));
    return std::string("served");
  }
  std::vector<SchemaCatalogRequest> requests_;
  bool fail_ = false;
};

TEST(DdlFamily, SchemaCatalogRequestsCarryTheOperatorsValues) {
  ExecutionContext ctx = testing::make_context();
  auto service = std::make_shared<FakeSchemaCatalog>();
  ctx.schema_catalog_handler = service;
  // The values move on the way: the operator has its flags after the name and at the end, the
  // request has the numbers 5, 2, 1, 100 right after the name and two flags last. The numbers all
  // differ, so a swapped pair would be seen.
  planner::LogicalCreateSequence create{"s", true, true, 5, 2, 1, 100, true};
  // The option pair "k", "v" has no place in the expected request, which carries the path, the
  // format and the flag.
  planner::LogicalExportDatabase export_db{"/tmp/out", "parquet", true, {{"k", "v"}}};
  const struct {
    LogicalOperator op;
    SchemaCatalogRequest expected;
  } cases[] = {
      {create, schema_request::CreateSequence{"s", 5, 2, 1, 100, true, true}},
      {planner::LogicalDropSequence{"s", true}, schema_request::DropSequence{"s", true}},
      {export_db, schema_request::ExportDatabase{"/tmp/out", "parquet", true}},
      {planner::LogicalImportDatabase{"/in", "CREATE ...", "CREATE INDEX ..."},
       schema_request::ImportDatabase{"/in", "CREATE ...", "CREATE INDEX ..."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_of(run_one(ctx, c.op)), "result=served") << c.op.kind_name();
    // Guards the back() below, which is undefined on an empty vector.
    ASSERT_FALSE(service->requests_.empty());
    EXPECT_TRUE(service->requests_.back() == c.expected) << c.op.kind_name();
  }
  // Set after the loop, so the cases above are served. The service's message must then come out as
  // it is, without an added prefix.
  service->fail_ = true;
  EXPECT_EQ(error_of(run_one(ctx, create)), "Sequence 's' already exists");
}

// --- table functions ------------------------------------------------------

// A store with node table Item(id key, vec) of three rows and the vector
// index "iv" over Item.vec.
std::shared_ptr<storage::StorageManager> item_store() {
  auto store = std::make_shared<storage::StorageManager>();
  store->create_node_table(
      "Item", {TableColumn{"id", true, CompressionType::Uncompressed, LogicalType::Int64},
               TableColumn{"vec", false, CompressionType::Uncompressed, LogicalType::List}});
  {
    auto table = store->node_table_by_name_mut("Item");
    // Each vector has two numbers, matching the 2 given with the index. The ids 0, 1 and 2 equal
    // the row positions, so a search result can be read as either.
    const std::vector<std::vector<double>> vectors = {{0, 0}, {1, 0}, {5, 5}};
    for (size_t i = 0; i < vectors.size(); ++i) {
      std::vector<Value> items;
      for (double d : vectors[i]) items.push_back(Value::make_double(d));
      // EXPECT is used because this function returns a value, which rules out ASSERT; a failed
      // insert is reported and the loop goes on.
      EXPECT_TRUE(
          (*table)
              ->insert({testing::I(static_cast<int64_t>(i)), Value::make_list(std::move(items))},
                       false, 0)
              .ok());
    }
  }
  // The index is created and filled in one expression once the rows are in, so that the filling
  // has all three vectors to read.
  store->populate_vector_index(
      store->create_vector_index({"iv", "Item", "vec", DistanceMetric::L2, 2}));
  return store;
}

// A context whose registry also holds the vector scan, as the VECTOR
// extension registers it, and an extension table without a handler.
ExecutionContext table_function_context() {
  // The built-in functions come first, so that "list_tables" can be looked up beside the two
  // extension functions. No store is set: a test that searches puts its own into the context, and
  // one without a store is itself a case.
  FunctionRegistry registry;
  registry.register_builtins();
  registry.register_table_function(
      kVectorSimilarityScan,
      TableFunction{TableFunctionKind::ExtensionTable, std::string(kVectorSimilarityScan)});
  registry.register_table_function("remote_scan",
                                   TableFunction{TableFunctionKind::ExtensionTable, "remote_scan"});
  return ExecutionContext(std::make_shared<SharedFunctionRegistry>(std::move(registry)), nullptr,
                          nullptr);
}

// Arguments are expression texts, so a string needs its own quotes inside the C++ literal:
// "'Item'" is a string, "1" a number.
planner::LogicalTableFunctionCall table_call(std::string name, std::vector<std::string> args) {
  planner::LogicalTableFunctionCall call;
  call.function_name = std::move(name);
  for (const std::string& a : args) call.args.push_back(testing::expr_of(a));
  return call;
}

// Separates the ways a lookup can end: an extension function without a handler, a built-in without
// a callback, an unknown name, and a context without a registry. "Remote_Scan" comes back as
// 'remote_scan', so the name is put in lower case before it is looked up.
TEST(TableFunctionCall, FunctionLookup) {
  ExecutionContext ctx = table_function_context();
  EXPECT_EQ(error_of(run_one(ctx, table_call("Remote_Scan", {}))),
            "Custom table function 'remote_scan' has no registered handler");
  EXPECT_EQ(error_of(run_one(ctx, table_call("list_tables", {}))),
            "Table function 'list_tables' cannot be executed dynamically (no callback)");
  EXPECT_EQ(error_of(run_one(ctx, table_call("no_such", {}))),
            "Table function 'no_such' not found");
  ExecutionContext bare = testing::make_context(false);
  EXPECT_EQ(error_of(run_one(bare, table_call("list_tables", {}))),
            "Cannot execute table function 'list_tables': no function registry available");
}

TEST(TableFunctionCall, VectorSimilarityScanChecksItsArgumentsInOrder) {
  ExecutionContext ctx = table_function_context();
  ctx.storage = item_store();
  ExecutionContext no_store = table_function_context();
  const std::string first = "First argument to vector_similarity_scan must be a table name string";
  // Each row spoils one thing and leaves the rest valid, so the message can be tied to its cause.
  // "[0.1, NULL]" is a list and passes as the third argument, then fails on its elements with a
  // message of its own. "5.0" is refused although its value is whole, since a double is not an
  // integer, and "0" since it is not positive.
  const struct {
    std::vector<std::string> args;
    std::string expected;
    bool with_store = true;
  } cases[] = {
      {{"'Item'", "'vec'", "[1.0, 0]"},
       "vector_similarity_scan requires 4 arguments: table_name, column_name, query_vector, top_k"},
      {{"1", "'vec'", "[1.0, 0]", "2"}, first},
      {{"#t", "'vec'", "[1.0, 0]", "2"}, first},
      {{"'Item'", "3", "[1.0, 0]", "2"},
       "Second argument to vector_similarity_scan must be a column name string"},
      {{"'Item'", "'vec'", "'x'", "2"},
       "Third argument to vector_similarity_scan must be a list of numbers"},
      {{"'Item'", "'vec'", "[0.1, NULL]", "2"}, "query_vector must be a list of numbers"},
      {{"'Item'", "'vec'", "[0.1, [1]]", "2"}, "query_vector must be a list of numbers"},
      {{"'Item'", "'vec'", "[1.0, 0]", "5.0"},
       "Fourth argument to vector_similarity_scan must be a positive integer"},
      {{"'Item'", "'vec'", "[1.0, 0]", "0"},
       "Fourth argument to vector_similarity_scan must be a positive integer"},
      {{"'Item'", "'vec'", "[1.0, 0]", "2"},
       "No table catalog available for vector_similarity_scan",
       false},
      {{"'Other'", "'vec'", "[1.0, 0]", "2"}, "No vector index found on table 'Other'"},
  };
  for (const auto& c : cases) {
    // One row asks for the context without a store; its arguments are all good, so the lack of a
    // table catalog is what remains to report.
    EXPECT_EQ(error_of(run_one(c.with_store ? ctx : no_store,
                               table_call("vector_similarity_scan", c.args))),
              c.expected)
        << c.args.front();
  }
}

TEST(TableFunctionCall, VectorSimilarityScanSearchesTheTablesIndex) {
  ExecutionContext ctx = table_function_context();
  ctx.storage = item_store();
  // Upper case finds the function; a wrong column still searches the
  // table's index; a fifth argument is ignored; an integer element counts.
  auto out = run_one(
      ctx, table_call("VECTOR_SIMILARITY_SCAN", {"'Item'", "'nope'", "[1, 0.1]", "2", "'extra'"}));
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out->size(), 1u);
  const DataChunk& chunk = out->front();
  // The query (1, 0.1) is 0.1 away from row 1 at (1, 0), about 1.005 from row 0 at (0, 0) and
  // about 6.3 from row 2 at (5, 5). With top_k 2 this gives rows 1 and 0, nearest first.
  ASSERT_EQ(chunk.num_rows(), 2u);
  // The "_id" column is the last one, so its position is taken from the number of field names.
  const auto id_column = chunk.field_names().size() - 1;
  EXPECT_EQ(chunk.field_names()[id_column], "_id");
  EXPECT_EQ(chunk.get_i64(id_column, 0), 1);
  EXPECT_EQ(chunk.get_i64(id_column, 1), 0);
}

TEST(TableFunctionCall, ConstantValues) {
  // A constant is a literal, a minus sign on a number, or a list made of constants. "1 + 2" gives
  // none, as sums are not worked out.
  const struct {
    std::string text;
    std::string expected;  // debug form, or "none"
  } cases[] = {
      {"NULL", "Null"},
      {"true", "Bool(true)"},
      {"-3", "Int64(-3)"},
      {"2.5", "Double(2.5)"},
      {"'a'", "String(\"a\")"},
      {"-2.5", "Double(-2.5)"},
      {"[1, 'b', -1]", "List([Int64(1), String(\"b\"), Int64(-1)])"},
      // Leaving an element out would change the list.
      {"[1, v, 'b', -1]", "none"},
      {"-v", "none"},
      {"#v", "none"},
      {"1 + 2", "none"},
  };
  for (const auto& c : cases) {
    // An absent value and a Null value are different results: the text NULL gives a value that
    // prints "Null", while "none" means that the expression is not a constant.
    const std::optional<Value> value = expression_constant_value(testing::expr_of(c.text));
    EXPECT_EQ(value ? value->to_debug_string() : "none", c.expected) << c.text;
  }
}

// --- table and index operators -------------------------------------------

class TableOperators : public ::testing::Test {
 protected:
  // The tables are made through the operators under test, and Person comes first because a
  // relationship table is refused when its end tables are not found. A failed ASSERT here keeps
  // the test body from running.
  void SetUp() override {
    ctx_.storage = store_;
    ASSERT_EQ(answer(node_table("Person", {{"id", LogicalType::Int64, true},
                                           {"name", LogicalType::String, false}})),
              "result=Node table 'Person' created");
    ASSERT_EQ(answer(planner::LogicalCreateRelTable{"Knows", "Person", "Person", {}, false}),
              "result=Rel table 'Knows' created");
  }

  struct Column {
    std::string name;
    LogicalType type;
    bool key;
  };
  static planner::LogicalCreateNodeTable node_table(std::string name, std::vector<Column> columns,
                                                    bool if_not_exists = false) {
    planner::LogicalCreateNodeTable out;
    out.name = std::move(name);
    out.if_not_exists = if_not_exists;
    // The list was taken by value, so names can be moved out of it. With no columns the operator
    // is still built, which the "already exists" case uses.
    for (Column& c : columns) {
      CatalogColumn column;
      column.name = std::move(c.name);
      column.logical_type = c.type;
      column.is_primary_key = c.key;
      out.columns.push_back(std::move(column));
    }
    return out;
  }
  static planner::LogicalAlterTable alter(std::string table, planner::AlterAction action) {
    return planner::LogicalAlterTable{std::move(table), std::move(action)};
  }

  std::string answer(LogicalOperator op) { return answer_of(run_one(ctx_, std::move(op))); }
  // Tells a lacking table from a table without an index. Both texts have angle brackets, so they
  // cannot be taken for one of the index names used here.
  std::string art_name(const std::string& table) {
    auto node = store_->node_table_by_name(table);
    if (!node) return "<no table>";
    return (*node)->art_index() ? (*node)->art_index_name() : "<none>";
  }

  // The context shares this store, so a test can run an operator and then look at the tables it
  // changed.
  std::shared_ptr<storage::StorageManager> store_ = std::make_shared<storage::StorageManager>();
  ExecutionContext ctx_ = testing::make_context();
};

TEST_F(TableOperators, CreateAndDrop) {
  // The key column brought this index along, named after the table. Free, created below without a
  // key, has none.
  EXPECT_EQ(art_name("Person"), "Person_pk_idx");
  // With if_not_exists the existing table settles the answer: the empty column list here, and the
  // unknown end tables X and Y further down, are not complained about.
  EXPECT_EQ(answer(node_table("Person", {}, true)), "result=Node table 'Person' already exists");
  EXPECT_EQ(answer(node_table("Free", {{"x", LogicalType::Int64, false}})),
            "result=Node table 'Free' created");
  EXPECT_EQ(art_name("Free"), "<none>");
  EXPECT_EQ(answer(planner::LogicalCreateRelTable{"Knows", "X", "Y", {}, true}),
            "result=Rel table 'Knows' already exists");
  EXPECT_EQ(answer(planner::LogicalCreateRelTable{"R", "X", "Y", {}, false}),
            "error: From table 'X' not found");
  EXPECT_EQ(answer(planner::LogicalCreateRelTable{"R", "Person", "Y", {}, false}),
            "error: To table 'Y' not found");
  EXPECT_EQ(answer(planner::LogicalDropTable{"Knows"}), "result=Table 'Knows' dropped");
  EXPECT_EQ(answer(planner::LogicalDropTable{"Free"}), "result=Table 'Free' dropped");
  EXPECT_EQ(answer(planner::LogicalDropTable{"Free"}), "error: Table 'Free' not found");
  // After a drop the name no longer leads to an id, for node and relationship tables alike.
  EXPECT_FALSE(store_->node_table_id("Free"));
  EXPECT_FALSE(store_->rel_table_id("Knows"));
}

TEST_F(TableOperators, AlterColumnTypes) {
  // Case and surrounding blanks do not matter, and "Boolean" is taken for Bool. "INTEGER" and
  // "text" are not type names here, and the error quotes the text as given, with its leading
  // blank.
  const struct {
    std::string type_name;
    std::string expected;
  } cases[] = {
      {" int64 ", "Int64"},
      {"Boolean", "Bool"},
      {"uint8", "UInt8"},
      {"STRING", "String"},
      {"timestamp", "Timestamp"},
      {"uuid", "Uuid"},
      {"INTEGER", "error: Unknown type 'INTEGER'"},
      {" text", "error: Unknown type ' text'"},
  };
  for (const auto& c : cases) {
    auto type = parse_alter_column_type(c.type_name);
    EXPECT_EQ(
        type.ok() ? std::string(kLogicalTypes.name(*type)) : "error: " + type.error().to_string(),
        c.expected);
  }
}

TEST_F(TableOperators, AlterTable) {
  using namespace parser::alter;
  // The rows run in order on one store and build on each other: "age" must be added before it can
  // be renamed, and a renamed table is gone under its old name. Adding compares names without
  // regard to case, so "Name" clashes with "name"; dropping and renaming compare them exactly, so
  // "Age" is not found and "age" may become "Name". Node and relationship tables share their
  // names, so Person cannot become "Knows".
  const struct {
    LogicalOperator op;
    std::string expected;
  } cases[] = {
      {alter("Person", AddColumn{"age", "INTEGER"}), "error: Unknown type 'INTEGER'"},
      {alter("Nobody", AddColumn{"age", "int64"}), "error: Table 'Nobody' not found"},
      {alter("Knows", AddColumn{"age", "int64"}), "error: Table 'Knows' not found"},
      {alter("Person", AddColumn{"Name", "string"}),
       "error: Column 'Name' already exists in 'Person'"},
      {alter("Person", AddColumn{"age", " int64 "}), "result=Column 'age' added to table 'Person'"},
      {alter("Person", DropColumn{"Age"}), "error: Column 'Age' not found in 'Person'"},
      {alter("Person", DropColumn{"id"}), "error: Cannot drop primary key column 'id'"},
      {alter("Person", AddColumn{"gone", "string"}),
       "result=Column 'gone' added to table 'Person'"},
      {alter("Person", DropColumn{"gone"}), "result=Column 'gone' dropped from table 'Person'"},
      {alter("Person", RenameColumn{"nope", "x"}), "error: Column 'nope' not found in 'Person'"},
      {alter("Person", RenameColumn{"age", "name"}),
       "error: Column 'name' already exists in 'Person'"},
      {alter("Person", RenameColumn{"age", "Name"}),
       "result=Column 'age' renamed to 'Name' in table 'Person'"},
      {alter("Person", RenameTable{"Knows"}), "error: Table 'Knows' already exists"},
      {alter("Nobody", RenameTable{"X"}), "error: Table 'Nobody' not found"},
      {alter("Knows", RenameTable{"Likes"}), "result=Table 'Knows' renamed to 'Likes'"},
      {alter("Person", RenameTable{"People"}), "result=Table 'Person' renamed to 'People'"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.op), c.expected) << c.op.to_debug_string();

  // The renamed tables are found under their new names only; the added and
  // renamed columns are where the answers say.
  EXPECT_FALSE(store_->node_table_id("Person"));
  EXPECT_FALSE(store_->rel_table_id("Knows"));
  ASSERT_TRUE(store_->rel_table_id("Likes"));
  auto people = store_->node_table_by_name("People");
  ASSERT_TRUE(people);
  std::vector<std::string> names;
  for (const TableColumn& c : (*people)->columns()) names.push_back(c.name);
  // "name" and "Name" stand side by side after the rename, which keeps the column in its place.
  // "gone" was added and dropped again, so it leaves no trace.
  EXPECT_EQ(names, (std::vector<std::string>{"id", "name", "Name"}));
}

TEST_F(TableOperators, AddedColumnReadsNullInExistingRows) {
  {
    auto person = store_->node_table_by_name_mut("Person");
    // This row is stored while the table has two columns, so it has no value for the one added
    // next.
    ASSERT_TRUE((*person)->insert({testing::I(1), testing::S("ann")}, false, 0).ok());
  }
  ASSERT_EQ(answer(alter("Person", parser::alter::AddColumn{"age", "INT64"})),
            "result=Column 'age' added to table 'Person'");
  auto person = store_->node_table_by_name_mut("Person");
  const storage::StoredValue age = (*person)->get_value(0, 2);
  // A cell may show that it is empty by a null pointer or by a null value, and either is accepted.
  // The pointer is tested first, so it is not followed when null. The insert below then needs
  // three values.
  EXPECT_TRUE(age == nullptr || age->is_null());
  EXPECT_TRUE((*person)->insert({testing::I(2), testing::S("bob"), testing::I(40)}, false, 0).ok());
}

// The values go with their column: the columns behind a dropped one keep
// theirs, and new rows take the narrower layout.
TEST_F(TableOperators, DroppedColumnTakesItsValues) {
  ASSERT_EQ(answer(alter("Person", parser::alter::AddColumn{"age", "INT64"})),
            "result=Column 'age' added to table 'Person'");
  {
    auto person = store_->node_table_by_name_mut("Person");
    // 30 is stored in column 2, behind the column that is about to go. After the drop it must be
    // read at column 1.
    ASSERT_TRUE(
        (*person)->insert({testing::I(1), testing::S("ann"), testing::I(30)}, false, 0).ok());
  }
  ASSERT_EQ(answer(alter("Person", parser::alter::DropColumn{"name"})),
            "result=Column 'name' dropped from table 'Person'");
  auto person = store_->node_table_by_name_mut("Person");
  ASSERT_EQ((*person)->columns().size(), 2u);
  EXPECT_EQ((*person)->columns()[1].name, "age");
  // Stops the test before the next line follows a null pointer.
  ASSERT_NE((*person)->get_value(0, 1), nullptr);
  EXPECT_EQ(*(*person)->get_value(0, 1), testing::I(30));
  // The key index must survive the change of layout: key 1 still leads to row 0.
  EXPECT_EQ((*person)->find_key(testing::I(1)), std::optional<uint64_t>(0));
  EXPECT_TRUE((*person)->insert({testing::I(2), testing::I(40)}, false, 0).ok());
}

TEST_F(TableOperators, DropColumnOverADatabaseDirectoryIsRefused) {
  // A path on the store is enough to make it count as a database directory; nothing shown here
  // creates "/some/db". The column count afterwards confirms that the refusal left the table as it
  // was.
  store_->set_db_path("/some/db");
  EXPECT_EQ(answer(alter("Person", parser::alter::DropColumn{"name"})),
            "error: Dropping column 'name' of table 'Person' of a database directory needs the "
            "statement executor");
  EXPECT_EQ((*store_->node_table_by_name("Person"))->columns().size(), 2u);
}

TEST_F(TableOperators, ArtIndexOperators) {
  // Person already has the index of its key, and a table takes one ART index. Asking for a Hash
  // index ends in the same place: the later creation with that type answers "ART index".
  EXPECT_EQ(answer(planner::LogicalCreateIndex{IndexType::Hash, "again", "Person", "id"}),
            "error: storage: index: Table 'Person' already has an ART index");
  // The index is found by its table: "any_name" is accepted although the index is called
  // "Person_pk_idx", and the answer repeats the name given.
  EXPECT_EQ(answer(planner::LogicalDropIndex{"any_name", "Person"}),
            "result=Index 'any_name' dropped from table 'Person'");
  EXPECT_EQ(art_name("Person"), "<none>");
  EXPECT_EQ(answer(planner::LogicalCreateIndex{IndexType::Hash, "by_id", "Person", "name"}),
            "result=ART index 'by_id' created on table 'Person'");
  EXPECT_EQ(art_name("Person"), "by_id");
  // The first 16 characters are "error: storage: ", so the test fixes where the refusal comes from
  // and leaves the rest of the message open.
  EXPECT_EQ(answer(planner::LogicalCreateIndex{IndexType::Art, "x", "Nobody", "id"}).substr(0, 16),
            "error: storage: ");
}

TEST_F(TableOperators, VectorIndexMetrics) {
  // The function is given lower-case names here and returns nothing for an unknown one. The
  // operator lowers the case before it asks, which is why "Cosine" works below and "Manhattan" is
  // reported as 'manhattan'.
  const struct {
    std::string metric;
    std::optional<DistanceMetric> expected;
  } cases[] = {
      {"cosine", DistanceMetric::Cosine}, {"l2", DistanceMetric::L2},
      {"euclidean", DistanceMetric::L2},  {"dot", DistanceMetric::Dot},
      {"manhattan", std::nullopt},        {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(operator_vector_metric(c.metric), c.expected) << c.metric;

  EXPECT_EQ(answer(planner::LogicalCreateVectorIndex{"v1", "Person", "name", "Cosine", 3}),
            "result=Vector index 'v1' created on 'Person.name'");
  // Person has no rows in this test, so the index exists but holds no vectors.
  EXPECT_EQ((*store_->vector_index_by_name("v1"))->hnsw.size(), 0u);
  EXPECT_EQ(answer(planner::LogicalCreateVectorIndex{"v2", "Person", "name", "Manhattan", 3}),
            "error: Unknown vector metric 'manhattan'");
  // The unknown metric is refused without leaving an index behind under the new name.
  EXPECT_FALSE(store_->vector_index_id("v2"));
  // A table the store does not have gives an empty index.
  EXPECT_EQ(answer(planner::LogicalCreateVectorIndex{"v3", "Nowhere", "x", "dot", 3}),
            "result=Vector index 'v3' created on 'Nowhere.x'");
}

TEST_F(TableOperators, VectorIndexIsFilledWithTheNumericRows) {
  ASSERT_EQ(answer(node_table("Emb",
                              {{"id", LogicalType::Int64, true}, {"v", LogicalType::List, false}})),
            "result=Node table 'Emb' created");
  {
    auto emb = store_->node_table_by_name_mut("Emb");
    // The first vector mixes a double with integers, and both count as numbers. The next two rows,
    // a list holding a string and a null, have nothing to index and must not make the creation
    // fail.
    ASSERT_TRUE((*emb)
                    ->insert({testing::I(0), Value::make_list({Value::make_double(1), testing::I(2),
                                                               testing::I(3)})},
                             false, 0)
                    .ok());
    ASSERT_TRUE(
        (*emb)
            ->insert({testing::I(1), Value::make_list({testing::S("not a vector")})}, false, 0)
            .ok());
    ASSERT_TRUE((*emb)->insert({testing::I(2), Value::null()}, false, 0).ok());
  }
  ASSERT_EQ(answer(planner::LogicalCreateVectorIndex{"ev", "Emb", "v", "L2", 3}),
            "result=Vector index 'ev' created on 'Emb.v'");
  auto index = store_->vector_index_by_name("ev");
  ASSERT_TRUE(index);
  EXPECT_EQ((*index)->hnsw.metric(), DistanceMetric::L2);
  // One of three rows is taken in, and the search below, though it asks for three hits, can return
  // just that one. Its id is 0, the position of the row in the table.
  ASSERT_EQ((*index)->hnsw.size(), 1u);
  const std::vector<double> query = {1, 2, 3};
  const auto hits = (*index)->hnsw.search(query, 3);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits.front().id, 0u);
}

}  // namespace
}  // namespace ruvo::processor
