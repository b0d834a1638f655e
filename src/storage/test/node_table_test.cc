// Node tables: insert checks and their order, updates and deletes keeping the
// key map and ART index in step, rows put back with their version records,
// batch insert, column addition, scans, value reads, row visibility, and
// failed spill steps leaving the table unchanged.

#include "storage/table/node_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/fault_injection_file_io.h"
#include "storage/column/value_codec.h"
#include "storage/index/index_key.h"
#include "storage/table/row_visibility.h"
#include "storage/table/spiller.h"
#include "storage/test/test_util.h"

namespace ruvo::storage {
namespace {

using testing::TempDir;

Value int_value(int64_t v) { return Value::make_int64(v); }
Value string_value(std::string v) { return Value::make_string(std::move(v)); }

// The type defaults to Any, so a column declared without one takes values of different kinds as
// given. The key tests rely on this to put Int64, String, Double and Bool values in the same id
// column.
TableColumn col(std::string name, bool pk = false, LogicalType type = LogicalType::Any) {
  return TableColumn{std::move(name), pk, CompressionType::Uncompressed, type};
}

// Person(id key, name, n UINT64).
NodeTable person() {
  return NodeTable(1, "Person",
                   {col("id", true), col("name"), col("n", false, LogicalType::UInt64)});
}

// A row for the table of person(). The third value defaults to Null, which the UInt64 column
// accepts, so a test that only cares about keys can pass the id alone.
std::vector<Value> row(int64_t id, std::string name = "x", Value n = Value()) {
  return {int_value(id), string_value(std::move(name)), std::move(n)};
}

// Success gives the empty string, so a case table can use an empty expected error to mean accepted
// and compare both outcomes with one EXPECT_EQ.
std::string error_of(const auto& result) { return result.ok() ? "" : result.error().to_string(); }

// The rows as a column batch (every row of `width` values).
ColumnBatch batch_of(const std::vector<std::vector<Value>>& rows, size_t width) {
  // Values go in row by row but are stored by column, so each row is opened with begin_row before
  // its values are added. Each row must hold at least `width` values, since r[c] is read
  // unchecked; values beyond `width` are dropped.
  ColumnBatch batch(width);
  for (const std::vector<Value>& r : rows) {
    batch.begin_row();
    for (size_t c = 0; c < width; ++c) batch.add(c, r[c]);
  }
  return batch;
}

// A batch insert of rows through either entry: rows, or a column batch.
enum class Via { Rows, Columns };
constexpr Via kVias[] = {Via::Rows, Via::Columns};
const char* via_name(Via via) { return via == Via::Rows ? "rows" : "columns"; }
Result<uint64_t, StorageError> insert_via(NodeTable& t, Via via,
                                          const std::vector<std::vector<Value>>& rows,
                                          bool track_versions = false, uint64_t txn = 0) {
  // An empty list takes the row entry whatever `via` says, because the batch width is read from
  // rows.front(), which an empty vector does not have. The first row sets the width for the
  // others, so rows of unequal length must not come this way as columns.
  if (via == Via::Rows || rows.empty()) return t.insert_batch(rows, track_versions, txn);
  return t.append_columns(batch_of(rows, rows.front().size()), track_versions, txn);
}

// The table's observable state: rows, groups, key map, ART pairs.
struct Snapshot {
  std::vector<std::vector<Value>> columns;
  std::vector<uint64_t> group_rows;
  std::unordered_map<std::string, uint64_t> pk_map;
  uint64_t num_rows;
  uint64_t art_entries;
  // Memberwise, so one EXPECT_EQ compares values, group sizes, keys and index size together. The
  // dirty flag, zone maps and version records are not part of it; tests that depend on those check
  // them separately.
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
// The scan runs without a predicate, so no group is skipped and deleted rows appear as Nulls in
// their slots. art_entries stays 0 for a table without an index, which lets such tables be
// compared too.
Snapshot snapshot(const NodeTable& t) {
  Snapshot s{t.scan_columns(std::nullopt), {}, t.pk_map(), t.num_rows(), 0};
  for (const NodeGroup& g : t.node_groups()) s.group_rows.push_back(group_rows(g));
  if (t.art_index() != nullptr) s.art_entries = t.art_index()->entry_count();
  return s;
}

// Several rows break two rules at once, so the error that comes back fixes the order of the
// checks: value count, Null key, column type, then duplicate key. Changing that order in insert
// changes which message a caller sees.
TEST(NodeTable, InsertChecksInOrderAndLeaveTableUnchanged) {
  struct Case {
    std::string name;
    std::vector<Value> values;
    std::string error;
  };
  // The row {Null, "a"} is both too short and keyless and must report the count. The row with key
  // 1 and Int8 -3 is both out of range and a duplicate and must report the type, so conversion
  // comes before the key lookup.
  const std::vector<Case> cases = {
      {"count before null key",
       {Value(), string_value("a")},
       "page: Column count mismatch: expected 3 values, got 2"},
      {"too many",
       {int_value(9), string_value("a"), Value(), Value()},
       "page: Column count mismatch: expected 3 values, got 4"},
      {"null key before negative",
       {Value(), string_value("a"), Value::make_int8(-3)},
       "page: NULL value not allowed for primary key column 'id' in table 'Person'"},
      {"negative before duplicate",
       {int_value(1), string_value("a"), Value::make_int8(-3)},
       "type mismatch: expected UInt64 for column 'n' of table 'Person', got Int8 -3 (out of "
       "range)"},
      {"duplicate",
       {int_value(1), string_value("b"), Value()},
       "index: Duplicate primary key value: '1' in table 'Person'"},
      {"string 1 is key 1",
       {string_value("1"), string_value("b"), Value()},
       "index: Duplicate primary key value: '1' in table 'Person'"},
  };
  NodeTable t = person();
  ASSERT_TRUE(t.build_art_index("Person_pk_idx").ok());
  ASSERT_EQ(t.insert(row(1), false, 0).value(), 0u);
  // The setup insert marks the table dirty. Clearing the flag here is what lets the check after
  // each case show that a refused insert does not set it again.
  t.clear_dirty();
  const Snapshot before = snapshot(t);
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(t.insert(c.values, false, 0)), c.error) << c.name;
    EXPECT_EQ(snapshot(t), before) << c.name;
    EXPECT_FALSE(t.dirty()) << c.name;
  }
}

// Each case fills one column of an otherwise Null row and checks what is read back or which error
// is given. Integers convert to another integer type when the value fits, and numbers convert to
// Float or Double; strings, Bool and Date are not turned into numbers.
TEST(NodeTable, ValuesAreStoredAsTheirColumnStoresThemOrRefused) {
  // Columns: id (Any, key), name (Any), n (UInt64), then one per type, and
  // lists of recorded elements: a FLOAT[3] and an INT8[].
  const auto list_of = [](std::string name, LogicalType element, uint64_t length) {
    TableColumn c = col(std::move(name), false, LogicalType::List);
    c.element_type = element;
    // A length of 0 means no fixed length: column b takes a list of two and an empty one, and its
    // errors read Int8[]. Column a has length 3, so its errors read Float[3] and a list of two is
    // refused.
    c.array_length = length;
    return c;
  };
  NodeTable t(3, "V",
              {col("id", true), col("name"), col("n", false, LogicalType::UInt64),
               col("i8", false, LogicalType::Int8), col("f", false, LogicalType::Float),
               col("d", false, LogicalType::Double), col("l", false, LogicalType::List),
               col("s", false, LogicalType::Serial), list_of("a", LogicalType::Float, 3),
               list_of("b", LogicalType::Int8, 0)});
  const auto list = [](std::vector<Value> items) { return Value::make_list(std::move(items)); };
  struct Case {
    size_t column;
    Value in;
    Value stored;       // when accepted
    std::string error;  // empty: accepted
  };
  const std::string expected = "type mismatch: expected ";
  // Limits are tested at their edges: -128 fits Int8 and 128 does not. A plain List column, which
  // has no element type, widens a purely numeric list to Double, so {1, 0.5, Null} becomes {1.0,
  // 0.5, Null}, but keeps {1, "a"} as given because a string is among the items. Null items pass
  // through in typed lists as well.
  const std::vector<Case> cases = {
      {2, Value::make_int32(7), Value::make_uint64(7), ""},
      {2, Value::make_uint8(200), Value::make_uint64(200), ""},
      {2, Value::make_double(-1.5), Value(),
       expected + "UInt64 for column 'n' of table 'V', got Double"},
      {2, string_value("s"), Value(), expected + "UInt64 for column 'n' of table 'V', got String"},
      {3, int_value(-128), Value::make_int8(-128), ""},
      {3, int_value(128), Value(),
       expected + "Int8 for column 'i8' of table 'V', got Int64 128 (out of range)"},
      {3, Value::make_uint64(5), Value::make_int8(5), ""},
      {4, int_value(3), Value::make_float(3.0f), ""},
      {4, Value::make_double(0.5), Value::make_float(0.5f), ""},
      {5, Value::make_float(0.25f), Value::make_double(0.25), ""},
      {5, Value::make_bool(true), Value(),
       expected + "Double for column 'd' of table 'V', got Bool"},
      {5, Value::make_date(3), Value(), expected + "Double for column 'd' of table 'V', got Date"},
      {6, list({int_value(1), Value::make_double(0.5), Value()}),
       list({Value::make_double(1.0), Value::make_double(0.5), Value()}), ""},
      {6, list({int_value(1), string_value("a")}), list({int_value(1), string_value("a")}), ""},
      {6, int_value(1), Value(), expected + "List for column 'l' of table 'V', got Int64"},
      {7, Value::make_int32(4), int_value(4), ""},
      {7, string_value("4"), Value(), expected + "Serial for column 's' of table 'V', got String"},
      {8, list({int_value(1), Value::make_double(0.5), Value()}),
       list({Value::make_float(1.0f), Value::make_float(0.5f), Value()}), ""},
      {8, list({Value::make_double(1.5), Value::make_double(2.5), Value::make_double(3.5)}),
       list({Value::make_float(1.5f), Value::make_float(2.5f), Value::make_float(3.5f)}), ""},
      {8, list({int_value(1), int_value(2)}), Value(),
       expected + "Float[3] for column 'a' of table 'V', got List of 2 elements"},
      {8, list({string_value("1"), int_value(2), int_value(3)}), Value(),
       expected + "Float[3] for column 'a' of table 'V', got List holding String"},
      {8, Value::make_double(1.0), Value(),
       expected + "Float[3] for column 'a' of table 'V', got Double"},
      {9, list({int_value(-128), Value::make_uint64(127)}),
       list({Value::make_int8(-128), Value::make_int8(127)}), ""},
      {9, list({}), list({}), ""},
      {9, list({int_value(1), int_value(300)}), Value(),
       expected + "Int8[] for column 'b' of table 'V', got List holding Int64 300 (out of range)"},
      {9, list({Value::make_double(1.0)}), Value(),
       expected + "Int8[] for column 'b' of table 'V', got List holding Double"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::vector<Value> values(10);
    // The case number serves as the key, so no row can be refused as a duplicate and the one
    // column under test decides the result.
    values[0] = int_value(static_cast<int64_t>(i));
    values[c.column] = c.in;
    const auto r = t.insert(values, false, 0);
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(r), c.error) << i;
      continue;
    }
    ASSERT_TRUE(r.ok()) << i << ": " << error_of(r);
    // The row is read at the index insert returned, not at i. Refused cases take no slot, so the
    // two fall apart after the first refusal: cases 2 and 3 are refused and case 4 is stored in
    // row 2.
    EXPECT_EQ(t.get_value(*r, c.column)->to_debug_string(), c.stored.to_debug_string()) << i;
  }
  // A refused row leaves nothing behind; an update is converted or refused
  // the same way.
  const uint64_t rows = t.num_rows();
  // Row 0 came from the first case, which set only column 2, so column 3 is still Null here.
  // UInt32 9 must be stored as Int8 9, the same conversion insert applies.
  ASSERT_TRUE(t.update_value(0, 3, Value::make_uint32(9)).ok());
  EXPECT_EQ(*t.get_value(0, 3), Value::make_int8(9));
  EXPECT_EQ(error_of(t.update_value(0, 3, string_value("9"))),
            expected + "Int8 for column 'i8' of table 'V', got String");
  EXPECT_EQ(t.num_rows(), rows);
}

