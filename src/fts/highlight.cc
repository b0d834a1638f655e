/*
 * Picks the stretch of a text with the most query term matches and renders it as HTML. The one
 * analyzer runs twice, first over the query to collect a set of terms, then over the content,
 * whose tokens are gathered into fragments. Only the best fragment is kept, and its ranges are
 * merged before any markup is written.
 */
#include "fts/highlight.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "fts/unicode_text.h"

namespace ruvo::fts {
namespace {

struct Range {
  size_t start;
  size_t end;
  friend auto operator<=>(const Range&, const Range&) = default;
};

struct Fragment {
  size_t start = 0;
  size_t stop = 0;
  float score = 0.0f;
  std::vector<Range> ranges;
};

// Sorted, repeats dropped, overlapping ranges joined; touching ones kept
// apart.
std::vector<Range> merge_ranges(std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end());
  ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
  std::vector<Range> merged;
  for (const Range& r : ranges) {
    // The cjk grams produce overlaps: [0,1), [0,2) and [1,2) become [0,2), while [0,1) and [1,2)
    // alone stay two. The max matters when a range lies inside the previous one.
    if (!merged.empty() && r.start < merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

}  // namespace

void append_html_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
}

std::optional<std::string> highlight_fragment(std::string_view content, std::string_view query,
                                              Analyzer& analyzer) {
  std::set<std::string, std::less<>> terms;
  analyzer.start(query);
  while (analyzer.advance()) terms.insert(analyzer.token().text);
  if (terms.empty()) return std::nullopt;

  // The best fragment so far replaces the kept candidates: candidates are
  // closed in order of their starts, so the first of equal scores stays.
  std::optional<Fragment> best;
  // Moves f out when it wins, so the caller must refill it before using it again.
  auto close = [&best](Fragment& f) {
    if (f.score > 0.0f && (!best || f.score > best->score)) best = std::move(f);
  };
  Fragment current;
  std::string text;
  std::string scratch;
  analyzer.start(content);
  while (analyzer.advance()) {
    const Token& token = analyzer.token();
    // A token ending exactly 150 bytes after the start still fits. A single token longer than that
    // opens a fragment anyway, so a fragment can exceed the limit.
    if (token.end - current.start > kFragmentBytes) {
      close(current);
      current = Fragment{token.start, token.start, 0.0f, {}};
    }
    current.stop = token.end;
    text = token.text;
    // Works on a copy, as the token belongs to the analyzer. The raw and whitespace analyzers
    // leave case alone, so this is what lets their content token Foo meet the query term foo.
    lower_case(text, scratch);
    if (terms.find(text) != terms.end()) {
      current.score += 1.0f;
      current.ranges.push_back({token.start, token.end});
    }
  }
  close(current);
  if (!best) return std::nullopt;

  std::string out;
  size_t at = best->start;
  for (const Range& r : merge_ranges(std::move(best->ranges))) {
    // The subtraction cannot wrap: merged ranges are sorted and do not overlap, so at never passes
    // r.start.
    append_html_escaped(out, content.substr(at, r.start - at));
    out += "<b>";
    append_html_escaped(out, content.substr(r.start, r.end - r.start));
    out += "</b>";
    at = r.end;
  }
  append_html_escaped(out, content.substr(at, best->stop - at));
  return out;
}

}  // namespace ruvo::fts
