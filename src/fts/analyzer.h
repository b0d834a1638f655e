#pragma once

// Analyzers turn a text into tokens: one tokenizer followed by filters that
// change a token's text or drop it, never its offsets or position. Five
// analyzers exist, fixed by kAnalyzers below:
//
//   en_stem     word runs, tokens of 40 bytes or more dropped, lower-cased,
//               English (Porter2) stems
//   cjk         every 1- and 2-character gram, all at position 0, lower-cased
//   default     word runs, tokens of 40 bytes or more dropped, lower-cased
//   raw         the whole input as one token (also when it is empty)
//   whitespace  runs between ASCII white space (space, tab, LF, FF, CR),
//               unchanged
//
// A word run is a maximal run of ASCII letters and digits and characters
// with the Unicode Alphabetic property or a numeric category (Nd, Nl, No).
// Positions count the runs before any filter, so a dropped token leaves a
// gap. Offsets are byte offsets into the analysed text, end exclusive.
//
// Use: start(text), then advance() until it returns false; token() is the
// current token until the next advance. The analyzer keeps a view of the
// text, which must outlive the analysis. One analyzer analyses one text at
// a time; it owns its buffers and is not shared between threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fts/stem_memo.h"

namespace Xapian {
class Stem;
}

namespace ruvo::fts {

struct Token {
  std::string text;
  size_t start = 0;  // byte offsets into the analysed text, end exclusive
  size_t end = 0;
  uint32_t position = 0;
};

enum class TokenizerKind : uint8_t { Word, CharNgram, WholeInput, AsciiWhitespace };

struct AnalyzerDefinition {
  std::string_view name;
  TokenizerKind tokenizer;
  bool drop_long;  // drop tokens of kLongTokenLimit bytes or more
  bool lower;      // Unicode lower-case mapping
  bool stem;       // English stemmer
};

// Tokens of this many bytes or more are dropped by the word analyzers.
inline constexpr size_t kLongTokenLimit = 40;

// The five analyzers, in the order the refusal message lists them.
inline constexpr AnalyzerDefinition kAnalyzers[] = {
    {"en_stem", TokenizerKind::Word, true, true, true},
    {"cjk", TokenizerKind::CharNgram, false, true, false},
    {"default", TokenizerKind::Word, true, true, false},
    {"raw", TokenizerKind::WholeInput, false, false, false},
    {"whitespace", TokenizerKind::AsciiWhitespace, false, false, false},
};

class Analyzer {
 public:
  explicit Analyzer(const AnalyzerDefinition& definition);
  ~Analyzer();
  Analyzer(const Analyzer&) = delete;
  Analyzer& operator=(const Analyzer&) = delete;

  std::string_view name() const { return definition_.name; }

  // Begins the analysis of `text`; no token is current.
  void start(std::string_view text);
  // Makes the next token current; false when the analysis has ended.
  bool advance();
  const Token& token() const { return token_; }

 private:
  bool next_word();
  bool next_ngram();
  bool next_whole();
  bool next_whitespace_run();
  void stem_token();

  const AnalyzerDefinition& definition_;
  std::unique_ptr<Xapian::Stem> stemmer_;  // set when definition_.stem
  std::string_view text_;
  size_t pos_ = 0;             // byte offset where the tokenizer goes on
  uint32_t next_run_ = 0;      // position of the next run
  bool pending_pair_ = false;  // char n-grams: the 2-gram at pos_ comes next
  bool done_ = false;
  Token token_;
  std::string scratch_;  // lower-caser's buffer
  // Stems of the words met before. Emptied when it reaches kMaxStemMemo.
  StemMemo stem_memo_;
};

// Words whose stems one analyzer remembers at most.
inline constexpr size_t kMaxStemMemo = 1 << 15;

std::unique_ptr<Analyzer> en_stem_analyzer();
std::unique_ptr<Analyzer> cjk_analyzer();

// The analyzer definition registered under `name` (exact bytes), or null.
const AnalyzerDefinition* find_analyzer_definition(std::string_view name);

// Every token of `text` under `analyzer`, in order.
std::vector<Token> analyze(Analyzer& analyzer, std::string_view text);

}  // namespace ruvo::fts