// With no key column there is nothing to look up, so Null and repeated rows are accepted through
// both the single and the batch entry, and the key map stays empty.
TEST(NodeTable, TableWithoutKeyAcceptsNullsAndRepeats) {
  NodeTable t(2, "Log", {col("a"), col("b")});
  EXPECT_EQ(t.primary_key_index(), NodeTable::kNoPrimaryKey);
  ASSERT_TRUE(t.insert({Value(), Value()}, false, 0).ok());
  ASSERT_TRUE(t.insert({Value(), Value()}, false, 0).ok());
  ASSERT_TRUE(
      t.insert_batch({{int_value(1), int_value(1)}, {int_value(1), int_value(1)}}, false, 0).ok());
  EXPECT_EQ(t.num_rows(), 4u);
  EXPECT_TRUE(t.pk_map().empty());
}

// A deleted row keeps its index: its values become Null, num_rows still counts it, and the rows
// after it do not move. Only its key is given up, in the key map and in the index alike.
TEST(NodeTable, DeleteKeepsSlotAndFreesKey) {
  NodeTable t = person();
  ASSERT_TRUE(t.build_art_index("Person_pk_idx").ok());
  for (int64_t id : {1, 2}) ASSERT_TRUE(t.insert(row(id), false, 0).ok());
  ASSERT_TRUE(t.delete_row(0, false, 0).ok());
  ASSERT_TRUE(t.delete_row(0, false, 0).ok());  // again: nothing more to do
  EXPECT_FALSE(t.find_key(int_value(1)));
  // A range whose two ends are the same key, both included, works as a point lookup. It asks the
  // ART index directly, while find_key asks the key map, so the two together show that both have
  // dropped the key.
  EXPECT_EQ(t.art_range_scan(int_value(1), true, int_value(1), true, 1), std::vector<uint64_t>{});
  const auto again = t.insert(row(1, "back"), false, 0);
  ASSERT_TRUE(again.ok());
  // The freed key gets a new slot at the end. Row 0 is not reused, so the next index is 2, after
  // the deleted row and the row of key 2.
  EXPECT_EQ(*again, 2u);
  const auto cols = t.scan_columns(std::nullopt);
  EXPECT_EQ(cols[0], (std::vector<Value>{Value(), int_value(2), int_value(1)}));
  EXPECT_EQ(cols[1], (std::vector<Value>{Value(), string_value("x"), string_value("back")}));
  EXPECT_EQ(t.find_key(int_value(1)), 2u);
  EXPECT_EQ(t.art_range_scan(int_value(1), true, int_value(1), true, 1), std::vector<uint64_t>{2});
  // Three slots exist, one of them deleted, so 3 is the first index out of range. Deleting row 0
  // twice was fine because that slot still exists.
  EXPECT_EQ(error_of(t.delete_row(3, false, 0)), "page: Row index 3 out of range (num_rows=3)");
}

TEST(NodeTable, UpdateChecksColumnThenRow) {
  NodeTable t = person();
  for (int64_t id = 0; id < 5; ++id) ASSERT_TRUE(t.insert(row(id), false, 0).ok());
  // Row 5 and column 9 are both out of range for five rows and three columns, and the column is
  // the one reported. The next call has a valid column, so the row error comes through.
  EXPECT_EQ(error_of(t.update_value(5, 9, int_value(0))), "page: Column index 9 out of range");
  EXPECT_EQ(error_of(t.update_value(5, 1, int_value(0))),
            "page: Row index 5 out of range (num_rows=5)");
  ASSERT_TRUE(t.update_value(4, 1, string_value("new")).ok());
  EXPECT_EQ(*t.get_value(4, 1), string_value("new"));
}

