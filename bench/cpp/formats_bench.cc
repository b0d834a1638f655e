// The import and export formats on 1M rows of (Int64 id, String name, Double
// score, Date day), beside Arrow C++, the engine pyarrow.csv and
// pyarrow.parquet call:
//
//   BM_CsvRead_Ruvo       read_csv_file into rows of values
//   BM_CsvRead_Arrow      arrow::csv::TableReader (pyarrow.csv.read_csv's
//                         defaults: threads on) into a table
//   BM_ParquetRead_Ruvo   read_parquet_file into rows of values
//   BM_ParquetRead_Arrow  parquet::arrow ReadTable (pyarrow.parquet's
//                         read_table, threads on)
//   BM_ParquetWrite_Ruvo  write_parquet_file from rows of values
//   BM_ParquetWrite_Arrow parquet::arrow::WriteTable of a prepared table
//
// Each benchmark reports rows/s and its peak resident memory above what the
// process held before it ("peak_MB"; memory an allocator keeps from an
// earlier benchmark and reuses is not counted again). The closing lines give the ratios
// ruvo / Arrow (> 1: ruvo ahead).

#include <arrow/api.h>
#include <arrow/csv/api.h>
#include <arrow/io/api.h>
#include <benchmark/benchmark.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/writer.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/test/temp_dir.h"
#include "formats/csv_reader.h"
#include "formats/parquet_reader.h"
#include "formats/parquet_writer.h"
#include "formats/temporal_text.h"
#include "peak_memory.h"

