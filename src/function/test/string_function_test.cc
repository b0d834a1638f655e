// The string family through the registry: every function with its
// arguments, Null read as "NULL", non-ASCII and ill-formed text.

#include <gtest/gtest.h>

#include "function_calls.h"

namespace ruvo {
namespace {

using namespace testing_values;  // NOLINT

// Texts with characters of several byte lengths.
const std::string kAcuteE = "\xC3\xA9";         // é, 2 bytes
// The tests treat this mark as a character apart from its base letter, so reversing a text moves
// it, and rtrim must leave it in place because it is not white space.
const std::string kAcute = "\xCC\x81";          // combining acute accent
// Four bytes but one character: length reports 4 for it, while substring, reverse and levenshtein
// handle it as a single unit.
const std::string kSmile = "\xF0\x9F\x98\x80";  // U+1F600, 4 bytes
// White space outside ASCII, used to show that the trim functions strip more than blanks, tabs and
// line ends.
const std::string kNbsp = "\xC2\xA0";           // no-break space
const std::string kIdeoSpace = "\xE3\x80\x80";  // U+3000
// One byte that forms no character, yet the functions must hand it back unchanged.
const std::string kBad = "\xFF";                // never valid in UTF-8
// Five characters in six bytes, so byte and character positions part after the second character.
// It is built from kAcuteE, which has to stay defined above it because initialization follows the
// order in the file.
const std::string kHello = "h" + kAcuteE + "llo";

// concat and concat_ws differ on Null: concat writes it as "NULL", while concat_ws drops it, so
// two Nulls after the separator leave the empty text. With no arguments both give the same general
// message, and a lone separator gets the message of concat_ws itself. The search functions also
// read Null as text, which is why "UL" is found in it. An empty search text is found in "abc".
TEST(StringFunctionTest, ConcatenationAndTests) {
  run_calls({
      {"concat", {S("a"), N(), I(1)}, S("aNULL1")},
      {"concat", {S("a"), N(), S("b")}, S("aNULLb")},
      {"concat", {}, Err("String function requires arguments")},
      {"concat_ws", {S("-"), S("a"), N(), S("b")}, S("a-b")},
      {"concat_ws", {S("-"), N(), N()}, S("")},
      {"concat_ws", {S("-"), S("a"), I(1)}, S("a-1")},
      {"concat_ws", {S("-")}, Err("concat_ws requires at least 2 arguments (separator + strings)")},
      {"concat_ws", {}, Err("String function requires arguments")},
      {"concat_ws", {I(1), S("a")}, Err("Expected string, got Int64")},
      {"contains", {S(kHello), S(kAcuteE + "l")}, B(true)},
      {"contains", {S("abc"), S("")}, B(true)},
      {"contains", {N(), S("UL")}, B(true)},
      {"contains", {S("abc"), I(1)}, Err("Expected string, got Int64")},
      {"contains", {S("abc")}, Err("contains requires 2 arguments")},
      {"starts_with", {S(kHello), S("h" + kAcuteE)}, B(true)},
      {"prefix", {S("abc"), S("b")}, B(false)},
      {"ends_with", {S("abc"), S("bc")}, B(true)},
      {"suffix", {S("abc"), S("abcd")}, B(false)},
      {"starts_with", {L({}), S("a")}, Err("Expected string, got List")},
  });
}

TEST(StringFunctionTest, CaseAndWhiteSpace) {
  run_calls({
      {"upper", {N()}, S("NULL")},
      {"upper", {I(5)}, Err("Expected string, got Int64")},
      {"upper", {Value::make_dtime(1)}, Err("Expected string, got Time")},
      {"upper",
       {S("stra\xC3\x9F"
          "e")},
       S("STRASSE")},
      {"to_upper", {S(kHello)}, S("H\xC3\x89LLO")},
      {"ucase", {S("a" + kSmile)}, S("A" + kSmile)},
      {"lower", {S("\xCE\xA3\xCE\x91\xCE\xA3")}, S("\xCF\x83\xCE\xB1\xCF\x82")},  // final sigma
      {"lcase", {S("ABC")}, S("abc")},
      {"to_lower", {S("\xC4\xB0")}, S("i\xCC\x87")},  // İ lower-cases to two characters
      {"initcap", {S("hELLO wORLD")}, S("Hello world")},
      {"initcap",
       {S("\xC3\x9F"
          "A")},
       S("SSa")},
      {"initcap", {S("")}, S("")},
      {"initcap", {S(kAcuteE + "T" + kAcuteE)}, S("\xC3\x89t" + kAcuteE)},
      {"trim", {S(kNbsp + " ab " + kIdeoSpace)}, S("ab")},
      {"trim", {S(" \t\n")}, S("")},
      {"ltrim", {S(kNbsp + " ab ")}, S("ab ")},
      {"rtrim", {S(" ab \t\n" + kNbsp)}, S(" ab")},
      {"rtrim", {S("a" + kAcute + " ")}, S("a" + kAcute)},
  });
}

// length counts bytes, so Null read as "NULL" gives 4, while reverse works on characters.
// Repeating the empty text kMax times succeeds since nothing grows, but "ab" with the same count
// is refused for its size. The count must be an Int64: even an Int32 is an error. replace scans
// left to right without overlap, so in "aaa" the first two letters become "b" and the third stays,
// giving "ba".
TEST(StringFunctionTest, LengthReverseRepeatReplace) {
  run_calls({
      {"length", {S(kHello)}, I(6)},
      {"length", {N()}, I(4)},
      {"length", {S(kSmile)}, I(4)},
      {"reverse", {S(kHello)}, S("oll" + kAcuteE + "h")},
      {"reverse", {S("a" + kSmile + "b")}, S("b" + kSmile + "a")},
      // A combining mark is a character of its own.
      {"reverse", {S("e" + kAcute + "x")}, S("x" + kAcute + "e")},
      {"repeat", {S("ab"), I(3)}, S("ababab")},
      {"repeat", {S("ab"), I(0)}, S("")},
      {"repeat", {S("ab"), I(-2)}, S("")},
      {"repeat", {S(""), I(kMax)}, S("")},
      {"repeat", {S("ab"), I(kMax)}, Err("repeat result is too large")},
      {"repeat", {S("ab"), D(2)}, Err("Repeat count must be integer")},
      {"repeat", {S("ab"), I32(2)}, Err("Repeat count must be integer")},
      {"repeat", {S("ab")}, Err("repeat requires 2 arguments")},
      {"replace", {S("aaa"), S("aa"), S("b")}, S("ba")},
      {"replace", {S("ab"), S(""), S("-")}, S("-a-b-")},
      {"replace", {S(kAcuteE), S(""), S("-")}, S("-" + kAcuteE + "-")},
      {"replace", {S("h" + kAcuteE + kAcuteE), S(kAcuteE), S("e")}, S("hee")},
      {"replace", {S("abc"), S("x"), S("y")}, S("abc")},
      {"replace", {S("abc"), S("b")}, Err("replace requires 3 arguments")},
      {"replace", {S("abc"), S("b"), I(1)}, Err("Expected string, got Int64")},
  });
}

// Positions start at 1 and count characters. In substring a negative length means the rest of the
// text, and a length that is not an integer is ignored, so D(1) still gives "ello"; a start that
// is not an integer is an error. The text argument is checked before the start, as the call with
// I(1) and D(2) shows.
TEST(StringFunctionTest, CharacterPositions) {
  // head falls back to one character when its count is absent or is not an integer. A negative
  // count returns the whole text from head, left and right. array_extract is lopsided at its ends:
  // index 5 in "abc" is held to the last character, but -4, which lies before the first, gives the
  // empty text, and so does 0.
  run_calls({
      {"substring", {S("hello"), I(2), I(3)}, S("ell")},
      {"substring", {S(kHello), I(2), I(3)}, S(kAcuteE + "ll")},
      {"substring", {S("hello"), I(0)}, Err("Substring start must be >= 1")},
      {"substring", {S("hello"), I(9)}, S("")},
      {"substring", {S(kHello), I(2), I(-1)}, S(kAcuteE + "llo")},
      {"substring", {S("hello"), I(2), I(0)}, S("")},
      {"substring", {S("hello"), I(2), D(1)}, S("ello")},
      {"substring", {S("hello"), D(2)}, Err("Start must be integer")},
      {"substring", {S("hello"), D(2), S("x")}, Err("Start must be integer")},
      {"substring", {I(1), D(2)}, Err("Expected string, got Int64")},
      {"substring", {S("a" + kSmile + "b"), I(2), I(1)}, S(kSmile)},
      {"head", {S(kHello)}, S("h")},
      {"head", {S(kAcuteE + "x"), S("2")}, S(kAcuteE)},
      {"head", {S("abc"), I(2)}, S("ab")},
      {"head", {S("abc"), I(-1)}, S("abc")},
      {"tail", {S(kHello)}, S("o")},
      {"tail", {S(kHello), I(4)}, S(kAcuteE + "llo")},
      {"tail", {S("abc"), I(0)}, S("")},
      {"left", {S("abc"), I(-1)}, S("abc")},
      {"left", {S(kAcuteE + kAcuteE), I(1)}, S(kAcuteE)},
      {"left", {S("abc"), D(1)}, Err("left requires integer length")},
      {"left", {S("abc")}, Err("left requires 2 arguments")},
      {"right", {S(kHello), I(4)}, S(kAcuteE + "llo")},
      {"right", {S("abc"), I(5)}, S("abc")},
      {"right", {S("abc"), I(-1)}, S("abc")},
      {"right", {S("abc"), N()}, Err("right requires integer length")},
      {"array_extract", {S("abc"), I(2)}, S("b")},
      {"array_extract", {S("abc"), I(5)}, S("c")},
      {"array_extract", {S("abc"), I(-1)}, S("c")},
      {"array_extract", {S("abc"), I(-3)}, S("a")},
      {"array_extract", {S("abc"), I(-4)}, S("")},
      {"array_extract", {S("abc"), I(0)}, S("")},
      {"array_extract", {S(""), I(1)}, S("")},
      {"array_extract", {S("a" + kSmile), I(2)}, S(kSmile)},
      {"array_extract", {S("abc")}, Err("array_extract requires 2 arguments (string, index)")},
      {"array_extract", {S("abc"), S("1")}, Err("array_extract index must be integer")},
  });
}

// The target length is in bytes. Padding "a" to 4 with a two-byte fill wants 3 bytes, only one
// whole fill character fits, and the result has 3 bytes; padding to 6 wants 5, takes two fill
// characters and ends at 5. Cutting the four-byte smile to 3 leaves nothing. The length argument
// is checked before the fill, so when both have the wrong kind the length error is the one
// reported.
TEST(StringFunctionTest, PaddingCountsBytesAndNeverSplitsACharacter) {
  run_calls({
      {"lpad", {S("7"), I(3), S("0")}, S("007")},
      {"lpad", {S("hello"), I(2)}, S("he")},
      {"lpad", {S("ab"), I(4)}, S("  ab")},
      {"rpad", {S("ab"), I(5), S("xy")}, S("abxyx")},
      {"lpad", {S(kAcuteE), I(3), S("*")}, S("*" + kAcuteE)},
      {"lpad", {S("ab"), I(0)}, S("")},
      // A negative length gives the empty text; an empty fill leaves s.
      {"lpad", {S("ab"), I(-1), S("x")}, S("")},
      {"rpad", {S("ab"), I(-5)}, S("")},
      {"lpad", {S("ab"), I(5), S("")}, S("ab")},
      {"rpad", {S("abc"), I(2), S("")}, S("ab")},
      // Cuts fall back to the last whole character, of s or of the fill.
      {"lpad", {S(kHello), I(2)}, S("h")},
      {"rpad", {S(kSmile), I(3)}, S("")},
      {"lpad", {S("a"), I(4), S(kAcuteE)}, S(kAcuteE + "a")},
      {"rpad", {S("a"), I(6), S(kAcuteE)}, S("a" + kAcuteE + kAcuteE)},
      {"lpad", {S("ab"), S("3")}, Err("lpad requires integer length")},
      {"rpad", {S("ab"), D(3)}, Err("rpad requires integer length")},
      {"lpad", {S("ab"), D(3), I(1)}, Err("lpad requires integer length")},
      {"lpad", {S("ab"), I(3), I(1)}, Err("Expected string, got Int64")},
      {"rpad", {S("ab"), I(kMax)}, Err("rpad result is too large")},
      {"lpad", {S("ab")}, Err("lpad requires 2 arguments")},
  });
}

// split without a delimiter uses a comma. Empty pieces are kept, so the empty text is one empty
// piece and a trailing comma adds one more. split_part counts from 1, and 0 or an index past the
// last piece gives the empty text, not an error. soundex skips whatever is not an ASCII letter, so
// the code of the text with the accented e starts at its L. levenshtein counts characters:
// replacing the two-byte accented e by a plain e costs 1.
TEST(StringFunctionTest, SplittingPhoneticsAndDistance) {
  run_calls({
      {"split", {S("a,b,,c,")}, Strings({"a", "b", "", "c", ""})},
      {"split", {S("")}, Strings({""})},
      {"split", {S("ab"), S("")}, Strings({"", "a", "b", ""})},
      {"split", {S("a" + kSmile), S("")}, Strings({"", "a", kSmile, ""})},
      {"split", {S("a::b"), S("::")}, Strings({"a", "b"})},
      {"split", {S("ab"), I(1)}, Err("Expected string, got Int64")},
      {"split_part", {S("a-b-c"), S("-"), I(2)}, S("b")},
      {"split_part", {S("a-b-c"), S("-"), I(0)}, S("")},
      {"split_part", {S("a-b-c"), S("-"), I(4)}, S("")},
      {"split_part", {S("a,b"), S(","), I(3)}, S("")},
      {"split_part",
       {S("a,b"), S(",")},
       Err("split_part requires 3 arguments (string, delimiter, index)")},
      {"split_part", {S("a"), S("-"), D(1)}, Err("split_part index must be integer")},
      {"soundex", {S("Robert")}, S("R163")},
      {"soundex", {S("Tymczak")}, S("T522")},
      {"soundex", {S("Pfister")}, S("P236")},
      {"soundex", {S("Ashcraft")}, S("A261")},
      {"soundex", {S("A")}, S("A000")},
      {"soundex", {S("123")}, S("")},
      {"soundex", {S(kAcuteE + "-lee")}, S("L000")},
      {"levenshtein", {S("flaw"), S("lawn")}, I(2)},
      {"levenshtein", {S(""), S("abc")}, I(3)},
      {"levenshtein", {S("abc"), S("")}, I(3)},
      {"levenshtein", {S(kHello), S("hello")}, I(1)},
      {"levenshtein", {S(kSmile), S("")}, I(1)},
      {"levenshtein", {S("a")}, Err("levenshtein requires 2 arguments")},
  });
}

// Ill-formed UTF-8 is carried through: each maximal ill-formed subpart is
// one character and nothing crashes or splits a valid character.
TEST(StringFunctionTest, IllFormedTextIsCarriedThrough) {
  // The pair E2 82 begins a three-byte character that is not finished; reverse must move both
  // bytes together and in their order. The bytes FF and FE are both ill-formed but must still
  // count as different characters, which is what the distance of 1 checks. In the upper case the
  // letters on both sides of the bad byte are still converted.
  run_calls({
      {"length", {S(kBad)}, I(1)},
      {"reverse", {S("a" + kBad + "b")}, S("b" + kBad + "a")},
      {"reverse",
       {S("\xE2\x82"
          "a")},
       S("a\xE2\x82")},
      {"substring", {S(kBad + "ab"), I(2)}, S("ab")},
      {"array_extract", {S("a" + kBad), I(2)}, S(kBad)},
      {"upper", {S("a" + kBad + kAcuteE)}, S("A" + kBad + "\xC3\x89")},
      {"levenshtein", {S(kBad), S("\xFE")}, I(1)},
      {"trim", {S(" " + kBad + " ")}, S(kBad)},
      {"lpad", {S("a" + kBad), I(2)}, S("a" + kBad)},
  });
}

}  // namespace
}  // namespace ruvo

