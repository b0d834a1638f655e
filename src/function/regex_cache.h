#pragma once

// Regular expressions of the string functions: compiling a pattern text
// into a shared, immutable RE2 program, the process-wide pattern cache, the
// translation of LIKE patterns, and the walk over successive matches.
//
// Pattern syntax is RE2's (linear-time matching, so no pattern from a query
// can make evaluation exponential), with these adjustments made before
// compiling:
//   - \d, \w and \s (and \D, \W, \S) follow Unicode: decimal digits, letters,
//     marks, digits and connector punctuation, and the White_Space property;
//     \W and \S inside a [...] class are refused, as RE2 cannot express them
//     there. \b and \B stay ASCII word boundaries.
//   - (?<name>...) is accepted as a named group.
//   - nesting deeper than 250 groups is refused, and a compiled program may
//     use at most 10 MiB.
// Back-references and look-around are not part of the syntax.
//
// Every failure is "Regex error: {}" with RE2's description or ours.

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"

namespace ruvo {

using RegexPtr = std::shared_ptr<const RE2>;
using RegexResult = Result<RegexPtr, std::string>;

// Compiles a pattern (no cache).
RegexResult compile_regex(std::string_view pattern);

// A bounded map from pattern text (byte for byte) to its compiled program.
// When full, the least recently used entry is dropped; callers keep their
// own share, so a dropped program lives until its last user is done. A
// pattern that fails to compile is not stored. Thread-safe; compiling runs
// outside the lock.
class RegexCache {
 public:
  explicit RegexCache(size_t capacity) : capacity_(capacity) {}

  RegexResult get(std::string_view pattern);

  size_t size() const;
  uint64_t compiles() const;  // successful and failed compiles so far

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Entry {
    std::string pattern;
    RegexPtr regex;
  };
  using Lru = std::list<Entry>;  // most recently used first

  const size_t capacity_;
  mutable std::mutex mu_;
  Lru lru_;
  std::unordered_map<std::string_view, Lru::iterator, Hash, std::equal_to<>> index_;
  uint64_t compiles_ = 0;
};

inline constexpr size_t kRegexCacheCapacity = 1024;

// The one cache of the process, shared by every database and connection.
RegexCache& process_regex_cache();
inline RegexResult cached_regex(std::string_view pattern) {
  return process_regex_cache().get(pattern);
}

// The anchored regular expression of a LIKE pattern: "%" any run of
// characters, "_" any one character (line feeds included), every other
// character literal.
std::string like_pattern_to_regex(std::string_view like);

// Calls `on_match` for each successive match of `re` in `text`, left to
// right without overlap; an empty match right where the previous match ended
// is skipped (the search moves on one character). `groups` has `count`
// entries (count >= 1; group 0 is the whole match; a group that took no part
// has a null data pointer). Stops early when on_match returns false.
void for_each_match(const RE2& re, std::string_view text, int count,
                    const std::function<bool(const re2::StringPiece* groups)>& on_match);

// Expands a replacement template at one match: "$$" is "$"; "$name" (the
// longest run of ASCII letters, digits and "_") and "${name}" give the text
// of the group of that number or name (empty when absent or unmatched); any
// other "$" is literal.
void expand_replacement(const RE2& re, std::string_view replacement, const re2::StringPiece* groups,
                        int count, std::string& out);

}  // namespace ruvo
