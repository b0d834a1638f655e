#pragma once

// The stems an analyzer has computed, by word: a text repeats its words, and
// a stem costs far more than a lookup. Words and stems sit back to back in
// one block of text, found through a table of open addressing that holds
// each word's hash, so that a lookup reads one slot and the bytes of one
// word and its stem.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::fts {

class StemMemo {
 public:
  // The stem remembered for `word`, valid until the next remember or clear.
  std::optional<std::string_view> find(std::string_view word) const;
  // Remembers the stem of a word not remembered yet; returns the stem as
  // find would.
  std::string_view remember(std::string_view word, std::string_view stem);
  size_t size() const { return size_; }
  // Forgets every word (the table keeps its room).
  void clear();

 private:
  struct Slot {
    uint64_t hash = 0;  // 0: empty
    uint32_t at = 0;    // where the word starts in text_; its stem follows it
    uint32_t word_bytes = 0;
    uint32_t stem_bytes = 0;
  };

  static uint64_t hash_of(std::string_view word);
  // The slot holding `word` or the empty slot where it would go.
  size_t probe(std::string_view word, uint64_t hash) const;
  void grow();

  std::vector<Slot> slots_;
  std::string text_;
  size_t size_ = 0;
};

}  // namespace ruvo::fts