namespace ruvo {
namespace {

using namespace testing_values;  // NOLINT

// Every name of the string and cast families reaches a body.
TEST(StringFunctionTest, EveryStringAndCastNameHasABody) {
  // Counts the functions visited, so that a listing that comes back empty or short fails the test
  // instead of passing without a check.
  size_t checked = 0;
  for (const auto& [name, kind] : builtin_registry().list_functions()) {
    if (kind != "SCALAR") continue;
    const ScalarFunction* fn = builtin_registry().lookup_scalar(name);
    if (fn->family() != ScalarFamily::String && fn->family() != ScalarFamily::Cast) continue;
    ++checked;
    // Three texts do not suit every function, and that is fine: a refusal about count, kind or
    // content shows that a body ran. Only an error containing "not available" fails the test.
    const std::vector<Value> args = {S("a"), S("b"), S("c")};
    auto r = fn->evaluate(args);
    EXPECT_TRUE(r.ok() || r.error().find("not available") == std::string::npos) << name;
  }
  // Only the sum of both families, 56, is compared. Registering or removing a String or Cast
  // function means changing this number.
  EXPECT_EQ(checked, 40u + 16u);
}

// Under the row policy a Null argument gives Null without running the
// body; called directly, the string functions read it as "NULL".
TEST(StringFunctionTest, NullArgumentsUnderTheRowPolicy) {
  // Each call holds one Null, placed in different argument positions, among them the last one of
  // lpad, since the row policy must look at every argument and not just the first.
  const std::vector<std::pair<const char*, std::vector<Value>>> calls = {
      {"upper", {N()}},
      {"length", {N()}},
      {"substring", {S("abc"), N()}},
      {"lpad", {S("a"), I(3), N()}},
      {"regex_matches", {S("a"), N()}},
      {"like", {N(), S("%")}},
      {"concat", {S("a"), N()}},
      {"int", {N()}},
      {"date", {N()}},
  };
  for (const auto& [name, args] : calls) {
    const ScalarFunction* fn = builtin_registry().lookup_scalar(name);
    ASSERT_NE(fn, nullptr) << name;
    // evaluate_row must return a Null value, not an error, even where Null would have the wrong
    // kind for the argument, as with the start of substring.
    EXPECT_TRUE(matches(fn->evaluate_row(args), N())) << name;
  }
  // Here Null takes part as a four-letter text. Padding "a" to 6 bytes needs 5 bytes of fill,
  // which are "NULL" and the first N of its repetition, so the result is "NULLNa".
  run_calls({
      {"lpad", {S("a"), I(6), N()}, S("NULLNa")},
      {"like", {N(), S("N%")}, B(true)},
      {"substring", {N(), I(2)}, S("ULL")},
  });
}

}  // namespace
}  // namespace ruvo
