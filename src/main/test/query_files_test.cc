// Runs the statement files of tests/queries, each in a fresh database in a
// temporary directory, through Connection::query. A file is a list of
// records separated by blank lines:
//
//   statement ok                 the statement succeeds
//   statement error <text>       it fails with exactly <text>, or with a
//                                text starting with <text> when it ends in "..."
//   query [rowsort]              the statement, "----", then the expected
//                                rows, cells tab-separated in display form,
//                                NULL for null; rowsort compares sorted rows
//   query plan                   the statement, "----", then pieces of the
//                                lines of its EXPLAIN text, each found in a
//                                later line than the one before it
//   load <fixture>               runs the statements of a fixture
//   restart                      closes the database and opens it again
//   file <name>                  the lines up to the next blank line, each
//                                ended by LF, written to <name> in the
//                                file's temporary directory
//   env <NAME> <value>           sets the environment variable for the
//                                rest of the file (unset again after it)
//   require execution            nothing: plans always run
//   require writes               skips the rest of the file, with a note,
//                                while the schema and write operators
//                                cannot run
//   # ...                        a comment
//
// "__TEST_DIR__" anywhere in a record stands for that directory.
// A failure names the file and line with what was expected and what came.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "main/connection.h"
#include "main/test/query_fixtures.h"
#include "processor/plan_executor.h"

namespace ruvo::main {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines, const char* separator) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? separator : "") + lines[i];
  return out;
}

std::vector<std::string> result_rows(const QueryResult& result) {
  std::vector<std::string> rows;
  for (const auto& chunk : result.chunks) {
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      std::string row;
      for (size_t c = 0; c < chunk.num_columns(); ++c) {
        auto value = chunk.get_value(c, r);
        if (c > 0) row += '\t';
        row += value && !value->is_null() ? value->to_display_string() : "NULL";
      }
      rows.push_back(row);
    }
  }
  return rows;
}

bool error_matches(const std::string& expected, const std::string& actual) {
  if (expected.ends_with("...")) return actual.starts_with(expected.substr(0, expected.size() - 3));
  return actual == expected;
}

