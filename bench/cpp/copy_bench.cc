// COPY FROM and COPY TO on 1M rows of (Int64 id key, String name, Double
// score, Date day), beside the peers as users run them:
//
//   CSV load      COPY FROM through its operator, into a fresh table  vs
//                 DuckDB  CREATE TABLE AS SELECT * FROM read_csv(...)
//                 SQLite  the sqlite3 shell's .import into a keyed table
//   Parquet load  COPY FROM through its operator                      vs
//                 pyarrow.parquet.read_table
//   Parquet write COPY TO's writer from the rows' chunks               vs
//                 pyarrow.parquet.write_table of the same table
//
// Peers run in child processes (python3 with duckdb / pyarrow, the sqlite3
// shell); a child reports the CPU time of its work alone (the interpreter's
// start is not counted), the shell's is its whole CPU time. ruvo's CPU time
// is that of the calling thread (the load runs on one thread); the peers'
// is their process's, all threads. Rounds interleave the contestants and
// each figure is the median over the rounds. Printed: ratios peer / ruvo
// (> 1: ruvo ahead), rows/s and peak resident memory (ruvo: above the
// process's level before the run; peers: the child's peak).
//
// A contestant whose peer is not installed is left out.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "base/file_system.h"
#include "base/test/temp_dir.h"
#include "formats/temporal_text.h"
#include "interleaved_rounds.h"
#include "main/copy_to.h"
#include "peak_memory.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_context.h"
#include "processor/operator/write/copy_from.h"
#include "storage/table/storage_manager.h"

namespace {

using namespace ruvo;

constexpr int64_t kRows = 1'000'000;
constexpr int kRounds = 5;

const testing::TempDir& dir() {
  static const testing::TempDir d("ruvo-copy-bench");
  return d;
}
std::string path(const std::string& name) { return dir().path() + "/" + name; }

// The declared types of the exported columns, as a query's RETURN gives them.
constexpr LogicalType kColumnTypes[] = {LogicalType::Int64, LogicalType::String,
                                        LogicalType::Double, LogicalType::Date};

std::vector<std::vector<Value>> make_rows() {
  std::vector<std::vector<Value>> out;
  out.reserve(kRows);
  for (int64_t i = 0; i < kRows; ++i) {
    out.push_back({Value::make_int64(i), Value::make_string("name_" + std::to_string(i % 9973)),
                   Value::make_double(static_cast<double>(i) * 0.25),
                   Value::make_date(static_cast<int32_t>(i % 20000))});
  }
  return out;
}

std::vector<DataChunk> make_chunks() {
  const auto rows = make_rows();
  std::vector<DataChunk> chunks;
  constexpr size_t kChunkRows = 65536;
  for (size_t first = 0; first < rows.size(); first += kChunkRows) {
    const size_t n = std::min(kChunkRows, rows.size() - first);
    auto built = processor::rows_to_chunk(std::span(rows).subspan(first, n));
    if (!built.ok()) {
      std::fprintf(stderr, "rows_to_chunk failed: %s\n", built.error().to_string().c_str());
      std::abort();
    }
    chunks.push_back(DataChunk(built->columns, built->types)
                         .with_field_names({"p.id", "p.name", "p.score", "p.day"}));
  }
  return chunks;
}

const std::string& csv_file() {
  static const std::string p = [] {
    std::string p = path("rows.csv");
    std::ofstream out(p, std::ios::binary);
    out << "id,name,score,day\n";
    std::string line;
    for (const auto& row : make_rows()) {
      line.clear();
      line += std::to_string(row[0].as_int64()) + "," + row[1].as_string() + ",";
      row[2].append_display(line);
      line += ",";
      formats::append_iso_date(line, row[3].as_date());
      line += "\n";
      out << line;
    }
    return p;
  }();
  return p;
}

const std::string& parquet_file() {
  static const std::string p = [] {
    std::string p = path("rows.parquet");
    auto written = main::write_copy_to(*local_file_io(), p, parser::CopyFormat::Parquet, false,
                                       make_chunks(), kColumnTypes);
    if (!written.ok()) {
      std::fprintf(stderr, "COPY TO failed: %s\n", written.error().to_string().c_str());
      std::abort();
    }
    return p;
  }();
  return p;
}

// ---- ruvo --------------------------------------------------------------------

// A fresh store with the target table, and the operator loading `file`.
struct Load {
  std::shared_ptr<storage::StorageManager> storage = std::make_shared<storage::StorageManager>();
  std::shared_ptr<const FileSystemRegistry> files = std::make_shared<FileSystemRegistry>();
  planner::LogicalOperator op;

