#pragma once

// The schema of a full-text index, kept in the index directory as
// "meta.json" (written once the index is usable, replaced in one step):
//
//   {"format": 1, "fields": [{"name": "doc_id", "kind": "i64"},
//                            {"name": "body", "kind": "text", "tokenizer": "en_stem"}, ...]}
//
// Field 0 is "doc_id", the row offset of a document. Text fields name the
// analyzer of their terms. Only text fields receive terms; the other kinds
// describe the table's columns and stay empty.
//
// Terms of text field i carry the prefix "XF{i}:"; the doc_id key of a row is
// the boolean term "QD:{row as signed 64-bit}", and the row also sits in
// value slot 0 as 8 big-endian bytes. Distinct prefixes keep a text term from
// ever equalling a doc_id key. A database marked as one whose rows are its
// document ids (see index_terms.h) finds a row's document by its id, and the
// documents written so carry neither the key term nor the row value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ruvo::fts {

enum class FtsFieldKind : uint8_t { I64, U64, F64, Bool, Date, Text };

struct FtsField {
  std::string name;
  FtsFieldKind kind = FtsFieldKind::Text;
  std::string tokenizer;  // Text only: an accepted analyzer name

  friend bool operator==(const FtsField&, const FtsField&) = default;
};

struct FtsSchema {
  std::vector<FtsField> fields;

  // The position of the field called `name`, or none.
  std::optional<size_t> find(std::string_view name) const;

  friend bool operator==(const FtsSchema&, const FtsSchema&) = default;
};

inline constexpr std::string_view kDocIdField = "doc_id";
inline constexpr uint64_t kMetaFormat = 1;

// A schema of doc_id and one text field per given name.
FtsSchema text_schema(const std::vector<std::string>& text_fields, std::string_view tokenizer);

std::string encode_meta_json(const FtsSchema& schema);
// The schema of a "meta.json" text, or the reason it is not one.
Result<FtsSchema, std::string> decode_meta_json(std::string_view text);

// The term prefix of field `index`.
std::string field_prefix(size_t index);

}  // namespace ruvo::fts
