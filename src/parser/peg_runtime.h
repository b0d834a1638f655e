#pragma once

// The matching runtime behind the generated grammar functions. One `State`
// holds everything of one parse: the text, the position, the flat token list
// of matched rules, the lookahead and atomic modes, and the attempt record
// from which a failed parse's error is rendered.
//
// The combinators take the matching body as a lambda so that the generated
// rule functions inline into direct code. Every combinator that fails leaves
// the position and the token list as they were when it began.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"
#include "parser/grammar_rules.h"
#include "parser/parse_tree.h"

namespace ruvo::parser {

enum class Lookahead : uint8_t { kNone, kPositive, kNegative };
enum class Atomicity : uint8_t { kNonAtomic, kAtomic, kCompound };

// A set of ASCII characters as a 128-bit map.
struct CharClass {
  uint64_t lo;
  uint64_t hi;
  constexpr bool contains(unsigned char c) const {
    return c < 64 ? ((lo >> c) & 1) != 0 : (c < 128 && ((hi >> (c - 64)) & 1) != 0);
  }
};

// Limits that end a parse with "call limit reached" instead of exhausting
// time or the stack on adversarial input.
struct ParseLimits {
  uint64_t call_limit = UINT64_MAX;   // combinator calls (rules, sequences, ...)
  uint32_t depth_limit = UINT32_MAX;  // nested rule attempts
  // Let `replay_rule` reuse the outcome of an earlier attempt of the same rule
  // at the same position (see there).
  bool replay = false;
  // Let `number_list` read list literals of plain numbers (see there).
  bool number_lists = true;
};

// The growing list of pair marks. Failed attempts cut it back, so it must be
// cheap to append to and to truncate; marks are trivially copyable. A large
// statement makes millions of marks: big buffers ask for huge pages, which
// saves most of the cost of first touching fresh memory.
class TokenBuffer {
 public:
  explicit TokenBuffer(size_t capacity) { reserve(capacity < 64 ? 64 : capacity); }
  size_t size() const { return size_; }
  Token& operator[](size_t i) { return data_[i]; }
  const Token* data() const { return data_.get(); }
  [[gnu::always_inline]] void push_back(const Token& t) {
    if (size_ == cap_) reserve(cap_ * 2);
    data_[size_++] = t;
  }
  void resize(size_t n) { size_ = n; }  // only ever shrinks
  // Appends `n` marks, shifting their `match` indices by `delta` (modulo
  // 2^32, so a "negative" shift works too).
  void append(const Token* src, size_t n, uint32_t delta) {
    if (size_ + n > cap_) reserve(std::max(cap_ * 2, size_ + n));
    Token* dst = data_.get() + size_;
    for (size_t i = 0; i < n; ++i) {
      dst[i] = src[i];
      dst[i].match += delta;
    }
    size_ += n;
  }
  TokenStorage release() {
    size_ = 0;
    cap_ = 0;
    return std::move(data_);
  }

 private:
  void reserve(size_t n) {
    TokenStorage bigger = allocate_tokens(n);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_ * sizeof(Token));
    data_ = std::move(bigger);
    cap_ = n;
  }

  TokenStorage data_;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// One list of the attempt record. It is cut back and appended to on every
// failed attempt at the furthest position, so it keeps its storage and only
// moves its length.
class RuleList {
 public:
  RuleList() { items_.resize(64); }
  size_t size() const { return size_; }
  void push_back(Rule r) {
    if (size_ == items_.size()) items_.resize(items_.size() * 2);
    items_[size_++] = r;
  }
  void truncate(size_t n) { size_ = n; }
  std::vector<Rule> to_vector() const { return {items_.begin(), items_.begin() + size_}; }

 private:
  std::vector<Rule> items_;
  size_t size_ = 0;
};

class State {
 public:
  // A statement makes up to about three marks per byte; the first guess stays
  // bounded so that a huge text does not ask for a huge block up front.
  State(std::string_view text, ParseLimits limits)
      : text_(text),
        limits_(limits),
        tokens_(std::min<size_t>(text.size() * 4 + 64, size_t{1} << 22)) {}