  explicit Load(const std::string& file) {
    using storage::TableColumn;
    storage->create_node_table(
        "P", {TableColumn{"id", true, CompressionType::Uncompressed, LogicalType::Int64},
              TableColumn{"name", false, CompressionType::Uncompressed, LogicalType::String},
              TableColumn{"score", false, CompressionType::Uncompressed, LogicalType::Double},
              TableColumn{"day", false, CompressionType::Uncompressed, LogicalType::Date}});
    planner::LogicalCopyFrom copy;
    copy.table_name = "P";
    copy.file_path = file;
    op = copy;
  }

  void run() {
    processor::ExecutionContext ctx(nullptr, storage, files);
    ctx.undo_entries = std::make_shared<processor::SharedList<transaction::UndoEntry>>();
    ctx.wal_records = std::make_shared<processor::SharedList<storage::WalRecord>>();
    processor::OperatorContext op_context(ctx);
    auto out =
        processor::run_copy_from(processor::OperatorRun{op, nullptr, std::nullopt, op_context}, {});
    if (!out.ok() || out->front().get_i64(0, 0) != kRows) {
      std::fprintf(stderr, "COPY FROM failed: %s\n",
                   out.ok() ? "wrong count" : out.error().message().c_str());
      std::abort();
    }
  }
};

// ---- peers -------------------------------------------------------------------

struct ChildRun {
  bool ok = false;
  double seconds = 0;  // reported by the child, or its whole CPU time
  double peak_mb = 0;
};

// Runs argv; with `reports_time` the child prints its own CPU seconds last
// on its standard output.
ChildRun run_child(const std::vector<std::string>& argv, bool reports_time) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {};
  }
  ChildRun run;
  run.ok = true;
  run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (reports_time) {
    const size_t last = text.find_last_not_of("\n ");
    const size_t start = text.find_last_of('\n', last);
    run.seconds = std::stod(text.substr(start == std::string::npos ? 0 : start + 1));
  } else {
    run.seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  }
  return run;
}

// A python3 child: `setup` untimed, then `work` timed in process CPU time.
ChildRun python(const std::string& setup, const std::string& work) {
  return run_child({"python3", "-c",
                    setup + "\nimport time\nstarted = time.process_time()\n" + work +
                        "\nprint(time.process_time() - started)"},
                   true);
}

// ---- the rounds ----------------------------------------------------------------

struct Contestant {
  using Run = std::function<std::optional<double>(double& peak_mb)>;  // CPU seconds
  Contestant(std::string name_, Run run_) : name(std::move(name_)), run(std::move(run_)) {}

  std::string name;
  Run run;
  std::vector<double> seconds;
  double peak_mb = 0;
};

double median(std::vector<double> s) {
  if (s.empty()) return 0;
  std::sort(s.begin(), s.end());
  return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
}

std::optional<double> timed_ruvo(const std::function<void()>& setup,
                                 const std::function<void()>& body, double& peak_mb) {
  setup();
  bench::PeakMemory peak;
  const double begin = bench::thread_cpu_seconds();
  body();
  const double seconds = bench::thread_cpu_seconds() - begin;
  peak_mb = std::max(peak_mb, peak.megabytes());
  return seconds;
}

