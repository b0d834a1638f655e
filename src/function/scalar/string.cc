// Family 2: text functions. Text arguments are read with argument_view (a
// Null reads as "NULL"), integer arguments count only as Int64, and each
// body reads its arguments in call order, so the first failure is the
// result. The regular-expression members live in scalar/regex.cc.

#include <optional>

#include "base/white_space.h"
#include "function/scalar/regex_bodies.h"
#include "function/scalar_body.h"
#include "function/text_ops.h"
#include "function/utf8_text.h"

namespace ruvo {
namespace {

// Takes over a text the body has built, without copying it; the overload below copies, as its
// views usually point into an argument.
Value text(std::string s) { return Value::make_string(std::move(s)); }
Value text(std::string_view s) { return Value::make_string(std::string(s)); }

// An absent argument and one of another kind look the same to the caller, so optional integers of
// the wrong kind fall back to the default instead of failing.
std::optional<int64_t> int_at(Args args, size_t i) {
  if (i >= args.size() || args[i].kind() != ValueKind::Int64) return std::nullopt;
  return args[i].as_int64();
}

// For integers the function can't do without: the same reading as int_at, but nothing found
// becomes a failure with the caller's message.
Result<int64_t, std::string> required_int(Args args, size_t i, std::string_view message) {
  if (auto n = int_at(args, i)) return *n;
  return fail(message);
}

FunctionResult concat_body(Args args) { return text(concat_argument_texts(args)); }

FunctionResult concat_ws_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view separator, argument_view(args[0]));
  std::string out;
  bool first = true;
  // The separator is args[0], so the items start at 1. A Null is skipped along with its separator:
  // ",", "a", Null, "b" gives "a,b".
  for (const Value& v : args.subspan(1)) {
    if (v.is_null()) continue;
    // A flag is used rather than a test for empty `out`, because an empty first item still needs a
    // separator after it: "-", "", "a" gives "-a".
    if (!first) out.append(separator);
    first = false;
    append_value_text(out, v);
  }
  return text(std::move(out));
}

// A test over two texts.
template <bool (*kTest)(std::string_view, std::string_view)>
FunctionResult text_test_body(Args args) {
  // The test is a template argument, so each instance has the plain signature that a table row's
  // function pointer needs.
  RUVO_ASSIGN_OR_RETURN(const std::string_view s, argument_view(args[0]));
  RUVO_ASSIGN_OR_RETURN(const std::string_view t, argument_view(args[1]));
  return Value::make_bool(kTest(s, t));
}
bool contains(std::string_view s, std::string_view t) {
  // An empty `t` is found in every text, so the result is then true.
  return s.find(t) != std::string_view::npos;
}
bool starts_with(std::string_view s, std::string_view t) { return s.starts_with(t); }
bool ends_with(std::string_view s, std::string_view t) { return s.ends_with(t); }

// A map of one text to another.
template <typename R, R (*kMap)(std::string_view)>
FunctionResult text_map_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view s, argument_view(args[0]));
  // R selects the overload of text: a map that returns a new string has it moved, one that returns
  // a view, such as the trims, has it copied.
  return text(kMap(s));
}

// Only the first character of the whole text is raised, not that of each word: "hELLO wORLD"
// becomes "Hello world".
std::string initcap(std::string_view s) {
  const std::string lower = utf8::to_lower(s);
  // There is no character to measure at position 0 of an empty text.
  if (lower.empty()) return lower;
  // Length in bytes of the first character, measured in the lowered text because changing case can
  // change the number of bytes. Cutting at 1 could split a multibyte character.
  const size_t first = utf8::char_length(lower, 0);
  return utf8::to_upper(std::string_view(lower).substr(0, first)) + lower.substr(first);
}

FunctionResult length_body(Args args) {
  // A variable-length relationship is the list of its relationships: its
  // length is their number.
  if (args[0].kind() == ValueKind::List) {
    return Value::make_int64(static_cast<int64_t>(args[0].as_list().size()));
  }
  RUVO_ASSIGN_OR_RETURN(const std::string_view s, argument_view(args[0]));
  // Counts bytes, not characters: "é" as one two-byte UTF-8 character has length 2, whereas
  // substring and array_extract work by character.
  return Value::make_int64(static_cast<int64_t>(s.size()));
}

FunctionResult repeat_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view s, argument_view(args[0]));
  RUVO_ASSIGN_OR_RETURN(const int64_t n, required_int(args, 1, "Repeat count must be integer"));
  // An empty optional is the helper's sign that the result would be too large; it must be tested
  // before the text is moved out.
  std::optional<std::string> out = string_repeat(s, n);
  if (!out) return fail("repeat result is too large");
  return text(std::move(*out));
}

