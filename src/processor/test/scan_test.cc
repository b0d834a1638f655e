// Node and relationship scans over small tables: every stored type comes
// back as stored, the visibility rules, the comparison handed to storage,
// zone-map skips and deleted rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/arrow_vector.h"
#include "processor/execution_error.h"
#include "processor/operator/scan/column_read.h"
#include "processor/operator/scan/node_scan.h"
#include "processor/test/eval_fixture.h"
#include "processor/test/every_kind_row.h"
#include "processor/test/executor_fixture.h"
#include "storage/column/value_codec.h"

namespace ruvo::processor {
namespace {

using storage::TableColumn;
using testing::every_kind_row;
using testing::EveryKindRow;
using testing::expect_scanned_cell;
using testing::KindCell;

// Builds an uncompressed column definition; a column is a key only when the caller says so.
TableColumn scan_col(std::string name, LogicalType type, bool key = false) {
  return TableColumn{std::move(name), key, CompressionType::Uncompressed, type};
}

// Wraps a storage manager in a scan context whose predicates are evaluated by the real evaluator.
// The version, transaction and snapshot fields keep their defaults, so tests about visibility set
// them on the returned context.
ScanContext context_of(std::shared_ptr<storage::StorageManager> storage) {
  ScanContext ctx;
  ctx.storage = std::move(storage);
  // The scan calls this to learn which rows of a chunk pass a predicate. It returns one flag per
  // row, in row order.
  ctx.predicate_mask = [](const parser::Expression& predicate,
                          const DataChunk& chunk) -> Result<std::vector<bool>, ExecutionError> {
    // Built on the first call and shared by later ones, since evaluation here takes it as const.
    static const EvalContext eval = testing::context();
    // An evaluation failure leaves the callback here as an error, so a predicate that cannot run
    // is not mistaken for one that selects nothing.
    RUVO_ASSIGN_OR_RETURN(TypedArray flags, evaluate(eval, predicate, chunk));
    std::vector<bool> mask;
    for (int64_t r = 0; r < flags.length(); ++r) {
      const std::optional<Value> v = flags.get_value(r);
      // A row passes on a true Bool alone. A missing value, a Null or a result of another kind
      // counts as not passing, as in a WHERE clause.
      mask.push_back(v && v->kind() == ValueKind::Bool && v->as_bool());
    }
    return mask;
  };
  return ctx;
}

// The alias is fixed to n, so scanned fields are called n.id and the like, and predicates in the
// tests use that prefix. A test that needs another alias overwrites it.
planner::LogicalScanNode scan_of(std::string table, std::vector<std::string> columns) {
  planner::LogicalScanNode scan;
  scan.table_name = std::move(table);
  scan.alias = "n";
  scan.columns = std::move(columns);
  return scan;
}

// Reads the row ids from the last column, where a scan puts n._id. This works just for chunks that
// still carry that column at the end. A cell without a value becomes -1, which matches no row
// position and so makes the comparison fail.
std::vector<int64_t> ids_of(const DataChunk& chunk) {
  std::vector<int64_t> out;
  for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
    out.push_back(chunk.get_i64(chunk.num_columns() - 1, r).value_or(-1));
  }
  return out;
}

TEST(NodeScan, EveryTypeComesBackAsStored) {
  auto storage = std::make_shared<storage::StorageManager>();
  const EveryKindRow kinds = every_kind_row();
  const std::vector<KindCell>& cells = kinds.cells;
  const std::vector<TableColumn>& columns = kinds.columns;
  const std::vector<Value>& row = kinds.row;
  // The second row is Null in every cell but the first, which gets the value 2. That is why the
  // loop below looks for Null from column 1 onwards.
  std::vector<Value> nulls(cells.size(), Value::null());
  nulls.front() = Value::make_int64(2);
  storage->create_node_table("T", columns);
  {
    // The inner block ends the life of the mutable table handle before the scan reads the same
    // table.
    auto table = storage->node_table_by_name_mut("T");
    ASSERT_TRUE((*table)->insert(row, false, 0).ok());
    ASSERT_TRUE((*table)->insert(nulls, false, 0).ok());
  }
  // An empty column list means every stored column. The chunk is then one column wider than the
  // table, because the row id is added at the end.
  auto result = execute_scan_node(scan_of("T", {}), nullptr, context_of(storage));
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  const DataChunk& chunk = result->front();
  ASSERT_EQ(chunk.num_rows(), 2u);
  ASSERT_EQ(chunk.num_columns(), cells.size() + 1);
  for (size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(chunk.field_names()[i], "n.c" + std::to_string(i));
    expect_scanned_cell(chunk, i, 0, cells[i]);
    if (i > 0) {
      EXPECT_TRUE(chunk.column(i)->IsNull(1));
    }
  }
  EXPECT_EQ(chunk.field_names().back(), "n._id");
  // Row ids are positions in the table, counted from 0, and not the key values.
  EXPECT_EQ(ids_of(chunk), (std::vector<int64_t>{0, 1}));
}

// No rows either way; an empty table still names its columns (an OPTIONAL
// MATCH of it then gives the node's Null columns), a missing one has none.
TEST(NodeScan, MissingOrEmptyTableGivesOneChunkWithoutRows) {
  auto storage = std::make_shared<storage::StorageManager>();
  // The table is created but gets no rows, so whatever fields the scan reports must come from its
  // definition.
  storage->create_node_table("Empty", {scan_col("id", LogicalType::Int64, true)});
  const struct {
    const char* table;
    std::vector<std::string> fields;
  } cases[] = {{"Empty", {"n.id", "n._id"}}, {"Missing", {}}};
  for (const auto& c : cases) {
    auto result = execute_scan_node(scan_of(c.table, {"id"}), nullptr, context_of(storage));
    ASSERT_TRUE(result.ok());
    // Callers take the first chunk without checking, so even a missing table has to yield one.
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ(result->front().num_rows(), 0u);
    EXPECT_EQ(result->front().num_columns(), c.fields.size()) << c.table;
    EXPECT_EQ(result->front().field_names(), c.fields) << c.table;
  }
}

// Rows inserted and deleted by transactions 10 (committed at 5), 11
// (committed at 9), 12 (the reader's own, open) and 13 (open, another's).
TEST(NodeScan, VisibilityFollowsSnapshotOwnWritesAndDeletions) {
  auto storage = std::make_shared<storage::StorageManager>();
  storage->create_node_table("P", {scan_col("id", LogicalType::Int64, true)});
  {
    auto table = storage->node_table_by_name_mut("P");
    // The position in this list is both the row's id value and its row number. Rows 4 and 5 are
    // inserted by transaction 10 so that just their deletion decides whether they are seen.
    const std::vector<uint64_t> inserters = {10, 11, 12, 13, 10, 10};
    for (size_t i = 0; i < inserters.size(); ++i) {
      ASSERT_TRUE(
          (*table)->insert({Value::make_int64(static_cast<int64_t>(i))}, true, inserters[i]).ok());
    }
    // Both deletions hide their row in the cases below, one because transaction 10 is committed,
    // the other because the reader made it.
    ASSERT_TRUE((*table)->delete_row(4, true, 10).ok());  // committed delete
    ASSERT_TRUE((*table)->delete_row(5, true, 12).ok());  // own delete
  }
  // The snapshot maps a transaction to the version it committed at. An insert is seen if that
  // version is not above read_version, or if the reader made it itself.
  struct Case {
    const char* name;
    std::optional<uint64_t> read_version;
    CommitVersions snapshot;
    std::vector<int64_t> ids;
  };
  // With no read version, inserts of open transactions count too, so row 3 appears. At version 8,
  // transaction 11, committed at 9, is too late and row 1 drops out. With an empty snapshot
  // transaction 10 is unknown as well, which leaves row 2, the reader's own.
  const std::vector<Case> cases = {
      {"no read version", std::nullopt, {}, {0, 1, 2, 3}},
      {"committed both", 9, {{10, 5}, {11, 9}}, {0, 1, 2}},
      {"second committed later", 8, {{10, 5}, {11, 9}}, {0, 2}},
      {"empty snapshot", 9, {}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanContext ctx = context_of(storage);
    ctx.read_version = c.read_version;
    // The reader is transaction 12, so row 2 is visible in each case without an entry in the
    // snapshot.
    ctx.txn_id = 12;
    ctx.snapshot = std::make_shared<const CommitVersions>(c.snapshot);
    auto result = execute_scan_node(scan_of("P", {"id"}), nullptr, ctx);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(ids_of(result->front()), c.ids);
  }
}

// Visibility over several version chunks: one whose records are all seen,
// one mixing seen and unseen inserts, one of unseen inserts only.
// Rows another running transaction changed or deleted in place read with
// their committed values, in row order, whether few or many: every
// `every`-th row's k set to 1000 and the row after it deleted.
TEST(NodeScan, HeldChangesReadAsCommitted) {
  // Encodes values one after another with the storage codec, the form in which the undo records
  // below hold the old contents.
  const auto bytes = [](const std::vector<Value>& values) {
    std::vector<uint8_t> out;
    for (const Value& v : values) storage::value_codec::encode_value(out, v);
    return out;
  };
  // A step of 50 changes 6 pairs of rows out of 300, and a step of 3 changes 100 pairs, which
  // covers both the sparse and the dense case.
  for (const uint64_t every : {50u, 3u}) {
    auto storage = std::make_shared<storage::StorageManager>();
    // The table id is kept because the held changes are grouped by it.
    const uint64_t id = storage->create_node_table(
        "T", {scan_col("id", LogicalType::Int64, true), scan_col("k", LogicalType::Int64)});
    auto held = std::make_shared<transaction::ChangesByTable>();
    {
      auto t = storage->node_table_by_name_mut("T");
      for (int64_t i = 0; i < 300; ++i) {
        ASSERT_TRUE((*t)->insert({Value::make_int64(i), Value::make_int64(i % 7)}, false, 0).ok());
      }
      // Each round uses row r and the one after it, so the bound is on r + 1. With a step of 3 the
      // last pair is 297 and 298.
      for (uint64_t r = 0; r + 1 < 300; r += every) {
        // Recomputes the value stored at insert, since that is the committed one the undo record
        // has to carry; the table itself gets 1000.
        const auto k = Value::make_int64(static_cast<int64_t>(r % 7));
        ASSERT_TRUE((*t)->update_value(r, 1, Value::make_int64(1000)).ok());
        (*held)[id].push_back({bytes({k}), id, r, 1, transaction::UndoKind::Update});
        // A deletion records the entire row, both columns in table order, whereas the update above
        // records one cell and its column number.
        const std::vector<Value> next = {Value::make_int64(static_cast<int64_t>(r + 1)),
                                         Value::make_int64(static_cast<int64_t>((r + 1) % 7))};
        ASSERT_TRUE((*t)->delete_row(r + 1, false, 0).ok());
        (*held)[id].push_back({bytes(next), id, r + 1, 0, transaction::UndoKind::Delete});
      }
    }
    ScanContext ctx = context_of(storage);
    auto unseen = std::make_shared<UnseenRows>();
    // The changes are moved into the reader's set of unseen rows, so held must not be used after
    // this.
    unseen->add_changes(std::move(held));
    ctx.unseen_rows = std::move(unseen);
    auto read = read_node_table(ctx, "T", std::nullopt);
    ASSERT_TRUE(read.ok() && read->has_value()) << every;
    const TableArrays& arrays = **read;
    // Deleted rows count again, as the deletion belongs to another transaction: all 300 rows
    // return.
    ASSERT_EQ(arrays.num_rows(), 300) << every;
    for (int64_t r = 0; r < 300; ++r) {
      // Rows must also be in their old places. For a step of 50, row 0 reads k as 0 and not 1000,
      // and row 1 is back between rows 0 and 2. Column 2 is the row id, after the two stored
      // columns.
      EXPECT_EQ(arrays.columns[0].get_value(r), Value::make_int64(r)) << every << " " << r;
      EXPECT_EQ(arrays.columns[1].get_value(r), Value::make_int64(r % 7)) << every << " " << r;
      EXPECT_EQ(arrays.columns[2].get_value(r), Value::make_int64(r)) << every << " " << r;
    }
  }
}

TEST(NodeScan, VisibilityPerVersionChunk) {
  auto storage = std::make_shared<storage::StorageManager>();
  storage->create_node_table("V", {scan_col("id", LogicalType::Int64, true)});
  {
    auto table = storage->node_table_by_name_mut("V");
    for (int64_t i = 0; i < 2100; ++i) {
      // Rows 0 to 1499 belong to transaction 10 and the remaining 600 to transaction 11.
      ASSERT_TRUE((*table)->insert({Value::make_int64(i)}, true, i < 1500 ? 10 : 11).ok());
    }
    ASSERT_TRUE((*table)->delete_row(3, true, 10).ok());
  }
  ScanContext ctx = context_of(storage);
  ctx.read_version = 9;
  // Transaction 11 has no entry, so its rows are treated as uncommitted. Transaction 10 committed
  // at 5, within read version 9, so both its inserts and its deletion of row 3 are seen.
  ctx.snapshot = std::make_shared<const CommitVersions>(CommitVersions{{10, 5}});
  auto result = execute_scan_node(scan_of("V", {"id"}), nullptr, ctx);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  std::vector<int64_t> expected;
  // The expected ids are 0 to 1499 without 3, which makes 1499 rows.
  for (int64_t i = 0; i < 1500; ++i) {
    if (i != 3) expected.push_back(i);
  }
  EXPECT_EQ(ids_of(result->front()), expected);
}

// A comparison on an Int64 column over version chunks of every sort: one
// with a deleted row, one whose rows are all seen, one mixing seen and
// unseen inserts, and a second node group of unseen rows only. The rows
// kept are the visible ones that pass, in order.
TEST(NodeScan, ComparisonOverVersionChunks) {
  auto storage = std::make_shared<storage::StorageManager>();
  storage->create_node_table("W", {scan_col("id", LogicalType::Int64, true)});
  {
    auto table = storage->node_table_by_name_mut("W");
    for (int64_t i = 0; i < 5000; ++i) {
      // The first 2500 rows are seen by the reader and the other 2500 are not, so the border falls
      // well inside the table.
      ASSERT_TRUE((*table)->insert({Value::make_int64(i)}, true, i < 2500 ? 10 : 11).ok());
    }
    ASSERT_TRUE((*table)->delete_row(3, true, 10).ok());
  }
  ScanContext ctx = context_of(storage);
  ctx.read_version = 9;
  ctx.snapshot = std::make_shared<const CommitVersions>(CommitVersions{{10, 5}});
  // Each predicate is paired with the same test in C++, which the loop below applies to the
  // visible rows to work out the expected ids. In the last case just unseen rows such as 4991
  // satisfy the comparison, so nothing may come back.
  const struct {
    const char* predicate;
    bool (*keeps)(int64_t);
  } cases[] = {
      {"n.id >= 2", [](int64_t i) { return i >= 2; }},
      {"n.id < 2000", [](int64_t i) { return i < 2000; }},
      {"n.id <> 1500", [](int64_t i) { return i != 1500; }},
      {"n.id = 1030", [](int64_t i) { return i == 1030; }},
      {"n.id > 4990", [](int64_t) { return false; }},
  };
  planner::LogicalScanNode scan = scan_of("W", {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.predicate);
    // The comparison is the scan's own predicate; no following operator is passed.
    scan.predicate = testing::parse_expression(c.predicate);
    auto out = execute_scan_node(scan, nullptr, ctx);
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    std::vector<int64_t> expected;
    for (int64_t i = 0; i < 2500; ++i) {
      // Visibility comes first: row 3 is deleted and must stay out although it satisfies n.id >=
      // 2.
      if (i != 3 && c.keeps(i)) expected.push_back(i);
    }
    EXPECT_EQ(ids_of(out->front()), expected);
  }
}

TEST(NodeScan, DeletedRowsOfKeylessTableAreSkipped) {
  auto storage = std::make_shared<storage::StorageManager>();
  storage->create_node_table("K", {scan_col("v", LogicalType::String)});
  {
    auto table = storage->node_table_by_name_mut("K");
    for (const char* v : {"a", "b", "c"}) {
      ASSERT_TRUE((*table)->insert({Value::make_string(v)}, false, 0).ok());
    }
    ASSERT_TRUE((*table)->delete_row(1, false, 0).ok());
  }
  auto result = execute_scan_node(scan_of("K", {"v"}), nullptr, context_of(storage));
  ASSERT_TRUE(result.ok());
  // The rows that remain keep their positions: the id of the last one is still 2 and does not move
  // up to 1.
  EXPECT_EQ(ids_of(result->front()), (std::vector<int64_t>{0, 2}));
}

TEST(NodeScan, FilterAfterScanGivesStorageComparison) {
  using parser::BinaryOperator;
  using parser::Expression;
  using parser::Literal;
  // Makes one variable whose name contains the dot, such as n.age. This differs from what the
  // parser builds for the same text, as the last case shows.
  const auto var = [](const char* name) { return Expression(parser::expr::Variable{name}); };
  const auto num = [](int64_t v) { return Expression::constant(Literal::integer(v)); };
  // An empty op means that nothing may be handed to storage, and column is then not checked.
  struct Case {
    const char* name;
    Expression filter;
    std::optional<std::string> op;
    size_t column;
  };
  // The column is a position in the scan's own list, so age is 1 and name is 0. A comparison is
  // handed down when a known column stands on the left and a constant on the right: 30 <= n.age is
  // not turned round, and n.age > n.name has no constant.
  const std::vector<Case> cases = {
      {"n.age >= 30", Expression::binary(BinaryOperator::GreaterThanOrEqual, var("n.age"), num(30)),
       ">=", 1},
      {"age <> 1", Expression::binary(BinaryOperator::NotEqual, var("age"), num(1)), "!=", 1},
      {"n.name < 'b'",
       Expression::binary(BinaryOperator::LessThan, var("n.name"),
                          Expression::constant(Literal::string("b"))),
       "<", 0},
      {"30 <= n.age", Expression::binary(BinaryOperator::LessThanOrEqual, num(30), var("n.age")),
       std::nullopt, 0},
      {"n.age + 1", Expression::binary(BinaryOperator::Add, var("n.age"), num(1)), std::nullopt, 0},
      {"n.other > 3", Expression::binary(BinaryOperator::GreaterThan, var("n.other"), num(3)),
       std::nullopt, 0},
      {"n.age > n.name",
       Expression::binary(BinaryOperator::GreaterThan, var("n.age"), var("n.name")), std::nullopt,
       0},
      {"property access", testing::parse_expression("n.age >= 30"), std::nullopt, 0},
  };
  const planner::LogicalScanNode scan = scan_of("P", {"name", "age"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    planner::LogicalFilter filter;
    filter.expression = c.filter;
    const planner::LogicalOperator next(filter);
    const std::optional<storage::ScanPredicate> p = pushed_down_predicate(scan, &next);
    // Checked before the contents, so that an unexpected pushdown fails here and is not skipped by
    // the next line.
    ASSERT_EQ(p.has_value(), c.op.has_value());
    if (!p) continue;
    EXPECT_EQ(p->op, *c.op);
    EXPECT_EQ(p->column, c.column);
  }
  // Without a following operator there is no filter to take a comparison from.
  EXPECT_FALSE(pushed_down_predicate(scan, nullptr).has_value());
}

TEST(NodeScan, ZoneMapSkipsWholeGroupsAndPredicateKeepsMatches) {
  auto storage = std::make_shared<storage::StorageManager>();
  storage->create_node_table("Z", {scan_col("id", LogicalType::Int64, true)});
  {
    auto table = storage->node_table_by_name_mut("Z");
    for (int64_t i = 0; i < 4100; ++i)
      ASSERT_TRUE((*table)->insert({Value::make_int64(i)}, false, 0).ok());
  }
  planner::LogicalScanNode scan = scan_of("Z", {"id"});
  planner::LogicalFilter filter;
  filter.expression =
      parser::Expression::binary(parser::BinaryOperator::GreaterThanOrEqual,
                                 parser::Expression(parser::expr::Variable{"n.id"}),
                                 parser::Expression::constant(parser::Literal::integer(4096)));
  // The scan gets a pointer to this operator, but the filter itself is not run in this test. Rows
  // missing from the result were therefore dropped by the read.
  const planner::LogicalOperator next(filter);
  auto skipped = execute_scan_node(scan, &next, context_of(storage));
  ASSERT_TRUE(skipped.ok());
  // Of ids 0 to 4099 just the last four reach 4096.
  EXPECT_EQ(ids_of(skipped->front()), (std::vector<int64_t>{4096, 4097, 4098, 4099}));

  // Arithmetic on the column is no plain comparison, so this predicate goes through the mask
  // callback. It also names the column without the alias.
  scan.predicate = testing::parse_expression("id % 1000 = 7");
  auto filtered = execute_scan_node(scan, nullptr, context_of(storage));
  ASSERT_TRUE(filtered.ok()) << filtered.error().to_string();
  EXPECT_EQ(ids_of(filtered->front()), (std::vector<int64_t>{7, 1007, 2007, 3007, 4007}));

  // The callback returns an error for the unknown function, and the scan must pass it on with its
  // own prefix and not return an empty chunk.
  scan.predicate = testing::parse_expression("no_such_function(id)");
  auto failed = execute_scan_node(scan, nullptr, context_of(storage));
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().message().starts_with("Scan predicate evaluation failed: "));
}

// The read drops rows by the first comparison of the scan's own predicate
// before the whole predicate is evaluated; the rows kept are the same.
TEST(NodeScan, OwnPredicateKeepsTheRowsItSelects) {
  auto storage = std::make_shared<storage::StorageManager>();
  storage->create_node_table(
      "Q", {scan_col("id", LogicalType::Int64, true), scan_col("k", LogicalType::Int64),
            scan_col("name", LogicalType::String)});
  {
    auto table = storage->node_table_by_name_mut("Q");
    // The index is the row id. Rows 1 and 5 have a Null k, and the value 3 occurs in rows 2, 4 and
    // 9, so equality, inequality and Null handling give different sets of rows.
    const std::vector<std::optional<int64_t>> ks = {5, std::nullopt, 3, 8, 3, std::nullopt, 0, 9, 1,
                                                    3};
    for (int64_t i = 0; i < static_cast<int64_t>(ks.size()); ++i) {
      const Value k = ks[i] ? Value::make_int64(*ks[i]) : Value::null();
      // The name is one letter that follows the row: a for row 0, b for row 1 and so on.
      ASSERT_TRUE(
          (*table)
              ->insert({Value::make_int64(i), k, Value::make_string(std::string(1, 'a' + i))},
                       false, 0)
              .ok());
    }
  }
  // A comparison may drop rows early just when the whole predicate needs it. In n.k = 3 OR n.id =
  // 1, row 1 has a Null k and is still kept through the second half. The two AND cases with
  // swapped sides must select the same rows. In n.id IN [9, n.k + 1], row 4 matches because its k
  // is 3.
  const struct {
    const char* predicate;
    std::vector<int64_t> ids;
  } cases[] = {
      {"n.k < 3", {6, 8}},
      {"n.k <> 3", {0, 3, 6, 7, 8}},
      {"n.k >= 3 AND n.id < 5", {0, 2, 3, 4}},
      {"n.id < 5 AND n.k >= 3", {0, 2, 3, 4}},
      {"n.k = 3 AND n.name > 'c' AND n.id <> 9", {4}},
      {"n.k = 3 OR n.id = 1", {1, 2, 4, 9}},
      {"n.name < 'c'", {0, 1}},
      // Columns named only inside a list or a call's arguments are read too.
      {"3 IN [n.k]", {2, 4, 9}},
      {"NOT (3 IN [0, n.k])", {0, 3, 6, 7, 8}},
      {"n.id IN [9, n.k + 1]", {4, 9}},
      {"size([n.id, n.k]) = 2 AND coalesce(n.k, 3) = 3", {1, 2, 4, 5, 9}},
      {"coalesce(n.k, n.id) = 5", {0, 5}},
  };
  // The column list is left empty, so the columns a predicate names are available whichever case
  // runs.
  planner::LogicalScanNode scan = scan_of("Q", {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.predicate);
    scan.predicate = testing::parse_expression(c.predicate);
    auto out = execute_scan_node(scan, nullptr, context_of(storage));
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    EXPECT_EQ(ids_of(out->front()), c.ids);
  }
}

// Node groups of one table read alike whatever they hold: a group as
// inserted, one with a Null and a value of a narrower kind, one with a
// deleted row; texts of several lengths, empty ones among them. Every column
// read equals the same rows gathered one by one.
TEST(NodeScan, GroupsReadAsGatheredRowByRow) {
  auto storage = std::make_shared<storage::StorageManager>();
  storage->create_node_table("V",
                             {scan_col("a", LogicalType::Int64), scan_col("b", LogicalType::Double),
                              scan_col("s", LogicalType::String)});
  // Two full node groups and a third holding 50 rows. The constants below are the row numbers at
  // which the second and third groups begin.
  constexpr int64_t kRows = 2 * static_cast<int64_t>(storage::NodeGroup::kCapacity) + 50;
  const int64_t second = storage::NodeGroup::kCapacity;
  const int64_t third = 2 * second;
  {
    auto table = storage->node_table_by_name_mut("V");
    for (int64_t i = 0; i < kRows; ++i) {
      // The text is i % 5 letters x followed by i or by 0, so row 7 holds xx0 and row 9 holds
      // xxxx9. A digit is always added, which is why the empty text has to be written separately
      // below.
      ASSERT_TRUE((*table)
                      ->insert({Value::make_int64(i), Value::make_double(0.5 * i),
                                Value::make_string(std::string(static_cast<size_t>(i % 5), 'x') +
                                                   std::to_string(i % 3 == 0 ? i : 0))},
                               false, 0)
                      .ok());
    }
    // An Int32 put into an Int64 column is the value of a narrower kind. The first group is left
    // exactly as inserted, for comparison.
    ASSERT_TRUE((*table)->update_value(second + 3, 0, Value::make_int32(-7)).ok());
    ASSERT_TRUE((*table)->update_value(second + 4, 1, Value::null()).ok());
    ASSERT_TRUE((*table)->update_value(second + 4, 2, Value::null()).ok());
    ASSERT_TRUE((*table)->update_value(third + 2, 2, Value::make_string("")).ok());
    // The deleted row lies behind the other changed ones, so up to this point a row's place in the
    // result equals its row id. The checks at the end index by that.
    ASSERT_TRUE((*table)->delete_row(third + 10, false, 0).ok());
  }
  auto read = read_node_table(context_of(storage), "V", std::nullopt);
  ASSERT_TRUE(read.ok()) << read.error().to_string();
  ASSERT_TRUE(read->has_value());
  const TableArrays& arrays = **read;
  ASSERT_EQ(arrays.num_rows(), kRows - 1);
  // The last array holds the row ids as plain Int64, which the cast relies on.
  const auto& ids = static_cast<const arrow::Int64Array&>(*arrays.columns.back().array);
  // The ids that were read decide which rows are gathered, so both ways cover the same rows in the
  // same order.
  std::vector<uint64_t> rows;
  for (int64_t r = 0; r < ids.length(); ++r) rows.push_back(static_cast<uint64_t>(ids.Value(r)));
  // Looks for the deleted row explicitly, because a wrong id list would affect both sides of the
  // comparison below alike.
  EXPECT_EQ(std::find(rows.begin(), rows.end(), static_cast<uint64_t>(third + 10)), rows.end());
  auto table = storage->node_table_by_name("V");
  for (size_t c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    // Builds the column again from single rows. Equality of the Arrow arrays covers type, length,
    // Nulls and values.
    auto gathered = gather_node_column(**table, c, rows);
    ASSERT_TRUE(gathered.ok());
    EXPECT_TRUE(arrays.columns[c].array->Equals(*gathered->array));
  }
  // The narrower value has taken on the column's declared type.
  EXPECT_EQ(arrays.columns[0].get_value(second + 3)->to_debug_string(), "Int64(-7)");
  // The single Null in b and the one in s both come from row second + 4.
  EXPECT_EQ(arrays.columns[1].array->null_count(), 1);
  EXPECT_EQ(arrays.columns[2].array->null_count(), 1);
  // An empty text is a value of its own and must not be read as Null, which the count above also
  // confirms.
  EXPECT_EQ(arrays.columns[2].get_value(third + 2)->as_string(), "");
}

TEST(NodeScan, ValueOutsideDeclaredTypeIsAnError) {
  auto storage = std::make_shared<storage::StorageManager>();
  storage->create_node_table("W", {scan_col("n", LogicalType::Int64)});
  {
    auto table = storage->node_table_by_name_mut("W");
    // As a damaged column file would hold it: no write stores it.
    ASSERT_TRUE((*table)->load_persisted_rows({{Value::make_string("text")}}).ok());
  }
  auto result = execute_scan_node(scan_of("W", {"n"}), nullptr, context_of(storage));
  // The mismatch must stop the scan; a Null in place of the text would hide it.
  EXPECT_FALSE(result.ok());
}

TEST(RelRead, DeletedEdgesAreSkipped) {
  auto storage = std::make_shared<storage::StorageManager>();
  const uint64_t a = storage->create_node_table("A", {scan_col("id", LogicalType::Int64, true)});
  // The same node table serves as both ends of the relationship.
  storage->create_rel_table("R", a, a, {scan_col("w", LogicalType::Date)});
  {
    auto rel = storage->rel_table_by_name_mut("R");
    // The three edges join the same pair of nodes, so just their property and their position tell
    // them apart.
    for (int32_t d : {1, 2, 3}) {
      ASSERT_TRUE((*rel)->insert_edge(0, 0, {Value::make_date(d)}).ok());
    }
    // Removes the middle edge, the one with date 2.
    ASSERT_TRUE((*rel)->delete_edge(1).ok());
  }
  auto table = read_rel_table(context_of(storage), "R");
  ASSERT_TRUE(table.ok());
  ASSERT_TRUE(table->has_value());
  ASSERT_EQ((*table)->num_rows(), 2);
  // The edge with date 3 moves up to the second place in the result, as the arrays have no gap for
  // the deleted one.
  EXPECT_EQ((*table)->columns[0].get_value(1), Value::make_date(3));
}

// A keyed table of `rows` rows (id = i, name = "p{i}", born a date) with an
// ART index over id.
std::shared_ptr<storage::StorageManager> indexed_people(int64_t rows) {
  auto storage = std::make_shared<storage::StorageManager>();
  storage->create_node_table(
      "P", {scan_col("id", LogicalType::Int64, true), scan_col("name", LogicalType::String),
            scan_col("born", LogicalType::Date)});
  {
    auto table = storage->node_table_by_name_mut("P");
    for (int64_t i = 0; i < rows; ++i) {
      // EXPECT is needed here because the ASSERT macros return without a value, which does not
      // compile in a function that returns a pointer.
      EXPECT_TRUE((*table)
                      ->insert({Value::make_int64(i), Value::make_string("p" + std::to_string(i)),
                                Value::make_date(static_cast<int32_t>(i))},
                               false, 0)
                      .ok());
    }
  }
  // The index is built after the inserts, over rows that already exist.
  EXPECT_TRUE(storage->build_art_index("P", "pk").ok());
  return storage;
}

TEST(ScanPlans, NodeScanWithFilterRunsThroughTheExecutor) {
  ExecutionContext ctx(SharedFunctionRegistry::with_builtins(), indexed_people(10), nullptr);
  planner::LogicalScanNode scan = scan_of("P", {"id", "name", "born"});
  // Replaces the default alias n, so both the filter variable and the field names below start with
  // p.
  scan.alias = "p";
  planner::LogicalFilter filter;
  filter.expression =
      parser::Expression::binary(parser::BinaryOperator::GreaterThanOrEqual,
                                 parser::Expression(parser::expr::Variable{"p.id"}),
                                 parser::Expression::constant(parser::Literal::integer(7)));
  // Here the filter really runs after the scan, so the result must be right whether or not the
  // read already dropped rows.
  auto out = testing::run_plan(ctx, {scan, filter});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ(out->front().field_names(),
            (std::vector<std::string>{"p.id", "p.name", "p.born", "p._id"}));
  EXPECT_EQ(ids_of(out->front()), (std::vector<int64_t>{7, 8, 9}));
}

TEST(ScanPlans, RangeScanCutsChunksOf1024) {
  ExecutionContext ctx(SharedFunctionRegistry::with_builtins(), indexed_people(2100), nullptr);
  planner::LogicalArtIndexRangeScan range;
  range.table_name = "P";
  range.alias = "p";
  range.lower_bound = Value::make_int64(10);
  range.lower_inclusive = true;
  // Both bounds are included: 10 to 2058 gives 2049 rows, which is two chunks of 1024 and one row
  // left over.
  range.upper_bound = Value::make_int64(2058);
  range.upper_inclusive = true;
  auto out = testing::run_plan(ctx, {range});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  EXPECT_EQ(testing::chunk_sizes(*out), (std::vector<uint64_t>{1024, 1024, 1}));
  EXPECT_EQ(out->back().field_names().back(), "p._id");
  // Column 3 is the row id, after id, name and born. It equals the key because rows were inserted
  // in key order from 0.
  EXPECT_EQ(out->back().get_i64(3, 0), 2058);
  // The range scan keeps born as a date, in contrast to the index lookup in the next test, which
  // gives an Int64 column.
  EXPECT_EQ(arrow_vector::array_value(*out->back().column(2), 0), Value::make_date(2058));
}

TEST(ScanPlans, IndexLookupAndItsFailures) {
  ExecutionContext ctx(SharedFunctionRegistry::with_builtins(), indexed_people(5), nullptr);
  planner::LogicalIndexLookup lookup;
  lookup.table_name = "P";
  // Row 3 has the key 3 and the name p3. No alias is set, and the lookup returns bare column names
  // without a row id.
  lookup.key_value = Value::make_int64(3);
  auto hit = testing::run_plan(ctx, {lookup});
  ASSERT_TRUE(hit.ok()) << hit.error().to_string();
  ASSERT_EQ(hit->front().num_rows(), 1u);
  EXPECT_EQ(hit->front().field_names(), (std::vector<std::string>{"id", "name", "born"}));
  EXPECT_EQ(hit->front().get_str(1, 0), "p3");
  EXPECT_EQ(hit->front().column_types()[2], PhysicalType::Int64);  // the date's day number

  // A key that is not in the index is no error: the result is a chunk with no rows.
  lookup.key_value = Value::make_int64(99);
  auto miss = testing::run_plan(ctx, {lookup});
  ASSERT_TRUE(miss.ok());
  EXPECT_EQ(miss->front().num_rows(), 0u);

  struct Failure {
    planner::LogicalOperator op;
    std::string message;
  };
  // No key or bounds are set on these two, as the table is looked up first and the plan fails
  // there.
  planner::LogicalIndexLookup missing_lookup;
  missing_lookup.table_name = "Q";
  planner::LogicalArtIndexRangeScan missing_range;
  missing_range.table_name = "Q";
  const std::vector<Failure> failures = {
      {missing_lookup, "Node table 'Q' not found for IndexLookup"},
      {missing_range, "Node table 'Q' not found"},
  };
  for (const Failure& f : failures) {
    auto out = testing::run_plan(ctx, {f.op});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().to_string(), f.message);
  }
  // This context has no storage behind it. The lookup still names the existing table P, so the
  // error comes from the missing catalog and not from the name.
  ExecutionContext bare = testing::make_context();
  auto out = testing::run_plan(bare, {lookup});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().to_string(), "No table catalog available for INDEX LOOKUP");
}

