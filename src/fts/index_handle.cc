#include "fts/index_handle.h"

#include <xapian.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fts/analyzer.h"
#include "fts/bm25.h"
#include "fts/index_terms.h"

namespace ruvo::fts {

struct FtsReader::Db {
  Xapian::Database database;
};

namespace {

// Hits up to which a search reads each hit's row from its document.
constexpr size_t kRowsReadByDocument = 16;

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
template <typename F>
auto with_retry(Xapian::Database& db, F&& f) {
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

}  // namespace

FtsReader::FtsReader(std::shared_ptr<const FtsIndex> index) : index_(std::move(index)) {}
FtsReader::~FtsReader() = default;

Result<void, std::string> FtsReader::open() {
  std::lock_guard<std::mutex> guard(mu_);
  try {
    db_ = std::make_unique<Db>(Db{Xapian::Database(index_->dir())});
  } catch (const Xapian::Error& e) {
    return make_unexpected(e.get_description());
  }
  return {};
}

Result<void, std::string> FtsReader::reload() {
  std::lock_guard<std::mutex> guard(mu_);
  if (!db_) return make_unexpected(std::string("FTS: reader not open"));
  try {
    db_->database.reopen();
  } catch (const Xapian::Error& e) {
    return make_unexpected(e.get_description());
  }
  return {};
}

uint64_t FtsReader::doc_count() {
  std::lock_guard<std::mutex> guard(mu_);
  if (!db_) return 0;
  try {
    return with_retry(db_->database, [&] { return uint64_t{db_->database.get_doccount()}; });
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
    return with_retry(db_->database, [&] { return uint64_t{db_->database.get_termfreq(term)}; });
  } catch (const Xapian::Error&) {
    return 0;
  }
}

Result<std::vector<FtsHit>, std::string> FtsReader::search(std::string_view column,
                                                           std::string_view query, uint32_t limit) {
  std::optional<TextField> field = text_field(*index_, column);
  if (!field) return make_unexpected("FTS: column '" + std::string(column) + "' is not indexable");
  std::vector<FtsHit> hits;
  Xapian::Query parsed;
  try {
    parsed = parse_query(*field, query);
  } catch (const Xapian::Error& e) {
    return make_unexpected("FTS: search '" + std::string(query) + "': " + e.get_description());
  }
  if (parsed.empty() || limit == 0) return hits;
  std::lock_guard<std::mutex> guard(mu_);
  if (!db_) return make_unexpected(std::string("FTS: reader not open"));
  try {
    with_retry(db_->database, [&] {
      hits.clear();
      Xapian::Enquire enquire(db_->database);
      enquire.set_query(parsed);
      enquire.set_weighting_scheme(Bm25Weight());
      // Every match holds one of the query's terms, so their frequencies
      // bound the matches: a limit past that bound asks the library for
      // room it never fills.
      uint64_t bound = 0;
      for (auto term = parsed.get_terms_begin(); term != parsed.get_terms_end(); ++term) {
        bound += db_->database.get_termfreq(*term);
        if (bound >= limit) break;
      }
      Xapian::MSet mset =
          enquire.get_mset(0, static_cast<Xapian::doccount>(std::min<uint64_t>(limit, bound)));
      // Many rows are read from the row slot's value stream in document
      // order, which walks its chunks once; a few document by document,
      // which reads only their own.
      std::vector<std::pair<Xapian::docid, size_t>> order;
      order.reserve(mset.size());
      size_t at = 0;
      for (auto it = mset.begin(); it != mset.end(); ++it) order.emplace_back(*it, at++);
      std::sort(order.begin(), order.end());
      std::vector<std::optional<uint64_t>> rows(order.size());
      if (order.size() <= kRowsReadByDocument) {
        at = 0;
        for (auto it = mset.begin(); it != mset.end(); ++it) {
          rows[at++] = decode_row(it.get_document().get_value(kRowSlot));
        }
        order.clear();
      }
      Xapian::ValueIterator values = db_->database.valuestream_begin(kRowSlot);
      const Xapian::ValueIterator values_end = db_->database.valuestream_end(kRowSlot);
      for (const auto& [docid, position] : order) {
        if (values == values_end) break;
        values.skip_to(docid);
        if (values == values_end) break;
        if (values.get_docid() == docid) rows[position] = decode_row(*values);
      }
      at = 0;
      for (auto it = mset.begin(); it != mset.end(); ++it, ++at) {
        const std::optional<uint64_t>& row = rows[at];
        if (!row || *row >= (uint64_t{1} << 63)) continue;
        hits.push_back({*row, static_cast<double>(static_cast<float>(it.get_weight()))});
      }
      return 0;
    });
  } catch (const Xapian::Error& e) {
    return make_unexpected("FTS: search '" + std::string(query) + "': " + e.get_description());
  }
  return hits;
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
