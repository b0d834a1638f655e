// A child process commits a stream of transactions (inserts, updates and
// deletes on a node and a relationship table, rollbacks and failed
// statements mixed in, checkpoints every few commits) and tells the parent
// what it is about to commit and what was acknowledged; the parent kills it
// with SIGKILL at a random moment, reopens the directory and checks the
// tables against a model: every acknowledged commit is there, nothing
// rolled back or never committed is, and rows and edges keep their numbers.
// At most the one commit in flight at the kill may be there besides.
//
// RUVO_CRASH_KILLS sets the number of kills (default 20).

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/test/temp_dir.h"
#include "storage/wal/log_position.h"
#include "storage/wal/wal_reader.h"
#include "transaction/test/directory_database.h"
#include "transaction/test/write_transaction.h"

namespace ruvo::transaction {
namespace {

constexpr uint64_t kPerson = DirectoryDatabase::kPerson;
constexpr uint64_t kKnows = DirectoryDatabase::kKnows;

// The state the test compares: live keys with their row and name, live
// edges with their number.
struct Model {
  struct Node {
    uint64_t row;
    std::string name;
  };
  struct Edge {
    uint64_t src, dst;
    int64_t since;
  };
  std::map<int64_t, Node> nodes;
  std::map<uint64_t, Edge> edges;
  std::string text() const {
    std::ostringstream out;
    for (const auto& [k, n] : nodes) out << k << "@" << n.row << "=" << n.name << ";";
    for (const auto& [e, d] : edges)
      out << "e" << e << ":" << d.src << ">" << d.dst << "/" << d.since << ";";
    return out.str();
  }
};

// One transaction of the stream; the choices depend only on the model
// state, so parent and child take the same ones.
struct Step {
  enum Kind { RolledBack, InsertWithEdge, Update, DeleteNode, FailedThenInsert, DeleteEdge } kind;
  int64_t key = 0;
};
Step step_of(uint64_t n, int64_t key) { return {static_cast<Step::Kind>(n % 6), key}; }

// What a committed step did: the row and edge numbers it took.
struct Outcome {
  uint64_t row = 0;
  uint64_t edge = 0;
};

// Applies a committed step to a model.
void apply(Model& m, const Step& s, const Outcome& o) {
  switch (s.kind) {
    case Step::RolledBack:
      break;
    case Step::InsertWithEdge:
    case Step::FailedThenInsert:
      m.nodes[s.key] = {o.row, "n"};
      if (s.kind == Step::InsertWithEdge) {
        const uint64_t dst = m.nodes.begin()->second.row;
        m.edges[o.edge] = {o.row, dst, s.key};
      }
      break;
    case Step::Update:
      if (!m.nodes.empty()) m.nodes.rbegin()->second.name = "u" + std::to_string(s.key);
      break;
    case Step::DeleteNode:
      if (m.nodes.size() > 1) m.nodes.erase(m.nodes.begin());
      break;
    case Step::DeleteEdge:
      if (!m.edges.empty()) m.edges.erase(m.edges.begin());
      break;
  }
}

// A database directory opened: its tables loaded and its log recovered.
struct Db : DirectoryDatabase {
  explicit Db(const std::string& dir) : DirectoryDatabase(dir, local_file_io()) {}

  Model model() {
    Model m;
    auto person = *storage.node_tables().get(kPerson);
    for (const auto& [text, row] : person->pk_map()) {
      const storage::StoredValue name = person->get_value(row, 1);
      m.nodes[std::stoll(text)] = {row, name ? name->to_display_string() : "?"};
    }
    auto knows = *storage.rel_tables().get(kKnows);
    knows->for_each_live_edge([&](uint64_t e, uint64_t src, uint64_t dst) {
      const Value& since = knows->properties()[0][e];
      m.edges[e] = {src, dst, since.is_null() ? -1 : since.as_int64()};
    });
    return m;
  }

  // Runs one step as a transaction; commits unless it is the rolled-back
  // kind. Returns whether it committed.
  bool run(const Step& s, Outcome& o, const std::function<void()>& before_commit) {
    WriteTransaction t(tm, wal, tables);
    TableWriter& writer = t.writer;
    const Model m = model();
    {
      auto person = *storage.node_tables().get_mut(kPerson);
      auto knows = *storage.rel_tables().get_mut(kKnows);
      auto insert = [&] {
        auto row = writer.insert_node(*person, {Value::make_int64(s.key), Value::make_string("n")});
        if (row.ok()) o.row = *row;
      };
      switch (s.kind) {
        case Step::RolledBack:
          insert();
          break;
        case Step::InsertWithEdge: {
          insert();
          const uint64_t dst = m.nodes.empty() ? o.row : m.nodes.begin()->second.row;
          auto edge = writer.insert_edge(*knows, o.row, dst, {Value::make_int64(s.key)});
          if (edge.ok()) o.edge = *edge;
          break;
        }
        case Step::Update:
          if (!m.nodes.empty()) {
            (void)writer.update_node(*person, m.nodes.rbegin()->second.row, 1,
                                     Value::make_string("u" + std::to_string(s.key)));
          }
          break;
        case Step::DeleteNode:
          if (m.nodes.size() > 1) (void)writer.delete_node(*person, m.nodes.begin()->second.row);
          break;
        case Step::FailedThenInsert:
          if (!m.nodes.empty()) {
            // A duplicate key: the statement fails and changes nothing.
            (void)writer.insert_node(
                *person, {Value::make_int64(m.nodes.begin()->first), Value::make_string("d")});
          }
          insert();
          break;
        case Step::DeleteEdge:
          if (!m.edges.empty()) (void)writer.delete_edge(*knows, m.edges.begin()->first);
          break;
      }
    }
    if (s.kind == Step::RolledBack) {
      (void)t.rollback();
      return false;
    }
    before_commit();
    return t.commit(CommitOptions{threshold, &checkpoint}).ok();
  }