namespace {

using namespace ruvo;
using namespace ruvo::formats;

// Derives every benchmark input from one generated set of rows: they are written out as a CSV and
// a parquet file, and the parquet file read back becomes the Arrow table, so both engines handle
// the same values. Each input is a function-local static built on first use, and the benchmarks
// fetch theirs before calling measure, which keeps that cost out of the timing. measure runs a
// body that returns success and stores its rate in the global ratios, whose destructor prints the
// comparison at exit.
constexpr int64_t kRows = 1'000'000;

// One directory serves the whole process, because csv_file and parquet_file cache paths inside it
// for later benchmarks.
const testing::TempDir& dir() {
  static const testing::TempDir d("ruvo-formats-bench");
  return d;
}
std::string path(const char* name) { return dir().path() + "/" + name; }

// The order must match the cells pushed in rows(), the CSV header and the name lists given to the
// parquet writer.
const std::vector<CatalogColumn>& columns() {
  static const std::vector<CatalogColumn> c = {
      make_catalog_column("id", LogicalType::Int64),
      make_catalog_column("name", LogicalType::String),
      make_catalog_column("score", LogicalType::Double),
      make_catalog_column("day", LogicalType::Date),
  };
  return c;
}

const std::vector<Row>& rows() {
  static const std::vector<Row> r = [] {
    std::vector<Row> out;
    out.reserve(kRows);
    for (int64_t i = 0; i < kRows; ++i) {
      // Row 25000 becomes (25000, "name_5054", 6250.0, date value 5000): names repeat after 9973
      // rows and days after 20000. Multiples of 0.25 in this range are exact in a double.
      out.push_back({Value::make_int64(i), Value::make_string("name_" + std::to_string(i % 9973)),
                     Value::make_double(static_cast<double>(i) * 0.25),
                     Value::make_date(static_cast<int32_t>(i % 20000))});
    }
    return out;
  }();
  return r;
}

const std::string& csv_file() {
  static const std::string p = [] {
    std::string p = path("rows.csv");
    std::ofstream out(p, std::ios::binary);
    out << "id,name,score,day\n";
    std::string line;
    for (const Row& row : rows()) {
      line.clear();
      // Fields are joined without quoting, which holds only while no name contains a comma, quote
      // or line break.
      line += std::to_string(row[0].as_int64()) + "," + row[1].as_string() + ",";
      row[2].append_display(line);
      line += ",";
      append_iso_date(line, row[3].as_date());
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
    const std::vector<std::string> names = {"id", "name", "score", "day"};
    // A failed write ends the process, since the parquet reads and the Arrow table all depend on
    // this file.
    if (!write_parquet_file(*local_file_io(), p, RowExportInput(rows(), names, 4), std::nullopt,
                            std::nullopt)
             .ok()) {
      std::abort();
    }
    return p;
  }();
  return p;
}

std::shared_ptr<arrow::Table> arrow_table() {
  static const std::shared_ptr<arrow::Table> t = [] {
    auto file = arrow::io::ReadableFile::Open(parquet_file()).ValueOrDie();
    auto reader = parquet::arrow::OpenFile(file, arrow::default_memory_pool()).ValueOrDie();
    return reader->ReadTable().ValueOrDie();
  }();
  return t;
}

// Rates by benchmark, printed as ratios when the process ends.
struct Ratios {
  // Keys are "<work>/<engine>", as passed to measure; they must match the strings the destructor
  // builds, or the pair is left out of the output.
  std::map<std::string, double> rates;
  ~Ratios() {
    std::printf("\n");
    for (const char* what : {"CsvRead", "ParquetRead", "ParquetWrite"}) {
      // Indexing inserts 0 for a benchmark that was filtered out, and the check below then skips
      // the pair, which also avoids dividing by zero.
      const double ruvo = rates[std::string(what) + "/Ruvo"];
      const double arrow = rates[std::string(what) + "/Arrow"];
      if (ruvo > 0 && arrow > 0) {
        std::printf("%-12s ruvo %.0f rows/s, Arrow %.0f rows/s, ruvo/Arrow %.2f\n", what, ruvo,
                    arrow, ruvo / arrow);
      }
    }
  }
} ratios;

// Times `body` over the benchmark's iterations and records its rate under
// `name` and its peak memory.
template <typename F>
void measure(benchmark::State& state, const std::string& name, F&& body) {
  // Created before the clock starts, and after the caller has fetched its inputs, so those count
  // as memory already held.
  bench::PeakMemory peak;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!body()) state.SkipWithError(name.c_str());
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Three iterations in 1.5 s give 3 * 1000000 / 1.5 = 2000000 rows/s. A repeated run under the
  // same name overwrites the earlier rate.
  ratios.rates[name] = static_cast<double>(state.iterations() * kRows) / s;
  state.counters["peak_MB"] = peak.megabytes();
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_CsvRead_Ruvo(benchmark::State& state) {
  const std::string& file = csv_file();
  FileSystemRegistry registry;
  const CsvOptions options{"", true, ',', '"', '\\'};
  measure(state, "CsvRead/Ruvo", [&] {
    // The result dies when the body returns, so freeing the rows is part of the timed work.
    auto result = read_csv_file(file, registry, columns(), options);
    return result.ok() && result->size() == static_cast<size_t>(kRows);
  });
}

void BM_CsvRead_Arrow(benchmark::State& state) {
  const std::string& file = csv_file();
  measure(state, "CsvRead/Arrow", [&] {
    // Opened anew in each iteration, because a TableReader consumes its input once. No column
    // types are passed, so Arrow also infers them from the text.
    auto input = arrow::io::ReadableFile::Open(file).ValueOrDie();
    auto reader = arrow::csv::TableReader::Make(
                      arrow::io::default_io_context(), input, arrow::csv::ReadOptions::Defaults(),
                      arrow::csv::ParseOptions::Defaults(), arrow::csv::ConvertOptions::Defaults())
                      .ValueOrDie();
    // A read error aborts through ValueOrDie, while a wrong row count only fails the benchmark.
    return reader->Read().ValueOrDie()->num_rows() == kRows;
  });
}

void BM_ParquetRead_Ruvo(benchmark::State& state) {
  const std::string& file = parquet_file();
  FileSystemRegistry registry;
  measure(state, "ParquetRead/Ruvo", [&] {
    auto result = read_parquet_file(file, registry, columns());
    return result.ok() && result->size() == static_cast<size_t>(kRows);
  });
}

void BM_ParquetRead_Arrow(benchmark::State& state) {
  const std::string& file = parquet_file();
  measure(state, "ParquetRead/Arrow", [&] {
    auto input = arrow::io::ReadableFile::Open(file).ValueOrDie();
    auto reader = parquet::arrow::OpenFile(input, arrow::default_memory_pool()).ValueOrDie();
    // Must come before ReadTable; the reader decodes columns on a single thread by default.
    reader->set_use_threads(true);
    auto table = reader->ReadTable();
    return table.ok() && (*table)->num_rows() == kRows;
  });
}

void BM_ParquetWrite_Ruvo(benchmark::State& state) {
  // Fetched here so that generating the rows is not timed; the RowExportInput wrapper is built
  // inside the body and is.
  const std::vector<Row>& data = rows();
  const std::vector<std::string> names = {"id", "name", "score", "day"};
  const std::string out = path("ruvo_out.parquet");
  measure(state, "ParquetWrite/Ruvo", [&] {
    return write_parquet_file(*local_file_io(), out, RowExportInput(data, names, 4), std::nullopt,
                              std::nullopt)
        .ok();
  });
}

void BM_ParquetWrite_Arrow(benchmark::State& state) {
  // The first call may also write and read back the parquet file, so it has to stay outside
  // measure.
  const std::shared_ptr<arrow::Table> table = arrow_table();
  const std::string out = path("arrow_out.parquet");
  measure(state, "ParquetWrite/Arrow", [&] {
    // Open truncates the file left by the previous iteration.
    auto sink = arrow::io::FileOutputStream::Open(out).ValueOrDie();
    // Close runs only after a successful write, and its result counts because closing can still
    // report a failure.
    return parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), sink).ok() &&
           sink->Close().ok();
  });
}

}  // namespace

// Wall time is used because work on pool threads would not show in the main thread's CPU time. The
// fixed count also stops the library from calling the function repeatedly to find one.
BENCHMARK(BM_CsvRead_Ruvo)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CsvRead_Arrow)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ParquetRead_Ruvo)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ParquetRead_Arrow)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ParquetWrite_Ruvo)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ParquetWrite_Arrow)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
