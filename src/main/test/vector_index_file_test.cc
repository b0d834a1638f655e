// The file of a vector index holds a copy of its graph, never trusted: a
// write of it that fails or lands damaged, and a read of it that fails or
// gives damaged bytes, leave the index answering for the table's rows after
// a reopen, built again from them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/fault_injection_file_io.h"
#include "base/test/temp_dir.h"
#include "main/connection.h"
#include "main/database.h"

namespace ruvo::main {
namespace vector_index_file_test {

using Op = FaultInjectionFileIo::Op;
using Fault = FaultInjectionFileIo::Fault;

DatabaseOptions options(std::shared_ptr<FileIo> io) {
  DatabaseOptions out;
  out.io = std::move(io);
  return out;
}

// The ids of the three rows nearest to the origin.
std::vector<int64_t> nearest(Connection& conn) {
  auto answer = conn.query("CALL vector_similarity_scan('P', 'v', [0.0, 0.0], 3) RETURN id");
  EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error().message());
  std::vector<int64_t> ids;
  if (!answer.ok()) return ids;
  for (const DataChunk& chunk : answer->chunks) {
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) ids.push_back(chunk.get_i64(0, r).value_or(-1));
  }
  return ids;
}

TEST(VectorIndexFile, FaultsOfItsFileLeaveTheAnswersOfTheRows) {
  struct Case {
    const char* name;
    Op op;
    Fault fault;
    bool when_written;  // else when read back
  };
  const Case cases[] = {
      {"write fails", Op::Write, Fault::Fail, true},
      {"written as zeros", Op::Write, Fault::Zero, true},
      {"rename fails", Op::Rename, Fault::Fail, true},
      {"read fails", Op::Read, Fault::Fail, false},
      {"read as zeros", Op::Read, Fault::Zero, false},
      {"no fault", Op::Read, Fault::None, false},
  };
  for (const Case& c : cases) {
    ruvo::testing::TempDir dir("vector-index-file");
    const std::string path = dir.path() + "/db";
    auto faulty = std::make_shared<FaultInjectionFileIo>();
    const FaultInjectionFileIo::Rule rule = [&c](Op op, const std::string& file, uint64_t) {
      return op == c.op && file.find("/vi_") != std::string::npos ? c.fault : Fault::None;
    };
    if (c.when_written) faulty->set_rule(rule);
    {
      auto db = Database::open(path, options(faulty));
      ASSERT_TRUE(db.ok()) << c.name;
      Connection conn(*db);
      for (const char* text :
           {"CREATE NODE TABLE P(id INT64, v DOUBLE[2], PRIMARY KEY(id))",
            "UNWIND range(1, 300) AS i CREATE (:P {id: i, v: [1.0 * i, 0.0]})",
            "CREATE VECTOR INDEX pv ON (P.v) WITH (metric = l2, dims = 2)",
            "MATCH (p:P {id: 2}) DELETE p", "MATCH (p:P {id: 250}) SET p.v = [0.5, 0.0]"}) {
        ASSERT_TRUE(conn.query(text).ok()) << c.name << ": " << text;
      }
      EXPECT_EQ(nearest(conn), (std::vector<int64_t>{250, 1, 3})) << c.name;
    }
    faulty->clear_faults();
    if (!c.when_written) faulty->set_rule(rule);
    auto db = Database::open(path, options(faulty));
    ASSERT_TRUE(db.ok()) << c.name;
    Connection conn(*db);
    EXPECT_EQ(nearest(conn), (std::vector<int64_t>{250, 1, 3})) << c.name;
    ASSERT_TRUE(conn.query("MATCH (p:P {id: 1}) DELETE p").ok());
    EXPECT_EQ(nearest(conn), (std::vector<int64_t>{250, 3, 4})) << c.name;
  }
}

}  // namespace vector_index_file_test
}  // namespace ruvo::main
