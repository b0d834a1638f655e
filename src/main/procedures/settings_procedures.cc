/*
 * Answers CALL procedures on the database itself, nearly all with a single row built by one_row.
 * Some rows are constants; others read the settings, the storage engine or the buffer manager at
 * the moment of the call. stats_info joins a catalog lookup with the recorded row counts and is
 * the one procedure here that can answer an error. current_setting searches kSettings, so a new
 * setting is added to that table and not to the procedure.
 */
#include "main/procedures/settings_procedures.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "catalog/case_mapping.h"
#include "main/procedures/catalog_access.h"
#include "main/call_procedures.h"
#include "main/database.h"
#include "optimizer/table_statistics.h"
#include "storage/table/spiller.h"

namespace ruvo::main::procedures {
namespace {

ProcedureRows one_row(ProcedureRow row) { return ProcedureRows{std::move(row)}; }

// Values up to 2^63 - 1 pass unchanged; a larger one would come out negative, since the row's
// integer type is signed.
Value int_value(uint64_t v) { return Value::make_int64(static_cast<int64_t>(v)); }

std::string bool_text(bool v) { return v ? "true" : "false"; }

uint64_t effective_spill_threshold(const Database& db) {
  const DatabaseSettings& settings = db.settings();
  // A stored 0 means that no threshold was set. It is passed on as nullopt, so that the spiller
  // does not take it for a threshold of zero bytes.
  const std::optional<uint64_t> setting =
      settings.spill_threshold != 0 ? std::optional<uint64_t>(settings.spill_threshold)
                                    : std::nullopt;
  return storage::Spiller::effective_threshold(db.spill_override(), setting,
                                               settings.buffer_pool_size);
}

// The settings current_setting knows, each with the text of its value.
struct Setting {
  std::string_view name;
  std::string (*value)(Database& db);
};
// Names must be written in lower case, because current_setting compares them with the lower-cased
// argument. The lambdas must capture nothing, or they would not convert to the plain function
// pointer in Setting.
constexpr Setting kSettings[] = {
    {"read_only", [](Database& db) { return bool_text(db.settings().read_only); }},
    {"buffer_pool_size",
     [](Database& db) { return std::to_string(db.settings().buffer_pool_size); }},
    {"max_num_threads", [](Database& db) { return std::to_string(db.settings().max_num_threads); }},
    {"checkpoint_threshold",
     [](Database& db) { return std::to_string(db.settings().checkpoint_threshold); }},
    {"spill_threshold", [](Database& db) { return std::to_string(effective_spill_threshold(db)); }},
    {"concurrent_writes",
     [](Database& db) { return bool_text(db.transaction_manager().concurrent_writes()); }},
};

// The page store is the buffer manager's view of the files; the engine
// keeps no separate page counter, so it reports 0.
constexpr uint64_t kPageStoreCounter = 0;

}  // namespace

ProcedureResult db_version(const ProcedureEnv&, const CallArguments&) {
  return one_row({Value::make_string("0.2.2")});
}

ProcedureResult storage_version(const ProcedureEnv&, const CallArguments&) {
  return one_row({Value::make_string("1")});
}

ProcedureResult current_setting(const ProcedureEnv& env, const CallArguments& args) {
  // The error is not returned as in stats_info: a bad argument becomes an empty name, which
  // matches no setting and falls through to "UNKNOWN".
  auto argument = string_argument(args, 0);
  const std::string name = argument.ok() ? *argument : std::string();
  const std::string lowered = unicode_to_lower(name);
  for (const Setting& setting : kSettings) {
    if (setting.name == lowered) {
      return one_row({Value::make_string(std::string(setting.name)),
                      Value::make_string(setting.value(*env.database))});
    }
  }
  // Answers `name`, not `lowered`: "Foo" gives ("Foo", "UNKNOWN"), whereas "READ_ONLY" matches
  // above and is answered as "read_only".
  return one_row({Value::make_string(name), Value::make_string("UNKNOWN")});
}

std::string estimated_size_text(uint64_t row_count) {
  // Computed as a double so that a huge row count cannot overflow. 3 rows are 768 bytes and read
  // "768 B"; 4 rows are 1024 bytes and read "1.0 KB"; 10000 rows are 2560000 bytes and read "2.4
  // MB".
  const double bytes = static_cast<double>(row_count) * 256.0;
  struct Unit {
    double limit;
    double divisor;
    const char* suffix;
  };
  // Must stay in ascending order of limit, since the first unit whose limit exceeds the size is
  // taken. Sizes past the last limit are written in GB below.
  static constexpr Unit kUnits[] = {
      {1024.0 * 1024.0, 1024.0, "KB"},
      {1024.0 * 1024.0 * 1024.0, 1024.0 * 1024.0, "MB"},
  };
  if (bytes < 1024.0) return std::to_string(row_count * 256) + " B";
  char text[64];
  for (const Unit& unit : kUnits) {
    if (bytes < unit.limit) {
      std::snprintf(text, sizeof text, "%.1f %s", bytes / unit.divisor, unit.suffix);
      return text;
    }
  }
  std::snprintf(text, sizeof text, "%.1f GB", bytes / (1024.0 * 1024.0 * 1024.0));
  return text;
}

ProcedureResult stats_info(const ProcedureEnv& env, const CallArguments& args) {
  RUVO_ASSIGN_OR_RETURN(const std::string table, string_argument(args, 0));
  uint64_t rows = 0;
  // Called for its error alone: the count leaves through the captured `rows`, and the empty
  // ProcedureRows merely marks success.
  RUVO_TRY(with_catalog(env, kLockPoisoned, [&](const Catalog& catalog) -> ProcedureResult {
    const std::optional<uint64_t> id = catalog.name_to_id.get(table);
    if (!id) return procedure_error("Table '" + table + "' not found");
    // Without statistics, or without a count for this table, the answer stays 0 rather than an
    // error.
    if (env.statistics) rows = env.statistics->row_count(*id).value_or(0);
    return ProcedureRows{};
  }));
  return one_row({Value::make_string(table), int_value(rows),
                  Value::make_string(estimated_size_text(rows))});
}

ProcedureResult storage_info(const ProcedureEnv& env, const CallArguments&) {
  storage::StorageEngine& engine = env.database->storage();
  return one_row({Value::make_string(engine.db_dir()),
                  int_value(storage::StorageEngine::kDefaultPageSize), int_value(kPageStoreCounter),
                  int_value(0)});
}

ProcedureResult bm_info(const ProcedureEnv& env, const CallArguments&) {
  // The statistics are copied out and the buffer manager's lock ends with this statement, so the
  // row is built without holding it.
  const storage::BufferStatistics stats =
      env.database->storage().buffer_manager()->lock()->statistics();
  // Frames are turned into bytes in the first two numbers, while the last stays a count. With
  // pages of 4096 bytes, 10 used, 2 dirty and 3 pinned frames answer 40960, 20480 and 3.
  return one_row({Value::make_string("buffer_pool"), int_value(stats.page_size * stats.used_frames),
                  int_value(stats.page_size * (stats.dirty_frames + stats.pinned_frames)),
                  int_value(stats.pinned_frames)});
}

ProcedureResult file_info(const ProcedureEnv& env, const CallArguments&) {
  const storage::StorageStats stats = env.database->storage().storage_stats();
  return one_row(
      {int_value(stats.total_bytes), int_value(stats.num_pages), int_value(stats.wal_file_bytes)});
}

ProcedureResult free_space_info(const ProcedureEnv&, const CallArguments&) {
  // Both numbers are fixed zeros, whatever the state of the files.
  return one_row({int_value(0), int_value(kPageStoreCounter)});
}

ProcedureResult clear_warnings(const ProcedureEnv&, const CallArguments&) {
  return one_row({Value::make_string("Warnings cleared")});
}

ProcedureResult show_warnings(const ProcedureEnv&, const CallArguments&) {
  return ProcedureRows{};
}

}  // namespace ruvo::main::procedures