  // ---- rules -----------------------------------------------------------

  // Runs `body` as an attempt of rule `r`: makes its pair when pairs are made
  // here, and enters the rule in the attempt record on failure (or on a match
  // inside a negative lookahead).
  template <typename F>
  bool rule(Rule r, F&& body) {
    if (!count_call()) return false;
    if (depth_ >= limits_.depth_limit) {
      limit_reached_ = true;
      return false;
    }
    const size_t entry_pos = pos_;
    const size_t index = tokens_.size();
    size_t pos_index = 0;
    size_t neg_index = 0;
    if (entry_pos == attempt_pos_) {
      pos_index = expected_.size();
      neg_index = unexpected_.size();
    }
    const bool make_pair = lookahead_ == Lookahead::kNone && atomicity_ != Atomicity::kAtomic;
    if (make_pair) tokens_.push_back(Token{static_cast<uint32_t>(entry_pos), 0, r, true});
    const size_t prev_attempts = attempts_at(entry_pos);

    ++depth_;
    const bool ok = body();
    --depth_;

    if (ok) {
      if (lookahead_ == Lookahead::kNegative && entry_pos >= attempt_pos_) {
        track(r, entry_pos, pos_index, neg_index, prev_attempts);
      }
      if (make_pair) {
        const auto end_index = static_cast<uint32_t>(tokens_.size());
        tokens_[index].match = end_index;
        tokens_.push_back(
            Token{static_cast<uint32_t>(pos_), static_cast<uint32_t>(index), r, false});
      }
    } else {
      // An attempt behind the furthest position records nothing.
      if (lookahead_ != Lookahead::kNegative && entry_pos >= attempt_pos_) {
        track(r, entry_pos, pos_index, neg_index, prev_attempts);
      }
      if (make_pair) tokens_.resize(index);
    }
    return ok;
  }

  // As above for a rule whose every match begins with a byte of `first` and
  // whose body, at any other byte, fails at its first terminal without
  // calling a rule. There the attempt is decided without running the body:
  // it fails, makes nothing, and is recorded exactly as the body's failure
  // would be (no inner rule having recorded anything).
  template <typename F>
  bool rule(Rule r, const CharClass& first, F&& body) {
    if (pos_ < text_.size() && first.contains(static_cast<unsigned char>(text_[pos_]))) {
      return rule(r, body);
    }
    if (!count_call()) return false;
    if (lookahead_ != Lookahead::kNegative && pos_ >= attempt_pos_) {
      const size_t at = attempts_at(pos_);
      track(r, pos_, expected_.size(), unexpected_.size(), at);
    }
    return false;
  }

  // As `rule`, for the few rules that the grammar attempts twice at one
  // position (a query is first tried as the left side of a UNION, then again
  // as the statement itself). Matching depends only on the text, the position
  // and the modes, so a second attempt in the same modes makes the same pairs
  // and ends at the same place: they are copied instead of parsed again. The
  // attempt record is not replayed, so it is marked inexact; it only matters
  // when the whole parse fails, and then the caller parses again without
  // replay to get the exact record. The depth and call bounds are not
  // charged for a copied attempt either, so near the bounds a parse with
  // replay can succeed where the plain parse ends with the limit; the parse
  // entry therefore leaves replay off.
  template <typename F>
  bool replay_rule(Rule r, F&& body) {
    if (!limits_.replay || lookahead_ != Lookahead::kNone || atomicity_ != Atomicity::kNonAtomic) {
      return rule(r, body);
    }
    const uint64_t key = (static_cast<uint64_t>(pos_) << 8) | static_cast<uint8_t>(r);
    if (auto it = replays_.find(key); it != replays_.end()) {
      if (!count_call()) return false;
      record_inexact_ = true;
      const Replay& e = it->second;
      if (!e.ok) return false;
      tokens_.append(replay_tokens_.data() + e.first, e.count,
                     static_cast<uint32_t>(tokens_.size()));
      pos_ = e.end;
      return true;
    }
    const size_t index = tokens_.size();
    const size_t entry_pos = pos_;
    const bool ok = rule(r, body);
    if (limit_reached_) return false;
    Replay e{ok, pos_, replay_tokens_.size(), ok ? tokens_.size() - index : 0};
    replay_tokens_.append(tokens_.data() + index, e.count, 0u - static_cast<uint32_t>(index));
    replays_.emplace((static_cast<uint64_t>(entry_pos) << 8) | static_cast<uint8_t>(r), e);
    return ok;
  }