class StatementFile {
 public:
  explicit StatementFile(fs::path file) : file_(std::move(file)), lines_(lines_of(file_)) {
    std::string pattern = (fs::temp_directory_path() / "ruvo-queries-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    path_ = dir_ + "/db";
    open();
  }
  ~StatementFile() {
    connection_.reset();
    // Latest first, so that a name set twice gets its value from before the file.
    for (auto it = set_variables_.rbegin(); it != set_variables_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    fs::remove_all(dir_);
  }

  void run() {
    size_t i = 0;
    while (i < lines_.size()) {
      const std::string& head = lines_[i];
      const size_t line = i + 1;
      if (head.empty() || head.starts_with("#")) {
        ++i;
        continue;
      }
      if (head == "require execution") {
        // Plan execution is always built in.
        ++i;
      } else if (head == "require writes") {
        if (!processor::family_runs(processor::OperatorFamily::Ddl) ||
            !processor::family_runs(processor::OperatorFamily::Update)) {
          GTEST_SKIP() << file_.filename().string() << ": skipped from line " << line
                       << ", the schema and write operators are not built in yet";
        }
        ++i;
      } else if (head == "restart") {
        open();
        ++i;
      } else if (head.starts_with("env ")) {
        set_variable(head.substr(4), line);
        ++i;
      } else if (head.starts_with("file ")) {
        i = write_file(i);
      } else if (head.starts_with("load ")) {
        load(head.substr(5), line);
        ++i;
      } else if (head.starts_with("statement ") || head.starts_with("query")) {
        i = run_record(i);
      } else {
        ADD_FAILURE() << where(line) << "unknown record: " << head;
        ++i;
      }
    }
  }

 private:
  std::string where(size_t line) const {
    return file_.filename().string() + ":" + std::to_string(line) + ": ";
  }

  void open() {
    connection_.reset();
    auto db = Database::open(path_);
    ASSERT_TRUE(db.ok()) << db.error().message();
    connection_ = std::make_unique<Connection>(*db);
  }

  void set_variable(const std::string& assignment, size_t line) {
    const size_t space = assignment.find(' ');
    if (space == std::string::npos || space == 0) {
      ADD_FAILURE() << where(line) << "env wants a name and a value";
      return;
    }
    const std::string name = assignment.substr(0, space);
    const char* before = std::getenv(name.c_str());
    set_variables_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
    ::setenv(name.c_str(), assignment.substr(space + 1).c_str(), 1);
  }

  void load(const std::string& name, size_t line) {
    const auto& fixtures = testing::query_fixtures();
    auto it = std::find_if(fixtures.begin(), fixtures.end(),
                           [&](const auto& f) { return f.name == name; });
    if (it == fixtures.end()) {
      ADD_FAILURE() << where(line) << "no fixture " << name;
      return;
    }
    for (std::string_view statement : it->statements) {
      auto r = connection_->query(statement);
      if (!r.ok()) ADD_FAILURE() << where(line) << statement << ": " << r.error().message();
    }
  }

  std::string in_dir(std::string text) const {
    static constexpr std::string_view kDir = "__TEST_DIR__";
    for (size_t at = text.find(kDir); at != std::string::npos; at = text.find(kDir, at)) {
      text.replace(at, kDir.size(), dir_);
      at += dir_.size();
    }
    return text;
  }

  // A file record from line index `i`; returns the index after it.
  size_t write_file(size_t i) {
    std::ofstream out(fs::path(dir_) / lines_[i].substr(5), std::ios::binary);
    for (++i; i < lines_.size() && !lines_[i].empty(); ++i) out << lines_[i] << '\n';
    return i;
  }

  // Whether the pieces are found in the lines of the plan text, in order.
  static bool plan_shows(const std::vector<std::string>& rows,
                         const std::vector<std::string>& pieces) {
    std::istringstream text(joined(rows, "\n"));
    std::string plan_line;
    size_t found = 0;
    while (found < pieces.size() && std::getline(text, plan_line)) {
      if (plan_line.find(pieces[found]) != std::string::npos) ++found;
    }
    return found == pieces.size();
  }

  // One statement or query record from line index `i`; returns the index
  // after it.
  size_t run_record(size_t i) {
    const std::string head = in_dir(lines_[i]);
    const size_t line = i + 1;
    std::vector<std::string> text;
    for (++i; i < lines_.size() && !lines_[i].empty() && lines_[i] != "----"; ++i) {
      text.push_back(in_dir(lines_[i]));
    }
    std::vector<std::string> expected;
    const bool has_rows = i < lines_.size() && lines_[i] == "----";
    if (has_rows) {
      for (++i; i < lines_.size() && !lines_[i].empty(); ++i) expected.push_back(in_dir(lines_[i]));
    }
    const bool plan = head == "query plan";
    const std::string statement = (plan ? "EXPLAIN " : "") + joined(text, "\n");
    auto result = connection_->query(statement);
    if (head == "statement ok") {
      if (!result.ok()) {
        ADD_FAILURE() << where(line) << statement
                      << "\n  expected: success\n  actual: " << result.error().message();
      }
    } else if (head.starts_with("statement error")) {
      const std::string want = head.size() > 16 ? head.substr(16) : "";
      const std::string got = result.ok() ? "success" : result.error().message();
      if (result.ok() || !error_matches(want, got)) {
        ADD_FAILURE() << where(line) << statement << "\n  expected: " << want
                      << "\n  actual: " << got;
      }
    } else if (!result.ok()) {
      ADD_FAILURE() << where(line) << statement << "\n  expected rows:\n"
                    << joined(expected, "\n") << "\n  actual error: " << result.error().message();
    } else {
      std::vector<std::string> rows = result_rows(*result);
      if (plan && !plan_shows(rows, expected)) {
        ADD_FAILURE() << where(line) << statement << "\n  expected in order:\n"
                      << joined(expected, "\n") << "\n  actual:\n"
                      << joined(rows, "\n");
        return i;
      }
      if (plan) return i;
      if (head == "query rowsort") {
        std::sort(rows.begin(), rows.end());
        std::sort(expected.begin(), expected.end());
      }
      if (rows != expected) {
        ADD_FAILURE() << where(line) << statement << "\n  expected:\n"
                      << joined(expected, "\n") << "\n  actual:\n"
                      << joined(rows, "\n");
      }
    }
    return i;
  }

  fs::path file_;
  std::vector<std::string> lines_;
  std::string dir_;
  std::string path_;
  // The variables an env record set, with the values they had before.
  std::vector<std::pair<std::string, std::optional<std::string>>> set_variables_;
  std::unique_ptr<Connection> connection_;
};

std::vector<std::string> statement_files() {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(RUVO_QUERY_TEST_DIR)) {
    if (e.path().extension() == ".test") files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class StatementFiles : public ::testing::TestWithParam<std::string> {};

TEST_P(StatementFiles, Run) {
  StatementFile file(fs::path(RUVO_QUERY_TEST_DIR) / GetParam());
  file.run();
}

INSTANTIATE_TEST_SUITE_P(Queries, StatementFiles, ::testing::ValuesIn(statement_files()),
                         [](const auto& info) {
                           std::string name = fs::path(info.param).stem().string();
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace ruvo::main
