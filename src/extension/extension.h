#pragma once

// The built-in extensions: named sets of functions that the database loads
// into its function registry once, when it opens, after the built-in
// functions. Loading replaces entries of the same names. They are the only
// extensions there are: nothing is ever downloaded or loaded from a file.
//
//   JSON    the scalar functions json_extract, json_array_length,
//           json_valid, json_contains, json_keys, json_structure, json_type
//           over JSON text
//   VECTOR  the table function vector_similarity_scan (a name only: the
//           vector similarity scan operator does its work) and the scalar
//           functions cosine_similarity, euclidean_distance, dot_product and
//           l2_distance of two numeric lists
//   FTS     the scalar functions stem, tokenize and fts_highlight

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "extension/extension_error.h"
#include "function/function_registry.h"

namespace ruvo::extension {

struct BuiltinExtension {
  std::string_view name;
  Result<void, ExtensionError> (*load)(SharedFunctionRegistry& registry);
};

Result<void, ExtensionError> load_json_extension(SharedFunctionRegistry& registry);
Result<void, ExtensionError> load_vector_extension(SharedFunctionRegistry& registry);
Result<void, ExtensionError> load_fts_extension(SharedFunctionRegistry& registry);

// In the order a database adds them.
inline constexpr BuiltinExtension kBuiltinExtensions[] = {
    {"JSON", load_json_extension},
    {"FTS", load_fts_extension},
    {"VECTOR", load_vector_extension},
};

// Loads every built-in extension in order; a failing load does not stop the
// later ones, and the first failure is returned after all have run.
Result<void, ExtensionError> load_builtin_extensions(SharedFunctionRegistry& registry);

}  // namespace ruvo::extension