  // As above for a rule whose body begins with the rule `lead`, itself
  // guarded by `first`: at any other byte, `lead` fails at once and is the
  // one entry it leaves in the attempt record, which then stands for `r`.
  template <typename G, typename F>
  bool rule(Rule r, const CharClass& first, G&& lead, F&& body) {
    if (pos_ < text_.size() && first.contains(static_cast<unsigned char>(text_[pos_]))) {
      return rule(r, body);
    }
    if (!count_call()) return false;
    lead();
    return false;
  }

  template <typename F>
  bool atomic(Atomicity a, F&& body) {
    const Atomicity saved = atomicity_;
    atomicity_ = a;
    const bool ok = body();
    atomicity_ = saved;
    return ok;
  }

  // ---- sequences, options, repetitions, lookahead ------------------------

  template <typename F>
  bool seq(F&& body) {
    if (!count_call()) return false;
    const size_t p = pos_;
    const size_t t = tokens_.size();
    if (body()) return true;
    pos_ = p;
    tokens_.resize(t);
    return false;
  }

  template <typename F>
  bool opt(F&& body) {
    if (!count_call()) return false;
    body();
    return !limit_reached_;
  }

  // x*: items after the first are each preceded by the implicit skip; an item
  // that fails gives back its skip too.
  template <typename F>
  bool star(F&& item) {
    if (!count_call()) return false;
    if (item()) more(item);
    return !limit_reached_;
  }

  template <typename F>
  bool plus(F&& item) {
    if (!count_call()) return false;
    if (!item()) return false;
    more(item);
    return !limit_reached_;
  }

  template <typename F>
  bool star_tight(F&& item) {
    if (!count_call()) return false;
    while (item()) {
    }
    return !limit_reached_;
  }

  template <typename F>
  bool plus_tight(F&& item) {
    if (!count_call()) return false;
    if (!item()) return false;
    while (item()) {
    }
    return !limit_reached_;
  }

  template <typename F>
  bool lookahead(bool positive, F&& body) {
    if (!count_call()) return false;
    const Lookahead saved = lookahead_;
    if (positive) {
      lookahead_ = saved == Lookahead::kNegative ? Lookahead::kNegative : Lookahead::kPositive;
    } else {
      lookahead_ = saved == Lookahead::kNegative ? Lookahead::kPositive : Lookahead::kNegative;
    }
    const size_t p = pos_;
    const bool ok = body();
    pos_ = p;
    lookahead_ = saved;
    if (limit_reached_) return false;
    return positive ? ok : !ok;
  }

  // ---- terminals ---------------------------------------------------------

