#include "main/plan_cache.h"

#include <algorithm>
#include <cstdint>

#include "base/byte_words.h"

namespace ruvo::main {

namespace {

// A character the key keeps as written wherever it stands outside quotes:
// printable ASCII other than a quote and '/' (which may begin a comment).
bool plain_character(char c) {
  return c > ' ' && c < '\x7f' && c != '\'' && c != '"' && c != '`' && c != '/';
}

// Whether the key of `text` is the text itself: it holds no white space
// but single blanks and line feeds, and nothing beyond ASCII, anywhere
// (inside quotes too, which is only the safer). Looked at a word at a time,
// so that a long statement of plain text (a list of numbers) costs little
// more than its copy.
bool is_own_key(std::string_view text) {
  namespace words = byte_words;
  const auto plain_byte = [](char c) {
    const auto b = static_cast<uint8_t>(c);
    return b < 0x80 && (b >= 0x20 || c == '\n');
  };
  const size_t n = text.size();
  if (n > 0 && text.front() == ' ') return false;
  size_t i = 0;
  for (; i + words::kWidth <= n; i += words::kWidth) {
    const uint64_t word = words::load(text.data() + i);
    const uint64_t blanks = words::equal(word, ' ');
    // A line feed counts as a byte at 0x2A.
    const uint64_t raised = word | (words::equal(word, '\n') >> 2);
    if ((word & words::kHigh) != 0 || words::any_below(raised, 0x20) ||
        (blanks & (blanks >> 8)) != 0 || (i > 0 && text[i] == ' ' && text[i - 1] == ' ')) {
      return false;
    }
  }
  for (; i < n; ++i) {
    if (!plain_byte(text[i]) || (i > 0 && text[i] == ' ' && text[i - 1] == ' ')) return false;
  }
  return true;
}

}  // namespace

std::string PlanCache::key(std::string_view text) {
  if (is_own_key(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  char quote = 0;  // the open quote, 0 outside
  bool after_space = true;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (quote != 0) {
      out.push_back(c);
      ++i;
      if (c == '\\' && quote != '`' && i < text.size()) {
        out.push_back(text[i]);
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '\n' || c == '\r') {
      out.push_back('\n');
      after_space = false;
      ++i;
      continue;
    }
    // A comment runs to the next line feed, whatever it holds; it is kept
    // as written, so texts differing in one never share a key.
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const size_t line_feed = std::min(text.find('\n', i), text.size());
      out.append(text.substr(i, line_feed - i));
      after_space = false;
      i = line_feed;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      out.push_back(c);
      quote = c;
      after_space = false;
      ++i;
      continue;
    }
    const size_t space = white_space_length(text, i);
    if (space > 0) {
      if (!after_space) out.push_back(' ');
      after_space = true;
      i += space;
      continue;
    }
    // The plain ASCII characters that follow are copied as one run.
    size_t end = i + 1;
    while (end < text.size() && plain_character(text[end])) ++end;
    out.append(text.substr(i, end - i));
    after_space = false;
    i = end;
  }
  return out;
}

void PlanCache::touch(const std::string& key) {
  if (!recency_.empty() && recency_.back() == key) return;
  auto it = std::find(recency_.begin(), recency_.end(), key);
  if (it != recency_.end()) recency_.erase(it);
  recency_.push_back(key);
}

std::optional<CachedPlan> PlanCache::lookup(const std::string& key, uint64_t version) {
  auto it = plans_.find(key);
  if (it == plans_.end()) return std::nullopt;
  touch(key);
  if (it->second.version != version) return std::nullopt;
  return it->second;
}

void PlanCache::insert(const std::string& key, CachedPlan entry) {
  auto it = plans_.find(key);
  if (it != plans_.end()) {
    touch(key);
    it->second = std::move(entry);
    return;
  }
  if (plans_.size() >= capacity_ && !recency_.empty()) {
    plans_.erase(recency_.front());
    recency_.pop_front();
  }
  recency_.push_back(key);
  plans_.emplace(key, std::move(entry));
}

}  // namespace ruvo::main
