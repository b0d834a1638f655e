/*
 * Sends statement texts through a Connection and checks the answer text, the plan counters, the
 * committed snapshot and the state of the Database behind it. Some tests open a real in-memory
 * database. The others use EngineFixture, whose log counts executor runs and can make a write
 * fail, so a test can tell a statement refused early from one that was executed. Within a test the
 * statements share one connection and database, so their order matters: counters, versions and the
 * open transaction carry over from one query to the next.
 */
#include "main/connection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "base/test/temp_dir.h"
#include "main/test/engine_fixture.h"

namespace ruvo::main {
namespace {

using testing::EngineFixture;
using testing::outcome;

// The expected text is compared with the whole of outcome(), so a case that succeeds spells out
// the "ok: " prefix too.
struct TextCase {
  const char* text;
  const char* expected;  // the message after "ok: ", or the error text
};

// The snapshot of committed transactions a connection's statements read:
// commits since the last statement are added to the kept copy when nothing
// holds it, and a copy a statement still holds stays as it was.
TEST(CommittedSnapshot, TakesNewCommitsInAndLeavesHeldCopiesAlone) {
  auto db = *Database::open(":memory:");
  Connection c(db);
  ASSERT_EQ(outcome(c, "CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))").substr(0, 3), "ok:");
  const auto& manager = db->transaction_manager();
  // Rebuilds the snapshot from the transaction manager each time it is called, which gives a
  // reference that does not depend on the connection's kept copy.
  const auto as_map = [&] {
    const auto committed = manager.committed_snapshot();
    return processor::Snapshot(committed.begin(), committed.end());
  };
  std::shared_ptr<const processor::Snapshot> held = c.committed_snapshot();
  // A copy by value, because the object behind held is the one that must not change. Comparing
  // held with itself later would prove nothing.
  const processor::Snapshot before = *held;
  EXPECT_EQ(before, as_map());
  ASSERT_EQ(outcome(c, "CREATE (:P {id: 1})").substr(0, 3), "ok:");
  std::shared_ptr<const processor::Snapshot> next = c.committed_snapshot();
  // The commit arrived while held still owned the old copy, so the connection had to answer with a
  // different object.
  EXPECT_NE(next.get(), held.get());
  EXPECT_EQ(*held, before);
  EXPECT_EQ(*next, as_map());
  EXPECT_EQ(next.get(), c.committed_snapshot().get());  // nothing committed since
  // With no statement holding it, the kept copy takes the commits in.
  const processor::Snapshot* kept = next.get();
  // Both owners must go, since either one would force a fresh copy at the next commit. The raw
  // pointer kept owns nothing and only remembers the address.
  held.reset();
  next.reset();
  for (int i = 2; i <= 4; ++i) {
    ASSERT_EQ(outcome(c, "CREATE (:P {id: " + std::to_string(i) + "})").substr(0, 3), "ok:");
  }
  std::shared_ptr<const processor::Snapshot> last = c.committed_snapshot();
  // The same address with new contents shows that the three commits were added in place and the
  // map was not built anew.
  EXPECT_EQ(last.get(), kept);
  EXPECT_EQ(*last, as_map());
  auto counted = c.query("MATCH (p:P) RETURN count(*)");
  ASSERT_TRUE(counted.ok()) << counted.error().to_string();
  // One node from before the loop and three from i = 2, 3 and 4 make 4.
  EXPECT_EQ(counted->chunks.at(0).get_value(0, 0), std::optional<Value>(Value::make_int64(4)));
}

TEST(SettingsStatements, AnswerOrRefuseByteForByte) {
  // The threshold is an unsigned 64-bit number: 18446744073709551615 is the largest that fits, and
  // one more is refused with the same text as a malformed value. Surrounding blanks are dropped
  // before the value is echoed, and +42 is answered as 42. No space is needed after SET, and YES
  // and 0 count as booleans while on does not.
  const TextCase cases[] = {
      {"SET spill_threshold=0", "ok: spill_threshold set to 0 bytes"},
      {"SETspill_threshold = 5", "ok: spill_threshold set to 5 bytes"},
      {"  SET spill_threshold = +42 \n", "ok: spill_threshold set to 42 bytes"},
      {"SET spill_threshold = 18446744073709551615",
       "ok: spill_threshold set to 18446744073709551615 bytes"},
      {"SET spill_threshold = -1",
       "Invalid spill_threshold value '-1'. Expected a non-negative integer (bytes)."},
      {"SET spill_threshold = 1.5",
       "Invalid spill_threshold value '1.5'. Expected a non-negative integer (bytes)."},
      {"SET spill_threshold =",
       "Invalid spill_threshold value ''. Expected a non-negative integer (bytes)."},
      {"SET spill_threshold = 18446744073709551616",
       "Invalid spill_threshold value '18446744073709551616'. Expected a non-negative integer "
       "(bytes)."},
      {"SET concurrent_writes = YES", "ok: concurrent_writes set to true"},
      {"SET concurrent_writes=0", "ok: concurrent_writes set to false"},
      {"SET concurrent_writes = on", "Invalid value for concurrent_writes. Use true or false."},
  };
  EngineFixture f;
  Connection c(f.db);
  for (const auto& tc : cases) EXPECT_EQ(outcome(c, tc.text), tc.expected) << tc.text;
}

// A setting is recognised only with SET in capitals, the name in its exact case and an equals
// sign. A text that misses one of these goes on as an ordinary statement.
TEST(SettingsStatements, OtherSpellingsReachTheParser) {
  EngineFixture f;
  Connection c(f.db);
  for (const char* text : {"set spill_threshold = 5", "SET Spill_Threshold = 5",
                           "SET spill_threshold 5", "SET other = 1"}) {
    // The parser or the binder refuses them; they are no settings.
    const std::string got = outcome(c, text);
    EXPECT_TRUE(got.starts_with("Parse error: ") || got.starts_with("Bind error: ")) << got;
  }
  // The refused texts must leave no trace. A value of 5 taken over before the error would show
  // here.
  EXPECT_FALSE(f.db->spill_override().has_value());
}

TEST(SettingsStatements, SetTheDatabase) {
  // The database is read-only on purpose: settings change how the engine runs, not the stored
  // data, so they are still accepted.
  EngineFixture f(DatabaseSettings{.read_only = true});
  Connection c(f.db);
  ASSERT_TRUE(c.query("SET concurrent_writes = false").ok());
  EXPECT_FALSE(f.db->transaction_manager().concurrent_writes());
  ASSERT_TRUE(c.query("SET spill_threshold = 100").ok());
  EXPECT_EQ(f.db->storage().spiller()->threshold(), 100u);
  ASSERT_TRUE(c.query("SET spill_threshold = 0").ok());
  // A threshold of 0 takes the spiller away altogether, so callers must expect a null pointer here
  // and not a spiller with threshold 0.
  EXPECT_EQ(f.db->storage().spiller(), nullptr);
  EXPECT_EQ(c.plan_cache_size(), 0u);
}

// The override wins over the setting, and the setting over the pool size, of which four fifths are
// taken: 1000 gives 800. A pool of 1 comes to 0 in whole bytes, so nothing spills. An override of
// 0 turns spilling off even when the setting says 5000.
TEST(SpillConfiguration, OverrideThenSettingThenPoolSize) {
  struct Case {
    uint64_t buffer_pool_size;
    uint64_t spill_threshold;
    std::optional<uint64_t> override_bytes;
    uint64_t expected;  // 0: no spilling
  };
  const Case cases[] = {
      {0, 0, std::nullopt, 0}, {1000, 0, std::nullopt, 800}, {1000, 5000, std::nullopt, 5000},
      {1, 0, std::nullopt, 0}, {1000, 5000, 100, 100},       {1000, 5000, 0, 0},
  };
  for (const auto& tc : cases) {
    EngineFixture f(DatabaseSettings{.buffer_pool_size = tc.buffer_pool_size,
                                     .spill_threshold = tc.spill_threshold});
    // An absent override and an override of 0 mean different things, so the setter is called only
    // when the case holds a value.
    if (tc.override_bytes) f.db->set_spill_override(*tc.override_bytes);
    auto spiller = f.db->storage().spiller();
    EXPECT_EQ(spiller ? spiller->threshold() : 0, tc.expected)
        << tc.buffer_pool_size << " " << tc.spill_threshold;
  }
}

// The rows one operator hands to the next are held to the statement memory
// budget (the buffer pool's size when it is set); a statement within it runs.
TEST(StatementRoad, RowsPastTheMemoryBudgetFailTheStatement) {
  DatabaseOptions options;
  // 64 * 1024 is the 65536 named in the expected error. At even one byte a row, 100000 rows would
  // pass it.
  options.settings.buffer_pool_size = 64 * 1024;
  auto db = Database::open(":memory:", std::move(options));
  ASSERT_TRUE(db.ok());
  Connection c(*db);
  EXPECT_EQ(outcome(c, "UNWIND range(1, 100000) AS i RETURN i"),
            "Execute error: the rows of Unwind pass the statement memory budget of 65536 bytes "
            "(the buffer_pool_size setting, or half of the machine's memory when it is 0)");
  // Runs on the same connection, which shows that the failed statement leaves nothing behind that
  // counts against the next one.
  EXPECT_TRUE(c.query("UNWIND range(1, 100) AS i RETURN count(i)").ok());
}

TEST(StatementRoad, StagePrefixesAndEmptyText) {
  EngineFixture f;
  Connection c(f.db);
  auto empty = c.query(" \t\u3000\n");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->message.has_value());
  EXPECT_TRUE(empty->chunks.empty());
  // rfind with position 0 can match only at the very start, so comparing its result with 0 is a
  // prefix test.
  EXPECT_EQ(outcome(c, "MATCH (n:Person RETURN n").rfind("Parse error: ", 0), 0u);
  EXPECT_EQ(outcome(c, "MATCH (n:Nope) RETURN n").rfind("Bind error: ", 0), 0u);
  // Blank text, a parse error and a bind error all end before the executor is reached.
  EXPECT_EQ(f.log->runs, 0);
}

TEST(StatementRoad, ADatabaseRunsPlansThroughTheOptimizerAndExecutor) {
  auto db = *Database::open(":memory:");
  Connection c(db);
  auto result = c.query("RETURN 1 + 2 AS x");
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  ASSERT_EQ(result->chunks.size(), 1u);
  EXPECT_EQ(result->chunks[0].num_rows(), 1u);
  EXPECT_EQ(result->chunks[0].get_value(0, 0), std::optional<Value>(Value::make_int64(3)));
}

TEST(PlanCacheUse, ReusesUntilTheCatalogChanges) {
  EngineFixture f;
  Connection c(f.db);
  const char* query = "MATCH (p:Person) RETURN p.name";
  ASSERT_TRUE(c.query(query).ok());
  // The wider spacing still finds the first plan, so the cache does not tell the two texts apart
  // by their blanks.
  ASSERT_TRUE(c.query("MATCH (p:Person)   RETURN p.name").ok());
  EXPECT_EQ(c.plan_counts().planned, 1u);
  EXPECT_EQ(c.plan_counts().reused, 1u);
  // Each kind of catalog change makes the next run plan again, under the
  // same entry.
  using Change = std::function<void(Catalog&)>;
  // The order matters, as later entries build on earlier ones: City must exist before it gains a
  // column, and it is dropped under its new name Town. Indexes and sequences are likewise created
  // before they are dropped.
  const std::pair<const char*, Change> changes[] = {
      {"create table",
       [](Catalog& k) {
         k.create_node_table("City", {make_catalog_column("id", LogicalType::Int64, true)});
       }},
      {"add column",
       [](Catalog& k) {
         (void)k.add_column("City", make_catalog_column("name", LogicalType::String));
       }},
      {"drop column", [](Catalog& k) { (void)k.drop_column("City", "name"); }},
      {"rename table", [](Catalog& k) { (void)k.rename_table("City", "Town"); }},
      {"create index",
       [](Catalog& k) { (void)k.create_index("Person", "by_id", IndexType::Hash, "id"); }},
      {"drop index", [](Catalog& k) { (void)k.drop_index("Person", "by_id"); }},
      {"create sequence", [](Catalog& k) { k.create_sequence("seq", 1, 1, 1, 100, false); }},
      {"drop sequence", [](Catalog& k) { k.drop_entry("seq"); }},
      {"create macro", [](Catalog& k) { k.create_macro("plus_one", {"x"}, {}, "x + 1"); }},
      {"drop table", [](Catalog& k) { k.drop_entry("Town"); }},
  };
  // Starts at 1 for the plan made before the loop. Ten changes then bring it to 11.
  uint64_t planned = 1;
  for (const auto& [name, change] : changes) {
    // The guard from lock() is a temporary that ends with this statement, so the catalog is free
    // again before the query below needs it.
    change(*f.db->catalog()->lock());
    ASSERT_TRUE(c.query(query).ok()) << name;
    EXPECT_EQ(c.plan_counts().planned, ++planned) << name;
    // The new plan replaces the stale one, so old plans do not pile up as the catalog changes.
    EXPECT_EQ(c.plan_cache_size(), 1u);
  }
  ASSERT_TRUE(c.query(query).ok());
  EXPECT_EQ(c.plan_counts().planned, planned);
  // One reuse comes from the respaced query at the start and one from the run just above. A run
  // inside the loop that reused a stale plan would raise this number.
  EXPECT_EQ(c.plan_counts().reused, 2u);
}

TEST(PlanCacheUse, OnlyQueriesAreCached) {
  EngineFixture f;
  Connection c(f.db);
  (void)c.query("CREATE (:Person {id: 7})");
  (void)c.query("MATCH (p:Person) RETURN p.name");
  (void)c.query("EXPLAIN MATCH (p:Person) RETURN p.name");
  (void)c.query("CALL show_tables()");
  // Only the plain MATCH leaves an entry. EXPLAIN of the same query adds none of its own.
  EXPECT_EQ(c.plan_cache_size(), 1u);
}

TEST(ReadOnly, RefusesEveryStatementThatWrites) {
  EngineFixture f(DatabaseSettings{.read_only = true});
  Connection c(f.db);
  uint64_t version = f.db->catalog()->lock()->version;
  // The UNION writes only in its second branch and the CALL only through its procedure, so the
  // check has to look past the first clause.
  for (const char* text : {
           "CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))",
           "CREATE REL TABLE R(FROM Person TO Person)",
           "DROP TABLE KNOWS",
           "ALTER TABLE Person ADD email STRING",
           "CREATE SEQUENCE s",
           "CREATE MACRO m(x) AS x",
           "COMMENT ON TABLE Person IS 'p'",
           "ANALYZE Person",
           "CREATE (:Person {id: 1})",
           "MATCH (p:Person) SET p.age = 1",
           "MATCH (p:Person) DELETE p",
           "MERGE (p:Person {id: 1})",
           "MATCH (p:Person) RETURN p.id UNION MATCH (q:Person) SET q.age = 2 RETURN q.id",
           "CALL drop_projected_graph('g')",
       }) {
    EXPECT_EQ(outcome(c, text), kReadOnlyRefusal) << text;
  }
  EXPECT_EQ(f.db->catalog()->lock()->version, version);
  // The refusal comes before execution, so the executor never sees these statements.
  EXPECT_EQ(f.log->runs, 0);
  // What only reads reaches execution; COPY TO writes outside the database.
  const ruvo::testing::TempDir dir("read-only");
  for (const std::string& text :
       {std::string("MATCH (p:Person) RETURN p.name"),
        "COPY (MATCH (p:Person) RETURN p.name) TO '" + dir.path() + "/out.csv'",
        std::string("EXPLAIN MATCH (p:Person) RETURN p.name"), std::string("CALL show_tables()")}) {
    // Checks only that the read-only refusal is not the answer. Another error would pass here.
    EXPECT_NE(outcome(c, text), kReadOnlyRefusal) << text;
  }
  EXPECT_TRUE(c.query("SET concurrent_writes = true").ok());
}

TEST(TransactionRoad, AWriteCommitsOrRollsBackInItsOwnTransaction) {
  EngineFixture f;
  Connection c(f.db);
  // Planned writes (a stand-alone CREATE is the statement executor's).
  ASSERT_TRUE(c.query("UNWIND [1] AS i CREATE (:Person {id: i})").ok());
  EXPECT_TRUE(f.has_person(1));
  // The version stands at 1 before the first commit, so one committed write makes it 2.
  EXPECT_EQ(f.db->transaction_manager().committed_version(), 2u);
  f.log->fail_after_write = true;
  EXPECT_EQ(outcome(c, "UNWIND [2] AS i CREATE (:Person {id: i})"),
            "Execute error: stand-in failure");
  EXPECT_FALSE(f.has_person(2));
  // The failed write must also end its transaction, not just undo the row.
  EXPECT_EQ(f.db->transaction_manager().active_count(), 0u);
  // A statement that reads runs without a transaction.
  f.log->fail_after_write = false;
  ASSERT_TRUE(c.query("MATCH (p:Person) RETURN p.id").ok());
  // The two writes, the failed one included, used up two ids. A read that began a transaction
  // would bring this to 4.
  EXPECT_EQ(f.db->transaction_manager().next_txn_id(), 3u);
}

// A statement executor that carries out BEGIN, COMMIT and ROLLBACK through
// the connection and declines everything else.
class TransactionControl : public StatementExecutor {
 public:
  StatementOutcome execute(Connection& c, const binder::BoundStatement& s,
                           transaction::Transaction*) override {
    // Declining hands the statement back to the connection, which is how the CREATE statements in
    // the tests below still get run.
    if (s.kind() != binder::BoundStatementKind::Transaction) return StatementDeclined{};
    using parser::TransactionCommand;
    // Begin never assigns this, so it relies on a default-made result counting as success.
    EngineResult<void> done;
    switch (s.as<binder::BoundStatementKind::Transaction>().command) {
      case TransactionCommand::Begin: {
        auto begun = c.begin_explicit();
        if (!begun.ok()) return begun.error();
        break;
      }
      case TransactionCommand::Commit:
        done = c.commit_explicit();
        break;
      case TransactionCommand::Rollback:
        done = c.rollback_explicit();
        break;
      // A checkpoint arrives as the same statement kind, so it has to be declined here separately.
      case TransactionCommand::Checkpoint:
        return StatementDeclined{};
    }
    if (!done.ok()) return done.error();
    return QueryResult::with_message("done");
  }
};

TEST(TransactionRoad, WritesJoinTheExplicitTransaction) {
  EngineFixture f({}, std::make_shared<TransactionControl>());
  Connection c(f.db);
  // With concurrent writes off, the open transaction holds the single writer's place, which the
  // second connection below runs into.
  ASSERT_TRUE(c.query("SET concurrent_writes = false").ok());
  ASSERT_TRUE(c.query("BEGIN TRANSACTION").ok());
  // No wait at the writer gate that BEGIN holds.
  ASSERT_TRUE(c.query("CREATE (:Person {id: 1})").ok());
  ASSERT_TRUE(c.query("CREATE (:Person {id: 2})").ok());
  // Both rows sit in the open transaction, so the committed version has not moved from 1.
  EXPECT_EQ(f.db->transaction_manager().committed_version(), 1u);
  // Another connection's writer is refused at once, not left waiting.
  Connection other(f.db);
  EXPECT_EQ(outcome(other, "CREATE (:Person {id: 9})"),
            "transaction: concurrent write not allowed");
  ASSERT_TRUE(c.query("ROLLBACK").ok());
  EXPECT_FALSE(f.has_person(1));
  EXPECT_FALSE(f.has_person(2));

  ASSERT_TRUE(c.query("BEGIN TRANSACTION").ok());
  ASSERT_TRUE(c.query("CREATE (:Person {id: 3})").ok());
  ASSERT_TRUE(c.query("COMMIT").ok());
  EXPECT_TRUE(f.has_person(3));
  // The rolled-back transaction did not count: only the COMMIT moved the version from 1 to 2.
  EXPECT_EQ(f.db->transaction_manager().committed_version(), 2u);
  EXPECT_EQ(outcome(c, "COMMIT"), "No active transaction to commit");
}

TEST(TransactionRoad, DroppingTheConnectionRollsBack) {
  EngineFixture f({}, std::make_shared<TransactionControl>());
  {
    // The inner block destroys the connection before the checks, with its transaction still open.
    Connection c(f.db);
    ASSERT_TRUE(c.query("BEGIN TRANSACTION").ok());
    ASSERT_TRUE(c.query("CREATE (:Person {id: 5})").ok());
  }
  EXPECT_FALSE(f.has_person(5));
  EXPECT_EQ(f.db->transaction_manager().active_count(), 0u);
}

}  // namespace
}  // namespace ruvo::main