// A new key is checked like an inserted one, and the key map and the index
// follow it, so no later duplicate gets through.
TEST(NodeTable, KeyUpdateKeepsKeyMapAndIndexInStep) {
  NodeTable t = person();
  ASSERT_TRUE(t.build_art_index("Person_pk_idx").ok());
  for (int64_t id : {1, 2}) ASSERT_TRUE(t.insert(row(id), false, 0).ok());
  const Snapshot before = snapshot(t);
  EXPECT_EQ(error_of(t.update_value(0, 0, int_value(2))),
            "index: Duplicate primary key value: '2' in table 'Person'");
  EXPECT_EQ(error_of(t.update_value(0, 0, Value())),
            "page: NULL value not allowed for primary key column 'id' in table 'Person'");
  // Neither refusal may free the old key: the snapshot holds the key map and the index size, so
  // dropping key 1 before finding that key 2 is taken would show here.
  EXPECT_EQ(snapshot(t), before);

  ASSERT_TRUE(t.update_value(0, 0, int_value(7)).ok());
  EXPECT_FALSE(t.find_key(int_value(1)));
  EXPECT_EQ(t.find_key(int_value(7)), 0u);
  EXPECT_EQ(t.art_range_scan(int_value(7), true, int_value(7), true, 1), std::vector<uint64_t>{0});
  EXPECT_TRUE(t.art_range_scan(int_value(1), true, int_value(1), true, 1).empty());
  EXPECT_EQ(error_of(t.insert(row(7), false, 0)),
            "index: Duplicate primary key value: '7' in table 'Person'");
  ASSERT_TRUE(t.insert(row(1), false, 0).ok());  // the old key is free
  // The same key again, and the same text of another kind.
  ASSERT_TRUE(t.update_value(0, 0, int_value(7)).ok());
  // String "7" has the same display text as Int64 7, so the key map sees the row's own key. An
  // update must not take that for a duplicate, or writing a row back unchanged would fail.
  ASSERT_TRUE(t.update_value(0, 0, string_value("7")).ok());
  EXPECT_EQ(t.find_key(int_value(7)), 0u);
}

// restore_row is the way back from delete_row: it puts the values into the old slot and the key
// into the key map and the index. After one delete and restore the snapshot must equal the one
// taken before.
TEST(NodeTable, RestoreRowPutsValuesAndKeyBack) {
  NodeTable t = person();
  ASSERT_TRUE(t.build_art_index("Person_pk_idx").ok());
  for (int64_t id : {1, 2}) ASSERT_TRUE(t.insert(row(id), false, 0).ok());
  const Snapshot before = snapshot(t);
  ASSERT_TRUE(t.delete_row(0, false, 0).ok());
  ASSERT_TRUE(t.restore_row(0, row(1)).ok());
  EXPECT_EQ(snapshot(t), before);
  // Row 0 is emptied again so that key 2 can be tried on it. Row 1 still holds that key, so the
  // restore must be refused.
  ASSERT_TRUE(t.delete_row(0, false, 0).ok());
  EXPECT_EQ(error_of(t.restore_row(0, row(2))),
            "index: Duplicate primary key value: '2' in table 'Person'");
  // Over a live row, the row's old key goes.
  ASSERT_TRUE(t.restore_row(1, row(5)).ok());
  EXPECT_FALSE(t.find_key(int_value(2)));
  EXPECT_EQ(t.find_key(int_value(5)), 1u);
  // One entry remains, key 5 of row 1. Row 0 is still deleted, and its refused restore must not
  // have left a key behind.
  EXPECT_EQ(t.art_index()->entry_count(), 1u);
}

// 4097 rows is one more than a group holds, so the last row has to open a second group at row
// 4096. Row numbers run on across groups: row 4096 is position 0 of the second group.
TEST(NodeTable, GroupsFillToCapacity) {
  NodeTable t(3, "T", {col("v")});
  for (int64_t i = 0; i < 4097; ++i) ASSERT_TRUE(t.insert({int_value(i)}, false, 0).ok());
  ASSERT_EQ(t.node_groups().size(), 2u);
  EXPECT_EQ(t.node_groups()[1].start_row(), 4096u);
  EXPECT_EQ(group_rows(t.node_groups()[1]), 1u);
  EXPECT_EQ(*t.get_value(4096, 0), int_value(4096));
  // get_value returns a pointer, and it is null for a row past the end as well as for a column
  // that does not exist. A caller must check it before reading the value; a deleted row gives a
  // valid pointer to a Null value instead.
  EXPECT_EQ(t.get_value(4097, 0), nullptr);
  EXPECT_EQ(t.get_value(0, 1), nullptr);
}

