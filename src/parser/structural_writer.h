#pragma once

// The pieces the structural-form printers are written with: how values print
// inside records, lists and optionals, and a writer of records. Included by
// the printers only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/structural_form.h"

namespace ruvo::parser::form {

// Values printed inside records, lists and optionals.
inline void put(std::string& out, bool b) { out += b ? "true" : "false"; }
inline void put(std::string& out, uint64_t v) { out += std::to_string(v); }
inline void put(std::string& out, int64_t v) { out += std::to_string(v); }
inline void put(std::string& out, const std::string& s) { append_structural_quoted(out, s); }
inline void put(std::string& out, const PropertyEntry& entry);
template <typename T>
void put(std::string& out, const Box<T>& b);
template <typename T>
void put(std::string& out, const std::optional<T>& o);
template <typename T>
void put(std::string& out, const std::vector<T>& list);
inline void put(std::string& out, const std::map<std::string, std::string>& map);
template <typename T>
void put(std::string& out, const T& v) {
  append_structural(out, v);
}
template <typename T>
void put(std::string& out, const Box<T>& b) {
  put(out, *b);
}
template <typename T>
void put(std::string& out, const std::optional<T>& o) {
  if (!o.has_value()) {
    out += "None";
    return;
  }
  out += "Some(";
  put(out, *o);
  out += ')';
}
template <typename T>
void put(std::string& out, const std::vector<T>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    put(out, list[i]);
  }
  out += ']';
}
inline void put(std::string& out, const PropertyEntry& entry) {
  out += '(';
  put(out, entry.first);
  out += ", ";
  put(out, entry.second);
  out += ')';
}

// Writes Type { field: value, ... } one field at a time.
class RecordWriter {
 public:
  RecordWriter(std::string& out, std::string_view type) : out_(out) {
    out_ += type;
    out_ += " { ";
  }
  template <typename T>
  RecordWriter& field(std::string_view name, const T& value) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    put(out_, value);
    return *this;
  }
  void end() { out_ += " }"; }

 private:
  std::string& out_;
  bool first_ = true;
};

// A map of texts prints as {"key": "value", ...}, in key order.
inline void put(std::string& out, const std::map<std::string, std::string>& map) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ", ";
    first = false;
    put(out, key);
    out += ": ";
    put(out, value);
  }
  out += '}';
}

}  // namespace ruvo::parser::form