FunctionResult replace_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view s, argument_view(args[0]));
  RUVO_ASSIGN_OR_RETURN(const std::string_view from, argument_view(args[1]));
  RUVO_ASSIGN_OR_RETURN(const std::string_view to, argument_view(args[2]));
  std::optional<std::string> out = string_replace(s, from, to);
  if (!out) return fail("replace result is too large");
  return text(std::move(*out));
}

FunctionResult substring_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view s, argument_view(args[0]));
  RUVO_ASSIGN_OR_RETURN(const int64_t start, required_int(args, 1, "Start must be integer"));
  // Positions count from 1. The check also keeps start - 1 from going negative and turning into a
  // huge skip once converted to unsigned.
  if (start < 1) return fail("Substring start must be >= 1");
  std::optional<uint64_t> take;
  // `take` stays unset, meaning the rest of the text, when the length is absent, negative or not
  // an Int64.
  if (auto n = int_at(args, 2); n && *n >= 0) take = static_cast<uint64_t>(*n);
  // For "abcdef", start 2 and length 3 this skips 1 character and takes 3, giving "bcd".
  return text(chars_skip_take(s, static_cast<uint64_t>(start - 1), take));
}

// head and left keep the first n characters, tail and right the last n; a
// negative n counts as a huge unsigned one and keeps the whole text. head
// and tail default n to 1, left and right require it.
template <bool kFromEnd>
FunctionResult keep_chars(std::string_view s, int64_t n) {
  // The conversion turns -1 into 18446744073709551615, more characters than a text can hold.
  const auto count = static_cast<uint64_t>(n);
  return text(kFromEnd ? chars_last(s, count) : chars_skip_take(s, 0, count));
}

template <bool kFromEnd>
FunctionResult head_tail_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view s, argument_view(args[0]));
  // The default of 1 also replaces a second argument that is not an Int64; left and right fail in
  // that case.
  return keep_chars<kFromEnd>(s, int_at(args, 1).value_or(1));
}

template <bool kFromEnd>
FunctionResult left_right_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view s, argument_view(args[0]));
  RUVO_ASSIGN_OR_RETURN(const int64_t n, required_int(args, 1,
                                                      kFromEnd ? "right requires integer length"
                                                               : "left requires integer length"));
  return keep_chars<kFromEnd>(s, n);
}

template <PadSide kSide>
FunctionResult pad_body(Args args) {
  // Known at compile time, it picks only the messages; the padding itself is steered by kSide.
  constexpr bool kLeft = kSide == PadSide::Left;
  RUVO_ASSIGN_OR_RETURN(const std::string_view s, argument_view(args[0]));
  RUVO_ASSIGN_OR_RETURN(const int64_t n, required_int(args, 1,
                                                      kLeft ? "lpad requires integer length"
                                                            : "rpad requires integer length"));
  // Views a literal, which outlives the call; a third argument replaces it with a view of that
  // argument's text.
  std::string_view fill = " ";
  if (args.size() >= 3) {
    RUVO_ASSIGN_OR_RETURN(fill, argument_view(args[2]));
  }
  std::optional<std::string> out = pad_text(s, n, fill, kSide);
  if (!out) return fail(kLeft ? "lpad result is too large" : "rpad result is too large");
  return text(std::move(*out));
}

FunctionResult split_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view s, argument_view(args[0]));
  std::string_view delimiter = ",";
  if (args.size() >= 2) {
    RUVO_ASSIGN_OR_RETURN(delimiter, argument_view(args[1]));
  }
  return split_to_list(s, delimiter);
}

FunctionResult split_part_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view s, argument_view(args[0]));
  RUVO_ASSIGN_OR_RETURN(const std::string_view delimiter, argument_view(args[1]));
  RUVO_ASSIGN_OR_RETURN(const int64_t i, required_int(args, 2, "split_part index must be integer"));
  const std::vector<std::string_view> pieces = split_pieces(s, delimiter);
  // An index outside the pieces gives the empty text, not an error. Testing i < 1 first makes the
  // unsigned comparison sound, since a negative index would otherwise look huge.
  if (i < 1 || static_cast<uint64_t>(i) > pieces.size()) return text(std::string());
  // For "a,b,c" split at "," index 2 reads pieces[1], "b". The pieces are views, so the result is
  // copied.
  return text(pieces[static_cast<size_t>(i - 1)]);
}