// Persisted rows loaded a group at a time: every row, its key and its
// group as loading them in one list would give; a row deleted before the
// persist (all Null) is held and keyless, including when the first block
// holds no key at all. A block short of values fails.
TEST(NodeTable, PersistedRowsLoadBlockByBlock) {
  const struct {
    const char* what;
    uint64_t rows;
    uint64_t deleted_below;  // rows before this one are deleted ones
    size_t short_block;      // the block read one value short; 0: none
  } cases[] = {
      {"one block", 10, 0, 0},
      {"three blocks", 2 * NodeGroup::kCapacity + 5, 0, 0},
      {"first block deleted", NodeGroup::kCapacity + 3, NodeGroup::kCapacity, 0},
      {"a block short", 2 * NodeGroup::kCapacity + 5, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NodeTable t = person();
    size_t blocks = 0;
    // The table asks for a range of rows and passes one vector per column, and the callback
    // appends `count` values to each. A callback error can be returned through the Result, while
    // too few values are found by the table's own length check.
    const auto loaded = t.load_persisted_blocks(
        c.rows, [&](uint64_t first, uint64_t count, std::vector<std::vector<Value>>& block) {
          ++blocks;
          for (uint64_t r = first; r < first + count; ++r) {
            // Blocks are counted from 1 here, which leaves 0 free to mean that none is short.
            // Skipping the first row of block 2 gives each column 4095 values where 4096 are
            // expected.
            if (blocks == c.short_block && r == first) continue;
            const bool deleted = r < c.deleted_below;
            const std::vector<Value> values =
                deleted ? std::vector<Value>(3) : row(static_cast<int64_t>(r) * 10, "r");
            for (size_t k = 0; k < block.size(); ++k) block[k].push_back(values[k]);
          }
          return Result<void, StorageError>();
        });
    if (c.short_block != 0) {
      EXPECT_EQ(error_of(loaded),
                "page: load_persisted_rows: expected 4096 values of a column, got 4095");
      continue;
    }
    ASSERT_TRUE(loaded.ok()) << error_of(loaded);
    // Division rounded up: 10 rows make 1 block, 4099 make 2 and 8197 make 3. Each block fills one
    // group, so the group count has to be the same.
    EXPECT_EQ(blocks, (c.rows + NodeGroup::kCapacity - 1) / NodeGroup::kCapacity);
    ASSERT_EQ(t.num_rows(), c.rows);
    EXPECT_EQ(t.node_groups().size(), blocks);
    // Row 0, the first row that is not deleted, and the last row. With a whole deleted block, row
    // 0 must have no key and row 4096, the first of the second block, must be found under key
    // 40960.
    for (uint64_t r : {uint64_t{0}, c.deleted_below, c.rows - 1}) {
      const auto key = static_cast<int64_t>(r) * 10;
      if (r < c.deleted_below) {
        EXPECT_TRUE(t.get_value(r, 0)->is_null()) << r;
        EXPECT_FALSE(t.find_key(int_value(key))) << r;
      } else {
        EXPECT_EQ(*t.get_value(r, 0), int_value(key)) << r;
        EXPECT_EQ(*t.get_value(r, 1), string_value("r")) << r;
        EXPECT_EQ(t.find_key(int_value(key)), r) << r;
      }
    }
  }
}

// A batch first fills the free slots of the last group and then opens new ones. With 4000 rows
// present, a batch of 200 puts 96 into the first group and 104 into a second; a full group takes
// none, so one more row opens a new group.
TEST(NodeTable, BatchSplitsIntoGroups) {
  struct Case {
    uint64_t existing;
    uint64_t batch;
    std::vector<uint64_t> groups;
  };
  const std::vector<Case> cases = {
      {0, 10000, {4096, 4096, 1808}},
      {4000, 200, {4096, 104}},
      {4096, 1, {4096, 1}},
  };
  for (const Case& c : cases) {
    for (Via via : kVias) {
      NodeTable t(3, "T", {col("id", true)});
      ASSERT_TRUE(t.build_art_index("T_pk_idx").ok());
      std::vector<std::vector<Value>> rows;
      for (uint64_t i = 0; i < c.existing; ++i)
        rows.push_back({int_value(static_cast<int64_t>(i))});
      if (!rows.empty()) {
        ASSERT_TRUE(insert_via(t, via, rows).ok());
      }
      rows.clear();
      for (uint64_t i = 0; i < c.batch; ++i) {
        rows.push_back({int_value(static_cast<int64_t>(c.existing + i))});
      }
      ASSERT_EQ(insert_via(t, via, rows).value(), c.batch) << via_name(via);
      std::vector<uint64_t> sizes;
      for (size_t g = 0; g < t.node_groups().size(); ++g) {
        sizes.push_back(group_rows(t.node_groups()[g]));
        EXPECT_EQ(t.node_groups()[g].start_row(), g * 4096);
      }
      EXPECT_EQ(sizes, c.groups) << via_name(via);
      const uint64_t last = c.existing + c.batch - 1;
      EXPECT_EQ(t.find_key(int_value(static_cast<int64_t>(last))), last);
      // Keys equal row numbers in this table and nothing was deleted, so the index must hold one
      // entry for each row of both batches.
      EXPECT_EQ(t.art_index()->entry_count(), last + 1);
      EXPECT_EQ(*t.get_value(last, 0), int_value(static_cast<int64_t>(last)));
    }
  }
}

// The bad row comes after at least one good one in each case, so an implementation that inserted
// while checking would leave rows or keys behind. Row numbers in the messages count from 0 within
// the batch, not within the table.
TEST(NodeTable, BatchRefusalsInsertNothing) {
  struct Case {
    std::string name;
    std::vector<std::vector<Value>> rows;
    std::string error;
  };
  // Duplicates are looked for against the table (key 1) and within the batch itself. The second
  // kind pairs Int64 10 with String "10", which are one key because their display texts are equal.
  const std::vector<Case> cases = {
      {"short third row",
       {row(10), row(11), {int_value(12), string_value("x")}},
       "page: Row 2 column count mismatch: expected 3 values, got 2"},
      {"null key",
       {row(10), {Value(), string_value("x"), Value()}},
       "page: NULL value not allowed for primary key column 'id' in table 'Person'"},
      {"key in table",
       {row(10), row(1)},
       "index: Duplicate primary key value: '1' in table 'Person'"},
      {"key twice in batch",
       {row(10), {string_value("10"), string_value("y"), Value()}},
       "index: Duplicate primary key value: '10' in table 'Person'"},
      {"negative",
       {row(10), row(11, "x", int_value(-1))},
       "type mismatch: expected UInt64 for column 'n' of table 'Person', got Int64 -1 (out of "
       "range)"},
  };
  NodeTable t = person();
  ASSERT_TRUE(t.insert(row(1), false, 0).ok());
  t.clear_dirty();
  const Snapshot before = snapshot(t);
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(t.insert_batch(c.rows, false, 0)), c.error) << c.name;
    EXPECT_EQ(snapshot(t), before) << c.name;
    EXPECT_FALSE(t.dirty()) << c.name;
    // A column batch has one width for all its rows.
    if (c.name == "short third row") continue;
    EXPECT_EQ(error_of(t.append_columns(batch_of(c.rows, 3), false, 0)), c.error) << c.name;
    EXPECT_EQ(snapshot(t), before) << c.name;
    EXPECT_FALSE(t.dirty()) << c.name;
  }
  // In a column batch the width is wrong for the whole batch, so the error names row 0, the first
  // row it applies to.
  EXPECT_EQ(error_of(t.append_columns(batch_of({{int_value(10), string_value("x")}}, 2), false, 0)),
            "page: Row 0 column count mismatch: expected 3 values, got 2");
  EXPECT_EQ(snapshot(t), before);
}

// A column batch stores what the same rows in a row batch store: values,
// groups, keys, zone maps and version records, into a fresh table and into
// one whose last group is part full; the first refused value is the one a
// row-by-row check meets first.
TEST(NodeTable, ColumnBatchStoresAsRowBatch) {
  // Both tables are built alike and differ only in the entry that takes the second batch, so a
  // difference between them comes from that entry.
  auto make = [] {
    return NodeTable(4, "T",
                     {col("id", true), col("s"), col("d"), col("u", false, LogicalType::UInt64)});
  };
  auto rows_from = [](int64_t first, int64_t count) {
    std::vector<std::vector<Value>> rows;
    for (int64_t i = first; i < first + count; ++i) {
      // The values are chosen to make the two paths work: Null strings at multiples of 5, Doubles
      // of both signs so that both zone map bounds move, and a UInt64 column that mixes UInt8 and
      // Int64 input and so must be converted value by value.
      rows.push_back({int_value(i),
                      i % 5 == 0 ? Value() : string_value("s" + std::to_string(i % 13)),
                      Value::make_double(i % 3 == 0 ? -0.5 * i : 0.25 * i),
                      i % 4 == 0 ? Value::make_uint8(7) : int_value(i)});
    }
    return rows;
  };
  struct Case {
    int64_t existing;
    int64_t batch;
  };
  // The sizes cover two full groups and a rest of 808, a batch that starts inside a group and ends
  // in the next, one that fills the last free slot and opens a group with its second row, and a
  // single row.
  for (const Case& c : {Case{0, 9000}, Case{100, 4096}, Case{4095, 2}, Case{0, 1}}) {
    NodeTable a = make();
    NodeTable b = make();
    ASSERT_TRUE(a.build_art_index("A").ok());
    ASSERT_TRUE(b.build_art_index("B").ok());
    if (c.existing > 0) {
      // The rows already present go into both tables through insert_batch, under transaction 3.
      // The batch under test uses transaction 9, so the version records of the two can be told
      // apart below.
      ASSERT_TRUE(a.insert_batch(rows_from(0, c.existing), true, 3).ok());
      ASSERT_TRUE(b.insert_batch(rows_from(0, c.existing), true, 3).ok());
    }
    ASSERT_EQ(a.insert_batch(rows_from(c.existing, c.batch), true, 9).value(),
              static_cast<uint64_t>(c.batch));
    ASSERT_EQ(b.append_columns(batch_of(rows_from(c.existing, c.batch), 4), true, 9).value(),
              static_cast<uint64_t>(c.batch));
    EXPECT_EQ(snapshot(a), snapshot(b)) << c.existing;
    // Every key finds its row through the index.
    for (int64_t k = 0; k < c.existing + c.batch; k += 37) {
      for (const NodeTable* t : {&a, &b}) {
        EXPECT_EQ(t->art_range_scan(int_value(k), true, int_value(k), true, 10),
                  std::vector<uint64_t>{static_cast<uint64_t>(k)})
            << k;
      }
    }
    // Reads the first row of the new batch, whose u value must be stored as UInt64 whatever its
    // input kind was. Rows 0 and 100 are multiples of 4 and hold 7; row 4095 is not and holds
    // 4095.
    EXPECT_EQ(*b.get_value(c.existing, 3),
              Value::make_uint64(c.existing % 4 == 0 ? 7 : static_cast<uint64_t>(c.existing)));
    ASSERT_EQ(a.node_groups().size(), b.node_groups().size());
    for (size_t g = 0; g < a.node_groups().size(); ++g) {
      const NodeGroup& ga = a.node_groups()[g];
      const NodeGroup& gb = b.node_groups()[g];
      for (size_t col = 0; col < 4; ++col) {
        const ZoneMap& za = ga.column(col).zone_map();
        const ZoneMap& zb = gb.column(col).zone_map();
        EXPECT_EQ(za.min(), zb.min()) << g << " " << col;
        EXPECT_EQ(za.max(), zb.max()) << g << " " << col;
        EXPECT_EQ(za.no_nulls(), zb.no_nulls()) << g << " " << col;
        EXPECT_EQ(za.usable(), zb.usable()) << g << " " << col;
      }
      for (uint64_t p = 0; p < group_rows(ga); p += 97) {
        // Version records are compared by their effect. At read version 2 the three snapshots have
        // nothing committed, only transaction 3, and then both, so a row recorded under the wrong
        // transaction changes its visibility in at least one of them.
        for (const CommitSnapshot& committed :
             {CommitSnapshot{}, CommitSnapshot{{3, 1}}, CommitSnapshot{{3, 1}, {9, 2}}}) {
          EXPECT_EQ(row_visible(ga, p, 2, committed), row_visible(gb, p, 2, committed))
              << g << " " << p;
        }
      }
    }
  }
  // Negative values in two UInt64 columns: the earlier row names its column.
  NodeTable t(5, "T",
              {col("id", true), col("u", false, LogicalType::UInt64),
               col("v", false, LogicalType::UInt64)});
  // Row 1 has its bad value in v, and row 2 has one in the earlier column u. Converting column by
  // column meets the -3 in u first, so append_columns has to pick the error by row to report the
  // same -2 as insert_batch.
  std::vector<std::vector<Value>> rows = {{int_value(1), int_value(1), int_value(1)},
                                          {int_value(2), int_value(1), int_value(-2)},
                                          {int_value(3), int_value(-3), int_value(1)}};
  EXPECT_EQ(
      error_of(t.insert_batch(rows, false, 0)),
      "type mismatch: expected UInt64 for column 'v' of table 'T', got Int64 -2 (out of range)");
  EXPECT_EQ(
      error_of(t.append_columns(batch_of(rows, 3), false, 0)),
      "type mismatch: expected UInt64 for column 'v' of table 'T', got Int64 -2 (out of range)");
  EXPECT_EQ(t.num_rows(), 0u);
  EXPECT_EQ(t.key_count(), 0u);
}

