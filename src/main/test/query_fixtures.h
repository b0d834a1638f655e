/*
 * Keeps named lists of statements behind one accessor, which builds the table on its first call
 * and returns the same const reference afterwards. A caller picks an entry by comparing `name` and
 * runs its statements itself, as nothing here touches a database.
 */
#pragma once

// The data sets statement files load with "load <name>": each the
// statements that build it, run through the connection in order.

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvo::main::testing {

struct QueryFixture {
  std::string_view name;
  // Order matters: tables come before their nodes, and nodes before the MATCH that links them,
  // which would otherwise match nothing. The views don't own their text, so use string literals.
  std::vector<std::string_view> statements;
};

inline const std::vector<QueryFixture>& query_fixtures() {
  static const std::vector<QueryFixture> fixtures = {
      {"people",
       {
           "CREATE NODE TABLE Person(id INT64, name STRING, age INT64, PRIMARY KEY(id))",
           "CREATE NODE TABLE City(id INT64, name STRING, PRIMARY KEY(id))",
           "CREATE REL TABLE KNOWS(FROM Person TO Person, since INT64)",
           "CREATE REL TABLE LIVES_IN(FROM Person TO City)",
           "CREATE (:Person {id: 1, name: 'Ada', age: 36})",
           "CREATE (:Person {id: 2, name: 'Brook', age: 29})",
           "CREATE (:Person {id: 3, name: 'Cyd'})",
           "CREATE (:City {id: 10, name: 'Lyon'})",
           "MATCH (a:Person {id: 1}), (b:Person {id: 2}) CREATE (a)-[:KNOWS {since: 2019}]->(b)",
           "MATCH (a:Person {id: 2}), (b:Person {id: 3}) CREATE (a)-[:KNOWS {since: 2021}]->(b)",
           "MATCH (a:Person {id: 1}), (c:City {id: 10}) CREATE (a)-[:LIVES_IN]->(c)",
       }},
  };
  return fixtures;
}

}  // namespace ruvo::main::testing