  bool ch(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool lit(const char* s, size_t n) {
    if (text_.size() - pos_ >= n && std::memcmp(text_.data() + pos_, s, n) == 0) {
      pos_ += n;
      return true;
    }
    return false;
  }

  // `lower` is the literal in lower case; ASCII letters only are folded.
  bool ilit(const char* lower, size_t n) {
    if (text_.size() - pos_ < n) return false;
    for (size_t i = 0; i < n; ++i) {
      char c = text_[pos_ + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lower[i]) return false;
    }
    pos_ += n;
    return true;
  }

  // All ranges of the grammar are ASCII, so a match is one byte.
  bool range(char lo, char hi) {
    if (pos_ < text_.size() && text_[pos_] >= lo && text_[pos_] <= hi) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool cls(const CharClass& c) {
    if (pos_ < text_.size() && c.contains(static_cast<unsigned char>(text_[pos_]))) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool star_chars(const CharClass& c) {
    if (!count_call()) return false;
    while (pos_ < text_.size() && c.contains(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return true;
  }
  bool plus_chars(const CharClass& c) {
    if (!count_call()) return false;
    if (!cls(c)) return false;
    while (pos_ < text_.size() && c.contains(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return true;
  }
  bool star_chars_range(char lo, char hi) {
    if (!count_call()) return false;
    while (range(lo, hi)) {
    }
    return true;
  }
  bool plus_chars_range(char lo, char hi) {
    if (!count_call()) return false;
    if (!range(lo, hi)) return false;
    while (range(lo, hi)) {
    }
    return true;
  }

  // One whole UTF-8 character. A byte that does not start a well-formed
  // sequence counts as one character of its own.
  bool any() {
    if (pos_ >= text_.size()) return false;
    pos_ += utf8_length(text_, pos_);
    return true;
  }

  bool eoi() const { return pos_ == text_.size(); }

  // The implicit whitespace: WHITESPACE* (COMMENT WHITESPACE*)*, where a
  // comment runs from "//" up to, not including, the next line feed. It
  // never fails and, like the silent atomic rules it stands for, makes no
  // pairs and records nothing. Off inside atomic and compound rules.
  //
  // Where the skip ends depends only on where it starts, and backtracking
  // repeats the same skip many times, so a long skip is scanned once and its
  // end remembered: the cost of skipping stays bounded by the text's length
  // plus a constant per call, whatever the number of attempts.
  bool skip() {
    if (atomicity_ != Atomicity::kNonAtomic) return true;
    const size_t n = text_.size();
    if (pos_ >= n || (!is_space(text_[pos_]) && text_[pos_] != '/')) return true;
    const size_t start = pos_;
    if (!skip_ends_.empty()) {
      if (auto it = skip_ends_.find(static_cast<uint32_t>(start)); it != skip_ends_.end()) {
        pos_ = it->second;
        return true;
      }
    }
    for (;;) {
      while (pos_ < n && is_space(text_[pos_])) ++pos_;
      if (n - pos_ >= 2 && text_[pos_] == '/' && text_[pos_ + 1] == '/') {
        const void* nl = std::memchr(text_.data() + pos_, '\n', n - pos_);
        pos_ = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text_.data()) : n;
        continue;
      }
      break;
    }
    if (pos_ - start >= kRememberedSkip) {
      skip_ends_.emplace(static_cast<uint32_t>(start), static_cast<uint32_t>(pos_));
    }
    return true;
  }

  // ---- list literals of plain numbers ------------------------------------

  // Reads, at the position, a list literal whose items are all plain numbers
  // (an optional "-", digits, and for a float "." digits and an exponent),
  // as `list_literal` would, without running the expression rules for each
  // item: it makes the same pairs (expression down to float or integer),
  // charges the same calls and checks the depth those rules would reach.
  // The attempt record is left alone: the grammar's attempts inside the list
  // all lie before its end, and the attempt made right after it (the
  // postfix_expr's property_access) lies beyond, so it replaces whatever
  // they would have recorded. False, with nothing changed, for anything
  // else (an empty list, another item, a lookahead or atomic mode, or a list
  // on which the grammar would reach a limit): the grammar reads that.
  bool number_list() {
    if (!limits_.number_lists || lookahead_ != Lookahead::kNone ||
        atomicity_ != Atomicity::kNonAtomic || limit_reached_ ||
        depth_ + kNumberDepth >= limits_.depth_limit) {
      return false;
    }
    const size_t start = pos_;
    const bool read = read_numbers();
    const size_t end = pos_;
    pos_ = start;
    if (!read || calls_ + number_calls_ > limits_.call_limit) return false;
    calls_ += number_calls_;
    const auto open = [&](Rule r, size_t at) {
      tokens_.push_back(Token{static_cast<uint32_t>(at), 0, r, true});
    };
    const auto close = [&](size_t open_index, size_t at) {
      const auto index = static_cast<uint32_t>(tokens_.size());
      tokens_[open_index].match = index;
      tokens_.push_back(Token{static_cast<uint32_t>(at), static_cast<uint32_t>(open_index),
                              tokens_[open_index].rule, false});
    };
    const size_t list = tokens_.size();
    open(Rule::list_literal, start);
    // Every number makes the same marks but for their positions: they are
    // copied from one pattern per kind of number, then placed.
    Token patterns[2][kItemMarks];
    for (size_t kind = 0; kind < 2; ++kind) {
      for (size_t i = 0; i < kItemLevels; ++i) {
        const Rule rule = i < std::size(kNumberChain) ? kNumberChain[i]
                          : kind == 1                 ? Rule::float_
                                                      : Rule::integer;
        patterns[kind][i] = Token{0, static_cast<uint32_t>(kItemMarks - 1 - i), rule, true};
        patterns[kind][kItemMarks - 1 - i] = Token{0, static_cast<uint32_t>(i), rule, false};
      }
    }
    for (const NumberItem& item : numbers_) {
      const auto first = static_cast<uint32_t>(tokens_.size());
      tokens_.append(patterns[item.is_float ? 1 : 0], kItemMarks, first);
      Token* marks = &tokens_[first];
      for (size_t i = 0; i < kItemLevels; ++i) {
        marks[i].pos = static_cast<uint32_t>(i < kSignedLevels ? item.start : item.digits);
        marks[kItemMarks - 1 - i].pos =
            static_cast<uint32_t>(i < kSpacedLevels ? item.after : item.end);
      }
    }
    close(list, end);
    pos_ = end;
    return true;
  }

  // ---- results -----------------------------------------------------------

  size_t pos() const { return pos_; }
  bool limit_reached() const { return limit_reached_; }
  size_t attempt_pos() const { return attempt_pos_; }
  std::vector<Rule> expected() const { return expected_.to_vector(); }
  std::vector<Rule> unexpected() const { return unexpected_.to_vector(); }
  size_t token_count() const { return tokens_.size(); }
  TokenStorage take_tokens() { return tokens_.release(); }
  uint64_t calls() const { return calls_; }
  // Set when a replayed attempt skipped its effect on the attempt record.
  bool record_inexact() const { return record_inexact_; }

  // The length of the character at text[pos]; 1 for a byte that begins no
  // well-formed sequence.
  static size_t utf8_length(std::string_view text, size_t pos) {
    const int step =
        utf8_step(reinterpret_cast<const uint8_t*>(text.data()) + pos, text.size() - pos);
    return step > 0 ? static_cast<size_t>(step) : 1;
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  bool count_call() {
    if (limit_reached_) return false;
    if (++calls_ > limits_.call_limit) {
      limit_reached_ = true;
      return false;
    }
    return true;
  }

  template <typename F>
  void more(F& item) {
    for (;;) {
      if (!count_call()) return;
      const size_t p = pos_;
      const size_t t = tokens_.size();
      skip();
      if (!item()) {
        pos_ = p;
        tokens_.resize(t);
        return;
      }
    }
  }

  size_t attempts_at(size_t pos) const {
    return pos == attempt_pos_ ? expected_.size() + unexpected_.size() : 0;
  }

  // Enters rule `r`, attempted at `pos`, in the attempt record. When its inner
  // rules left exactly one new entry at this position, that entry stands for
  // the rule; otherwise the rule replaces the entries they made here.
  [[gnu::always_inline]] void track(Rule r, size_t pos, size_t pos_index, size_t neg_index,
                                    size_t prev_attempts) {
    if (atomicity_ == Atomicity::kAtomic) return;
    const size_t curr = attempts_at(pos);
    if (curr > prev_attempts && curr - prev_attempts == 1) return;
    if (pos == attempt_pos_) {
      expected_.truncate(pos_index);
      unexpected_.truncate(neg_index);
    }
    if (pos > attempt_pos_) {
      expected_.truncate(0);
      unexpected_.truncate(0);
      attempt_pos_ = pos;
    }
    if (pos == attempt_pos_) {
      (lookahead_ == Lookahead::kNegative ? unexpected_ : expected_).push_back(r);
    }
  }

  // One item of a plain number list: where it begins (at its sign), where
  // its digits begin, where its number ends and where the blank after it
  // ends, and whether it is a float.
  struct NumberItem {
    size_t start;
    size_t digits;
    size_t end;
    size_t after;
    bool is_float;
  };

  // The pairs the grammar makes around a plain number, outermost first; the
  // first kSignedLevels begin at the sign, the others at the digits, and
  // float or integer comes last. The first kSpacedLevels end after the blank
  // that follows the number (each ends with a repetition or option that
  // matched nothing after its implicit blank), the others at the number.
  static constexpr Rule kNumberChain[] = {
      Rule::expression, Rule::or_expr,         Rule::xor_expr,      Rule::and_expr,
      Rule::not_expr,   Rule::comparison_expr, Rule::additive_expr, Rule::multiplicative_expr,
      Rule::unary_expr, Rule::postfix_expr,    Rule::primary,       Rule::literal};
  static constexpr size_t kItemLevels = std::size(kNumberChain) + 1;
  static constexpr size_t kItemMarks = 2 * kItemLevels;
  static constexpr size_t kSignedLevels = 9;
  static constexpr size_t kSpacedLevels = 10;
  // The deepest rule the grammar enters below list_literal while reading a
  // plain number lies this many levels below it.
  static constexpr uint32_t kNumberDepth = 13;
  // The calls the grammar makes for such a list: for the list itself, and
  // for each item by its form (a sign or white space costs nothing more).
  static constexpr uint64_t kListCalls = 4;
  static constexpr uint64_t kIntegerCalls = 80;
  static constexpr uint64_t kFloatCalls = 79;
  static constexpr uint64_t kExponentCalls = 2;

  bool digits() {
    const size_t from = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > from;
  }

  // Scans the list at the position into numbers_ and number_calls_, moving
  // the position to its end; false when it is no plain number list.
  bool read_numbers() {
    numbers_.clear();
    number_calls_ = kListCalls;
    if (!ch('[')) return false;
    for (;;) {
      skip();
      NumberItem item{pos_, pos_, pos_, pos_, false};
      if (ch('-')) {
        skip();
        item.digits = pos_;
      }
      if (!digits()) return false;
      if (ch('.')) {
        item.is_float = true;
        digits();
        if (ch('e') || ch('E')) {
          ch('-');
          if (!digits()) return false;
          number_calls_ += kExponentCalls;
        }
      }
      number_calls_ += item.is_float ? kFloatCalls : kIntegerCalls;
      item.end = pos_;
      skip();
      item.after = pos_;
      numbers_.push_back(item);
      if (ch(',')) continue;
      return ch(']');
    }
  }

  std::string_view text_;
  ParseLimits limits_;
  size_t pos_ = 0;
  TokenBuffer tokens_;
  Lookahead lookahead_ = Lookahead::kNone;
  Atomicity atomicity_ = Atomicity::kNonAtomic;
  size_t attempt_pos_ = 0;
  RuleList expected_;
  RuleList unexpected_;
  uint64_t calls_ = 0;
  uint32_t depth_ = 0;
  bool limit_reached_ = false;

  struct Replay {
    bool ok;
    size_t end;
    size_t first;  // into replay_tokens_, whose `match` is relative
    size_t count;
  };
  std::unordered_map<uint64_t, Replay> replays_;
  TokenBuffer replay_tokens_{0};
  bool record_inexact_ = false;

  // Skips at least this long are remembered by their start (positions fit
  // in 32 bits: the parse entry refuses longer texts).
  static constexpr size_t kRememberedSkip = 32;
  std::unordered_map<uint32_t, uint32_t> skip_ends_;

  std::vector<NumberItem> numbers_;
  uint64_t number_calls_ = 0;
};

}  // namespace ruvo::parser
