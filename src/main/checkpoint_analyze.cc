/*
 * Runs the two maintenance statements against the connection's database and answers each with a
 * short text. A checkpoint is handed to the transaction layer, and its error is brought to one
 * common wording. Analysis walks the bound table ids, scans each table column by column through a
 * fresh counter, and gathers the results in a local list. That list reaches the shared statistics
 * in a single call at the end.
 */
#include "main/checkpoint_analyze.h"

#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "main/connection.h"
#include "main/database.h"
#include "transaction/checkpoint.h"

namespace ruvo::main {
namespace {

constexpr std::string_view kCheckpointFailed = "Checkpoint failed: ";

// Distinct non-null debug texts and nulls of one column.
class ColumnCounter {
 public:
  // Int64 values 5, 5, 7 and one null leave two texts and a null count of 1.
  void add(const Value& value) {
    if (value.is_null()) {
      ++nulls_;
    } else {
      // The set keeps a copy of each different text, so memory grows with the column's distinct
      // values until its counter goes away.
      texts_.insert(value.to_debug_string());
    }
  }
  optimizer::ColumnStatistics done(uint64_t table_id, uint32_t column) const {
    return {std::nullopt, std::nullopt, table_id, texts_.size(), nulls_, column};
  }

 private:
  std::unordered_set<std::string> texts_;
  uint64_t nulls_ = 0;
};

}  // namespace

EngineResult<std::string> run_checkpoint(Connection& connection) {
  if (connection.in_explicit_transaction()) {
    return engine_error(std::string(kCheckpointFailed) +
                        "CHECKPOINT cannot run inside an explicit transaction");
  }
  Database& db = connection.database();
  auto done = transaction::checkpoint_statement(db.transaction_manager(), db.checkpoint_runner());
  if (!done.ok()) {
    std::string text = done.error().to_string();
    // The prefix is added only where it is missing, so an error that already starts with it does
    // not carry it twice.
    if (!text.starts_with(kCheckpointFailed)) text = std::string(kCheckpointFailed) + text;
    return engine_error(std::move(text));
  }
  return std::string("Checkpoint completed");
}

std::optional<optimizer::TableStats> analyze_table(const storage::StorageManager& storage,
                                                   uint64_t table_id) {
  optimizer::TableStats stats{table_id, {}, 0};
  // Node tables are asked first; an id found there never reaches the relationship lookup.
  if (auto node = storage.node_tables().get(table_id)) {
    const storage::NodeTable& table = **node;
    for (size_t c = 0; c < table.columns().size(); ++c) {
      ColumnCounter counter;
      table.for_each_value(c, [&](uint64_t, const Value& v) { counter.add(v); });
      stats.columns.emplace(static_cast<uint32_t>(c),
                            counter.done(table_id, static_cast<uint32_t>(c)));
    }
    stats.row_count = table.num_rows();
    return stats;
  }
  if (auto rel = storage.rel_tables().get(table_id)) {
    const storage::RelTable& table = **rel;
    for (size_t c = 0; c < table.columns().size(); ++c) {
      ColumnCounter counter;
      // Keeps the index within the property lists; a column beyond them still gets an entry, with
      // both counts 0.
      if (c < table.properties().size()) {
        for (const Value v : table.properties()[c]) counter.add(v);
      }
      stats.columns.emplace(static_cast<uint32_t>(c),
                            counter.done(table_id, static_cast<uint32_t>(c)));
    }
    stats.row_count = table.num_edges();
    return stats;
  }
  return std::nullopt;
}

EngineResult<std::string> run_analyze(Connection& connection,
                                      const binder::bound::Analyze& statement) {
  Database& db = connection.database();
  const storage::StorageManager& storage = db.storage().storage_manager();
  std::vector<optimizer::TableStats> found;
  for (uint64_t id : statement.table_ids) {
    if (auto stats = analyze_table(storage, id)) found.push_back(std::move(*stats));
  }
  db.table_statistics()->record(std::move(found));
  return "Statistics collected for " + statement.table_name.value_or("all tables");
}

}  // namespace ruvo::main
