/*
 * Recognises the two SET statements that are answered before parsing and turns their text into a
 * typed setting. The matcher strips "SET", tries each setting name in turn, and converts what
 * follows the '='. Text that names no setting gives none, while a known name with a bad value
 * gives InvalidSetting, so the caller can tell the two apart.
 */
#include "main/settings_statement.h"

#include <array>
#include <limits>
#include <utility>

#include "base/white_space.h"
#include "catalog/case_mapping.h"

namespace ruvo::main {
namespace {

constexpr std::string_view kSpillThreshold = "spill_threshold";
constexpr std::string_view kConcurrentWrites = "concurrent_writes";

// The accepted words of concurrent_writes, lower case.
constexpr std::array<std::pair<std::string_view, bool>, 6> kSwitchWords{
    {{"true", true}, {"1", true}, {"yes", true}, {"false", false}, {"0", false}, {"no", false}}};

// The value after "<name> =", or none when the rest does not start with '='.
std::optional<std::string_view> assigned_value(std::string_view rest, std::string_view name) {
  if (!rest.starts_with(name)) return std::nullopt;
  std::string_view after = trim_white_space(rest.substr(name.size()));
  // The '=' test also rejects longer names: "spill_thresholds = 1" leaves "s = 1" here, which is
  // no assignment.
  if (after.empty() || after.front() != '=') return std::nullopt;
  return trim_white_space(after.substr(1));
}

}  // namespace

std::optional<uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. At value 1844674407370955161 a digit 5 still passes
    // and gives 2^64 - 1, while a digit 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<SettingsStatement> match_settings_statement(std::string_view text) {
  if (!text.starts_with("SET")) return std::nullopt;
  const std::string_view rest = trim_white_space(text.substr(3));
  if (auto value = assigned_value(rest, kSpillThreshold)) {
    if (auto bytes = parse_unsigned_decimal(*value)) return SpillThresholdSetting{*bytes};
    return InvalidSetting{"Invalid spill_threshold value '" + std::string(*value) +
                          "'. Expected a non-negative integer (bytes)."};
  }
  if (auto value = assigned_value(rest, kConcurrentWrites)) {
    const std::string word = unicode_to_lower(*value);
    for (const auto& [name, on] : kSwitchWords) {
      if (word == name) return ConcurrentWritesSetting{on};
    }
    return InvalidSetting{"Invalid value for concurrent_writes. Use true or false."};
  }
  return std::nullopt;
}

}  // namespace ruvo::main