// A column batch is worked through a block at a time: the visitor sees each
// block in row order, numbered as the table numbers its rows and holding
// the values before its columns are converted. A repeated key refuses
// the batch before any block is visited; a negative UInt64 value in a later
// block, after earlier blocks have gone into the groups, leaves the table as
// it was (rows, groups, keys, index) and its keys free.
TEST(NodeTable, ColumnBatchIsVisitedAndStoredBlockByBlock) {
  // Ids start at 0, so the default of -1 matches no row and the rows come out valid. Otherwise the
  // row whose id equals negative_at gets -1 for n, which the UInt64 column refuses.
  auto rows_from = [](int64_t first, int64_t count, int64_t negative_at = -1) {
    std::vector<std::vector<Value>> rows;
    for (int64_t i = first; i < first + count; ++i) {
      rows.push_back(row(i, "r" + std::to_string(i % 7), int_value(i == negative_at ? -1 : i)));
    }
    return rows;
  };
  struct Visit {
    uint64_t first_row;
    size_t rows;
    // The kind of the first n value in the block. Int64 shows that the visitor ran before
    // conversion; after it the kind would be UInt64.
    ValueKind unsigned_kind;
    bool operator==(const Visit&) const = default;
  };
  std::vector<Visit> visits;
  // A block is indexed by column first and then by row, so block[0].size() is the number of rows.
  // The visitor is called while append_columns is running and must copy what it wants to keep for
  // later.
  const NodeTable::BlockVisitor visit = [&](const ColumnBatch::Block& block, uint64_t first_row) {
    visits.push_back({first_row, block[0].size(), block[2][0].kind()});
  };
  NodeTable t = person();
  ASSERT_TRUE(t.build_art_index("ById").ok());
  ASSERT_TRUE(t.insert_batch(rows_from(0, 100), false, 0).ok());
  t.clear_dirty();
  const Snapshot before = snapshot(t);

  struct Case {
    std::string name;
    std::vector<std::vector<Value>> rows;
    std::string error;
    std::vector<Visit> visits;
  };
  // Blocks are counted from the start of the batch, not from group borders: 9000 rows after the
  // 100 present give blocks at 100, 4196 and 8292, the last with 808 rows. Id 8500 falls in the
  // third block, and that block is still visited before its conversion fails.
  std::vector<Case> cases = {
      {"repeated key", rows_from(100, 9000), "", {}},
      {"negative in the third block",
       rows_from(100, 9000, 8500),
       "type mismatch: expected UInt64 for column 'n' of table 'Person', got Int64 -1 (out of "
       "range)",
       {{100, 4096, ValueKind::Int64},
        {4196, 4096, ValueKind::Int64},
        {8292, 808, ValueKind::Int64}}},
  };
  // The last row is replaced by one with key 5, which the table already holds. The refusal comes
  // from the very end of the batch and still has to arrive before the first visit, so the keys are
  // checked for the whole batch up front.
  cases[0].rows.back() = row(5);
  cases[0].error = "index: Duplicate primary key value: '5' in table 'Person'";
  for (const Case& c : cases) {
    visits.clear();
    EXPECT_EQ(error_of(t.append_columns(batch_of(c.rows, 3), false, 0, visit)), c.error) << c.name;
    EXPECT_EQ(visits, c.visits) << c.name;
    EXPECT_EQ(snapshot(t), before) << c.name;
    EXPECT_FALSE(t.dirty()) << c.name;
    // The scan covers the ids of the whole batch, so it shows that index entries made for the
    // first two blocks were taken out again when the third failed.
    EXPECT_TRUE(t.art_range_scan(int_value(100), true, int_value(9099), true, 10).empty())
        << c.name;
  }
  // The keys are free: the same rows without the bad ones go in.
  visits.clear();
  ASSERT_EQ(t.append_columns(batch_of(rows_from(100, 9000), 3), false, 0, visit).value(), 9000u);
  EXPECT_EQ(visits, (std::vector<Visit>{{100, 4096, ValueKind::Int64},
                                        {4196, 4096, ValueKind::Int64},
                                        {8292, 808, ValueKind::Int64}}));
  EXPECT_EQ(*t.get_value(8600, 2), Value::make_uint64(8600));
  EXPECT_EQ(t.art_range_scan(int_value(8600), true, int_value(8600), true, 10),
            std::vector<uint64_t>{8600});
}

