/*
 * Allocates storage for the marks and walks the flat mark list for the pair views. A pair is just
 * a tree pointer and the index of a start mark, so its extent comes from that mark's `match`.
 * Child walks jump by `match` over whole subtrees, while the debug text visits every mark in
 * between. The identifier functions convert between written and bare names.
 */
#include "parser/parse_tree.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace ruvo::parser {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

void TokenFree::operator()(Token* p) const { std::free(p); }

TokenStorage allocate_tokens(size_t n) {
  // Zero still asks for one mark, as malloc(0) may return null and would then throw below.
  size_t bytes = (n == 0 ? 1 : n) * sizeof(Token);
  void* p = nullptr;
  if (bytes >= 2 * kHugePage) {
    // Rounds up to a multiple of the alignment for aligned_alloc: 5 MiB becomes 6 MiB.
    bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    p = std::aligned_alloc(kHugePage, bytes);
    // Advice only: without huge pages the buffer works the same.
    if (p != nullptr) madvise(p, bytes, MADV_HUGEPAGE);
  } else {
    p = std::malloc(bytes);
  }
  if (p == nullptr) throw std::bad_alloc();
  return TokenStorage(static_cast<Token*>(p));
}

Pair ParseTree::root() const { return Pair(this, 0); }

size_t Pair::child_count() const {
  size_t n = 0;
  for (auto it = children().begin(), e = children().end(); it != e; ++it) ++n;
  return n;
}

std::vector<Pair> Pair::child_list() const {
  std::vector<Pair> out;
  for (Pair p : children()) out.push_back(p);
  return out;
}

std::string Pair::to_debug_string() const {
  // Iterative walk: trees can be deep.
  std::string out;
  const auto& t = tree_->tokens();
  const uint32_t last = tok().match;
  for (uint32_t i = start_; i <= last; ++i) {
    const Token& k = t[i];
    if (k.is_start) {
      if (i != start_ && t[i - 1].is_start) {
        out += '(';
      } else if (i != start_) {
        out += ' ';
      }
      out += rule_name(k.rule);
      out += '[';
      out += std::to_string(k.pos);
      out += ',';
      out += std::to_string(t[k.match].pos);
      out += ']';
    } else if (!t[i - 1].is_start || t[i - 1].match != i) {
      // Only a pair with children gets here; a leaf's end directly follows its own start. So a
      // parent of two leaves gives `a[0,3](b[0,1] c[2,3])`.
      out += ')';
    }
  }
  return out;
}

std::string identifier_name(const Pair& identifier) {
  const std::string_view text = identifier.text();
  if (text.size() < 2 || text.front() != '`') return std::string(text);
  const std::string_view inner = text.substr(1, text.size() - 2);
  std::string name;
  name.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    name.push_back(inner[i]);
    if (inner[i] == '`') ++i;  // the second of a doubled backtick
  }
  return name;
}

std::string quoted_identifier(std::string_view name) {
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  bool plain = !name.empty() && letter(name.front());
  // Digits count only after the first character: `a1` stays plain, `1a` is quoted, and an empty
  // name becomes two backticks.
  for (char c : name) plain = plain && (letter(c) || (c >= '0' && c <= '9'));
  if (plain) return std::string(name);
  std::string out = "`";
  for (char c : name) {
    out.push_back(c);
    if (c == '`') out.push_back('`');
  }
  out.push_back('`');
  return out;
}

}  // namespace ruvo::parser
