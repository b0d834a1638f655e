#pragma once

// The built-in extensions: named sets of functions that the database loads
// into its function registry once, when it opens, after the built-in
// functions. Loading replaces entries of the same names.
//
//   VECTOR  the table function vector_similarity_scan (a name only: the
//           vector similarity scan operator does its work) and the scalar
//           functions cosine_similarity, euclidean_distance, dot_product and
//           l2_distance of two numeric lists
//   FTS     the scalar functions stem, tokenize and fts_highlight

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "function/function_registry.h"

namespace ruvo::extension {

struct BuiltinExtension {
  std::string_view name;
  Result<void, std::string> (*load)(SharedFunctionRegistry& registry);
};

Result<void, std::string> load_vector_extension(SharedFunctionRegistry& registry);
Result<void, std::string> load_fts_extension(SharedFunctionRegistry& registry);

inline constexpr BuiltinExtension kBuiltinExtensions[] = {
    {"VECTOR", load_vector_extension},
    {"FTS", load_fts_extension},
};

// Loads every built-in extension in order; the first failure ends the load.
Result<void, std::string> load_builtin_extensions(SharedFunctionRegistry& registry);

}  // namespace ruvo::extension
