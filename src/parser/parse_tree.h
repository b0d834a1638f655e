#pragma once

// The parse tree of one statement: a flat list of start and end marks of the
// matched rules, in text order, with pair views over it. A pair's inner pairs
// are the marks between its start and its end; whatever a failed attempt had
// made was cut off the list when it failed.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parser/grammar_rules.h"

namespace ruvo::parser {

// A start mark (`is_start`) holds the index of its end mark in `match`; an end
// mark holds the index of its start mark. Both carry the rule.
struct Token {
  uint32_t pos;
  uint32_t match;
  Rule rule;
  bool is_start;
};

struct TokenFree {
  void operator()(Token* p) const;
};
using TokenStorage = std::unique_ptr<Token[], TokenFree>;

// Room for `n` marks (uninitialised).
TokenStorage allocate_tokens(size_t n);

class Pair;

// Owns the parsed text and the marks. Pairs point into it, so it must stay
// where it is while they are used (ParsedStatement keeps it on the heap).
class ParseTree {
 public:
  ParseTree(std::string text, TokenStorage tokens, size_t count)
      : text_(std::move(text)), storage_(std::move(tokens)), tokens_(storage_.get(), count) {}
  ParseTree(const ParseTree&) = delete;
  ParseTree& operator=(const ParseTree&) = delete;

  std::string_view text() const { return text_; }
  std::span<const Token> tokens() const { return tokens_; }
  bool empty() const { return tokens_.empty(); }
  // The first top-level pair (the `ruvo_query` pair of a statement parse).
  Pair root() const;

 private:
  std::string text_;
  TokenStorage storage_;
  std::span<const Token> tokens_;
};

// A view of one matched rule: its rule, its span and its inner pairs.
class Pair {
 public:
  Pair(const ParseTree* tree, uint32_t start) : tree_(tree), start_(start) {}

  Rule rule() const { return tok().rule; }
  std::string_view name() const { return rule_name(rule()); }
  size_t start() const { return tok().pos; }
  size_t end() const { return tree_->tokens()[tok().match].pos; }
  std::string_view text() const { return tree_->text().substr(start(), end() - start()); }

  // The pair after this one under the same parent, if any.
  std::optional<Pair> next() const {
    const uint32_t after = tok().match + 1;
    const auto& t = tree_->tokens();
    if (after < t.size() && t[after].is_start) return Pair(tree_, after);
    return std::nullopt;
  }
  std::optional<Pair> first_child() const {
    const uint32_t first = start_ + 1;
    if (tree_->tokens()[first].is_start) return Pair(tree_, first);
    return std::nullopt;
  }

  class ChildIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Pair;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Pair;

    ChildIterator() = default;
    ChildIterator(const ParseTree* tree, uint32_t index) : tree_(tree), index_(index) {}
    Pair operator*() const { return Pair(tree_, index_); }
    ChildIterator& operator++() {
      index_ = tree_->tokens()[index_].match + 1;
      return *this;
    }
    ChildIterator operator++(int) {
      ChildIterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const ChildIterator& o) const { return index_ == o.index_; }

   private:
    const ParseTree* tree_ = nullptr;
    uint32_t index_ = 0;
  };

  struct Children {
    ChildIterator b, e;
    ChildIterator begin() const { return b; }
    ChildIterator end() const { return e; }
  };

  // The inner pairs, in text order.
  Children children() const {
    return Children{ChildIterator(tree_, start_ + 1), ChildIterator(tree_, tok().match)};
  }
  size_t child_count() const;
  // The first inner pair of `rule`, if any.
  std::optional<Pair> first_child_of(Rule rule) const {
    for (Pair child : children()) {
      if (child.rule() == rule) return child;
    }
    return std::nullopt;
  }
  std::vector<Pair> child_list() const;

  // Rule name, span and inner pairs as one line of nested text, for tests
  // and debugging: rule[start,end](child child ...).
  std::string to_debug_string() const;

  const ParseTree* tree() const { return tree_; }
  uint32_t index() const { return start_; }

 private:
  const Token& tok() const { return tree_->tokens()[start_]; }

  const ParseTree* tree_;
  uint32_t start_;
};

// The name an `identifier` pair spells: a plain name as written, a name in
// backticks without them, each doubled backtick inside read as one.
std::string identifier_name(const Pair& identifier);
// The identifier that reads back as `name`: a plain name as it is, any
// other in backticks with each backtick inside doubled.
std::string quoted_identifier(std::string_view name);

// The name the statement builders know a parse-tree node by.
using ParsePair = Pair;

}  // namespace ruvo::parser
