#include "base/byte_words.h"
#include "base/white_space.h"
#include "main/connection.h"

namespace ruvo::main {

std::vector<std::string> Connection::split_statements(std::string_view text) {
  std::vector<std::string> statements;
  // The quote character whose stretch the scan is in, or 0 outside quotes.
  char quote = 0;
  size_t start = 0;
  auto end_statement = [&](size_t end) {
    const std::string_view statement = trim_white_space(text.substr(start, end - start));
    if (!statement.empty()) statements.emplace_back(statement);
    start = end + 1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // Words with no quote and no semicolon change nothing, inside quotes
    // or out.
    while (text.size() - i >= byte_words::kWidth &&
           !byte_words::any_of(byte_words::load(text.data() + i), '\'', '"', '`', ';')) {
      i += byte_words::kWidth;
    }
    if (i == text.size()) break;
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`') {
      if (quote == 0) {
        quote = c;
      } else if (quote == c) {
        quote = 0;
      }
    } else if (c == ';' && quote == 0) {
      end_statement(i);
    }
  }
  end_statement(text.size());
  return statements;
}

}  // namespace ruvo::main
