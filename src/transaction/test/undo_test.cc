/*
 * Checks that taking back a transaction, or just its last statement, leaves node rows,
 * relationship rows, the key map and the ART index as they were, and that rows one open
 * transaction has written stay closed to others. Connections write through a TableWriter, which
 * fills their transaction's undo entries and log buffer; commit moves that buffer into the
 * connection's batch before committing, while rollback leaves it unused. Tests seed committed rows
 * first, since row numbers and transaction ids follow from the order of inserts and connects. The
 * larger tests also compare the pending log with records built by hand and replay it into fresh
 * tables.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "base/file_io.h"
#include "storage/index/index_key.h"
#include "storage/wal/wal_recovery.h"
#include "transaction/commit.h"
#include "transaction/table_undo.h"
#include "transaction/table_writes.h"
#include "transaction/transaction_error.h"

namespace ruvo::transaction {
namespace {

using storage::NodeTable;
using storage::RelTable;
using storage::TableColumn;

Value i64(int64_t v) { return Value::make_int64(v); }
Value str(std::string v) { return Value::make_string(std::move(v)); }

TableColumn col(std::string name, bool pk = false) {
  return TableColumn{std::move(name), pk, CompressionType::Uncompressed, LogicalType::Any};
}

// One database: a keyed node table Person(id, name) with an ART index, a
// relationship table Knows(since), a manager and an in-memory log; and the
// connections that write to it, each with its own open transaction.
class UndoTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so storage_ exists before the tables
  // are created in it, and person_id_ before the relationship table that names it at both ends.
  UndoTest()
      : person_id_(storage_.create_node_table("Person", {col("id", true), col("name")})),
        knows_id_(storage_.create_rel_table("Knows", person_id_, person_id_, {col("since")})),
        wal_(std::move(*storage::Wal::open(local_file_io(), storage::kMemoryPath))),
        tables_(storage_) {
    // Built while the table is still empty, so whatever in_art finds later was entered by the
    // writes and undos under test.
    EXPECT_TRUE(storage_.build_art_index("Person", "Person_pk_idx").ok());
  }

  // The tables, under their write guards for one full expression.
  storage::NodeTableMap::WriteGuard person() { return *storage_.node_tables().get_mut(person_id_); }
  storage::RelTableMap::WriteGuard knows() { return *storage_.rel_tables().get_mut(knows_id_); }

  // What one client holds between statements: the ids of its own transactions with their batched
  // log records, the open transaction, and the records of statements not yet moved into that
  // batch.
  struct Connection {
    TransactionSet own;
    TransactionPtr txn;
    storage::WalRecordBuffer log;
  };

  // Each connection lives behind a unique_ptr, so the references handed out here stay valid when a
  // later connect() makes the vector grow. The checks are EXPECT because ASSERT cannot be used in
  // a function that returns a value.
  Connection& connect() {
    auto& c = *connections_.emplace_back(std::make_unique<Connection>());
    auto t = tm_.begin();
    EXPECT_TRUE(t.ok());
    c.txn = *t;
    c.own.add(c.txn->id());
    return c;
  }
  // A writer is made afresh for each statement; what must last from one statement to the next is
  // in the transaction and in the log buffer it points to.
  TableWriter writer(Connection& c) { return TableWriter{tm_, *c.txn, &c.log}; }
  TransactionContext ctx(Connection& c) { return {c.own, tm_, wal_, tables_}; }
  Result<void, TransactionError> rollback(Connection& c) {
    return rollback_transaction(ctx(c), *c.txn);
  }
  // The buffered records must join the connection's batch before commit_transaction runs, or the
  // commit would write a log without the rows it makes durable. take() hands over the buffer's
  // records, so they are appended once.
  Result<void, TransactionError> commit(Connection& c) {
    const auto records = c.log.take();
    c.own.append_wal_records(c.txn->id(), records);
    return commit_transaction(ctx(c), *c.txn, CommitOptions{0, {}});
  }
  // Inserts committed rows id 1..n named "p{id}".
  void seed(int n) {
    // In the empty table id i lands at row i - 1, which the tests count on: after seed(3), id 2 is
    // at row 1 with the name "p2". A failed ASSERT here returns from seed alone, not from the test
    // that called it.
    Connection& c = connect();
    for (int i = 1; i <= n; ++i) {
      ASSERT_TRUE(writer(c).insert_node(*person(), {i64(i), str("p" + std::to_string(i))}).ok());
    }
    ASSERT_TRUE(commit(c).ok());
  }
  // A cell for which the table gives no stored value reads as a null Value, so callers can test
  // is_null() for rolled-back and ordinary null cells alike.
  Value name_of(uint64_t row) {
    const storage::StoredValue v = person()->get_value(row, 1);
    return v != nullptr ? *v : Value();
  }
  // The scan runs from id to id, so a non-empty result means the ART index itself still lists the
  // key. The key map behind find_key is a separate structure and needs its own check.
  bool in_art(int64_t id) {
    auto rows = person()->art_range_scan(i64(id), true, i64(id), true, 1);
    return !rows.empty();
  }

  storage::StorageManager storage_;
  const uint64_t person_id_;
  const uint64_t knows_id_;
  TransactionManager tm_;
  storage::LockedWal wal_;
  TableUndo tables_;
  // Declared last and so destroyed first: the transactions go before the manager, log and tables
  // they worked with.
  std::vector<std::unique_ptr<Connection>> connections_;
};

// The two updates keep the old values p1 and B. Undone from the last to the first, the cell goes
// C, B, p1; undone in the other order it would end as B.
TEST_F(UndoTest, UpdatesRollBackToTheFirstValue) {
  seed(1);
  Connection& c = connect();
  ASSERT_TRUE(writer(c).update_node(*person(), 0, 1, str("B")).ok());
  ASSERT_TRUE(writer(c).update_node(*person(), 0, 1, str("C")).ok());
  ASSERT_TRUE(rollback(c).ok());
  EXPECT_EQ(name_of(0), str("p1"));
}

TEST_F(UndoTest, RolledBackInsertsLeaveNullRowsAndNoKeys) {
  seed(1);
  Connection& c = connect();
  // Ids 10, 11 and 12 go to rows 1, 2 and 3, behind the seeded row 0.
  for (int id = 10; id < 13; ++id) {
    ASSERT_TRUE(writer(c).insert_node(*person(), {i64(id), str("n")}).ok());
  }
  EXPECT_EQ(person()->num_rows(), 4u);
  ASSERT_TRUE(rollback(c).ok());
  EXPECT_EQ(person()->num_rows(), 4u);  // slots stay
  for (uint64_t row = 1; row < 4; ++row) {
    EXPECT_TRUE(person()->get_value(row, 0)->is_null());
    EXPECT_TRUE(name_of(row).is_null());
  }
  // Key 1 of the seeded row is the one left; the map and the ART index are checked apart because
  // the undo has to clear both.
  EXPECT_EQ(person()->pk_map().size(), 1u);
  for (int id = 10; id < 13; ++id) EXPECT_FALSE(in_art(id));
  EXPECT_TRUE(in_art(1));
  // The log ends with the rollback and holds no batch of it.
  const auto pending = wal_.lock()->pending();
  EXPECT_EQ(pending.back(), storage::WalRecord::rollback(c.txn->id()));
}

// Row 1 holds id 2. The key disappears for lookups as soon as the delete runs, and the rollback
// has to enter it again in both the key map and the ART index, at the same row.
TEST_F(UndoTest, DeletedNodeComesBackWithItsKey) {
  seed(2);
  Connection& c = connect();
  ASSERT_TRUE(writer(c).delete_node(*person(), 1).ok());
  EXPECT_FALSE(person()->find_key(i64(2)).has_value());
  ASSERT_TRUE(rollback(c).ok());
  EXPECT_EQ(person()->find_key(i64(2)), 1u);
  EXPECT_TRUE(in_art(2));
  EXPECT_EQ(name_of(1), str("p2"));
  // The deleter has ended, so nothing holds row 1 any longer and the insert gets as far as the
  // duplicate check. While a deleter still runs, the same insert is a write conflict instead, as
  // the next test shows.
  Connection& d = connect();
  auto dup = writer(d).insert_node(*person(), {i64(2), str("again")});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().to_string(), "index: Duplicate primary key value: '2' in table 'Person'");
}

// The deleted key is already gone from the key map, so a plain lookup would call it free. The
// insert must still be refused, because a rollback of the deleter needs the key back.
TEST_F(UndoTest, DeletedKeyIsNotTakenWhileTheDeleterRuns) {
  seed(1);
  Connection& a = connect();
  Connection& b = connect();
  ASSERT_TRUE(writer(a).delete_node(*person(), 0).ok());
  auto taken = writer(b).insert_node(*person(), {i64(1), str("thief")});
  ASSERT_FALSE(taken.ok());
  // The seeding transaction is the first and a the second, hence txn#2; Person is the first table
  // created, hence table 0.
  EXPECT_EQ(taken.error().to_string(),
            "write conflict on table 0 row 0: txn#2 also modified this row");
  // The refused insert must not have appended a row before it found the conflict.
  EXPECT_EQ(person()->num_rows(), 1u);
  ASSERT_TRUE(rollback(a).ok());
  EXPECT_EQ(person()->find_key(i64(1)), 0u);
  EXPECT_EQ(person()->pk_map().size(), 1u);
}

// Even a key entered around the locks (as replay or a load does) is never
// entered twice by an undo: the deleted row then stays deleted.
TEST_F(UndoTest, UndoNeverEntersAKeyTwice) {
  seed(1);
  Connection& a = connect();
  ASSERT_TRUE(writer(a).delete_node(*person(), 0).ok());
  // Goes straight to the table instead of through a writer, so no lock is asked for and no undo
  // entry is made. The new row is row 1, since the deleted row 0 keeps its slot.
  ASSERT_TRUE(person()->insert({i64(1), str("other")}, false, 0).ok());
  ASSERT_TRUE(rollback(a).ok());
  // The key stays with row 1, which took it last, and row 0 stays null rather than coming back
  // with a key that another row holds.
  EXPECT_EQ(person()->find_key(i64(1)), 1u);
  EXPECT_EQ(person()->pk_map().size(), 1u);
  EXPECT_TRUE(person()->get_value(0, 0)->is_null());
}

TEST_F(UndoTest, DeletedRelationshipComesBackInBothDirections) {
  seed(3);
  Connection& s = connect();
  ASSERT_TRUE(writer(s).insert_edge(*knows(), 0, 1, {i64(2020)}).ok());
  ASSERT_TRUE(writer(s).insert_edge(*knows(), 0, 2, {i64(2021)}).ok());
  ASSERT_TRUE(commit(s).ok());

  Connection& c = connect();
  // Edge 0 is changed, then deleted, so its delete image holds 1999 and its update entry 2020. The
  // undo first removes the new edge 2, then restores edge 0 with 1999, then sets 2020; a final
  // 2020 shows that both steps ran in that order.
  ASSERT_TRUE(writer(c).update_edge(*knows(), 0, 0, i64(1999)).ok());
  ASSERT_TRUE(writer(c).delete_edge(*knows(), 0).ok());
  ASSERT_TRUE(writer(c).insert_edge(*knows(), 2, 1, {i64(7)}).ok());
  EXPECT_FALSE(knows()->is_live(0));
  ASSERT_TRUE(rollback(c).ok());
  // The guard is kept in a variable because t refers into the table through it for the rest of the
  // test.
  auto knows_table = knows();
  const RelTable& t = *knows_table;
  ASSERT_TRUE(t.is_live(0));
  EXPECT_FALSE(t.is_live(2));
  EXPECT_EQ(t.edges()[0], (storage::EdgeEndpoints{0, 1}));
  EXPECT_EQ(t.edge_properties(0), std::vector<Value>{i64(2020)});
  // An adjacency entry is the neighbour's row and the edge index. The vectors are compared in
  // order, so edge 0 must return to its place before edge 1, not be appended behind it.
  EXPECT_EQ(t.forward().at(0), (std::vector<storage::AdjacentEdge>{{1, 0}, {2, 1}}));
  // Had edge 2 from row 2 to row 1 not been taken out, a second entry {2, 2} would stand here.
  EXPECT_EQ(t.backward().at(1), (std::vector<storage::AdjacentEdge>{{0, 0}}));
  // Row 2 had no outgoing edge before, so either no list at all or an empty one is right.
  EXPECT_TRUE(!t.forward().contains(2) || t.forward().at(2).empty());
}

// Two transactions that write one row: the second fails at once, whichever
// of the two ends first, and the row never holds a value the first did not
// leave.
TEST_F(UndoTest, SecondWriterOfARowFailsInEitherOrder) {
  seed(1);
  const uint64_t row = 0;
  for (bool first_commits : {true, false}) {
    SCOPED_TRACE(first_commits);
    // This is p1 in the first round and C in the second, committed by the last transaction of the
    // first round.
    const Value before = name_of(row);
    Connection& a = connect();
    Connection& b = connect();
    ASSERT_TRUE(writer(a).update_node(*person(), row, 1, str("A")).ok());
    auto conflict = writer(b).update_node(*person(), row, 1, str("B"));
    ASSERT_FALSE(conflict.ok());
    EXPECT_EQ(conflict.error().to_string(), "write conflict on table 0 row " + std::to_string(row) +
                                                ": txn#" + std::to_string(a.txn->id()) +
                                                " also modified this row");
    EXPECT_EQ(name_of(row), str("A"));
    // b rolls back its failed statement's transaction: a's value stays.
    ASSERT_TRUE(rollback(b).ok());
    EXPECT_EQ(name_of(row), str("A"));
    if (first_commits) {
      ASSERT_TRUE(commit(a).ok());
      EXPECT_EQ(name_of(row), str("A"));
    } else {
      ASSERT_TRUE(rollback(a).ok());
      EXPECT_EQ(name_of(row), before);
    }
    // The row is free again.
    Connection& c = connect();
    // A new transaction can write the row only if the end of a gave its lock back, by commit in
    // one round and by rollback in the other.
    ASSERT_TRUE(writer(c).update_node(*person(), row, 1, str("C")).ok());
    ASSERT_TRUE(commit(c).ok());
    EXPECT_EQ(name_of(row), str("C"));
  }
}

// Rows a transaction appends are held as one run: their rows and keys are
// its own until it ends, also for a key it deletes or moves away from.
TEST_F(UndoTest, BatchRowsAndTheirKeysBelongToTheInserter) {
  seed(1);  // id 1 at row 0
  Connection& a = connect();
  Connection& b = connect();
  std::vector<std::vector<Value>> rows;
  for (int id = 10; id < 14; ++id) rows.push_back({i64(id), str("a")});
  ASSERT_EQ(writer(a).insert_node_batch(*person(), rows).value(), 1u);  // rows 1..4
  ASSERT_TRUE(writer(a).delete_node(*person(), 1).ok());                // key 10 deleted
  ASSERT_TRUE(writer(a).update_node(*person(), 2, 0, i64(20)).ok());    // key 11 moved to 20
  const std::string a_holds = ": txn#" + std::to_string(a.txn->id()) + " also modified this row";
  // Drops the new row number, so that inserts fit the same result type as the updates and deletes
  // in the table of cases.
  auto inserted = [](Result<uint64_t, TransactionError> r) -> Result<void, TransactionError> {
    if (!r.ok()) return make_unexpected(r.error());
    return {};
  };
  // The write is kept as a function so that it runs inside the loop, under the trace of its own
  // case. Expected texts name the row that holds or held the key, not the row b tries to write:
  // key 11 gives row 2, although that row now has key 20.
  struct Case {
    const char* what;
    std::function<Result<void, TransactionError>()> write;
    std::string text;
  } cases[] = {
      {"update a row of the run", [&] { return writer(b).update_node(*person(), 3, 1, str("b")); },
       "write conflict on table 0 row 3" + a_holds},
      {"delete a row of the run", [&] { return writer(b).delete_node(*person(), 4); },
       "write conflict on table 0 row 4" + a_holds},
      {"set a key a row of the run holds",
       [&] { return writer(b).update_node(*person(), 0, 0, i64(12)); },
       "write conflict on table 0 row 3" + a_holds},
      {"insert the key it deleted",
       [&] { return inserted(writer(b).insert_node(*person(), {i64(10), str("b")})); },
       "write conflict on table 0 row 1" + a_holds},
      {"insert the key it moved away from",
       [&] { return inserted(writer(b).insert_node(*person(), {i64(11), str("b")})); },
       "write conflict on table 0 row 2" + a_holds},
      // An uncommitted row's key is no duplicate of anything b reads; b
      // can neither read it nor take it while a runs.
      {"insert a key of the run",
       [&] { return inserted(writer(b).insert_node(*person(), {i64(13), str("b")})); },
       "write conflict on table 0 row 4" + a_holds},
      {"insert a key of the run in a batch",
       [&] {
         // Key 30 is free and key 12 belongs to row 3 of the run. The whole batch must be refused
         // without leaving the row for 30 behind, which the row count after the loop would show.
         return inserted(
             writer(b).insert_node_batch(*person(), {{i64(30), str("b")}, {i64(12), str("b")}}));
       },
       "write conflict on table 0 row 3" + a_holds},
  };
  const uint64_t rows_before = person()->num_rows();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto refused = c.write();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), c.text);
  }
  EXPECT_EQ(person()->num_rows(), rows_before);
  ASSERT_TRUE(rollback(a).ok());
  // The seeded key 1 remains; 10, 11, 12, 13 and the moved-to 20 are all gone.
  EXPECT_EQ(person()->pk_map().size(), 1u);
  // Everything is free once a has ended.
  ASSERT_TRUE(writer(b).update_node(*person(), 0, 0, i64(12)).ok());
  // The refused statements did not end b's transaction: it goes on here and commits.
  ASSERT_TRUE(writer(b).insert_node(*person(), {i64(10), str("b")}).ok());
  ASSERT_TRUE(writer(b).insert_node(*person(), {i64(11), str("b")}).ok());
  ASSERT_TRUE(commit(b).ok());
  // Row 0 moved from key 1 to 12, and the two inserts added 10 and 11.
  EXPECT_EQ(person()->pk_map().size(), 3u);
}

// A batch of thousands of nodes and edges: a rollback takes every row, key
// and edge back; committed, the log holds one W record per row, byte for
// byte as row-by-row inserts write them, and replaying it rebuilds the rows.
TEST_F(UndoTest, LargeBatchesRollBackAndReplayExactly) {
  constexpr int kRows = 3000;
  auto batch = [] {
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back({i64(i), str("n" + std::to_string(i))});
    rows[5][1] = str(std::string(70000, 'x'));  // a row longer than 64 KiB
    return rows;
  };
  // Endpoints are row offsets, not ids. Edge i starts at row i and ends at 7i modulo 3000, so edge
  // 1234 ends at 8638 - 6000 = 2638.
  auto edges = [] {
    std::vector<storage::NewEdge> out;
    for (uint64_t i = 0; i < kRows; ++i) out.push_back({i, (i * 7) % kRows, {i64(2000 + i)}});
    return out;
  };
  Connection& a = connect();
  ASSERT_EQ(writer(a).insert_node_batch(*person(), batch()).value(), 0u);
  ASSERT_EQ(writer(a).insert_edge_batch(*knows(), edges()).value(), 0u);
  ASSERT_TRUE(rollback(a).ok());
  EXPECT_EQ(person()->pk_map().size(), 0u);
  EXPECT_FALSE(in_art(17));
  for (uint64_t e : {0u, 1234u, 2999u}) EXPECT_FALSE(knows()->is_live(e));

  Connection& c = connect();
  // A batch insert returns its first row. The rolled-back rows keep their slots, so the second
  // load starts at 3000 for nodes and for edges.
  ASSERT_EQ(writer(c).insert_node_batch(*person(), batch()).value(), kRows);
  ASSERT_EQ(writer(c).insert_edge_batch(*knows(), edges()).value(), kRows);
  ASSERT_TRUE(commit(c).ok());

  std::vector<storage::WalRecord> expected;
  for (const auto& row : batch()) {
    // The size before the push counts the rows so far, which gives rows 3000 to 5999.
    const uint64_t at = kRows + expected.size();
    expected.push_back(storage::WalRecord::insert_at(person_id_, at, storage::encode_row(row)));
  }
  // An edge is logged as its two endpoints as unsigned integers, followed by its properties. Edge
  // i of the batch has src equal to i, so kRows + e.src is its edge index.
  for (const storage::NewEdge& e : edges()) {
    std::vector<Value> row = {Value::make_uint64(e.src), Value::make_uint64(e.dst)};
    row.insert(row.end(), e.properties.begin(), e.properties.end());
    expected.push_back(
        storage::WalRecord::insert_at(knows_id_, kRows + e.src, storage::encode_row(row)));
  }
  const auto pending = wal_.lock()->pending();
  ASSERT_GE(pending.size(), 2u);
  // The last pending record is the commit, and the one before it is the batch with all rows of
  // both statements, nodes first, as they were written.
  EXPECT_EQ(pending[pending.size() - 2],
            storage::WalRecord::batch(storage::encode_batch(expected)));

  // The tables are created in the same order as in the fixture, so they get the ids that the log
  // records name.
  storage::StorageManager replayed;
  replayed.create_node_table("Person", {col("id", true), col("name")});
  replayed.create_rel_table("Knows", person_id_, person_id_, {col("since")});
  for (const storage::WalRecord& record : pending) {
    uint64_t applied = 0;
    ASSERT_TRUE(storage::replay_wal_record(record, replayed, applied).ok());
  }
  auto copy = *replayed.node_tables().get(person_id_);
  // The rolled-back load left no rows in the log, yet the copy has 6000 too: the records carry
  // their row numbers, and rows 0 to 2999 come out empty.
  ASSERT_EQ(copy->num_rows(), 2u * kRows);
  EXPECT_EQ(copy->pk_map(), person()->pk_map());
  // Rows 0 and 2999 bound the rolled-back load, 3000 and 5999 the committed one, with 4567 in
  // between.
  for (uint64_t row : {0u, 2999u, 3000u, 4567u, 5999u}) {
    for (size_t column = 0; column < 2; ++column) {
      const storage::StoredValue got = copy->get_value(row, column);
      const storage::StoredValue want = person()->get_value(row, column);
      EXPECT_EQ(got != nullptr ? *got : Value(), want != nullptr ? *want : Value()) << row;
    }
  }
  auto rel = *replayed.rel_tables().get(knows_id_);
  ASSERT_EQ(rel->num_edges(), 2u * kRows);
  for (uint64_t e = kRows; e < 2u * kRows; e += 997) {
    EXPECT_EQ(rel->edges()[e], knows()->edges()[e]);
    EXPECT_EQ(rel->edge_properties(e), knows()->edge_properties(e));
  }
}

// A column batch of nodes goes through the writer as the same rows in a row
// batch do: rolled back, every row and key goes; committed, the log holds
// the same bytes.
TEST_F(UndoTest, ColumnBatchLogsAndRollsBackAsRowBatch) {
  constexpr int kRows = 5000;
  auto rows = [] {
    std::vector<std::vector<Value>> out;
    for (int i = 0; i < kRows; ++i) {
      // Every ninth name is null, starting with row 0, so the column form must carry nulls to the
      // log just as the row form does.
      out.push_back({i64(i), i % 9 == 0 ? Value() : str("n" + std::to_string(i))});
    }
    return out;
  };
  auto columns = [&] {
    storage::ColumnBatch batch(2);
    for (std::vector<Value>& row : rows()) {
      batch.begin_row();
      for (size_t c = 0; c < row.size(); ++c) batch.add(c, std::move(row[c]));
    }
    return batch;
  };
  Connection& a = connect();
  ASSERT_EQ(writer(a).insert_node_columns(*person(), columns()).value(), 0u);
  EXPECT_EQ(person()->key_count(), static_cast<size_t>(kRows));
  ASSERT_TRUE(rollback(a).ok());
  EXPECT_EQ(person()->key_count(), 0u);
  EXPECT_FALSE(in_art(17));

  Connection& c = connect();
  ASSERT_EQ(writer(c).insert_node_columns(*person(), columns()).value(), kRows);
  ASSERT_TRUE(commit(c).ok());
  std::vector<storage::WalRecord> expected;
  for (const auto& row : rows()) {
    // The argument is worked out before the push, so the first record gets row 5000 and the last
    // 9999.
    expected.push_back(storage::WalRecord::insert_at(person_id_, kRows + expected.size(),
                                                     storage::encode_row(row)));
  }
  const auto pending = wal_.lock()->pending();
  ASSERT_GE(pending.size(), 2u);  // the batch, then the commit
  EXPECT_EQ(pending[pending.size() - 2],
            storage::WalRecord::batch(storage::encode_batch(expected)));
  EXPECT_EQ(*person()->find_key(i64(4999)), 2u * kRows - 1);
  // Id 1 is the first row with a name, as id 0 falls on a null.
  EXPECT_EQ(*person()->get_value(kRows + 1, 1), str("n1"));
}

// Batches of deletions as large as a bulk delete's: their rows are held as
// a set and their images kept in one undo run each. A later batch taken
// back alone (a failed statement's) restores and gives back only its own
// rows; the rollback brings every row, key and edge back.
TEST_F(UndoTest, BulkDeletionsAreHeldAndUndoneAsBatches) {
  constexpr uint64_t kRows = 3000;
  seed(static_cast<int>(kRows));
  {
    // Edge i runs from odd row 2i + 1 to the next odd row.
    Connection& s = connect();
    // Edge 7 runs from row 15 to row 17, and the last edge, 1499, from row 2999 round to 3001 %
    // 3000 = 1. Even rows have no edges, so deleting them leaves the relationships alone.
    for (uint64_t i = 0; i < kRows / 2; ++i) {
      ASSERT_TRUE(
          writer(s)
              .insert_edge(*knows(), 2 * i + 1, (2 * i + 3) % kRows, {i64(static_cast<int64_t>(i))})
              .ok());
    }
    ASSERT_TRUE(commit(s).ok());
  }
  std::vector<uint64_t> even;
  std::vector<uint64_t> odd;
  std::vector<uint64_t> edges;
  for (uint64_t r = 0; r < kRows; ++r) (r % 2 == 0 ? even : odd).push_back(r);
  for (uint64_t e = 0; e < kRows / 2; ++e) edges.push_back(e);

  Connection& c = connect();
  ASSERT_TRUE(writer(c).delete_nodes(*person(), even).ok());
  ASSERT_TRUE(writer(c).delete_edges(*knows(), edges).ok());
  // The batch is one undo run, but changes() must still give an entry for each deleted row, 1500
  // per table.
  EXPECT_EQ(c.txn->changes()->at(person_id_).size(), even.size());
  EXPECT_EQ(c.txn->changes()->at(knows_id_).size(), edges.size());
  // Id 3 sits at row 2, one of the even rows.
  EXPECT_FALSE(person()->find_key(i64(3)).has_value());
  EXPECT_FALSE(knows()->is_live(7));

  const auto conflicts = [&](const Result<void, TransactionError>& r) {
    return !r.ok() && r.error().kind() == TransactionError::Kind::WriteConflict;
  };
  {
    Connection& d = connect();
    EXPECT_TRUE(conflicts(writer(d).update_node(*person(), 2, 1, str("x"))));
    auto taken = writer(d).insert_node(*person(), {i64(3), str("thief")});
    EXPECT_TRUE(!taken.ok() && taken.error().kind() == TransactionError::Kind::WriteConflict);
    EXPECT_TRUE(conflicts(writer(d).update_edge(*knows(), 7, 0, i64(0))));
    // Row 1 lies between deleted rows but was not deleted itself, so holding the batch as a set
    // must leave it free.
    EXPECT_TRUE(writer(d).update_node(*person(), 1, 1, str("y")).ok());
    // d has to end here, because it holds row 1, which c deletes next.
    ASSERT_TRUE(rollback(d).ok());
  }

  // Both marks are taken before the statement: one counts undo entries, not runs, and the other
  // marks the locks held so far. Together they bound what the failed statement added.
  const size_t mark = c.txn->undo_size();
  const TransactionManager::LockMark locks = tm_.lock_mark(*c.txn);
  ASSERT_TRUE(writer(c).delete_nodes(*person(), odd).ok());
  EXPECT_FALSE(person()->find_key(i64(2)).has_value());
  // The rows are restored before their locks are given back; in the other order another writer
  // could take a row while its old values were still being put back.
  ASSERT_TRUE(undo_after(tables_, *c.txn, mark).ok());
  tm_.release_locks_after(*c.txn, locks);
  EXPECT_EQ(c.txn->undo_size(), mark);
  EXPECT_EQ(person()->find_key(i64(2)), 1u);
  EXPECT_EQ(name_of(kRows - 1), str("p" + std::to_string(kRows)));
  // Row 0 belongs to the earlier batch, which must stay deleted when the later one is taken back.
  EXPECT_TRUE(person()->get_value(0, 0)->is_null());
  {
    Connection& d = connect();
    EXPECT_TRUE(writer(d).update_node(*person(), 1, 1, str("y")).ok());
    // Row 0 is still locked by c, while row 1 just above was free again: only the later batch's
    // locks were released.
    EXPECT_TRUE(conflicts(writer(d).update_node(*person(), 0, 1, str("x"))));
    ASSERT_TRUE(rollback(d).ok());
  }

  ASSERT_TRUE(rollback(c).ok());
  // Rows from both ends and both halves; the even ones return through this rollback, while the odd
  // ones were restored earlier and must not be disturbed by it.
  for (uint64_t r : {uint64_t{0}, uint64_t{1}, uint64_t{2}, kRows - 2, kRows - 1}) {
    EXPECT_EQ(person()->find_key(i64(static_cast<int64_t>(r + 1))), r);
    EXPECT_TRUE(in_art(static_cast<int64_t>(r + 1)));
    EXPECT_EQ(name_of(r), str("p" + std::to_string(r + 1)));
  }
  EXPECT_EQ(person()->pk_map().size(), kRows);
  auto knows_table = knows();
  const RelTable& t = *knows_table;
  for (uint64_t e : edges) ASSERT_TRUE(t.is_live(e));
  EXPECT_EQ(t.edge_properties(7), std::vector<Value>{i64(7)});
  // Edge 7 joins rows 15 and 17 again and is listed once in each direction.
  EXPECT_EQ(t.forward().at(15), (std::vector<storage::AdjacentEdge>{{17, 7}}));
  EXPECT_EQ(t.backward().at(17), (std::vector<storage::AdjacentEdge>{{15, 7}}));
}

}  // namespace
}  // namespace ruvo::transaction
