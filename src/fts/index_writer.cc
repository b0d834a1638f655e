#include "fts/index_writer.h"

#include <xapian.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "common/task_system.h"
#include "fts/index_dir.h"
#include "fts/index_terms.h"

namespace ruvo::fts {
namespace {

Unexpected<std::string> library_error(std::string_view what, const Xapian::Error& e) {
  return make_unexpected("FTS: " + std::string(what) + ": " + e.get_description());
}

enum class PriorDocuments : uint8_t { Keep, Remove };

// The text field a writer fills: its term prefix and a fresh analyzer.
struct TextField {
  std::unique_ptr<Analyzer> analyzer;
  std::string prefix;
};

Result<TextField, std::string> text_field(const FtsIndex& index, std::string_view column) {
  const FtsSchema& schema = index.schema();
  const std::optional<size_t> field = schema.find(column);
  if (!field || schema.fields[*field].kind != FtsFieldKind::Text) {
    return make_unexpected("FTS: column '" + std::string(column) + "' is not indexable");
  }
  if (!schema.find(kDocIdField)) {
    return make_unexpected(std::string("FTS: internal doc_id field missing"));
  }
  auto analyzer = index.analyzers().lookup(schema.fields[*field].tokenizer);
  if (!analyzer) {
    return make_unexpected("tokenizer '" + schema.fields[*field].tokenizer + "' not registered");
  }
  return TextField{std::move(analyzer), field_prefix(*field)};
}

bool rows_rising(std::span<const FtsRowUpdate> updates) {
  return std::ranges::adjacent_find(updates, std::greater_equal<>(), &FtsRowUpdate::row) ==
         updates.end();
}

// Whether the updates are those of rows 0, 1, 2, ... in this order, each
// with a text: a fresh database numbers its documents as it adds them, so
// a row without one would shift the ids of the rows after it.
bool rows_from_first(std::span<const FtsRowUpdate> updates) {
  uint64_t at = 0;
  return std::ranges::all_of(updates,
                             [&](const FtsRowUpdate& u) { return u.row == at++ && u.text; });
}

// How a writer finds the document of a row.
enum class Addressing : uint8_t {
  // By its key term "QD:{row}", which each document carries.
  Key,
  // By its id, the row plus one: the database is marked so (kRowsAreIdsKey)
  // and its documents need no key term.
  RowId,
};

// Writes the updates in order. With `fresh_rows` (an empty database, rows in
// rising order) no document is looked up. `written(postings)` follows each
// document written with the number of its postings. Returns whether every
// document written got its row plus one as its id. Throws what Xapian
// throws.
bool apply_updates(Xapian::WritableDatabase& db, TextField& field,
                   std::span<const FtsRowUpdate> updates, Addressing addressing, bool fresh_rows,
                   const std::function<void(size_t)>& written) {
  const bool by_id = addressing == Addressing::RowId;
  bool rows_are_ids = true;
  std::string key;
  for (const FtsRowUpdate& update : updates) {
    const Xapian::docid row_id = static_cast<Xapian::docid>(update.row + 1);
    if (!by_id) key = doc_id_term(update.row);
    if (!update.text) {
      if (!by_id) {
        db.delete_document(key);
        continue;
      }
      try {
        db.delete_document(row_id);
      } catch (const Xapian::DocNotFoundError&) {
        // The row had no document.
      }
      continue;
    }
    Xapian::Document doc;
    // A document found by its id holds its row in the id: it carries
    // neither the key term nor the row value, which the writer would
    // otherwise keep in a value stream beside the postings.
    if (!by_id) {
      doc.add_boolean_term(key);
      doc.add_value(kRowSlot, encode_row(update.row));
    }
    // Each token keeps its position, although the positions cost the
    // library about a third of its time on short texts: the query syntax
    // offers phrases, and only positions answer them.
    size_t postings = 0;
    field.analyzer->start(*update.text);
    while (field.analyzer->advance()) {
      const Token& t = field.analyzer->token();
      doc.add_posting(text_term(field.prefix, t.text), t.position + 1);
      ++postings;
    }
    Xapian::docid id = row_id;
    if (fresh_rows) {
      id = db.add_document(doc);
    } else if (by_id) {
      db.replace_document(row_id, doc);
    } else {
      id = db.replace_document(key, doc);
    }
    rows_are_ids = rows_are_ids && id == row_id;
    written(postings);
  }
  return rows_are_ids;
}

// Records whether every document's row is its id less one.
void mark_rows_are_ids(Xapian::WritableDatabase& db, bool rows_are_ids) {
  db.set_metadata(std::string(kRowsAreIdsKey), rows_are_ids ? std::string(kRowsAreIds) : "");
}

Result<void, std::string> write_documents(const FtsIndex& index, std::string_view column,
                                          std::span<const FtsRowUpdate> updates,
                                          PriorDocuments prior) {
  RUVO_ASSIGN_OR_RETURN(TextField field, text_field(index, column));
  std::optional<Xapian::WritableDatabase> db;
  try {
    db.emplace(index.dir(), Xapian::DB_OPEN);
  } catch (const Xapian::Error& e) {
    return library_error("writer", e);
  }
  try {
    db->begin_transaction(true);
  } catch (const Xapian::Error& e) {
    return library_error("writer", e);
  }
  try {
    // Removed documents keep the rule for the others; the documents kept
    // hold to it when the index said so.
    const bool kept_rows_are_ids = prior == PriorDocuments::Remove ||
                                   db->get_metadata(std::string(kRowsAreIdsKey)) == kRowsAreIds;
    // An index whose rows are its ids finds a row's document by its id and
    // stays so; so does an emptied one given rows from the first.
    const Addressing addressing =
        (prior == PriorDocuments::Keep ? kept_rows_are_ids : rows_from_first(updates))
            ? Addressing::RowId
            : Addressing::Key;
    // Into an index emptied first, rows given in rising order have no
    // document to replace: each is added without looking its key up.
    const bool fresh_rows =
        prior == PriorDocuments::Remove && addressing == Addressing::Key && rows_rising(updates);
    if (prior == PriorDocuments::Remove) {
      std::vector<Xapian::docid> held;
      for (auto it = db->postlist_begin(""); it != db->postlist_end(""); ++it) held.push_back(*it);
      for (const Xapian::docid id : held) db->delete_document(id);
    }
    const bool written_rows_are_ids =
        apply_updates(*db, field, updates, addressing, fresh_rows, [](size_t) {});
    mark_rows_are_ids(*db, kept_rows_are_ids && written_rows_are_ids);
  } catch (const Xapian::Error& e) {
    // Nothing of this call reaches the index.
    try {
      db->cancel_transaction();
    } catch (const Xapian::Error&) {
    }
    return library_error("add_document", e);
  }
  try {
    db->commit_transaction();
    db->close();
  } catch (const Xapian::Error& e) {
    return library_error("commit", e);
  }
  return {};
}

IoResult<void> sync_file(FileIo& io, const std::string& path) {
  RUVO_ASSIGN_OR_RETURN(std::unique_ptr<OpenFile> file, io.open(path, OpenMode::Read));
  RUVO_TRY(file->sync());
  return file->close();
}

// A writer buffers every posting it has not committed in maps that grow
// slower to update the more they hold; a fresh build commits after about
// this many postings, which keeps them small enough to stay in the cache
// of the thread's core. Measured on 100k short documents over six threads,
// 10,000 took about a tenth less CPU than 40,000 and a fifth less than
// 80,000 or more; 2,500 and 5,000 were no faster, their flushes costing
// what the smaller maps saved.
constexpr size_t kBuildCommitPostings = 10'000;

// What a new database records of its rows and ids.
enum class RowsMark : uint8_t {
  None,        // nothing: a part of an index, merged by another step
  AsWritten,   // whether every document got its row plus one as its id
  RowsAreIds,  // that the rows are the ids (the merge of the parts makes them so)
};

// Writes the documents into a new database in `dir`, without syncing it.
// Documents addressed by their ids (the index's rows are 0, 1, 2, ...)
// carry no key term.
Result<void, std::string> write_unsynced_database(const std::string& dir, TextField& field,
                                                  std::span<const FtsRowUpdate> documents,
                                                  Addressing addressing, RowsMark mark) {
  std::optional<Xapian::WritableDatabase> db;
  try {
    db.emplace(dir, Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_NO_SYNC | Xapian::DB_DANGEROUS);
  } catch (const Xapian::Error& e) {
    return library_error("writer", e);
  }
  try {
    size_t pending = 0;
    const bool rows_are_ids = apply_updates(*db, field, documents, addressing,
                                            rows_rising(documents), [&](size_t postings) {
                                              pending += postings + 1;
                                              if (pending < kBuildCommitPostings) return;
                                              db->commit();
                                              pending = 0;
                                            });
    if (mark != RowsMark::None) {
      mark_rows_are_ids(*db, mark == RowsMark::RowsAreIds || rows_are_ids);
    }
  } catch (const Xapian::Error& e) {
    return library_error("add_document", e);
  }
  try {
    db->commit();
    db->close();
  } catch (const Xapian::Error& e) {
    return library_error("commit", e);
  }
  return {};
}

// The documents of each part when a test asks for parts of that size
// (RUVO_FTS_PART_DOCUMENTS, a positive count), so that a build of a few
// rows is written in many parts; none otherwise.
std::optional<size_t> forced_part_documents() {
  const char* text = std::getenv("RUVO_FTS_PART_DOCUMENTS");
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || n == 0) return std::nullopt;
  return static_cast<size_t>(n);
}

// The writer's time goes almost all into the library's own bookkeeping of
// each posting, so a large build is split into parts of consecutive
// documents written side by side, each into a database of its own, and
// the library's compaction then merges them. Merged in order, the parts
// number their documents on from one another: the result holds what one
// writer adding every document would have written, document ids included.
// Twice as many parts as threads keep every thread busy to the end when
// one of them is held up. Measured on 100k short documents on one thread,
// the analysis took about 3% of a part's time and building the library's
// documents 5% more, so every thread writes its own part start to end
// rather than handing analysed documents to writers. The compaction runs
// on one thread, about half a second per 100k documents whatever its
// flags or block size.
size_t part_count(std::span<const FtsRowUpdate> documents) {
  // Rows not rising may repeat, and a repeated row replaces its document,
  // wherever that sits: only one writer sees them all.
  if (!rows_rising(documents)) return 1;
  if (const std::optional<size_t> forced = forced_part_documents()) {
    return std::max<size_t>(1, (documents.size() + *forced - 1) / *forced);
  }
  return std::clamp<size_t>(documents.size() / kMinBuildPartDocuments, 1,
                            2 * data_parallel_concurrency());
}

std::string part_dir(const FtsIndex& index, size_t part) {
  return index.dir() + "/part-" + std::to_string(part);
}

// Writes the documents in `parts` parts under the directory of `index` and
// merges them into it. The first part carries the mark of the whole index,
// which the merge keeps.
Result<void, std::string> merge_parts(FileIo& io, const FtsIndex& index, std::string_view column,
                                      std::span<const FtsRowUpdate> documents, size_t parts) {
  std::vector<TextField> fields;
  for (size_t part = 0; part < parts; ++part) {
    RUVO_ASSIGN_OR_RETURN(TextField field, text_field(index, column));
    fields.push_back(std::move(field));
    if (auto made = io.create_dir(part_dir(index, part)); !made.ok()) {
      return make_unexpected("FTS: writer: " + made.error().to_string());
    }
  }
  std::vector<Result<void, std::string>> written(parts);
  const size_t per_part = (documents.size() + parts - 1) / parts;
  // The merged database numbers the documents on from part to part: the
  // n-th document has id n.
  const bool rows_are_ids = rows_from_first(documents);
  const Addressing addressing = rows_are_ids ? Addressing::RowId : Addressing::Key;
  auto ran = parallel_for(parts, 1, [&](size_t begin, size_t end) {
    for (size_t part = begin; part < end; ++part) {
      const size_t first = std::min(part * per_part, documents.size());
      written[part] = write_unsynced_database(
          part_dir(index, part), fields[part],
          documents.subspan(first, std::min(per_part, documents.size() - first)), addressing,
          part == 0 && rows_are_ids ? RowsMark::RowsAreIds : RowsMark::None);
    }
  });
  if (!ran.ok()) return make_unexpected("FTS: add_document: " + ran.error());
  for (const Result<void, std::string>& part : written) RUVO_TRY(part);
  try {
    Xapian::Database merged;
    for (size_t part = 0; part < parts; ++part) {
      merged.add_database(Xapian::Database(part_dir(index, part)));
    }
    merged.compact(index.dir());
  } catch (const Xapian::Error& e) {
    return library_error("commit", e);
  }
  return {};
}

// The same, and the part directories are gone afterwards, also after a
// failure.
Result<void, std::string> write_merged_parts(FileIo& io, const FtsIndex& index,
                                             std::string_view column,
                                             std::span<const FtsRowUpdate> documents,
                                             size_t parts) {
  auto merged = merge_parts(io, index, column, documents, parts);
  for (size_t part = 0; part < parts; ++part) {
    if (auto removed = remove_index_dir(io, part_dir(index, part)); !removed.ok() && merged.ok()) {
      merged = make_unexpected("FTS: commit: " + removed.error());
    }
  }
  return merged;
}

// Fills the empty directory of `index` with a new database of the documents
// and makes every file of it durable. Nothing refers to the directory
// before its "meta.json" is written, so the writer neither syncs nor keeps
// its old blocks for a reader while it works; a crash meanwhile leaves a
// directory without "meta.json", which is no index.
Result<void, std::string> write_new_database(FileIo& io, const FtsIndex& index,
                                             std::string_view column,
                                             std::span<const FtsRowUpdate> documents) {
  if (const size_t parts = part_count(documents); parts > 1) {
    RUVO_TRY(write_merged_parts(io, index, column, documents, parts));
  } else {
    RUVO_ASSIGN_OR_RETURN(TextField field, text_field(index, column));
    const Addressing addressing = rows_from_first(documents) ? Addressing::RowId : Addressing::Key;
    RUVO_TRY(
        write_unsynced_database(index.dir(), field, documents, addressing, RowsMark::AsWritten));
  }
  auto names = io.list_dir(index.dir());
  if (!names.ok()) return make_unexpected("FTS: commit: " + names.error().to_string());
  for (const std::string& name : *names) {
    auto synced = sync_file(io, index.dir() + "/" + name);
    if (!synced.ok()) return make_unexpected("FTS: commit: " + synced.error().to_string());
  }
  if (auto synced = io.sync_dir(index.dir()); !synced.ok()) {
    return make_unexpected("FTS: commit: " + synced.error().to_string());
  }
  return {};
}

}  // namespace

