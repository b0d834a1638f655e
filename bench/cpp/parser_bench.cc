// Parser throughput: statements per second over a mix of typical statements
// (2,000 distinct texts: each of 20 kinds of statement in 100 variants with
// other numbers, labels and property names, so no text repeats within a
// pass), parsed alone and parsed and built into whole statements, the
// time for large statements, the error path, and adversarial input that must
// end in bounded time.

#include <benchmark/benchmark.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "parser/expression/expression_builder.h"
#include "parser/parser.h"
#include "parser/structural_form.h"

namespace {

using ruvo::parser::build_expression;
using ruvo::parser::Expression;
using ruvo::parser::parse_query;
using ruvo::parser::parse_statement;
using ruvo::parser::ParsedStatement;

// Builds every outermost expression of a parsed statement (conditions,
// projection items, property values, lists unwound, SET values) and keeps
// the trees, as the statement builders will. False at the first message.
bool build_expressions(const ParsedStatement& parsed, std::vector<Expression>& out) {
  const auto tokens = parsed.tree->tokens();
  for (uint32_t i = 0; i < tokens.size(); ++i) {
    if (!tokens[i].is_start || tokens[i].rule != ruvo::parser::Rule::expression) continue;
    auto built = build_expression(ruvo::parser::Pair(parsed.tree.get(), i));
    if (!built.ok()) return false;
    out.push_back(std::move(built).value());
    i = tokens[i].match;
  }
  return true;
}

const std::vector<std::string>& typical_statements() {
  static const std::vector<std::string> kStatements = {
      "MATCH (p:Person) WHERE p.age > 30 AND p.name STARTS WITH 'A' RETURN p.name, p.age "
      "ORDER BY p.age DESC LIMIT 10",
      "MATCH (a:Person)-[k:KNOWS]->(b:Person) WHERE a.id = 1 RETURN b.name, k.since",
      "MATCH (a:Person {id: 7})-[:KNOWS*1..3]->(b) RETURN DISTINCT b.id",
      "MATCH (n:Doc) WHERE n.score >= 0.5 OR n.tag IN ['a', 'b', 'c'] RETURN count(*)",
      "MATCH (a)-[r]-(b) WITH a, count(r) AS deg WHERE deg > 3 RETURN a.id, deg ORDER BY deg",
      "MATCH (a:Person) OPTIONAL MATCH (a)-[:OWNS]->(c:Car) RETURN a.name, c.model",
      "UNWIND [1, 2, 3, 4, 5] AS x RETURN x * x AS sq",
      "MATCH (n:Person) RETURN CASE WHEN n.age < 18 THEN 'minor' WHEN n.age < 65 THEN 'adult' "
      "ELSE 'senior' END AS band, n.name",
      "MATCH (n) WHERE EXISTS { MATCH (n)-[:LIKES]->(m) RETURN m } RETURN n",
      "CREATE (p:Person {id: 1, name: 'Alice', age: 33, city: 'Paris', active: true, "
      "score: 4.5, tags: ['a', 'b'], email: 'a@example.com', phone: '555', zip: '75001'})",
      "MATCH (a:Person {id: 1}), (b:Person {id: 2}) CREATE (a)-[:KNOWS {since: 2020}]->(b)",
      "MERGE (p:Person {id: 5}) ON CREATE SET p.created = 1, p.name = 'x' ON MATCH SET "
      "p.seen = p.seen + 1",
      "MATCH (p:Person) WHERE p.id = 9 SET p.age = p.age + 1, p.name = 'Bob'",
      "MATCH (p:Person) WHERE p.id = 9 DETACH DELETE p",
      "CREATE NODE TABLE Person (id INT64, name STRING, age INT64, emb FLOAT[384], "
      "PRIMARY KEY (id))",
      "CREATE REL TABLE Knows (FROM Person TO Person, since DATE, weight DOUBLE)",
      "COPY Person FROM 'people.csv' (HEADER true, DELIM ',')",
      "CREATE VECTOR INDEX emb_idx ON (Person.emb) WITH (metric = cosine, dims = 384)",
      "ALTER TABLE Person ADD COLUMN email STRING",
      "MATCH (d:Doc) USING FTS INDEX docs('graph database') RETURN d.title LIMIT 5",
  };
  return kStatements;
}

// Statement `s` in variant `v`: every number literal shifted by an amount
// of the variant, and the variables and some labels and property names given
// a suffix of it.
std::string variant(const std::string& s, int v) {
  std::string numbered;
  for (size_t i = 0; i < s.size();) {
    // Digits that end a name (INT64) stay.
    const bool in_name =
        i > 0 && (std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_');
    if (in_name || !std::isdigit(static_cast<unsigned char>(s[i]))) {
      numbered.push_back(s[i++]);
      continue;
    }
    size_t end = i;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
    numbered += std::to_string(std::stoll(s.substr(i, end - i)) + v * 7 + 1);
    i = end;
  }
  const std::string suffix = "_" + std::to_string(v);
  std::string out = numbered;
  for (const char* word : {"Person", "KNOWS", "LIKES", "Doc", "name", "age", "score", "email", "a",
                           "b", "c", "d", "k", "m", "n", "p", "r", "x", "deg"}) {
    std::string next;
    const std::string w = word;
    for (size_t i = 0; i < out.size();) {
      auto word_char = [&out](size_t at) {
        return at < out.size() && std::isalnum(static_cast<unsigned char>(out[at])) != 0;
      };
      const size_t after = i + w.size();
      if (out.compare(i, w.size(), w) == 0 && (i == 0 || !word_char(i - 1)) && !word_char(after)) {
        next += w + suffix;
        i = after;
      } else {
        next.push_back(out[i++]);
      }
    }
    out = std::move(next);
  }
  return out;
}

// The typical mix in 100 variants each; aborts if two texts are equal.
const std::vector<std::string>& distinct_statements() {
  static const std::vector<std::string> kStatements = [] {
    std::vector<std::string> out;
    for (int v = 0; v < 100; ++v) {
      for (const std::string& s : typical_statements()) out.push_back(variant(s, v));
    }
    if (std::set<std::string>(out.begin(), out.end()).size() != out.size()) std::abort();
    return out;
  }();
  return kStatements;
}

void BM_TypicalStatements(benchmark::State& state) {
  const auto& stmts = distinct_statements();
  size_t bytes = 0;
  for (const auto& s : stmts) bytes += s.size();
  for (auto _ : state) {
    for (const auto& s : stmts) {
      auto r = parse_query(s);
      if (!r.ok()) state.SkipWithError(r.error().message().c_str());
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stmts.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_TypicalStatements);

// The same mix, parsed and built into whole statements: compare with
// BM_TypicalStatements, the parse alone.
void BM_TypicalStatementsBuilt(benchmark::State& state) {
  const auto& stmts = distinct_statements();
  for (auto _ : state) {
    for (const auto& s : stmts) {
      auto r = parse_statement(s);
      if (!r.ok()) state.SkipWithError(r.error().c_str());
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stmts.size()));
}
BENCHMARK(BM_TypicalStatementsBuilt);

// Parse alone and parse plus build, one after the other in one run; the
// counter `build_share` is the part of the whole time the build takes.
void BM_TypicalBuildShare(benchmark::State& state) {
  const auto& stmts = distinct_statements();
  using Clock = std::chrono::steady_clock;
  Clock::duration parse_only{};
  Clock::duration whole{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const auto& s : stmts) {
      auto r = parse_query(s);
      benchmark::DoNotOptimize(r);
    }
    const auto t1 = Clock::now();
    for (const auto& s : stmts) {
      auto r = parse_statement(s);
      benchmark::DoNotOptimize(r);
    }
    const auto t2 = Clock::now();
    parse_only += t1 - t0;
    whole += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations() * stmts.size());
  state.counters["parse_stmts_per_s"] = n / std::chrono::duration<double>(parse_only).count();
  state.counters["parse_build_stmts_per_s"] = n / std::chrono::duration<double>(whole).count();
  state.counters["build_share"] = 1.0 - std::chrono::duration<double>(parse_only).count() /
                                            std::chrono::duration<double>(whole).count();
}
BENCHMARK(BM_TypicalBuildShare);

// One statement of the mix per run, to see the spread between them.
void BM_OneStatement(benchmark::State& state) {
  const std::string& s = typical_statements()[static_cast<size_t>(state.range(0))];
  for (auto _ : state) {
    auto r = parse_query(s);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneStatement)->DenseRange(0, 19);

std::string big_unwind(size_t target) {
  std::string s = "UNWIND [";
  for (int i = 0; s.size() < target; ++i) {
    if (i) s += ", ";
    s += "{id: " + std::to_string(i) + ", name: 'n" + std::to_string(i) + "', w: 0.5}";
  }
  s += "] AS r CREATE (:Person {id: r.id, name: r.name, w: r.w})";
  return s;
}

std::string big_or_chain(size_t target) {
  std::string s = "MATCH (n:Person) WHERE n.id = 0";
  for (int i = 1; s.size() < target; ++i) s += " OR n.id = " + std::to_string(i);
  s += " RETURN n";
  return s;
}

std::string big_int_list(size_t target) {
  std::string s = "UNWIND [";
  for (int i = 0; s.size() < target; ++i) {
    if (i) s += ",";
    s += std::to_string(i);
  }
  s += "] AS x RETURN x";
  return s;
}

template <std::string (*Make)(size_t)>
void BM_Large(benchmark::State& state) {
  const std::string s = Make(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = parse_query(s);
    if (!r.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK_TEMPLATE(BM_Large, big_unwind)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Large, big_or_chain)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Large, big_int_list)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Large statements parsed and built; the trees are dropped in the loop.
template <std::string (*Make)(size_t)>
void BM_LargeBuilt(benchmark::State& state) {
  const std::string s = Make(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = parse_query(s);
    std::vector<Expression> trees;
    if (!r.ok() || !build_expressions(*r, trees)) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(trees.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
// Large statements parsed and built into whole statements.
template <std::string (*Make)(size_t)>
void BM_LargeStatement(benchmark::State& state) {
  const std::string s = Make(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = parse_statement(s);
    if (!r.ok()) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK_TEMPLATE(BM_LargeStatement, big_unwind)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LargeStatement, big_or_chain)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_TEMPLATE(BM_LargeBuilt, big_unwind)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LargeBuilt, big_or_chain)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Copy, compare and print of the 100,000-deep tree of a long OR chain.
void BM_LongChainCopyComparePrint(benchmark::State& state) {
  std::string s = "n.id = 0";
  for (int i = 1; i < 100'000; ++i) s += " OR n.id = " + std::to_string(i);
  auto r = parse_query("RETURN " + s);
  std::vector<Expression> trees;
  if (!r.ok() || !build_expressions(*r, trees)) {
    state.SkipWithError("build failed");
    return;
  }
  for (auto _ : state) {
    Expression copy = trees[0];
    const bool same = copy == trees[0];
    std::string form = ruvo::parser::structural_form(copy);
    benchmark::DoNotOptimize(same);
    benchmark::DoNotOptimize(form.data());
  }
}
BENCHMARK(BM_LongChainCopyComparePrint)->Unit(benchmark::kMillisecond);

void BM_ErrorPath(benchmark::State& state) {
  const std::vector<std::string> bad = {"MATCH (a)-->(b) RETURN a", "RETURN 1;",
                                        "CREATE NODE TABLE T (a STRUCT())",
                                        "MATCH (n) WHERE n.x = RETURN n", "FOO BAR"};
  for (auto _ : state) {
    for (const auto& s : bad) {
      auto r = parse_query(s);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bad.size()));
}
BENCHMARK(BM_ErrorPath);

// Input that must end in bounded time with "call limit reached".
void BM_Adversarial(benchmark::State& state) {
  std::string s = "RETURN ";
  const bool any = state.range(0) == 0;
  const int depth = any ? 30 : 10000;
  for (int i = 0; i < depth; ++i) s += any ? "ANY(x IN " : "(";
  s += "1";
  for (int i = 0; i < depth; ++i) s += ")";
  for (auto _ : state) {
    auto r = parse_query(s);
    if (r.ok()) state.SkipWithError("expected call limit");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Adversarial)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Exponential prefixes padded to a size with comments or spaces: the time
// must grow linearly with the size (the padding is skipped once, not once
// per attempt). range(0) is the size in bytes, range(1) the shape.
std::string padded(size_t size, int shape) {
  std::string s = "RETURN ";
  for (int i = 0; i < 15; ++i) s += "ANY(x IN ";
  s += "ANY";
  switch (shape) {
    case 0:  // many short comments
      while (s.size() + 3 <= size) s += "//\n";
      break;
    case 1:  // one long comment
      s += "//";
      s.append(size > s.size() ? size - s.size() : 0, 'x');
      break;
    default:  // spaces before a last token
      s.append(size > s.size() + 1 ? size - s.size() - 1 : 0, ' ');
      s += "1";
      break;
  }
  return s;
}

void BM_PaddedExponential(benchmark::State& state) {
  const std::string s =
      padded(static_cast<size_t>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto r = parse_query(s);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_PaddedExponential)
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// Parse time against nesting depth, to show growth stays linear.
void BM_NestingDepth(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const std::string s = "RETURN " + std::string(depth, '(') + "1" + std::string(depth, ')');
  for (auto _ : state) {
    auto r = parse_query(s);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_NestingDepth)->Arg(1)->Arg(10)->Arg(50)->Arg(200);

}  // namespace
