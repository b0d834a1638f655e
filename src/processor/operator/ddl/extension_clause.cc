/*
 * Builds the sentence that answers INSTALL, LOAD or UNINSTALL, choosing the wording by the
 * clause's action and, for LOAD, a description from a small table.
 */
#include "processor/operator/ddl/extension_clause.h"

#include "catalog/case_mapping.h"

namespace ruvo::processor {
namespace {

struct LoadedExtension {
  std::string_view lower_case_name;
  std::string_view description;  // after "loaded"
};

// Names must stand in lower case to be found, and each description brings its own leading space.
constexpr LoadedExtension kDescribedExtensions[] = {
    {"httpfs", " (HTTP/S3 virtual file system)"},
    {"fts", " (Full Text Search)"},
};

}  // namespace

std::string extension_clause_text(const planner::LogicalExtensionClause& clause) {
  const std::string named = "Extension '" + clause.extension_name + "'";
  switch (clause.action) {
    case parser::ExtensionAction::Install:
      return named + " installed successfully.";
    case parser::ExtensionAction::Uninstall:
      return named + " uninstalled.";
    case parser::ExtensionAction::Load: {
      // Loading 'FTS' is found as fts and answers "Extension 'FTS' loaded (Full Text Search)."; a
      // name not in the table gets the plain sentence.
      const std::string lower = unicode_to_lower(clause.extension_name);
      for (const LoadedExtension& entry : kDescribedExtensions) {
        if (lower == entry.lower_case_name) {
          return named + " loaded" + std::string(entry.description) + ".";
        }
      }
      return named + " loaded.";
    }
  }
  return named + " loaded.";
}

}  // namespace ruvo::processor
