/*
 * Produces tokens one at a time from a text. start() rewinds the cursor, and each advance() lets
 * the tokenizer picked by the definition fill token_ from pos_ onwards, then lower-cases and stems
 * token_.text in place. Offsets are taken from the untouched text, so they still point at the
 * source after a filter has changed the token's length.
 */
#include "fts/analyzer.h"

#include <xapian.h>

#include <optional>

#include "fts/unicode_text.h"

namespace ruvo::fts {
namespace {

// Vertical tab is not in the set. Testing single bytes cannot cut a character, because every byte
// of a multi-byte UTF-8 character is 0x80 or above.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

// Keeps a reference to the definition, which must outlive the analyzer; the entries of kAnalyzers
// do.
Analyzer::Analyzer(const AnalyzerDefinition& definition) : definition_(definition) {
  if (definition_.stem) stemmer_ = std::make_unique<Xapian::Stem>("english");
}

Analyzer::~Analyzer() = default;

void Analyzer::start(std::string_view text) {
  text_ = text;
  pos_ = 0;
  next_run_ = 0;
  pending_pair_ = false;
  done_ = false;
  token_.text.clear();
}

bool Analyzer::advance() {
  if (done_) return false;
  bool found = false;
  switch (definition_.tokenizer) {
    case TokenizerKind::Word:
      found = next_word();
      break;
    case TokenizerKind::CharNgram:
      found = next_ngram();
      break;
    case TokenizerKind::WholeInput:
      found = next_whole();
      break;
    case TokenizerKind::AsciiWhitespace:
      found = next_whitespace_run();
      break;
  }
  if (!found) {
    done_ = true;
    return false;
  }
  // Lower-casing comes first because the English stemmer expects lower-case words; it also lets
  // Cat and cat share one memo entry.
  if (definition_.lower) lower_case(token_.text, scratch_);
  if (stemmer_) stem_token();
  return true;
}

void Analyzer::stem_token() {
  if (const std::optional<std::string_view> stem = stem_memo_.find(token_.text)) {
    token_.text.assign(*stem);
    return;
  }
  // Clearing before the insert keeps the memo at 32768 words or fewer; a forgotten stem is just
  // computed again.
  if (stem_memo_.size() >= kMaxStemMemo) stem_memo_.clear();
  token_.text.assign(stem_memo_.remember(token_.text, (*stemmer_)(token_.text)));
}

bool Analyzer::next_word() {
  while (pos_ < text_.size()) {
    // Skip separators.
    size_t start = pos_;
    size_t next = pos_;
    if (!is_word_char(next_char(text_, next))) {
      pos_ = next;
      continue;
    }
    size_t end = next;
    while (end < text_.size()) {
      size_t after = end;
      if (!is_word_char(next_char(text_, after))) break;
      end = after;
    }
    pos_ = end;
    // The number is used up before the length test: with a 40-byte word between a and b, a gets 0
    // and b gets 2. The test counts source bytes, so a word of 20 two-byte letters is dropped as
    // well.
    const uint32_t position = next_run_++;
    if (definition_.drop_long && end - start >= kLongTokenLimit) continue;
    token_.text.assign(text_.substr(start, end - start));
    token_.start = start;
    token_.end = end;
    token_.position = position;
    return true;
  }
  return false;
}

// Each character gives a 1-gram and then, unless it is the last, the 2-gram that starts there: abc
// yields a, ab, b, bc, c. pending_pair_ remembers between calls which is due, and pos_ stays put
// until the pair is out.
bool Analyzer::next_ngram() {
  if (pos_ >= text_.size()) return false;
  size_t first_end = pos_;
  next_char(text_, first_end);
  size_t end = first_end;
  if (pending_pair_) {
    // The 2-gram starting at pos_; the walk then moves to the next char.
    next_char(text_, end);
    pending_pair_ = false;
  } else {
    pending_pair_ = first_end < text_.size();
  }
  token_.text.assign(text_.substr(pos_, end - pos_));
  token_.start = pos_;
  token_.end = end;
  token_.position = 0;
  if (!pending_pair_) pos_ = first_end;
  return true;
}

bool Analyzer::next_whole() {
  token_.text.assign(text_);
  token_.start = 0;
  token_.end = text_.size();
  token_.position = 0;
  pos_ = text_.size();
  done_ = true;  // exactly one token, also for the empty text
  return true;
}

bool Analyzer::next_whitespace_run() {
  while (pos_ < text_.size() && is_ascii_space(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return false;
  size_t end = pos_;
  while (end < text_.size() && !is_ascii_space(text_[end])) ++end;
  token_.text.assign(text_.substr(pos_, end - pos_));
  token_.start = pos_;
  token_.end = end;
  token_.position = next_run_++;
  pos_ = end;
  return true;
}

const AnalyzerDefinition* find_analyzer_definition(std::string_view name) {
  for (const AnalyzerDefinition& definition : kAnalyzers) {
    if (definition.name == name) return &definition;
  }
  return nullptr;
}

// Relies on en_stem being listed in kAnalyzers, since an absent name would give null here.
std::unique_ptr<Analyzer> en_stem_analyzer() {
  return std::make_unique<Analyzer>(*find_analyzer_definition("en_stem"));
}

std::unique_ptr<Analyzer> cjk_analyzer() {
  return std::make_unique<Analyzer>(*find_analyzer_definition("cjk"));
}

std::vector<Token> analyze(Analyzer& analyzer, std::string_view text) {
  std::vector<Token> tokens;
  analyzer.start(text);
  while (analyzer.advance()) tokens.push_back(analyzer.token());
  return tokens;
}

}  // namespace ruvo::fts