std::optional<double> timed_child(const ChildRun& run, double& peak_mb) {
  if (!run.ok) return std::nullopt;
  peak_mb = std::max(peak_mb, run.peak_mb);
  return run.seconds;
}

void BM_Copy(benchmark::State& state) {
  const std::string csv = csv_file();
  const std::string parquet = parquet_file();
  const std::vector<DataChunk> chunks = make_chunks();
  const std::string out_parquet = path("out.parquet");
  const std::string sqlite_db = path("sqlite.db");
  std::optional<Load> load;

  std::vector<Contestant> all;
  all.push_back({"ruvo csv", [&](double& peak) {
                   return timed_ruvo([&] { load.emplace(csv); }, [&] { load->run(); }, peak);
                 }});
  all.push_back(
      {"duckdb csv", [&](double& peak) {
         return timed_child(
             python("import duckdb\ncon = duckdb.connect()",
                    "con.execute(\"CREATE TABLE t AS SELECT * FROM read_csv('" + csv + "')\")"),
             peak);
       }});
  all.push_back({"sqlite csv", [&](double& peak) {
                   std::remove(sqlite_db.c_str());
                   return timed_child(
                       run_child({"sqlite3", sqlite_db,
                                  "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL, "
                                  "day TEXT);",
                                  ".import --csv --skip 1 " + csv + " t"},
                                 false),
                       peak);
                 }});
  all.push_back({"ruvo parquet", [&](double& peak) {
                   return timed_ruvo([&] { load.emplace(parquet); }, [&] { load->run(); }, peak);
                 }});
  all.push_back(
      {"pyarrow parquet", [&](double& peak) {
         return timed_child(
             python("import pyarrow.parquet as pq", "t = pq.read_table('" + parquet + "')"), peak);
       }});
  all.push_back({"ruvo copy to", [&](double& peak) {
                   return timed_ruvo(
                       [&] { load.reset(); },
                       [&] {
                         if (!main::write_copy_to(*local_file_io(), out_parquet,
                                                  parser::CopyFormat::Parquet, false, chunks,
                                                  kColumnTypes)
                                  .ok()) {
                           std::abort();
                         }
                       },
                       peak);
                 }});
  all.push_back({"pyarrow write", [&](double& peak) {
                   return timed_child(
                       python("import pyarrow.parquet as pq\nt = pq.read_table('" + parquet + "')",
                              "pq.write_table(t, '" + out_parquet + "')"),
                       peak);
                 }});

  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (Contestant& c : all) {
        if (round > 0 && c.seconds.empty()) continue;  // not installed
        if (const auto s = c.run(c.peak_mb)) c.seconds.push_back(*s);
      }
    }
  }
  std::map<std::string, double> med;
  std::printf("\n%-18s %10s %14s %10s\n", "contestant", "CPU ms", "rows/s", "peak MB");
  for (const Contestant& c : all) {
    if (c.seconds.empty()) {
      std::printf("%-18s not available\n", c.name.c_str());
      continue;
    }
    med[c.name] = median(c.seconds);
    std::printf("%-18s %10.1f %14.0f %10.1f\n", c.name.c_str(), med[c.name] * 1e3,
                static_cast<double>(kRows) / med[c.name], c.peak_mb);
  }
  bench::print_ratio_header(kRounds);
  bench::print_ratio("COPY FROM csv vs DuckDB read_csv", med["ruvo csv"], med["duckdb csv"]);
  bench::print_ratio("COPY FROM csv vs SQLite .import", med["ruvo csv"], med["sqlite csv"]);
  bench::print_ratio("COPY FROM parquet vs pyarrow read", med["ruvo parquet"],
                     med["pyarrow parquet"]);
  bench::print_ratio("COPY TO parquet vs pyarrow write", med["ruvo copy to"], med["pyarrow write"]);
}
BENCHMARK(BM_Copy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