// Each comparison handed down to the read gives the same rows as the Filter
// alone, over Nulls and a deleted row.
TEST(ScanPlans, PushedDownComparisonKeepsTheFilterResult) {
  auto storage = std::make_shared<storage::StorageManager>();
  storage->create_node_table(
      "M", {scan_col("k", LogicalType::Int64), scan_col("s", LogicalType::String)});
  {
    auto table = storage->node_table_by_name_mut("M");
    // Rows 2 and 4 both hold 5, but row 4 is deleted next, so Equal may return just row 2. The
    // Null in row 1 must be absent from each result, NotEqual included.
    const std::vector<Value> keys = {Value::make_int64(1), Value::null(), Value::make_int64(5),
                                     Value::make_int64(9), Value::make_int64(5)};
    for (const Value& k : keys)
      ASSERT_TRUE((*table)->insert({k, Value::make_string("x")}, false, 0).ok());
    ASSERT_TRUE((*table)->delete_row(4, false, 0).ok());
  }
  using parser::BinaryOperator;
  const std::vector<std::pair<BinaryOperator, std::vector<int64_t>>> cases = {
      {BinaryOperator::Equal, {2}},       {BinaryOperator::NotEqual, {0, 3}},
      {BinaryOperator::LessThan, {0}},    {BinaryOperator::LessThanOrEqual, {0, 2}},
      {BinaryOperator::GreaterThan, {3}}, {BinaryOperator::GreaterThanOrEqual, {2, 3}},
  };
  ExecutionContext ctx(SharedFunctionRegistry::with_builtins(), storage, nullptr);
  for (const auto& [op, ids] : cases) {
    // Failures are marked with the operator's enum number.
    SCOPED_TRACE(static_cast<int>(op));
    planner::LogicalFilter filter;
    filter.expression =
        parser::Expression::binary(op, parser::Expression(parser::expr::Variable{"n.k"}),
                                   parser::Expression::constant(parser::Literal::integer(5)));
    auto out = testing::run_plan(ctx, {scan_of("M", {"k", "s"}), filter});
    ASSERT_TRUE(out.ok()) << out.error().to_string();
    // Ids are gathered over whatever chunks come out, so the check does not depend on how the rows
    // are split.
    std::vector<int64_t> got;
    for (const DataChunk& chunk : *out) {
      for (int64_t id : ids_of(chunk)) got.push_back(id);
    }
    EXPECT_EQ(got, ids);
  }
}