// The key map compares keys by display text: values of different kinds are
// one key when their texts are equal, through every path that checks keys.
TEST(NodeTable, KeysOfDifferentKindsMeetByDisplayText) {
  struct Case {
    Value stored;
    Value probe;
    std::string duplicate;  // the refused key's text; empty: a new key
  };
  // Equal numbers are not enough and unequal kinds are no obstacle: Double 1.0 displays as 1 and
  // meets Int64 1, while "05" and "-0" differ in text from 5 and 0. Double -0.0 also stays apart
  // from Int64 0, although the two compare equal as numbers.
  const std::vector<Case> cases = {
      {int_value(5), string_value("5"), "5"},
      {string_value("5"), Value::make_uint8(5), "5"},
      {int_value(-12), Value::make_int16(-12), "-12"},
      {Value::make_uint64(~uint64_t{0}), string_value("18446744073709551615"),
       "18446744073709551615"},
      {int_value(5), string_value("05"), ""},
      {int_value(0), string_value("-0"), ""},
      {int_value(1), Value::make_double(1.0), "1"},
      {int_value(1), Value::make_double(1.5), ""},
      {Value::make_double(-0.0), int_value(0), ""},
      {Value::make_double(2.5), string_value("2.5"), "2.5"},
      {Value::make_bool(true), string_value("true"), "true"},
  };
  for (const Case& c : cases) {
    const std::string what = c.stored.to_debug_string() + " / " + c.probe.to_debug_string();
    const std::string refused = c.duplicate.empty() ? ""
                                                    : "index: Duplicate primary key value: '" +
                                                          c.duplicate + "' in table 'Person'";
    NodeTable t = person();
    ASSERT_TRUE(t.insert({c.stored, string_value("a"), Value()}, false, 0).ok()) << what;
    EXPECT_EQ(t.find_key(c.probe), c.duplicate.empty() ? std::nullopt : std::optional<uint64_t>(0))
        << what;
    EXPECT_EQ(error_of(t.insert_batch({{c.probe, string_value("b"), Value()}}, false, 0)), refused)
        << what;
    // A table of its own is needed, because an accepted probe is now stored in t and would be
    // refused there as its own duplicate.
    NodeTable single = person();
    ASSERT_TRUE(single.insert({c.stored, string_value("a"), Value()}, false, 0).ok()) << what;
    EXPECT_EQ(error_of(single.insert({c.probe, string_value("b"), Value()}, false, 0)), refused)
        << what;
    // Within one batch the same rule holds.
    NodeTable batch = person();
    EXPECT_EQ(error_of(batch.insert_batch(
                  {{c.stored, string_value("a"), Value()}, {c.probe, string_value("b"), Value()}},
                  false, 0)),
              refused)
        << what;
    // Either both rows went in or neither did: a duplicate inside the batch must not leave the
    // first of the two keys in the map.
    EXPECT_EQ(batch.key_count(), c.duplicate.empty() ? 2u : 0u) << what;
  }
}

