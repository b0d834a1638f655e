// Write statements meeting a failed allocation or a failed file write: for
// each statement of a table, the n-th allocation (operator new, and in a
// build without the address sanitizer malloc, calloc, realloc and the
// aligned allocations too) or the n-th write or sync of a file through the
// file-system seam fails, for n = 1, 2, ... until the statement succeeds. After
// every failure the database reads as it did before the statement, and
// again after it is closed and opened; what the statement that finally
// succeeds wrote reads the same after a reopen.
//
// The default run tries every n up to a bound and a spread of n beyond it;
// RUVO_FAULT_SWEEP=all tries every n, and RUVO_FAULT_SWEEP_SEED=<s> sizes
// the data and picks the spread from a seed. RUVO_FAULT_SWEEP_IN_PROCESS
// runs it in the test's own process.
//
// The sweep runs in a child process (a failed allocation in a place that
// ends the process fails the test instead of the run).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/fault_injection_file_io.h"
#include "main/connection.h"

// Whether the C allocation functions are replaced too. Under the address
// sanitizer they are its own (a second definition would not link), so there
// only operator new counts.
#if defined(__SANITIZE_ADDRESS__)
#define RUVO_FAULTS_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RUVO_FAULTS_COUNT_MALLOC 0
#endif
#endif
#ifndef RUVO_FAULTS_COUNT_MALLOC
#define RUVO_FAULTS_COUNT_MALLOC 1
#endif

#if RUVO_FAULTS_COUNT_MALLOC
// The C library's own allocator, under the names it keeps for replacements
// of malloc to call.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}
#endif