TEST(NodeScan, ColumnsToRead) {
  const std::vector<TableColumn> columns = {scan_col("id", LogicalType::Int64, true),
                                            scan_col("g", LogicalType::String),
                                            scan_col("v", LogicalType::Int64)};
  // This scan has its own predicate on v, so v is needed even when the consumer does not ask for
  // it, unless the read applies the comparison itself.
  planner::LogicalScanNode filtered = scan_of("T", {"id", "g", "v"});
  filtered.predicate = testing::parse_expression("n.v > 1");
  const planner::LogicalScanNode plain = scan_of("T", {"id", "g", "v"});
  // The flags follow the table's columns, with one more at the end for the row id. References are
  // given as property names first and variables second. The field applied is the number of the
  // column whose comparison the read has already carried out.
  const struct {
    std::string shape;
    const planner::LogicalScanNode* scan;
    ExpressionReferences refs;
    std::vector<bool> read;  // empty: every column
    std::optional<size_t> applied = std::nullopt;
  } cases[] = {
      {"one property", &plain, {{"n.g"}, {}}, {false, true, false, false}},
      {"none (count)", &plain, {{}, {}}, {false, false, false, true}},
      {"the row id only", &plain, {{"n._id"}, {}}, {false, false, false, true}},
      {"the row id beside a property", &plain, {{"n._id", "n.v"}, {}}, {false, false, true, true}},
      {"a column variable", &plain, {{}, {"n.v"}}, {false, false, true, false}},
      {"own predicate", &filtered, {{"n.g"}, {}}, {false, true, true, false}},
      {"own predicate applied by the read",
       &filtered,
       {{"n.g"}, {}},
       {false, true, false, false},
       2},
      {"applied, nothing else (count)", &filtered, {{}, {}}, {false, false, false, true}, 2},
      {"applied, compared column returned",
       &filtered,
       {{"n.v"}, {}},
       {false, false, true, false},
       2},
      {"another column applied", &filtered, {{}, {}}, {false, false, true, false}, 1},
      {"other variables", &plain, {{"m.id", "x"}, {"m", "y"}}, {false, false, false, true}},
      {"whole node", &plain, {{"n.g"}, {"n"}}, {}},
      {"not a column", &plain, {{"n.g", "n.other"}, {}}, {}},
  };
  // With no references at all the row id is still read, which leaves the chunk a column to count
  // rows by. A reference to n as a whole, or to a property the table lacks, falls back to reading
  // every column. With applied set to 1 the comparison on v, column 2, is still open, so v stays
  // in.
  for (const auto& c : cases) {
    EXPECT_EQ(scan_columns_to_read(*c.scan, columns, c.refs, c.applied), c.read) << c.shape;
  }
}

