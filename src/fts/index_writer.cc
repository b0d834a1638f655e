#include "fts/index_writer.h"

#include <xapian.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "fts/index_terms.h"

namespace ruvo::fts {
namespace {

Unexpected<std::string> library_error(std::string_view what, const Xapian::Error& e) {
  return make_unexpected("FTS: " + std::string(what) + ": " + e.get_description());
}

enum class PriorDocuments : uint8_t { Keep, Remove };

Result<void, std::string> write_documents(const FtsIndex& index, std::string_view column,
                                          std::span<const FtsRowUpdate> updates,
                                          PriorDocuments prior) {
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
  const std::string prefix = field_prefix(*field);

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
  // Into an index emptied first, rows given in rising order have no
  // document to replace: each is added without looking its key up.
  const bool fresh_rows = prior == PriorDocuments::Remove &&
                          std::ranges::adjacent_find(updates, std::greater_equal<>(),
                                                     &FtsRowUpdate::row) == updates.end();
  try {
    if (prior == PriorDocuments::Remove) {
      std::vector<Xapian::docid> held;
      for (auto it = db->postlist_begin(""); it != db->postlist_end(""); ++it) held.push_back(*it);
      for (const Xapian::docid id : held) db->delete_document(id);
    }
    for (const FtsRowUpdate& update : updates) {
      const std::string key = doc_id_term(update.row);
      if (!update.text) {
        db->delete_document(key);
        continue;
      }
      Xapian::Document doc;
      doc.add_boolean_term(key);
      doc.add_value(kRowSlot, encode_row(update.row));
      analyzer->start(*update.text);
      while (analyzer->advance()) {
        const Token& t = analyzer->token();
        doc.add_posting(text_term(prefix, t.text), t.position + 1);
      }
      if (fresh_rows) {
        db->add_document(doc);
      } else {
        db->replace_document(key, doc);
      }
    }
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

}  // namespace ruvo::fts
