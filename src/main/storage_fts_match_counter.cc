#include "main/storage_fts_match_counter.h"

#include <algorithm>
#include <string>

#include "fts/index.h"
#include "fts/index_dir.h"
#include "fts/index_handle.h"

namespace ruvo::main {

std::optional<uint64_t> StorageFtsMatchCounter::count(std::string_view index_name,
                                                      std::string_view column_name,
                                                      std::string_view query_string) const {
  const std::optional<std::string> db_dir = storage_->db_path();
  if (!fts::has_database_dir(db_dir)) return std::nullopt;
  if (catalog_->poisoned()) return std::nullopt;
  if (!catalog_->lock()->fts_indexes.contains(index_name)) return std::nullopt;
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
  std::optional<uint64_t> least;
  analyzer->start(query_string);
  while (analyzer->advance()) {
    const uint64_t frequency = reader.term_frequency(column_name, analyzer->token().text);
    least = least ? std::min(*least, frequency) : frequency;
  }
  return std::min(least.value_or(documents), documents);
}

}  // namespace ruvo::main
