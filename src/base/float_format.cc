/*
 * Writes floating-point numbers as text in the display, debug and JSON layouts. Each layout first
 * deals with non-finite values and zero, then has shortest_digits split the number into digits and
 * a decimal exponent, and passes these to append_plain or append_exponent. The layouts differ in
 * when they switch to exponent form and in how they write whole numbers and the exponent's sign.
 * Text is appended to the caller's string, whose earlier content stays.
 */
#include "base/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "base/json/writer.h"

namespace ruvo {
namespace {

// A finite non-zero number as its shortest round-trip digits: the value is
// d[0].d[1]d[2]... times ten to the `exp`.
struct Digits {
  bool negative = false;
  char d[24];
  int n = 0;
  int exp = 0;
};

// Works in the width of T, so a float gets the digits that identify it among floats. For -1250
// to_chars writes "-1.25e+03", which becomes negative, digits 125, n 3 and exp 3.
template <typename T>
Digits shortest_digits(T v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  Digits out;
  const char* p = buf;
  if (*p == '-') {
    out.negative = true;
    ++p;
  }
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') out.d[out.n++] = *p;
  }
  // p at 'e': exponent with sign.
  ++p;
  bool neg_exp = *p == '-';
  ++p;
  int e = 0;
  for (; p < res.ptr; ++p) e = e * 10 + (*p - '0');
  out.exp = neg_exp ? -e : e;
  // to_chars may emit trailing zeros only for exact ties of the shortest
  // form; strip them so layouts see the significant digits alone.
  while (out.n > 1 && out.d[out.n - 1] == '0') --out.n;
  return out;
}

// Plain decimal notation; with_fraction adds ".0" to integral values.
void append_plain(std::string& out, const Digits& g, bool with_fraction) {
  if (g.negative) out.push_back('-');
  if (g.exp >= 0) {
    // Digits 125 with exp 3 have four integer places and are padded to "1250"; with exp 1 they
    // have two and split into "12.5".
    const int int_digits = g.exp + 1;
    if (g.n <= int_digits) {
      out.append(g.d, g.n);
      out.append(int_digits - g.n, '0');
      if (with_fraction) out.append(".0");
    } else {
      out.append(g.d, int_digits);
      out.push_back('.');
      out.append(g.d + int_digits, g.n - int_digits);
    }
  } else {
    out.append("0.");
    // Digits 125 with exp -3 get two zeros after the point: "0.00125".
    out.append(-g.exp - 1, '0');
    out.append(g.d, g.n);
  }
}

void append_exponent(std::string& out, const Digits& g, bool plus_sign) {
  if (g.negative) out.push_back('-');
  out.push_back(g.d[0]);
  // A single digit takes no point, as in "1e16"; digits 15 with exp -7 give "1.5e-7".
  if (g.n > 1) {
    out.push_back('.');
    out.append(g.d + 1, g.n - 1);
  }
  out.push_back('e');
  if (g.exp < 0) {
    out.push_back('-');
  } else if (plus_sign) {
    out.push_back('+');
  }
  char buf[8];
  auto res = std::to_chars(buf, buf + sizeof buf, std::abs(g.exp));
  out.append(buf, res.ptr);
}

template <typename T>
bool append_special(std::string& out, T v) {
  // The sign of a NaN is dropped.
  if (std::isnan(v)) {
    out.append("NaN");
    return true;
  }
  if (std::isinf(v)) {
    out.append(v < 0 ? "-inf" : "inf");
    return true;
  }
  return false;
}

template <typename T>
void display(std::string& out, T v) {
  if (append_special(out, v)) return;
  if (v == 0) {
    // Negative zero compares equal to 0, so only signbit can tell it apart.
    out.append(std::signbit(v) ? "-0" : "0");
    return;
  }
  append_plain(out, shortest_digits(v), false);
}

template <typename T>
void debug(std::string& out, T v) {
  if (append_special(out, v)) return;
  // Zero must be caught before the range test, which would send it to exponent form as "0e0".
  if (v == 0) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  const T mag = std::fabs(v);
  const Digits g = shortest_digits(v);
  // The limits are rounded to T as well: the float nearest 0.0001 lies slightly below the double
  // 1e-4 and would otherwise turn exponential.
  if (mag >= T(1e-4) && mag < T(1e16)) {
    append_plain(out, g, true);
  } else {
    append_exponent(out, g, false);
  }
}

template <typename T>
void json_number(std::string& out, T v, int min_exp, int max_exp) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  if (v == 0) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  const Digits g = shortest_digits(v);
  // Both bounds are inclusive and apply to the decimal exponent. With the double limits -5 and 15,
  // 1e-5 is written "0.00001" and 1e16 is written "1e+16".
  if (g.exp >= min_exp && g.exp <= max_exp) {
    append_plain(out, g, true);
  } else {
    append_exponent(out, g, true);
  }
}

}  // namespace

void append_f64_display(std::string& out, double v) { display(out, v); }
void append_f32_display(std::string& out, float v) { display(out, v); }
void append_f64_debug(std::string& out, double v) { debug(out, v); }
void append_f32_debug(std::string& out, float v) { debug(out, v); }

namespace json {
void append_json_f64(std::string& out, double v) { json_number(out, v, -5, 15); }
// Floats leave plain notation earlier at the top: 1e13 is written "1e+13" here but
// "10000000000000.0" as a double.
void append_json_f32(std::string& out, float v) { json_number(out, v, -6, 12); }
}  // namespace json

}  // namespace ruvo