Result<void, std::string> write_fts_documents(const FtsIndex& index, std::string_view column,
                                              std::span<const FtsRowUpdate> updates) {
  if (updates.empty()) return {};
  return write_documents(index, column, updates, PriorDocuments::Keep);
}

Result<void, std::string> replace_fts_documents(const FtsIndex& index, std::string_view column,
                                                std::span<const FtsRowUpdate> updates) {
  return write_documents(index, column, updates, PriorDocuments::Remove);
}

Result<std::shared_ptr<const FtsIndex>, std::string> fts_build_index(
    FileIo& io, const std::string& dir, const FtsSchema& schema, std::string_view column,
    std::span<const FtsRowUpdate> documents) {
  // An index that cannot be examined is never taken for an absent one.
  auto existing = io.file_size(meta_path(dir));
  if (!existing.ok()) return make_unexpected("FTS: " + existing.error().to_string());
  if (existing->has_value()) {
    RUVO_ASSIGN_OR_RETURN(std::shared_ptr<const FtsIndex> index, fts_create_index(io, dir, schema));
    RUVO_TRY(replace_fts_documents(*index, column, documents));
    return index;
  }
  RUVO_TRY(create_index_dir(io, dir));
  auto index = std::make_shared<const FtsIndex>(dir, schema);
  auto built = write_new_database(io, *index, column, documents);
  if (built.ok()) built = write_index_meta(io, dir, schema);
  if (!built.ok()) {
    // No half-built database stays behind.
    (void)remove_index_dir(io, dir);
    return make_unexpected(built.error());
  }
  return index;
}

}  // namespace ruvo::fts
