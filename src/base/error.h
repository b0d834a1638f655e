#pragma once

// The stages' error convention and prefixes.
//
// Each stage has one error type, in its own component (CatalogError in
// catalog/catalog_error.h, StorageError in storage/storage_error.h,
// parser::ParseError, binder::BinderError, ...). It carries the texts or
// numbers its message needs; to_string() gives the message, the only thing
// that leaves the stage. A stage returns its error type from its API
// (Result<T, ItsError>); a later stage that meets it wraps it in its own.
// The engine puts the stage prefix before the message when it reports it:
// the prefixes are the table kStagePrefixes below and nowhere else. Errors
// are values (see result.h).

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "base/enum_table.h"

namespace ruvo {

// The stages whose messages the engine reports behind a prefix.
enum class Stage : uint8_t { Parse, Bind, Plan, Execute, Transaction };
inline constexpr auto kStagePrefixes = make_enum_table<Stage>({
    {Stage::Parse, "Parse error: "},
    {Stage::Bind, "Bind error: "},
    {Stage::Plan, "Plan error: "},
    {Stage::Execute, "Execute error: "},
    {Stage::Transaction, "transaction: "},
});

// The message as the engine reports it: the stage's prefix, then the text.
std::string with_stage_prefix(Stage stage, std::string_view message);

}  // namespace ruvo
