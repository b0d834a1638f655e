// The regular-expression members of the string family and LIKE. Patterns
// come from the process-wide cache; arguments are read in call order and
// the first failure is the result.

#include <re2/re2.h>

#include <vector>

#include "function/regex_cache.h"
#include "function/scalar/regex_bodies.h"
#include "function/text_ops.h"

namespace ruvo::regex_bodies {
namespace {

// The arguments of the extract functions, read in call order: the text,
// the pattern, the group (0 when absent, else it must be an Int64, checked
// before the pattern is compiled), then the compiled pattern.
struct ExtractCall {
  // Views the caller's argument, so the call must not outlive `args`; texts handed out by text_of
  // point into the same bytes.
  std::string_view s;
  int64_t group;
  RegexPtr re;
  int count;  // capture groups + 1
  // Returns a view with null data both for a group number out of range and for a group that took
  // no part in the match. A group that matched the empty text has non-null data, and extract_all
  // relies on that difference. `groups` must hold `count` entries.
  std::string_view text_of(const re2::StringPiece* groups) const {
    if (group < 0 || group >= count || groups[group].data() == nullptr) return {};
    return groups[group];
  }
};

Result<ExtractCall, std::string> extract_call(Args args, std::string_view group_message) {
  ExtractCall call;
  RUVO_ASSIGN_OR_RETURN(call.s, argument_view(args[0]));
  RUVO_ASSIGN_OR_RETURN(const std::string_view p, argument_view(args[1]));
  call.group = 0;
  if (args.size() >= 3) {
    if (args[2].kind() != ValueKind::Int64) return fail(group_message);
    call.group = args[2].as_int64();
  }
  RUVO_ASSIGN_OR_RETURN(call.re, cached_regex(p));
  // The extra one is for group 0, the whole match, so valid group numbers run from 0 to count - 1.
  call.count = call.re->NumberOfCapturingGroups() + 1;
  return call;
}

}  // namespace

FunctionResult matches(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view s, argument_view(args[0]));
  RUVO_ASSIGN_OR_RETURN(const std::string_view p, argument_view(args[1]));
  RUVO_ASSIGN_OR_RETURN(const RegexPtr re, cached_regex(p));
  // The match may lie anywhere in the text; only anchors in the pattern tie it to the ends.
  return Value::make_bool(RE2::PartialMatch(s, *re));
}

FunctionResult full_match(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view s, argument_view(args[0]));
  RUVO_ASSIGN_OR_RETURN(const std::string_view p, argument_view(args[1]));
  RUVO_ASSIGN_OR_RETURN(const RegexPtr re, cached_regex(p));
  re2::StringPiece m;
  // The first (leftmost-first) match decides, not the longest one.
  const bool found = re->Match(s, 0, s.size(), RE2::UNANCHORED, &m, 1);
  // `m` points into `s`, so equal start and size mean the match covers the whole text. With
  // pattern "a|ab" and text "ab" the first match is "a", size 1 against 2, and the result is
  // false.
  return Value::make_bool(found && m.data() == s.data() && m.size() == s.size());
}

FunctionResult replace(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view s, argument_view(args[0]));
  RUVO_ASSIGN_OR_RETURN(const std::string_view p, argument_view(args[1]));
  RUVO_ASSIGN_OR_RETURN(const std::string_view r, argument_view(args[2]));
  RUVO_ASSIGN_OR_RETURN(const RegexPtr re, cached_regex(p));
  // Without a '$' the replacement refers to no group, so it can be appended as it stands and only
  // the bounds of the whole match are asked for.
  const bool literal = r.find('$') == std::string_view::npos;
  const int count = literal ? 1 : re->NumberOfCapturingGroups() + 1;
  std::string out;
  // End of the last match within `s`; everything before it is already in `out`. Replacing \d by
  // "#" in "a1b2" appends "a#" and moves this to 2, then appends "b#" and moves it to 4.
  size_t copied = 0;
  bool too_large = false;
  for_each_match(*re, s, count, [&](const re2::StringPiece* groups) {
    const auto start = static_cast<size_t>(groups[0].data() - s.data());
    out.append(s.substr(copied, start - copied));
    if (literal) {
      out.append(r);
    } else {
      expand_replacement(*re, r, groups, count, out);
    }
    copied = start + groups[0].size();
    too_large = out.size() > kMaxTextResultBytes;
    // Returning false ends the matching, so an oversized result stops growing at the match that
    // crossed the limit.
    return !too_large;
  });
  if (too_large) return fail("regex_replace result is too large");
  // Adds what follows the last match; with no match at all, `copied` is still 0 and the text comes
  // back unchanged.
  out.append(s.substr(copied));
  return Value::make_string(std::move(out));
}

FunctionResult extract(Args args) {
  RUVO_ASSIGN_OR_RETURN(const ExtractCall c,
                        extract_call(args, "RegexpExtract group must be integer"));
  std::vector<re2::StringPiece> groups(static_cast<size_t>(c.count));
  // No match, a group out of range and a group that took no part all give the empty text rather
  // than an error or Null.
  if (!c.re->Match(c.s, 0, c.s.size(), RE2::UNANCHORED, groups.data(), c.count)) {
    return Value::make_string("");
  }
  return Value::make_string(std::string(c.text_of(groups.data())));
}

FunctionResult extract_all(Args args) {
  RUVO_ASSIGN_OR_RETURN(const ExtractCall c,
                        extract_call(args, "RegexpExtractAll group must be integer"));
  std::vector<Value> items;
  for_each_match(*c.re, c.s, c.count, [&](const re2::StringPiece* groups) {
    // A match in which the group took no part adds nothing.
    if (const std::string_view t = c.text_of(groups); t.data() != nullptr) {
      // A group that matched the empty text still adds an item, while a group number out of range
      // leaves the list empty.
      items.push_back(Value::make_string(std::string(t)));
    }
    return true;
  });
  return Value::make_list(std::move(items));
}

FunctionResult split_to_array(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view s, argument_view(args[0]));
  RUVO_ASSIGN_OR_RETURN(const std::string_view p, argument_view(args[1]));
  RUVO_ASSIGN_OR_RETURN(const RegexPtr re, cached_regex(p));
  std::vector<Value> items;
  // Start of the piece being collected, which is the end of the previous separator.
  size_t last = 0;
  for_each_match(*re, s, 1, [&](const re2::StringPiece* groups) {
    const auto start = static_cast<size_t>(groups[0].data() - s.data());
    items.push_back(Value::make_string(std::string(s.substr(last, start - last))));
    last = start + groups[0].size();
    return true;
  });
  // The rest is added even when empty, so there is one more piece than there are matches: "a,b,"
  // split at "," gives "a", "b" and "".
  items.push_back(Value::make_string(std::string(s.substr(last))));
  return Value::make_list(std::move(items));
}

FunctionResult like(Args args) {
  RUVO_ASSIGN_OR_RETURN(const std::string_view s, argument_view(args[0]));
  RUVO_ASSIGN_OR_RETURN(const std::string_view p, argument_view(args[1]));
  // The translated pattern is what gets cached. PartialMatch adds no anchors, so tying the pattern
  // to the whole text is up to the translation.
  RUVO_ASSIGN_OR_RETURN(const RegexPtr re, cached_regex(like_pattern_to_regex(p)));
  return Value::make_bool(RE2::PartialMatch(s, *re));
}

}  // namespace ruvo::regex_bodies
