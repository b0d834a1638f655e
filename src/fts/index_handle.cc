#include "fts/index_handle.h"

#include <xapian.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fts/analyzer.h"
#include "fts/bm25.h"
#include "fts/index_terms.h"

namespace ruvo::fts {

// The database and, once many hits asked for it, the row of each of its
// documents at the commit it is open at: a reopen lets go of it.
struct FtsReader::Db {
  explicit Db(Xapian::Database opened) : database(std::move(opened)) { read_mark(); }

  Xapian::Database database;
  // Drawn anew at every opening, from one counter of the process.
  uint64_t revision = next_revision();
  // Indexed by document id; kNoRow where no document holds a row. Empty
  // with `identity_rows` when each document's row is its id less one.
  std::vector<uint64_t> rows;
  bool rows_read = false;
  bool identity_rows = false;

  void reopen() {
    database.reopen();
    rows = {};
    revision = next_revision();
    read_mark();
  }

  // The rows of the documents, in their order; kNoRow for one without a
  // row. Throws what Xapian throws.
  std::vector<uint64_t> rows_of(std::span<const Xapian::docid> docids);
  // One past the largest row of a document, at least. Throws what Xapian
  // throws.
  uint64_t row_end() {
    if (!rows_read) read_rows();
    if (identity_rows) return database.get_lastdocid();
    uint64_t end = 0;
    for (const uint64_t row : rows) {
      if (row != ~uint64_t{0}) end = std::max(end, row + 1);
    }
    return end;
  }

 private:
  static uint64_t next_revision() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1) + 1;
  }
  // The writers' mark that rows are ids spares reading the rows.
  void read_mark() {
    identity_rows = database.get_metadata(std::string(kRowsAreIdsKey)) == kRowsAreIds;
    rows_read = identity_rows;
  }
  void read_rows();
};

namespace {

// Hits up to which a search reads each hit's row from its document; past
// it the row of every document is read once for the reader's commit.
constexpr size_t kRowsReadByDocument = 16;

constexpr uint64_t kNoRow = ~uint64_t{0};

// The prefix and analyzer of text field `column`, or none.
struct TextField {
  std::string prefix;
  std::unique_ptr<Analyzer> analyzer;
};

std::optional<TextField> text_field(const FtsIndex& index, std::string_view column) {
  const std::optional<size_t> field = index.schema().find(column);
  if (!field || index.schema().fields[*field].kind != FtsFieldKind::Text) return std::nullopt;
  auto analyzer = index.analyzers().lookup(index.schema().fields[*field].tokenizer);
  if (!analyzer) return std::nullopt;
  return TextField{field_prefix(*field), std::move(analyzer)};
}

// Runs `f`, once more after moving to the latest commit when the database
// changed under the reader too far for it to go on.
template <typename Db, typename F>
auto with_retry(Db& db, F&& f) {
  try {
    return f();
  } catch (const Xapian::DatabaseModifiedError&) {
    db.reopen();
    return f();
  }
}

// The field's analyzer as the query parser's stemmer: each word the
// parser reads becomes the term the analyzer made of it when the column
// was indexed (a word it drops stays as it is and finds nothing).
class AnalyzerStem final : public Xapian::StemImplementation {
 public:
  explicit AnalyzerStem(Analyzer& analyzer) : analyzer_(analyzer) {}
  std::string operator()(const std::string& word) override {
    analyzer_.start(word);
    return analyzer_.advance() ? analyzer_.token().text : word;
  }
  std::string get_description() const override { return "analyzer"; }