namespace {

// The allocation that fails: counted down by every operator new and every
// malloc, calloc, realloc and aligned allocation while armed; 0 is
// disarmed.
std::atomic<int64_t> allocations_left{0};
std::atomic<bool> allocation_failed{false};

// Counts one allocation; true when it is the one that fails.
bool fails_now() {
  if (allocations_left.load(std::memory_order_relaxed) > 0 &&
      allocations_left.fetch_sub(1, std::memory_order_relaxed) == 1) {
    allocation_failed.store(true);
    return true;
  }
  return false;
}

// Allocations that count nothing themselves (operator new counts once).
#if RUVO_FAULTS_COUNT_MALLOC
void* raw_malloc(std::size_t size) { return __libc_malloc(size); }
void* raw_aligned(std::size_t alignment, std::size_t size) {
  return __libc_memalign(alignment, size);
}
#else
void* raw_malloc(std::size_t size) { return std::malloc(size); }
void* raw_aligned(std::size_t alignment, std::size_t size) {
  return std::aligned_alloc(alignment, size);
}
#endif

void* counted_allocation(std::size_t size) {
  if (fails_now()) throw std::bad_alloc();
  if (size == 0) size = 1;
  void* p = raw_malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* counted_aligned_allocation(std::size_t size, std::align_val_t align) {
  if (fails_now()) throw std::bad_alloc();
  const auto alignment = static_cast<std::size_t>(align);
  size = (size + alignment - 1) / alignment * alignment;
  void* p = raw_aligned(alignment, size == 0 ? alignment : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

#if RUVO_FAULTS_COUNT_MALLOC
// The C allocation functions, for the engine's own buffers and those of the
// libraries it calls: the failing one gives null with ENOMEM, as the C
// library does when memory runs out. Memory they give is freed by the C
// library's free.
extern "C" {
void* malloc(std::size_t size) noexcept {
  if (fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  if (fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept {
  // One that frees (size 0) is not counted; one that fails leaves the block
  // it was handed as it was.
  if (size != 0 && fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
  if (fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  if (fails_now()) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  return counted_aligned_allocation(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return counted_aligned_allocation(size, align);
}
// The nothrow forms too, so that every allocation of the binary pairs with
// the deletes below (the sanitizers' own nothrow new would not).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_allocation(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_allocation(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return counted_aligned_allocation(size, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return counted_aligned_allocation(size, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace ruvo::main {
namespace {

namespace fs = std::filesystem;
using Op = FaultInjectionFileIo::Op;

struct SweepCase {
  std::string name;
  std::vector<std::string> statements;  // run in one transaction when several
};

// The write statements swept: every write road over the fixture below.
std::vector<SweepCase> sweep_cases(const std::string& dir) {
  return {
      {"create a node", {"CREATE (:N {id: 100000, v: 1, s: 'new'})"}},
      {"create nodes", {"UNWIND range(100000, 100299) AS i CREATE (:N {id: i, v: i, s: 'n'})"}},
      {"set a column", {"MATCH (n:N) SET n.v = n.v + 1"}},
      {"set a text", {"MATCH (n:N) WHERE n.id % 3 = 0 SET n.s = n.s + 'x'"}},
      {"set a key", {"MATCH (n:N) WHERE n.id < 50 SET n.id = n.id + 200000"}},
      {"delete nodes", {"MATCH (n:N) WHERE n.id >= 90000 DELETE n"}},
      {"detach delete", {"MATCH (n:N) WHERE n.id % 2 = 0 DETACH DELETE n"}},
      {"delete edges", {"MATCH ()-[e:E]->() WHERE e.w = 2 DELETE e"}},
      {"set edges", {"MATCH ()-[e:E]->() SET e.w = e.w + 1"}},
      {"create edges",
       {"MATCH (a:N), (b:N) WHERE a.id < 40 AND b.id = a.id + 1 CREATE (a)-[:E {w: 7}]->(b)"}},
      {"merge nodes", {"UNWIND range(-20, 20) AS i MERGE (n:N {id: i}) ON MATCH SET n.v = 0"}},
      {"merge edges",
       {"MATCH (a:N), (b:N) WHERE a.id < 10 AND b.id = a.id * 7 + 1 MERGE (a)-[e:E]->(b) "
        "ON MATCH SET e.w = -1"}},
      {"copy nodes", {"COPY N FROM '" + dir + "/more.csv'"}},
      {"several statements",
       {"MATCH (n:N) WHERE n.id < 30 SET n.v = -n.v",
        "MATCH (n:N) WHERE n.id % 5 = 1 DETACH DELETE n",
        "UNWIND range(1, 30) AS i CREATE (:N {id: 300000 + i, v: i, s: 'm'})"}},
  };
}

// What the database reads: every node, every edge from both ends, and the
// lookups by key.
const std::vector<std::string>& state_queries() {
  static const std::vector<std::string> queries = {
      "MATCH (n:N) RETURN n.id, n.v, n.s ORDER BY n.id",
      "MATCH (a:N)-[e:E]->(b:N) RETURN a.id, b.id, e.w ORDER BY a.id, b.id, e.w",
      "MATCH (b:N)<-[e:E]-(a:N) RETURN b.id, a.id, e.w ORDER BY b.id, a.id, e.w",
      "MATCH (n:N) WITH n.id AS k MATCH (m:N {id: k}) RETURN count(*), sum(m.v)",
  };
  return queries;
}

struct Sweep {
  std::string dir;
  std::string path;
  std::shared_ptr<FaultInjectionFileIo> io = std::make_shared<FaultInjectionFileIo>();
  std::shared_ptr<Database> db;
  std::unique_ptr<Connection> conn;
  uint64_t seed = 0;
  bool every_n = false;
  uint64_t failures = 0;

  void open() {
    conn.reset();
    db.reset();
    DatabaseOptions options;
    options.io = io;
    auto opened = Database::open(path, std::move(options));
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    db = *opened;
    conn = std::make_unique<Connection>(db);
  }

  void run(const std::string& statement) {
    auto r = conn->query(statement);
    ASSERT_TRUE(r.ok()) << statement << ": " << r.error().message();
  }

  std::vector<std::string> state() {
    std::vector<std::string> out;
    for (const std::string& q : state_queries()) {
      auto r = conn->query(q);
      if (!r.ok()) {
        out.push_back("error: " + r.error().message());
        continue;
      }
      std::string text;
      for (const auto& chunk : r->chunks) {
        for (uint64_t row = 0; row < chunk.num_rows(); ++row) {
          for (size_t c = 0; c < chunk.num_columns(); ++c) {
            auto v = chunk.get_value(c, row);
            text += (v && !v->is_null() ? v->to_display_string() : "NULL") + "|";
          }
          text += '\n';
        }
      }
      out.push_back(std::move(text));
    }
    return out;
  }

  void load(uint64_t nodes) {
    run("CREATE NODE TABLE N(id INT64, v INT64, s STRING, PRIMARY KEY(id))");
    run("CREATE REL TABLE E(FROM N TO N, w INT64)");
    run("UNWIND range(0, " + std::to_string(nodes - 1) +
        ") AS i CREATE (:N {id: i, v: i * 3, s: 'r' + string(i)})");
    run("MATCH (a:N) WHERE a.id < " + std::to_string(nodes / 2) +
        " MATCH (b:N) WHERE b.id = (a.id * 7 + 1) % " + std::to_string(nodes) +
        " CREATE (a)-[:E {w: a.id % 5}]->(b)");
    std::ofstream csv(dir + "/more.csv");
    for (uint64_t i = 0; i < 120; ++i) csv << 50000 + i << "," << i << ",c" << i << "\n";
  }

  // The n to try: every n up to a bound, then a spread of them.
  bool tried(uint64_t n, std::mt19937_64& rng) const {
    if (every_n || n <= 48) return true;
    const uint64_t spread = n <= 512 ? 6 : n <= 4096 ? 40 : 400;
    return rng() % spread == 0;
  }

  // Runs the case with the n-th fault armed; true when it failed.
  bool fails_at(const SweepCase& c, uint64_t n, bool allocation, Op op) {
    const bool several = c.statements.size() > 1;
    if (several) run("BEGIN TRANSACTION");
    bool failed = false;
    std::string text;
    for (const std::string& statement : c.statements) {
      if (allocation) {
        allocation_failed.store(false);
        allocations_left.store(static_cast<int64_t>(n));
      } else {
        io->fail_nth(op, n - 1);
      }
      std::optional<EngineResult<QueryResult>> r;
      try {
        r.emplace(conn->query(statement));
      } catch (const std::bad_alloc&) {
        // What the Python boundary turns into MemoryError.
        text = "std::bad_alloc";
      }
      allocations_left.store(0);
      io->clear_faults();
      if (!r || !r->ok()) {
        failed = true;
        if (r) text = r->error().message();
        break;
      }
    }
    if (several) {
      if (failed) {
        auto rolled = conn->query("ROLLBACK");
        EXPECT_TRUE(rolled.ok()) << rolled.error().message();
      } else {
        auto committed = conn->query("COMMIT");
        if (!committed.ok()) {
          failed = true;
          text = committed.error().message();
        }
      }
    }
    if (failed) last_error = text;
    return failed;
  }
  std::string last_error;

  void sweep(const SweepCase& c, bool allocation, Op op = Op::Write) {
    SCOPED_TRACE(c.name + (allocation ? " (allocations)" : " (file writes)"));
    const std::vector<std::string> before = state();
    std::mt19937_64 rng(seed * 7919 + c.name.size());
    for (uint64_t n = 1;; ++n) {
      if (!tried(n, rng)) continue;
      const bool failed = fails_at(c, n, allocation, op);
      if (!failed) break;
      ++failures;
      // Read right away: nothing of the failure is left that a reopen
      // would clear (a lock, a refusing catalog, an undone change).
      ASSERT_EQ(state(), before) << "after fault " << n << ": " << last_error;
      if (n <= 8 || failures % 8 == 0 || every_n) {
        open();
        ASSERT_EQ(state(), before) << "reopened after fault " << n << ": " << last_error;
      }
      ASSERT_LT(n, 2'000'000u) << "never succeeds";
    }
    // The statement took effect whole; the database opens to it.
    const std::vector<std::string> after = state();
    open();
    ASSERT_EQ(state(), after);
  }
};

uint64_t env_seed() {
  const char* s = std::getenv("RUVO_FAULT_SWEEP_SEED");
  return s != nullptr ? std::strtoull(s, nullptr, 10) : 0;
}

void sweep_all(bool allocation, Op op) {
  // Where Arrow allocates from its default pool, the system one, which
  // allocates through the functions counted here (its own pool maps its
  // memory itself). Read when Arrow first allocates.
  ::setenv("ARROW_DEFAULT_MEMORY_POOL", "system", 0);
  std::string pattern = (fs::temp_directory_path() / "ruvo-faults-XXXXXX").string();
  const std::string dir = ::mkdtemp(pattern.data());
  const char* mode = std::getenv("RUVO_FAULT_SWEEP");
  const uint64_t seed = env_seed();
  const uint64_t nodes = seed == 0 ? 400 : 200 + seed * 7919 % 3000;
  const std::vector<SweepCase> cases = sweep_cases(dir);
  for (size_t i = 0; i < cases.size(); ++i) {
    const SweepCase& c = cases[i];
    // Each case starts from the same data, in a database of its own.
    Sweep s;
    s.dir = dir;
    s.path = dir + "/db" + std::to_string(i);
    s.seed = seed;
    s.every_n = mode != nullptr && std::string(mode) == "all";
    fs::remove_all(s.path);
    s.open();
    s.load(nodes);
    s.open();
    s.sweep(c, allocation, op);
    if (::testing::Test::HasFatalFailure()) break;
    std::cout << c.name << ": " << s.failures << " failures\n";
  }
  fs::remove_all(dir);
}

// Runs the sweep in a child process: a failure that ends the process
// fails the test. The child's counts go to its error stream, which the
// test shows when the child does not end well; RUVO_FAULT_SWEEP_IN_PROCESS
// shows the failed assertion itself.
void sweep_in_child(bool allocation, Op op) {
  if (std::getenv("RUVO_FAULT_SWEEP_IN_PROCESS") != nullptr) return sweep_all(allocation, op);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        sweep_all(allocation, op);
        std::cout.flush();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The tables read as before every failed statement, in memory and after a
// reopen, and the catalog answers right after the failure.
TEST(StatementFaults, FailedAllocationLeavesTheCatalogAnswering) {
  sweep_in_child(true, Op::Write);
}

// The counted allocation functions fail where they are armed to.
TEST(StatementFaults, ArmedAllocationFails) {
  using Allocate = void* (*)(std::size_t);
  // Through a pointer, so that no call is folded away.
  volatile Allocate allocate = &std::malloc;
  const bool counts_malloc = RUVO_FAULTS_COUNT_MALLOC != 0;
  allocations_left.store(2);
  void* first = allocate(16);
  void* second = allocate(16);
  allocations_left.store(0);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second == nullptr, counts_malloc);
  std::free(first);
  std::free(second);
  allocations_left.store(1);
  EXPECT_THROW((void)std::make_unique<int>(1), std::bad_alloc);
  allocations_left.store(0);
}
TEST(StatementFaults, FailedFileWriteLeavesNothing) { sweep_in_child(false, Op::Write); }
TEST(StatementFaults, FailedFileSyncLeavesNothing) { sweep_in_child(false, Op::Sync); }

}  // namespace
}  // namespace ruvo::main
