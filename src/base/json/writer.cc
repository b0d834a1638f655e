/*
 * Builds JSON text by appending tokens to the caller's string, without checking that the calls
 * form a valid document. Value and begin calls go through before_value, which places any comma and
 * line break before the token. One flag per open container in has_items_ decides the comma, and
 * after_key_ tells the next value that key() has already placed the separator. Each begin needs
 * its matching end, and each key one value after it.
 */
#include "base/json/writer.h"

#include <array>
#include <charconv>

namespace ruvo::json {
namespace {

// 0: copy as is; otherwise the letter of a two-byte escape, or 'u'.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  // These must follow the loop, which has marked every control byte 'u'.
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  // Start of the bytes not yet copied: for a"b, a goes out at the quote, b after the loop.
  const char* run = p;
  for (; p < end; ++p) {
    const char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    out.append(run, p);
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto c = static_cast<unsigned char>(*p);
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(esc, 6);
    } else {
      const char esc[2] = {'\\', e};
      out.append(esc, 2);
    }
    run = p + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

void append_json_u64(std::string& out, uint64_t v) {
  // The longest uint64_t has 20 digits, so to_chars cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_json_i64(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void Writer::newline_indent(size_t level) {
  out_.push_back('\n');
  out_.append(level * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value takes no separator, so a second one would directly adjoin the first.
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (layout_ == Layout::kIndented) newline_indent(has_items_.size());
}

void Writer::key(std::string_view k) {
  if (!has_items_.empty()) {
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = true;
    if (layout_ == Layout::kIndented) newline_indent(has_items_.size());
  }
  append_json_string(out_, k);
  out_.append(layout_ == Layout::kIndented ? ": " : ":");
  after_key_ = true;
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  has_items_.push_back(false);
}

void Writer::end_object() {
  const bool had = has_items_.back();
  has_items_.pop_back();
  // The container is already popped, so the bracket aligns with its parent's level: closing the
  // second of two indents two spaces.
  if (had && layout_ == Layout::kIndented) newline_indent(has_items_.size());
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  has_items_.push_back(false);
}

void Writer::end_array() {
  const bool had = has_items_.back();
  has_items_.pop_back();
  if (had && layout_ == Layout::kIndented) newline_indent(has_items_.size());
  out_.push_back(']');
}

void Writer::null_value() {
  before_value();
  out_.append("null");
}
void Writer::bool_value(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
}
void Writer::u64_value(uint64_t v) {
  before_value();
  append_json_u64(out_, v);
}
void Writer::i64_value(int64_t v) {
  before_value();
  append_json_i64(out_, v);
}
void Writer::f64_value(double v) {
  before_value();
  append_json_f64(out_, v);
}
void Writer::f32_value(float v) {
  before_value();
  append_json_f32(out_, v);
}
void Writer::string_value(std::string_view v) {
  before_value();
  append_json_string(out_, v);
}
// Line breaks inside the text are not re-indented.
void Writer::raw_value(std::string_view json) {
  before_value();
  out_.append(json);
}

}  // namespace ruvo::json