 private:
  Analyzer& analyzer_;
};

// The query of a search: under an analyzer that splits words, the library's
// query syntax (AND, OR, NOT, "phrases", +/-, terms OR-ed by default) with
// every word analysed as the column was; under any other analyzer (the
// whole text, white-space runs, character n-grams) any of the text's
// tokens.
Xapian::Query parse_query(TextField& field, std::string_view query) {
  const AnalyzerDefinition* definition = find_analyzer_definition(field.analyzer->name());
  if (definition != nullptr && definition->tokenizer == TokenizerKind::Word) {
    Xapian::QueryParser parser;
    parser.set_stemmer(Xapian::Stem(std::make_unique<AnalyzerStem>(*field.analyzer).release()));
    parser.set_stemming_strategy(Xapian::QueryParser::STEM_ALL);
    return parser.parse_query(std::string(query), Xapian::QueryParser::FLAG_DEFAULT, field.prefix);
  }
  std::vector<std::string> terms;
  field.analyzer->start(query);
  while (field.analyzer->advance()) {
    terms.push_back(text_term(field.prefix, field.analyzer->token().text));
  }
  return Xapian::Query(Xapian::Query::OP_OR, terms.begin(), terms.end());
}

// The largest number of documents a search for `query` can find, at most
// `limit`: every match holds one of the query's terms, so their
// frequencies bound the matches, and a limit past that bound asks the
// library for room it never fills.
Xapian::doccount match_bound(const Xapian::Database& db, const Xapian::Query& query,
                             uint64_t limit) {
  uint64_t bound = 0;
  for (auto term = query.get_terms_begin(); term != query.get_terms_end(); ++term) {
    bound += db.get_termfreq(*term);
    if (bound >= limit) break;
  }
  return static_cast<Xapian::doccount>(std::min(limit, bound));
}

// The terms of a query that finds the documents holding any of them (a
// term, or an OR of terms), or none.
std::optional<std::vector<std::string>> any_term_of(const Xapian::Query& query) {
  const auto is_term = [](const Xapian::Query& q) {
    return q.get_type() == Xapian::Query::LEAF_TERM && q.get_terms_begin() != q.get_terms_end();
  };
  std::vector<Xapian::Query> leaves;
  if (is_term(query)) {
    leaves.push_back(query);
  } else if (query.get_type() == Xapian::Query::OP_OR ||
             query.get_type() == Xapian::Query::OP_SYNONYM) {
    for (size_t i = 0; i < query.get_num_subqueries(); ++i) {
      leaves.push_back(query.get_subquery(i));
      if (!is_term(leaves.back())) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  std::vector<std::string> terms;
  for (const Xapian::Query& leaf : leaves) terms.push_back(*leaf.get_terms_begin());
  return terms;
}

// Every document the query finds, in rising order. A query for any of some
// terms reads their posting lists alone; any other is matched unweighted.
std::vector<Xapian::docid> matching_documents(const Xapian::Database& db,
                                              const Xapian::Query& query) {
  std::vector<Xapian::docid> docids;
  if (const std::optional<std::vector<std::string>> terms = any_term_of(query)) {
    // Each posting list comes in rising order: merged one by one.
    for (const std::string& term : *terms) {
      const auto merged = static_cast<std::ptrdiff_t>(docids.size());
      for (auto it = db.postlist_begin(term); it != db.postlist_end(term); ++it) {
        docids.push_back(*it);
      }
      std::inplace_merge(docids.begin(), docids.begin() + merged, docids.end());
    }
    docids.erase(std::unique(docids.begin(), docids.end()), docids.end());
    return docids;
  }
  Xapian::Enquire enquire(db);
  enquire.set_query(query);
  enquire.set_weighting_scheme(Xapian::BoolWeight());
  enquire.set_docid_order(Xapian::Enquire::ASCENDING);
  const Xapian::MSet mset = enquire.get_mset(0, match_bound(db, query, db.get_doccount()));
  docids.reserve(mset.size());
  for (auto it = mset.begin(); it != mset.end(); ++it) docids.push_back(*it);
  return docids;
}

// The row of a document's row value; kNoRow for none or one past the
// signed range rows are kept in.
uint64_t row_of_value(const std::string& value) {
  const std::optional<uint64_t> row = decode_row(value);
  return row && *row < (uint64_t{1} << 63) ? *row : kNoRow;
}

}  // namespace

// A few rows are read document by document, which reads only their own;
// past that every row is read once from the row slot's value stream, which
// walks its chunks in one pass, and kept for the commit the reader is at.
std::vector<uint64_t> FtsReader::Db::rows_of(std::span<const Xapian::docid> docids) {
  std::vector<uint64_t> out;
  out.reserve(docids.size());
  if (!rows_read && docids.size() <= kRowsReadByDocument) {
    for (const Xapian::docid id : docids) {
      out.push_back(row_of_value(database.get_document(id).get_value(kRowSlot)));
    }
    return out;
  }
  if (!rows_read) read_rows();
  for (const Xapian::docid id : docids) {
    if (identity_rows) {
      out.push_back(id - uint64_t{1});
    } else {
      out.push_back(id < rows.size() ? rows[id] : kNoRow);
    }
  }
  return out;
}

// A build writes rows in rising order from the first, so that document
// ids are mostly the rows plus one: then no table is kept.
void FtsReader::Db::read_rows() {
  std::vector<uint64_t> read(uint64_t{database.get_lastdocid()} + 1, kNoRow);
  bool identity = true;
  uint64_t held = 0;
  const Xapian::ValueIterator end = database.valuestream_end(kRowSlot);
  for (Xapian::ValueIterator it = database.valuestream_begin(kRowSlot); it != end; ++it) {
    const Xapian::docid id = it.get_docid();
    const uint64_t row = row_of_value(*it);
    if (id < read.size()) read[id] = row;
    identity = identity && row == id - uint64_t{1};
    ++held;
  }
  identity_rows = identity && held == database.get_doccount();
  if (!identity_rows) rows = std::move(read);
  rows_read = true;
}

FtsReader::FtsReader(std::shared_ptr<const FtsIndex> index) : index_(std::move(index)) {}
FtsReader::~FtsReader() = default;

Result<void, std::string> FtsReader::open() {
  std::lock_guard<std::mutex> guard(mu_);
  try {
    db_ = std::make_unique<Db>(Xapian::Database(index_->dir()));
  } catch (const Xapian::Error& e) {
    return make_unexpected(e.get_description());
  }
  return {};
}

Result<void, std::string> FtsReader::reload() {
  std::lock_guard<std::mutex> guard(mu_);
  if (!db_) return make_unexpected(std::string("FTS: reader not open"));
  try {
    db_->reopen();
  } catch (const Xapian::Error& e) {
    return make_unexpected(e.get_description());
  }
  return {};
}

uint64_t FtsReader::doc_count() {
  std::lock_guard<std::mutex> guard(mu_);
  if (!db_) return 0;
  try {
    return with_retry(*db_, [&] { return uint64_t{db_->database.get_doccount()}; });
  } catch (const Xapian::Error&) {
    return 0;
  }
}

uint64_t FtsReader::term_frequency(std::string_view column, std::string_view token) {
  std::optional<TextField> field = text_field(*index_, column);
  if (!field) return 0;
  const std::string term = text_term(field->prefix, token);
  std::lock_guard<std::mutex> guard(mu_);
  if (!db_) return 0;
  try {
    return with_retry(*db_, [&] { return uint64_t{db_->database.get_termfreq(term)}; });
  } catch (const Xapian::Error&) {
    return 0;
  }
}

template <typename Found, typename Search>
Result<Found, std::string> FtsReader::run_search(std::string_view column, std::string_view query,
                                                 Search&& search) {
  std::optional<TextField> field = text_field(*index_, column);
  if (!field) return make_unexpected("FTS: column '" + std::string(column) + "' is not indexable");
  Found found;
  Xapian::Query parsed;
  try {
    parsed = parse_query(*field, query);
  } catch (const Xapian::Error& e) {
    return make_unexpected("FTS: search '" + std::string(query) + "': " + e.get_description());
  }
  if (parsed.empty()) return found;
  std::lock_guard<std::mutex> guard(mu_);
  if (!db_) return make_unexpected(std::string("FTS: reader not open"));
  try {
    with_retry(*db_, [&] {
      found.clear();
      search(parsed, found);
      return 0;
    });
  } catch (const Xapian::Error& e) {
    return make_unexpected("FTS: search '" + std::string(query) + "': " + e.get_description());
  }
  return found;
}

Result<std::vector<FtsHit>, std::string> FtsReader::search(std::string_view column,
                                                           std::string_view query, uint32_t limit) {
  if (limit == 0) return std::vector<FtsHit>();
  return run_search<std::vector<FtsHit>>(
      column, query, [&](const Xapian::Query& parsed, std::vector<FtsHit>& hits) {
        Xapian::Enquire enquire(db_->database);
        enquire.set_query(parsed);
        enquire.set_weighting_scheme(Bm25Weight());
        Xapian::MSet mset = enquire.get_mset(0, match_bound(db_->database, parsed, limit));
        std::vector<Xapian::docid> docids;
        docids.reserve(mset.size());
        for (auto it = mset.begin(); it != mset.end(); ++it) docids.push_back(*it);
        const std::vector<uint64_t> rows = db_->rows_of(docids);
        size_t at = 0;
        for (auto it = mset.begin(); it != mset.end(); ++it, ++at) {
          if (rows[at] == kNoRow) continue;
          hits.push_back({rows[at], static_cast<double>(static_cast<float>(it.get_weight()))});
        }
      });
}

Result<std::vector<uint64_t>, std::string> FtsReader::matching_rows(std::string_view column,
                                                                    std::string_view query,
                                                                    uint64_t* revision) {
  return run_search<std::vector<uint64_t>>(
      column, query, [&](const Xapian::Query& parsed, std::vector<uint64_t>& rows) {
        rows = db_->rows_of(matching_documents(db_->database, parsed));
        std::erase(rows, kNoRow);
        if (!std::is_sorted(rows.begin(), rows.end())) std::sort(rows.begin(), rows.end());
        if (revision != nullptr) *revision = db_->revision;
      });
}

Result<FtsReader::RowBound, std::string> FtsReader::row_bound() {
  std::lock_guard<std::mutex> guard(mu_);
  if (!db_) return make_unexpected(std::string("FTS: reader not open"));
  try {
    return with_retry(*db_, [&] { return RowBound{db_->row_end(), db_->revision}; });
  } catch (const Xapian::Error& e) {
    return make_unexpected(e.get_description());
  }
}

Result<FtsReader::Rows, std::string> FtsReader::all_rows() {
  std::lock_guard<std::mutex> guard(mu_);
  if (!db_) return make_unexpected(std::string("FTS: reader not open"));
  try {
    return with_retry(*db_, [&] {
      std::vector<Xapian::docid> docids;
      docids.reserve(db_->database.get_doccount());
      const Xapian::PostingIterator end = db_->database.postlist_end("");
      for (Xapian::PostingIterator it = db_->database.postlist_begin(""); it != end; ++it) {
        docids.push_back(*it);
      }
      Rows out{db_->rows_of(docids), db_->revision};
      std::erase(out.rows, kNoRow);
      return out;
    });
  } catch (const Xapian::Error& e) {
    return make_unexpected(e.get_description());
  }
}

Result<std::shared_ptr<FtsReader>, std::string> FtsIndexHandle::reader() {
  {
    std::lock_guard<std::mutex> guard(mu_);
    if (reader_) return reader_;
  }
  auto reader = std::make_shared<FtsReader>(index_);
  RUVO_TRY(reader->open());
  std::lock_guard<std::mutex> guard(mu_);
  if (!reader_) reader_ = reader;  // a reader stored meanwhile stays
  return reader;
}

Result<void, std::string> FtsIndexHandle::reload() {
  RUVO_ASSIGN_OR_RETURN(auto reader, this->reader());
  return reader->reload();
}

std::shared_ptr<FtsIndexHandle> FtsIndexMap::get(std::string_view name) const {
  std::lock_guard<std::mutex> guard(mu_);
  auto it = handles_.find(name);
  return it == handles_.end() ? nullptr : it->second;
}

void FtsIndexMap::register_index(std::string name, std::shared_ptr<FtsIndexHandle> handle) {
  std::lock_guard<std::mutex> guard(mu_);
  handles_.insert_or_assign(std::move(name), std::move(handle));
}

void FtsIndexMap::remove(std::string_view name) {
  std::lock_guard<std::mutex> guard(mu_);
  if (auto it = handles_.find(name); it != handles_.end()) handles_.erase(it);
}

Result<std::shared_ptr<FtsIndexHandle>, std::string> find_or_open_fts_index(
    FtsIndexMap& handles, FileIo& io, std::string_view name, const std::string& dir) {
  if (auto found = handles.get(name)) return found;
  auto index = fts_open_index(io, dir);
  if (!index.ok()) {
    return make_unexpected("FTS: open index '" + std::string(name) + "': " + index.error());
  }
  auto handle = std::make_shared<FtsIndexHandle>(std::move(index).value());
  handles.register_index(std::string(name), handle);
  return handle;
}

}  // namespace ruvo::fts