// A batch of 4M keys is refused whole for one repeated key, at the end of
// the batch or against a key the table holds, and goes in whole without it.
TEST(NodeTable, LargeBatchWithOneRepeatedKeyIsRefused) {
  constexpr int64_t kRows = 4'000'000;
  auto batch = [](int64_t first, Value last_key) {
    std::vector<std::vector<Value>> rows;
    rows.reserve(kRows);
    // Fills ids from `first` to first + kRows - 2 and leaves the last row to the caller, so the
    // one repeated key sits as far from its partner as the batch allows.
    for (int64_t i = 0; i < kRows - 1; ++i) rows.push_back({int_value(first + i)});
    rows.push_back({std::move(last_key)});
    return rows;
  };
  NodeTable t(3, "T", {col("id", true)});
  // This row takes index 0, so in the accepted batch key k is stored in row k + 1. It also
  // provides the key that the second case repeats.
  ASSERT_TRUE(t.insert({int_value(-1)}, false, 0).ok());
  struct Case {
    std::string name;
    Value last_key;
    std::string error;
  };
  // Both repeated keys are given as strings although the other keys are Int64, so comparing keys
  // by kind and number alone would miss them.
  const std::vector<Case> cases = {
      {"repeats the batch's first key", string_value("0"),
       "index: Duplicate primary key value: '0' in table 'T'"},
      {"repeats a key of the table", string_value("-1"),
       "index: Duplicate primary key value: '-1' in table 'T'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(t.insert_batch(batch(0, c.last_key), false, 0)), c.error) << c.name;
    EXPECT_EQ(t.num_rows(), 1u) << c.name;
    EXPECT_EQ(t.key_count(), 1u) << c.name;
    // A key from the middle of the refused batch, to show that its keys are gone along with its
    // rows.
    EXPECT_FALSE(t.find_key(int_value(kRows / 2))) << c.name;
    EXPECT_EQ(t.find_key(int_value(-1)), 0u) << c.name;
  }
  ASSERT_EQ(t.insert_batch(batch(0, int_value(kRows - 1)), false, 0).value(),
            static_cast<uint64_t>(kRows));
  EXPECT_EQ(t.key_count(), static_cast<size_t>(kRows + 1));
  for (int64_t key : {int64_t{0}, kRows / 3, kRows - 1}) {
    EXPECT_EQ(t.find_key(string_value(std::to_string(key))), static_cast<uint64_t>(key + 1)) << key;
  }
}

TEST(NodeTable, AddColumnFillsNullsOnce) {
  NodeTable t = person();
  std::vector<std::vector<Value>> rows;
  for (int64_t i = 0; i < 5000; ++i) rows.push_back(row(i));
  ASSERT_TRUE(t.insert_batch(rows, false, 0).ok());
  t.clear_dirty();
  // Column names are matched without regard to case, and adding one that exists changes nothing,
  // so neither the column count nor the dirty flag may move.
  t.add_column(col("NAME"));  // exists as "name"
  EXPECT_EQ(t.columns().size(), 3u);
  EXPECT_FALSE(t.dirty());
  t.add_column(col("age"));
  EXPECT_TRUE(t.dirty());
  ASSERT_EQ(t.columns().size(), 4u);
  // A new column has to reach the rows that exist already: 5000 rows are 4096 in the first group
  // and 904 in the second, and each group gets that many Nulls. Without them the column would be
  // shorter than its neighbours and row positions would no longer match.
  EXPECT_EQ(t.node_groups()[0].column(3).size(), 4096u);
  EXPECT_EQ(t.node_groups()[1].column(3).size(), 904u);
  EXPECT_EQ(*t.get_value(4999, 3), Value());
  // From here on a row has four values, since the value count is checked against the current
  // columns.
  ASSERT_TRUE(
      t.insert({int_value(5000), string_value("x"), Value(), int_value(30)}, false, 0).ok());
  EXPECT_EQ(*t.get_value(5000, 3), int_value(30));
}

TEST(NodeTable, ScanSkipsGroupsByZoneMap) {
  NodeTable t(3, "T", {col("v"), col("w")});
  std::vector<std::vector<Value>> rows;
  for (int64_t i = 0; i < 5000; ++i) rows.push_back({int_value(i), int_value(-i)});
  ASSERT_TRUE(t.insert_batch(rows, false, 0).ok());
  ASSERT_TRUE(t.delete_row(0, false, 0).ok());
  struct Case {
    std::optional<ScanPredicate> predicate;
    size_t rows;
    Value first;
  };
  // The predicate decides on whole groups and does not filter rows. The groups hold 0 to 4095 and
  // 4096 to 4999, so v = 4100 returns the 904 rows of the second group and v > 4095 skips the
  // first. A column that does not exist rules out no group, so the result is the full table.
  const std::vector<Case> cases = {
      {std::nullopt, 5000, Value()},  // the deleted row reads Null
      {ScanPredicate{"=", 0, int_value(9999)}, 0, Value()},
      {ScanPredicate{">", 0, int_value(4095)}, 904, int_value(4096)},
      {ScanPredicate{"<", 0, int_value(4096)}, 4096, Value()},
      {ScanPredicate{"=", 0, int_value(4100)}, 904, int_value(4096)},
      {ScanPredicate{"=", 7, int_value(1)}, 5000, Value()},  // no such column
  };
  for (const Case& c : cases) {
    const auto cols = t.scan_columns(c.predicate);
    ASSERT_EQ(cols.size(), 2u);
    ASSERT_EQ(cols[0].size(), c.rows);
    ASSERT_EQ(cols[1].size(), c.rows);
    if (c.rows > 0) {
      EXPECT_EQ(cols[0][0], c.first);
    }
  }
}

// A group whose first Double is NaN keeps NaN as both bounds; it must still
// be read for every comparison, or its rows go missing.
TEST(NodeTable, NanBoundNeverSkipsGroup) {
  NodeTable t(3, "T", {col("d")});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The NaN goes in first, so it is the value both bounds start from. Comparisons with NaN other
  // than != are false, so the later 1.0 and 2.0 do not replace it.
  for (double d : {nan, 1.0, 2.0}) ASSERT_TRUE(t.insert({Value::make_double(d)}, false, 0).ok());
  for (const std::string op : {"=", "<", ">", "!="}) {
    const auto cols = t.scan_columns(ScanPredicate{op, 0, Value::make_double(1.5)});
    // Three rows come back even for = 1.5, which none of them equals. The scan only rules out
    // groups, and the caller still has to test the rows.
    EXPECT_EQ(cols[0].size(), 3u) << op;
  }
}

TEST(NodeTable, Int64ColumnScanIntoArrow) {
  NodeTable t(3, "T", {col("v"), col("s")});
  for (int64_t i = 0; i < 5000; ++i)
    ASSERT_TRUE(t.insert({int_value(i * 2), string_value("s")}, false, 0).ok());
  ASSERT_TRUE(t.delete_row(4097, false, 0).ok());
  // The column is declared Any, so whether it can be read as Int64 depends on the stored values.
  // The rows span two groups and come back as one array, in which the deleted row 4097 is a null
  // that still takes its place.
  const auto array = t.scan_int64_column(0);
  ASSERT_TRUE(array.ok());
  ASSERT_EQ((*array)->length(), 5000);
  EXPECT_EQ((*array)->null_count(), 1);
  EXPECT_TRUE((*array)->IsNull(4097));
  EXPECT_EQ((*array)->Value(4096), 8192);
  EXPECT_EQ((*array)->Value(4999), 9998);
  // The first value of the other kind ends the scan with an error; the strings are not skipped or
  // turned into nulls.
  EXPECT_EQ(error_of(t.scan_int64_column(1)), "type mismatch: expected Int64, got String");
}

TEST(NodeTable, ValueReadsAndCodecBytes) {
  NodeTable t = person();
  ASSERT_TRUE(t.insert(row(5, "ab"), false, 0).ok());
  std::vector<uint8_t> expected;
  value_codec::encode_value(expected, string_value("ab"));
  EXPECT_EQ(t.encode_value_at(0, 1), expected);
  expected.clear();
  value_codec::encode_value(expected, Value());
  // A missing row or column is encoded as Null and not reported, so the bytes alone do not tell a
  // caller whether the cell exists.
  EXPECT_EQ(t.encode_value_at(1, 1), expected);
  EXPECT_EQ(t.encode_value_at(0, 9), expected);
}

TEST(NodeTable, DecodeValuesPadsWithNull) {
  std::vector<uint8_t> bytes;
  for (int64_t v : {1, 2, 3}) value_codec::encode_value(bytes, int_value(v));
  // The second argument is the number of values wanted. Bytes that run out early are padded with
  // Null, and a smaller number stops the reading there.
  EXPECT_EQ(value_codec::decode_values(bytes, 5),
            (std::vector<Value>{int_value(1), int_value(2), int_value(3), Value(), Value()}));
  EXPECT_EQ(value_codec::decode_values(bytes, 2), (std::vector<Value>{int_value(1), int_value(2)}));
  // Empty input is the exception to the padding: it gives no values at all, not five Nulls.
  EXPECT_TRUE(value_codec::decode_values({}, 5).empty());
  // The 4 encoded after the bad tag is well formed but must not show up: once a tag is unknown,
  // the reader does not pick up again further on.
  bytes.push_back(0xEE);  // an unknown tag: it and every later value are Null
  value_codec::encode_value(bytes, int_value(4));
  EXPECT_EQ(value_codec::decode_values(bytes, 5),
            (std::vector<Value>{int_value(1), int_value(2), int_value(3), Value(), Value()}));
}

// A row put back by restore_row is live again, so the deletion records that
// named it go (a reader hides a row that any deletion record names); those
// of other rows stay.
TEST(NodeTable, RestoredRowLeavesNoDeletionRecord) {
  NodeTable t = person();
  for (int64_t id : {1, 2}) ASSERT_TRUE(t.insert(row(id), true, 9).ok());
  ASSERT_TRUE(t.delete_row(0, true, 11).ok());
  ASSERT_TRUE(t.delete_row(1, true, 11).ok());
  // Row 0 is deleted a second time under another transaction, so the restore has to look through
  // the records of both 11 and 12.
  ASSERT_TRUE(t.delete_row(0, true, 12).ok());
  ASSERT_TRUE(t.restore_row(0, row(1)).ok());
  const NodeGroup& g = t.node_groups()[0];
  // What is left is the deletion of position 1 by transaction 11. Position 0 is gone from that
  // list, and transaction 12 has no entry, not even an empty one.
  EXPECT_EQ(g.version_chunks()[0].deleted(), (VersionRecords{{11, {1}}}));
  // A commit snapshot maps a transaction to the version it committed at. Read version 3 covers all
  // three, so a leftover deletion record for row 0 would hide it, as transaction 11's record hides
  // row 1.
  const CommitSnapshot all_committed = {{9, 1}, {11, 2}, {12, 3}};
  EXPECT_TRUE(row_visible(g, 0, 3, all_committed));
  EXPECT_FALSE(row_visible(g, 1, 3, all_committed));
}

TEST(NodeTable, CloneIsIndependent) {
  NodeTable t = person();
  ASSERT_TRUE(t.build_art_index("Person_pk_idx").ok());
  ASSERT_TRUE(t.insert(row(1), true, 9).ok());
  NodeTable copy = t.clone();
  // A tracked delete changes the values, the key map, the index and the version records of t. The
  // checks below read each of these from the copy, so a part shared between the two tables would
  // show.
  ASSERT_TRUE(t.delete_row(0, true, 9).ok());
  EXPECT_EQ(copy.find_key(int_value(1)), 0u);
  EXPECT_EQ(*copy.get_value(0, 0), int_value(1));
  EXPECT_EQ(copy.art_index()->entry_count(), 1u);
  EXPECT_TRUE(copy.node_groups()[0].version_chunks()[0].deleted().empty());
}

// Version records are kept only for tracked changes and are grouped in chunks of positions within
// a node group; row_visible combines them with a commit snapshot and a read version.
TEST(RowVisibility, TrackedInsertsAndDeletes) {
  NodeTable t(3, "T", {col("v")});
  ASSERT_TRUE(t.insert({int_value(0)}, false, 0).ok());  // untracked: no records
  EXPECT_FALSE(t.node_groups()[0].has_version_chunks());
  for (int64_t i = 1; i < 1501; ++i) ASSERT_TRUE(t.insert({int_value(i)}, true, 9).ok());
  ASSERT_TRUE(t.delete_row(1500, true, 11).ok());
  const NodeGroup& g = t.node_groups()[0];
  // Positions in a record count from the start of their chunk. Row 1500 is in the second chunk at
  // 476, since 1500 - 1024 = 476.
  EXPECT_EQ(g.version_chunks()[1].deleted(), (VersionRecords{{11, {476}}}));
  // Transaction 9's list starts at 1 because the untracked row at position 0 has no record.
  EXPECT_EQ(g.version_chunks()[0].inserted().at(9).front(), 1u);
  struct Case {
    std::string name;
    uint64_t position;
    uint64_t read_version;
    CommitSnapshot snapshot;
    bool visible;
  };
  // A change counts when its transaction is in the snapshot with a version no greater than the
  // read version: committed at 5, it is seen at 5 and not at 4. A deletion that does not count
  // leaves the row visible, and a row without records is visible even with an empty snapshot.
  const std::vector<Case> cases = {
      {"untracked row", 0, 1, {}, true},
      {"insert of a transaction not in the snapshot", 1, 5, {}, false},
      {"insert committed at the read version", 1, 5, {{9, 5}}, true},
      {"insert committed after the read version", 1, 4, {{9, 5}}, false},
      {"delete not in the snapshot", 1500, 5, {{9, 5}}, true},
      {"delete committed", 1500, 6, {{9, 5}, {11, 6}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_visible(g, c.position, c.read_version, c.snapshot), c.visible) << c.name;
  }
}

// A spill step that fails inside an insert or a batch takes every row of the
// call back out: the table reads as before and no spill file stays.
class NodeTableSpillTest : public ::testing::Test {
 protected:
  using Op = FaultInjectionFileIo::Op;
  // The spill directory is given this same object, so faults set here reach the spill files.
  // Members are built in order of declaration, and dir_ uses both io_ and db_, so it has to stay
  // last.
  std::shared_ptr<FaultInjectionFileIo> io_ = std::make_shared<FaultInjectionFileIo>();
  TempDir db_;
  std::shared_ptr<SpillDirectory> dir_ = SpillDirectory::open(db_.path(), io_);

  size_t spill_files() const {
    size_t n = 0;
    // With an error code, a directory that cannot be opened gives an empty iteration, so the count
    // is 0 and no exception ends the test.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_->path(), ec))
      n += !e.is_directory();
    return n;
  }
};

TEST_F(NodeTableSpillTest, FailedSpillStepLeavesTableUnchanged) {
  struct Case {
    std::string name;
    Op op;
    bool batch;
    Via via = Via::Rows;
  };
  const std::vector<Case> cases = {
      {"insert, spill write fails", Op::Write, false},
      {"insert, reload read fails", Op::Read, false},
      {"batch, spill write fails", Op::Write, true},
      {"batch, reload read fails", Op::Read, true},
      {"column batch, spill write fails", Op::Write, true, Via::Columns},
      {"column batch, reload read fails", Op::Read, true, Via::Columns},
  };
  for (const Case& c : cases) {
    NodeTable t(3, "T", {col("id", true), col("s")});
    // A row counts for 64 bytes towards the threshold, so 640 is 10 rows. The eleven inserted next
    // put the table above it before any fault is set.
    t.set_spiller(Spiller::create(dir_, 640));  // spills above 10 rows
    for (int64_t i = 0; i < 11; ++i)
      ASSERT_TRUE(t.insert({int_value(i), string_value("v")}, false, 0).ok());
    // Taken while I/O still works, so that neither the setup nor this scan uses up the fault that
    // the insert below is meant to hit.
    const Snapshot before = snapshot(t);
    io_->clear_faults();
    io_->set_errno(EIO);
    // The count starts from 0, so the very next operation of this kind fails.
    io_->fail_nth(c.op, 0);
    const auto r =
        c.batch
            ? insert_via(t, c.via,
                         {{int_value(11), string_value("v")}, {int_value(12), string_value("v")}})
            : t.insert({int_value(11), string_value("v")}, false, 0);
    EXPECT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(snapshot(t), before) << c.name;
    // The directory is shared by the cases, so a file left by the table of an earlier case would
    // fail this check too.
    EXPECT_EQ(spill_files(), 0u) << c.name;
    io_->clear_faults();
    // The row that failed goes in once I/O works again. This needs key 11 to be free, and reading
    // it back at row 11 shows that the failed call kept no slot.
    ASSERT_TRUE(t.insert({int_value(11), string_value("v")}, false, 0).ok()) << c.name;
    EXPECT_EQ(*t.get_value(11, 0), int_value(11)) << c.name;
    EXPECT_EQ(*t.get_value(0, 0), int_value(0)) << c.name;
  }
}

// Loaded rows leave the key map to be built on first use from the rows in
// memory. Rows that go to a spill file while loading are not in memory
// then, so their keys must be in the map before they leave: every key,
// spilled or not, finds its row; a key the rows hold twice (a damaged file)
// finds the later row, wherever the two rows are.
TEST_F(NodeTableSpillTest, LoadedKeysAreFoundWhetherRowsSpilledOrNot) {
  constexpr uint64_t kRows = 2 * NodeGroup::kCapacity + 100;
  // Less than one group of 4096 rows, so the limit is passed before the first group is full and
  // rows leave memory while later ones are still being loaded.
  constexpr uint64_t kSpillAbove = 3000;  // rows in memory
  // Row -> key: row r holds key r * 10, except the repeats and a deleted row.
  const std::vector<std::pair<uint64_t, uint64_t>> repeats = {
      {6, 100},                         // both before the first spill
      {5, 3500},                        // the second after it
      {7, NodeGroup::kCapacity + 10}};  // the second in a later block
  constexpr uint64_t kDeleted = 50;
  // The second row of a pair takes the key of the first: rows 100, 3500 and 4106 hold 60, 50 and
  // 70. The keys 1000, 35000 and 41060 that those rows would otherwise have are not in the table.
  auto key_of = [&](uint64_t r) {
    for (const auto& [first, second] : repeats) {
      if (r == second) return static_cast<int64_t>(first) * 10;
    }
    return static_cast<int64_t>(r) * 10;
  };
  const struct {
    const char* what;
    uint64_t spill_threshold;  // 0: no spiller
  } cases[] = {
      {"no spiller", 0},
      {"rows spill while loading", kSpillAbove * Spiller::kBytesPerRow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NodeTable t = person();
    if (c.spill_threshold != 0) t.set_spiller(Spiller::create(dir_, c.spill_threshold));
    ASSERT_TRUE(t.load_persisted_blocks(kRows, [&](uint64_t first, uint64_t count,
                                                   std::vector<std::vector<Value>>& block) {
                   for (uint64_t r = first; r < first + count; ++r) {
                     const std::vector<Value> values =
                         r == kDeleted ? std::vector<Value>(3) : row(key_of(r), "r");
                     for (size_t k = 0; k < block.size(); ++k) block[k].push_back(values[k]);
                   }
                   return Result<void, StorageError>();
                 }).ok());
    uint64_t spilled = 0;
    for (const NodeGroup& g : t.node_groups()) spilled += g.spilled_row_count();
    EXPECT_EQ(spilled > 0, c.spill_threshold != 0);
    // This has to come before the first find_key, since a lookup builds the map. Without a spiller
    // the load leaves it unbuilt; with one, the rows that left memory forced it to be built.
    EXPECT_EQ(t.key_map_built(), c.spill_threshold != 0);
    for (uint64_t r = 0; r < kRows; ++r) {
      // Later repeats are not looked up on their own. Their key is tried from the first row of the
      // pair, so the lookup of key 60 at row 6 must give row 100.
      const bool later_repeat =
          std::ranges::any_of(repeats, [&](const auto& p) { return p.second == r; });
      if (r == kDeleted) {
        EXPECT_FALSE(t.find_key(int_value(key_of(r)))) << r;
      } else if (!later_repeat) {
        const auto repeat =
            std::ranges::find_if(repeats, [&](const auto& p) { return p.first == r; });
        EXPECT_EQ(t.find_key(int_value(key_of(r))), repeat == repeats.end() ? r : repeat->second)
            << r;
      }
    }
    // 8292 rows less the deleted one and the three repeated keys, each of which counts once: 8288
    // keys.
    EXPECT_EQ(t.key_count(), kRows - 1 - repeats.size());
    // Row 3500 holds key 50, the key of row 5. An insert must find it taken whether the map was
    // built during the load or by a lookup afterwards.
    EXPECT_EQ(error_of(t.insert(row(key_of(3500)), false, 0)),
              "index: Duplicate primary key value: '50' in table 'Person'");
  }
}

}  // namespace
}  // namespace ruvo::storage