FunctionResult array_extract_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view s, argument_view(args[0]));
  RUVO_ASSIGN_OR_RETURN(const int64_t i,
                        required_int(args, 1, "array_extract index must be integer"));
  // Split into characters first, so that the index counts characters and not bytes.
  const std::vector<std::string_view> chars = chars_vector(s);
  const auto c = static_cast<int64_t>(chars.size());
  // Rules out whatever has no position: index 0, an empty text, and a negative index reaching
  // before the first character. Without the test for an empty text, the clamp below would give
  // position 0 and an index of -1.
  if (i == 0 || c == 0 || i < -c) return text(std::string());
  // Positive indexes past the end stop at the last character, negative ones count back from it.
  // With "abc", 5 gives position 3, -1 gives 3 - 1 + 1 = 3 and -3 gives 1; -4 was already answered
  // with the empty text.
  const int64_t position = i > 0 ? std::min(i, c) : c + i + 1;
  return text(chars[static_cast<size_t>(position - 1)]);
}

FunctionResult levenshtein_body(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view a, argument_view(args[0]));
  RUVO_ASSIGN_OR_RETURN(const std::string_view b, argument_view(args[1]));
  return Value::make_int64(levenshtein_distance(a, b));
}

using SV = std::string_view;

// The counts in a row must agree with its body: min_args covers what the body reads unchecked, and
// optional_args what it reads after a size check. substring has 2 and 1, so a fourth argument is
// refused at binding. In head_tail_body and left_right_body, true means counting from the end.
constexpr ScalarBody kStringBodies[] = {
    {0, "concat", 1, {}, concat_body, false, kAnyMoreArgs},
    {1, "contains", 2, {}, text_test_body<contains>},
    {2, "starts_with", 2, {}, text_test_body<starts_with>},
    {3, "ends_with", 2, {}, text_test_body<ends_with>},
    {4, "upper", 1, {}, text_map_body<std::string, utf8::to_upper>},
    {5, "lower", 1, {}, text_map_body<std::string, utf8::to_lower>},
    {6, "trim", 1, {}, text_map_body<SV, trim_white_space>},
    {7, "ltrim", 1, {}, text_map_body<SV, trim_white_space_start>},
    {8, "rtrim", 1, {}, text_map_body<SV, trim_white_space_end>},
    {9, "length", 1, {}, length_body},
    {10, "reverse", 1, {}, text_map_body<std::string, string_reverse>},
    {11, "repeat", 2, {}, repeat_body},
    {12, "replace", 3, {}, replace_body},
    {13, "substring", 2, {}, substring_body, false, 1},
    {14, "regex_matches", 2, {}, regex_bodies::matches},
    {15, "regex_replace", 3, {}, regex_bodies::replace},
    {16, "split", 1, {}, split_body, false, 1},
    {17, "head", 1, {}, head_tail_body<false>, false, 1},
    {18, "tail", 1, {}, head_tail_body<true>, false, 1},
    {19, "left", 2, {}, left_right_body<false>},
    {20, "right", 2, {}, left_right_body<true>},
    {21, "lpad", 2, {}, pad_body<PadSide::Left>, false, 1},
    {22, "rpad", 2, {}, pad_body<PadSide::Right>, false, 1},
    {23, "initcap", 1, {}, text_map_body<std::string, initcap>},
    {24, "soundex", 1, {}, text_map_body<std::string, soundex_code>},
    {25, "concat_ws", 2, "concat_ws requires at least 2 arguments (separator + strings)",
     concat_ws_body, false, kAnyMoreArgs},
    {26, "split_part", 3, "split_part requires 3 arguments (string, delimiter, index)",
     split_part_body},
    {27, "array_extract", 2, "array_extract requires 2 arguments (string, index)",
     array_extract_body},
    {28, "regexp_full_match", 2, {}, regex_bodies::full_match},
    {29, "regexp_extract", 2, {}, regex_bodies::extract, false, 1},
    {30, "regexp_extract_all", 2, {}, regex_bodies::extract_all, false, 1},
    {31, "regexp_split_to_array", 2, {}, regex_bodies::split_to_array},
    {32, "levenshtein", 2, {}, levenshtein_body},
    {33, "like", 2, {}, regex_bodies::like},
};

// This message goes to calls with no arguments, ahead of a row's own: concat_ws() gets it, while
// concat_ws with one argument gets the row's message about needing at least 2.
constexpr ScalarFamilyTable kStringTable = {ScalarFamily::String,
                                            "String function requires arguments", kStringBodies};

}  // namespace

const ScalarFamilyTable& string_family() { return kStringTable; }

}  // namespace ruvo