TEST(NodeScan, LeavesOutColumnsNotRead) {
  auto storage = std::make_shared<storage::StorageManager>();
  storage->create_node_table(
      "T", {scan_col("id", LogicalType::Int64, true), scan_col("g", LogicalType::String),
            scan_col("v", LogicalType::Int64)});
  {
    auto table = storage->node_table_by_name_mut("T");
    // The values of v are 0, 10, 20 and 30, so both predicates below keep rows 2 and 3.
    for (int64_t i = 0; i < 4; ++i) {
      ASSERT_TRUE((*table)
                      ->insert({Value::make_int64(i), Value::make_string("g" + std::to_string(i)),
                                Value::make_int64(i * 10)},
                               false, 0)
                      .ok());
    }
  }
  // A comparison the read applies to the stored values needs no column
  // built for it; another predicate is evaluated on the columns it names.
  const struct {
    std::string predicate;
    std::vector<std::string> fields;
  } cases[] = {
      {"n.v > 10", {"n.g"}},
      {"n.v + 0 > 10", {"n.g", "n.v"}},
  };
  for (const auto& c : cases) {
    planner::LogicalScanNode scan = scan_of("T", {"id", "g", "v"});
    scan.predicate = testing::parse_expression(c.predicate);
    ScanContext ctx = context_of(storage);
    // The consumer asks for g alone; this is what lets the scan leave out the other columns, id
    // and the row id included.
    ctx.consumer_references = ExpressionReferences{{"n.g"}, {}};
    auto result = execute_scan_node(scan, nullptr, ctx);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    const DataChunk& chunk = result->front();
    EXPECT_EQ(chunk.field_names(), c.fields) << c.predicate;
    ASSERT_EQ(chunk.num_rows(), 2u) << c.predicate;
    // The row id is not part of this chunk, so the rows are recognised by their text.
    EXPECT_EQ(chunk.get_value(0, 0)->to_display_string(), "g2");
    EXPECT_EQ(chunk.get_value(0, 1)->to_display_string(), "g3");
    // When v was built for the predicate, its cells must line up with g: the second row pairs g3
    // with 30.
    if (c.fields.size() > 1) {
      EXPECT_EQ(chunk.get_value(1, 1)->to_display_string(), "30");
    }
  }
}

}  // namespace
}  // namespace ruvo::processor