  // 400: commits are logged, checkpoints batch them; -1: a checkpoint after
  // every commit, which commits a transaction that only adds rows itself.
  int64_t threshold = 400;
};

void write_line(int fd, const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) ::_exit(3);
    done += static_cast<size_t>(n);
  }
}

// The child: opens the directory and commits steps until it is killed.
// Lines: "I n row edge" before a commit, "A n" once it is acknowledged.
[[noreturn]] void child(const std::string& dir, int run, int fd) {
  Db db(dir);
  if (!db.open().empty()) ::_exit(2);
  db.threshold = run % 2 == 0 ? 400 : -1;
  for (uint64_t n = 0;; ++n) {
    const Step s = step_of(n, run * 1'000'000 + static_cast<int64_t>(n));
    Outcome o;
    const bool committed = db.run(s, o, [&] {
      write_line(fd, "I " + std::to_string(n) + " " + std::to_string(o.row) + " " +
                         std::to_string(o.edge));
    });
    if (committed) write_line(fd, "A " + std::to_string(n));
  }
}

// The log a killed child left, when it still holds a Batch record, cut at
// every offset over its last whole records (on a copy of the directory):
// each cut opens. Returns the failures.
int open_failures_of_cut_logs(const std::string& dir) {
  const std::string log_path = dir + "/" + storage::kWalFileName;
  auto log = read_whole_file(*local_file_io(), log_path);
  if (!log.ok() || !*log) return 0;
  const std::vector<uint8_t>& bytes = **log;
  auto read = storage::read_wal_bytes(bytes);
  if (!read.ok()) return 1;
  bool has_batch = false;
  for (const auto& r : read->records)
    has_batch = has_batch || r.kind == storage::WalRecordKind::Batch;
  if (!has_batch) return 0;
  const std::string copy = dir + ".cut";
  // A kill between a checkpoint's table half and the emptying of the log
  // leaves table files that include the whole log; that log was synced
  // before, so no crash cuts it shorter, but a cut inside its last record
  // still opens with what the files hold: cuts start at that record.
  uint64_t held = 0;
  {
    std::filesystem::remove_all(copy);
    std::filesystem::copy(dir, copy, std::filesystem::copy_options::recursive);
    Db probe(copy);
    if (!probe.persistence.load_tables(probe.storage).ok()) return 1;
    for (uint64_t table : {kPerson, kKnows}) {
      auto position = probe.persistence.log_position(table);
      if (position && storage::records_held(*position, bytes) > 0) {
        held = std::max(held, position->last_start > 0 ? position->last_start : position->length);
      }
    }
  }
  int failures = 0;
  for (uint64_t cut = std::max<uint64_t>(held, read->valid_end > 200 ? read->valid_end - 200 : 0);
       cut <= bytes.size(); ++cut) {
    std::filesystem::remove_all(copy);
    std::filesystem::copy(dir, copy, std::filesystem::copy_options::recursive);
    std::filesystem::resize_file(copy + "/" + storage::kWalFileName, cut);
    Db probe(copy);
    const std::string opened = probe.open();
    if (!opened.empty()) {
      ++failures;
      ADD_FAILURE() << "log cut at " << cut << ": " << opened;
    }
  }
  std::filesystem::remove_all(copy);
  return failures;
}

TEST(CrashTest, KilledCommittersLoseNoAcknowledgedCommit) {
  const char* env = std::getenv("RUVO_CRASH_KILLS");
  const int kills = env ? std::atoi(env) : 20;
  const testing::TempDir tmp("ruvo-crash");
  const std::string& dir = tmp.path();
  std::mt19937 random(std::random_device{}());
  Model model;
  int reopen_failures = 0;
  int lost = 0;
  for (int run = 1; run <= kills; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      child(dir, run, fds[1]);
    }
    ::close(fds[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 60000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
    std::string lines;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) lines.append(buf, n);
    ::close(fds[0]);

    // The model after every acknowledged commit, and with the one in flight.
    std::istringstream in(lines);
    std::string tag;
    uint64_t n = 0;
    std::optional<std::pair<Step, Outcome>> in_flight;
    while (in >> tag >> n) {
      const Step s = step_of(n, run * 1'000'000 + static_cast<int64_t>(n));
      if (tag == "I") {
        Outcome o;
        in >> o.row >> o.edge;
        in_flight = {{s, o}};
      } else if (in_flight) {
        apply(model, in_flight->first, in_flight->second);
        in_flight.reset();
      }
    }
    Model with_in_flight = model;
    if (in_flight) apply(with_in_flight, in_flight->first, in_flight->second);

    if (run <= 3) reopen_failures += open_failures_of_cut_logs(dir);
    Db db(dir);
    const std::string opened = db.open();
    if (!opened.empty()) {
      ++reopen_failures;
      ADD_FAILURE() << "reopen failed: " << opened;
      break;
    }
    const Model found = db.model();
    if (found.text() == with_in_flight.text()) {
      model = with_in_flight;
    } else if (found.text() != model.text()) {
      ++lost;
      ADD_FAILURE() << "expected " << model.text() << "\nfound    " << found.text();
      break;
    }
  }
  std::printf(
      "crash test: %d kills, %d reopen failures, %d runs with lost or extra commits, %zu nodes\n",
      kills, reopen_failures, lost, model.nodes.size());
}

}  // namespace
}  // namespace ruvo::transaction
