#include "main/storage_fts_match_counter.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/white_space.h"
#include "fts/index.h"
#include "fts/index_dir.h"
#include "fts/index_handle.h"

namespace ruvo::main {
namespace {

// The texts the terms of a query come from: its words and the insides of
// its quoted phrases, without the operators AND and OR between them. None
// for a query that does not parse: an unclosed quote, or an operator
// without a word or phrase on each side.
std::optional<std::vector<std::string_view>> query_parts(std::string_view query) {
  std::vector<std::string_view> parts;
  bool after_operand = false;  // the last item was a word or a phrase
  bool pending_operator = false;
  size_t i = 0;
  while (i < query.size()) {
    if (const size_t blank = white_space_length(query, i); blank > 0) {
      i += blank;
      continue;
    }
    if (query[i] == '"') {
      const size_t close = query.find('"', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      parts.push_back(query.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      size_t end = i;
      while (end < query.size() && white_space_length(query, end) == 0 && query[end] != '"') ++end;
      const std::string_view word = query.substr(i, end - i);
      i = end;
      if (word == "AND" || word == "OR") {
        if (!after_operand) return std::nullopt;
        after_operand = false;
        pending_operator = true;
        continue;
      }
      parts.push_back(word);
    }
    after_operand = true;
    pending_operator = false;
  }
  if (pending_operator) return std::nullopt;
  return parts;
}

}  // namespace

std::optional<uint64_t> StorageFtsMatchCounter::count(std::string_view index_name,
                                                      std::string_view column_name,
                                                      std::string_view query_string) const {
  const std::optional<std::string> db_dir = storage_->db_path();
  if (!fts::has_database_dir(db_dir)) return std::nullopt;
  if (catalog_->poisoned()) return std::nullopt;
  if (!catalog_->read()->fts_indexes.contains(index_name)) return std::nullopt;
  auto dir = fts::fts_index_dir(*db_dir, index_name);
  if (!dir.ok()) return std::nullopt;
  auto handle = fts::find_or_open_fts_index(storage_->fts_indexes(), *io_, index_name, *dir);
  if (!handle.ok()) return std::nullopt;

  const fts::FtsIndex& index = *(*handle)->index();
  const std::optional<size_t> field = index.schema().find(column_name);
  if (!field || index.schema().fields[*field].kind != fts::FtsFieldKind::Text) return std::nullopt;
  auto analyzer = index.analyzers().lookup(index.schema().fields[*field].tokenizer);
  if (!analyzer) return std::nullopt;

  // A reader of its own sees the index as of its last commit.
  fts::FtsReader reader((*handle)->index());
  if (!reader.open().ok()) return std::nullopt;
  const uint64_t documents = reader.doc_count();
  if (documents == 0) return 0;
  const std::optional<std::vector<std::string_view>> parts = query_parts(query_string);
  if (!parts) return std::nullopt;
  std::optional<uint64_t> least;
  for (std::string_view part : *parts) {
    analyzer->start(part);
    while (analyzer->advance()) {
      const uint64_t frequency = reader.term_frequency(column_name, analyzer->token().text);
      least = least ? std::min(*least, frequency) : frequency;
    }
  }
  return std::min(least.value_or(documents), documents);
}

}  // namespace ruvo::main
