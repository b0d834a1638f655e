#pragma once

// The two settings statements a connection answers itself, before parsing:
//   SET spill_threshold = <unsigned 64-bit decimal, optional '+'>
//   SET concurrent_writes = true|1|yes|false|0|no (any case)
// matched byte for byte ("SET" and the name exactly as written, white space
// optional around them and the '='). Any other text, also "set ..." or a
// name in other case or without '=', is not a settings statement.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ruvo::main {

struct SpillThresholdSetting {
  uint64_t bytes = 0;
};
struct ConcurrentWritesSetting {
  bool on = false;
};
// A settings statement whose value is refused; `message` is the error text.
struct InvalidSetting {
  std::string message;
};

using SettingsStatement =
    std::variant<SpillThresholdSetting, ConcurrentWritesSetting, InvalidSetting>;

// The settings statement of a trimmed text, or none.
std::optional<SettingsStatement> match_settings_statement(std::string_view text);

// The decimal value with an optional leading '+', none when it is anything
// else or above 2^64 - 1.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace ruvo::main
