#pragma once

// A streaming JSON writer into a caller's buffer, compact or indented by two
// spaces ("key": value, one member or element per line, closing brackets on
// a line of their own, empty containers as {} and [], no final line break).
// The free functions below write single tokens and serve hot paths that lay
// out their own punctuation.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::json {

// A JSON string: \" \\ \b \t \n \f \r, \u00xx (lowercase) for other bytes
// below 0x20; everything else, '/', 0x7F and non-ASCII bytes, as is.
void append_json_string(std::string& out, std::string_view s);
void append_json_u64(std::string& out, uint64_t v);
void append_json_i64(std::string& out, int64_t v);
// Shortest round-trip digits: plain for decimal exponents -5..15 (with ".0"
// when integral), else exponent form "1e+16"; NaN and infinities as null.
void append_json_f64(std::string& out, double v);
// As above from the 32-bit value, plain for exponents -6..12.
void append_json_f32(std::string& out, float v);

class Writer {
 public:
  enum class Layout : uint8_t { kCompact, kIndented };

  explicit Writer(std::string& out, Layout layout = Layout::kCompact)
      : out_(out), layout_(layout) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // A member key inside an object; the member's value follows.
  void key(std::string_view k);

  void null_value();
  void bool_value(bool v);
  void u64_value(uint64_t v);
  void i64_value(int64_t v);
  void f64_value(double v);
  void f32_value(float v);
  void string_value(std::string_view v);
  // A complete JSON text written as the next value, unchanged.
  void raw_value(std::string_view json);

 private:
  void before_value();
  void newline_indent(size_t level);

  std::string& out_;
  Layout layout_;
  // Per open container: whether it has had a member yet.
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

}  // namespace ruvo::json
