/*
 * Translates patterns into RE2 syntax, compiles and caches them, and walks their matches. A lookup
 * that misses the cache goes through translate and then RE2, and either step can refuse the
 * pattern with a "Regex error: " message. For replacing, for_each_match supplies the groups of
 * each match and expand_replacement writes the replacement text from them; both must be given the
 * same group count. The cache's list and index change together under its mutex, most recently used
 * entry first.
 */
#include "function/regex_cache.h"

#include <vector>

#include "function/utf8_text.h"

namespace ruvo {
namespace {

constexpr int kMaxNesting = 250;
// 10 MiB, handed to RE2 as its memory budget; a pattern whose program does not fit fails to
// compile.
constexpr int64_t kMaxProgramBytes = int64_t{10} << 20;

// Unicode forms of RE2's ASCII Perl classes, as the members of a class.
constexpr std::string_view kDigitMembers = R"(\p{Nd})";
constexpr std::string_view kWordMembers = R"(\p{L}\p{M}\p{Nd}\p{Pc})";
constexpr std::string_view kSpaceMembers = R"(\t\n\x0B\f\r\x{85}\p{Z})";

std::string regex_error(std::string_view what) { return "Regex error: " + std::string(what); }

// Rewrites the pattern into RE2's dialect (see the header), or explains
// why it cannot be.
Result<std::string, std::string> translate(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  int depth = 0;
  bool in_class = false;
  size_t class_start = 0;  // the position just after "[" or "[^"
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[++i];
      // Copied unchanged up to and including \E, or to the end when there is none, so brackets and
      // parentheses inside affect neither in_class nor depth.
      if (e == 'Q') {  // literal text up to \E
        const size_t end = p.find("\\E", i + 1);
        const size_t stop = end == std::string_view::npos ? p.size() : end + 2;
        out.append("\\Q").append(p.substr(i + 1, stop - i - 1));
        i = stop - 1;
        continue;
      }
      // Members can be spliced straight into an open class, but outside one they need brackets of
      // their own. A class is a union, so the complement of several members cannot be written as
      // members, and \W or \S inside a class is refused.
      auto cls = [&](std::string_view members, bool negated) -> Result<void, std::string> {
        if (in_class) {
          if (negated) {
            return Unexpected<std::string>{
                regex_error(std::string("\\") + e + " inside a character class is not supported")};
          }
          out.append(members);
        } else {
          out.append(negated ? "[^" : "[").append(members).append("]");
        }
        return {};
      };
      switch (e) {
        case 'd':
          out.append(kDigitMembers);
          break;
        // A single property has a negated form of its own, so \D works inside and outside a class
        // without cls.
        case 'D':
          out.append(R"(\P{Nd})");
          break;
        case 'w':
        case 'W':
          RUVO_TRY(cls(kWordMembers, e == 'W'));
          break;
        case 's':
        case 'S':
          RUVO_TRY(cls(kSpaceMembers, e == 'S'));
          break;
        default:
          out += '\\';
          out += e;
      }
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {  // [:alpha:]
        const size_t end = p.find(":]", i + 2);
        if (end != std::string_view::npos) {
          out.append(p.substr(i, end + 2 - i));
          i = end + 1;
          continue;
        }
      }
      // A "]" in the first position is a member, not the end: in "[]a]" only the second one closes
      // the class.
      if (c == ']' && i != class_start) in_class = false;
      out += c;
      continue;
    }
    switch (c) {
      case '[':
        in_class = true;
        class_start = i + 1;
        if (class_start < p.size() && p[class_start] == '^') {
          out += "[^";
          ++i;
          ++class_start;
          continue;
        }
        break;
      case '(':
        // Counts every unescaped group opening outside a class, capturing or not; the 251st open
        // level is refused.
        if (++depth > kMaxNesting) {
          return Unexpected<std::string>{regex_error("nesting deeper than 250 levels")};
        }
        // "(?<year>" becomes "(?P<year>". The lookbehinds "(?<=" and "(?<!" pass through
        // unchanged, and RE2 rejects them.
        if (p.substr(i, 3) == "(?<" && i + 3 < p.size() && p[i + 3] != '=' && p[i + 3] != '!') {
          out += "(?P<";
          i += 2;
          continue;
        }
        break;
      case ')':
        // A stray ")" must not push the depth below zero; RE2 reports it when compiling.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

}  // namespace

RegexResult compile_regex(std::string_view pattern) {
  RUVO_ASSIGN_OR_RETURN(const std::string text, translate(pattern));
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(kMaxProgramBytes);
  auto re = std::make_shared<const RE2>(text, options);
  if (!re->ok()) return Unexpected<std::string>{regex_error(re->error())};
  return RegexPtr(std::move(re));
}

// Compiles with the lock released, so a slow pattern does not hold up other threads. A pattern
// that fails is not stored and is compiled again on each request.
RegexResult RegexCache::get(std::string_view pattern) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = index_.find(pattern); it != index_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      return it->second->regex;
    }
    // Counted on every miss, before the outcome of the compile is known.
    ++compiles_;
  }
  RUVO_ASSIGN_OR_RETURN(RegexPtr regex, compile_regex(pattern));
  std::lock_guard<std::mutex> lock(mu_);
  // Another thread may have stored the same pattern in the meantime; its regex is returned and
  // this one dropped.
  if (auto it = index_.find(pattern); it != index_.end()) return it->second->regex;
  lru_.push_front(Entry{std::string(pattern), regex});
  index_.emplace(lru_.front().pattern, lru_.begin());
  while (lru_.size() > capacity_) {
    // The index entry goes first, because its key is read from the list entry that pop_back
    // destroys.
    index_.erase(lru_.back().pattern);
    lru_.pop_back();
  }
  return regex;
}

size_t RegexCache::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lru_.size();
}

uint64_t RegexCache::compiles() const {
  std::lock_guard<std::mutex> lock(mu_);
  return compiles_;
}

RegexCache& process_regex_cache() {
  static RegexCache cache(kRegexCacheCapacity);
  return cache;
}

// The pattern is anchored at both ends so that it must cover the whole text, and regex
// metacharacters are escaped: "1.5%" becomes "(?s)^1\.5.*$". A backslash is an ordinary character
// here and does not escape "%" or "_".
std::string like_pattern_to_regex(std::string_view like) {
  static constexpr std::string_view kMeta = "$()*+.?[\\]^{|}";
  // (?s): "%" and "_" match line feeds too.
  std::string out = "(?s)^";
  out.reserve(like.size() + 12);
  for (char c : like) {
    if (c == '%') {
      out += ".*";
    } else if (c == '_') {
      out += '.';
    } else {
      if (kMeta.find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
  }
  out += '$';
  return out;
}

// Calls on_match for successive matches that do not overlap, until it returns false or the text
// ends. count must be at least 1, since group 0 gives the position.
void for_each_match(const RE2& re, std::string_view text, int count,
                    const std::function<bool(const re2::StringPiece* groups)>& on_match) {
  std::vector<re2::StringPiece> groups(static_cast<size_t>(count));
  size_t pos = 0;
  size_t last_end = std::string_view::npos;
  while (pos <= text.size()) {
    if (!re.Match(text, pos, text.size(), RE2::UNANCHORED, groups.data(), count)) return;
    const auto start = static_cast<size_t>(groups[0].data() - text.data());
    const size_t end = start + groups[0].size();
    // An empty match where the previous one ended is skipped by moving on one whole character, or
    // the loop would never advance. With "a*" on "baa" it reports "" at 0, skips the "b", reports
    // "aa" and drops the empty match at 3.
    if (start == end && end == last_end) {
      if (pos >= text.size()) return;
      pos += utf8::char_length(text, pos);
      continue;
    }
    if (!on_match(groups.data())) return;
    last_end = end;
    pos = end;
  }
}

namespace {

// The text of group `name` (a number or a group name) at one match.
std::string_view group_text(const RE2& re, std::string_view name, const re2::StringPiece* groups,
                            int count) {
  int index = -1;
  if (!name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos) {
    index = 0;
    for (char c : name) {
      index = index * 10 + (c - '0');
      // Leaving at the first value out of range also keeps a long run of digits from overflowing
      // index.
      if (index >= count) return {};
    }
  } else {
    const auto& named = re.NamedCapturingGroups();
    const auto it = named.find(std::string(name));
    if (it == named.end()) return {};
    index = it->second;
  }
  // A group that took no part in the match has null data and expands to nothing.
  if (index < 0 || index >= count || groups[index].data() == nullptr) return {};
  return groups[index];
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void expand_replacement(const RE2& re, std::string_view replacement, const re2::StringPiece* groups,
                        int count, std::string& out) {
  for (size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (c != '$' || i + 1 == replacement.size()) {
      out += c;
      continue;
    }
    const char next = replacement[i + 1];
    if (next == '$') {
      out += '$';
      ++i;
    } else if (next == '{') {
      const size_t close = replacement.find('}', i + 2);
      const std::string_view name = close == std::string_view::npos
                                        ? std::string_view()
                                        : replacement.substr(i + 2, close - i - 2);
      // An unclosed, empty or ill-formed name makes the "$" literal, and the following turns of
      // the loop copy the "{" and what comes after it.
      if (close == std::string_view::npos || name.empty() ||
          !std::all_of(name.begin(), name.end(), is_name_char)) {
        out += '$';
        continue;
      }
      out.append(group_text(re, name, groups, count));
      i = close;
    } else if (is_name_char(next)) {
      // Takes the longest run of name characters, so "$1a" asks for a group named "1a", while
      // "${1}a" is group 1 followed by "a".
      size_t end = i + 1;
      while (end < replacement.size() && is_name_char(replacement[end])) ++end;
      out.append(group_text(re, replacement.substr(i + 1, end - i - 1), groups, count));
      i = end - 1;
    } else {
      out += '$';
    }
  }
}

}  // namespace ruvo
