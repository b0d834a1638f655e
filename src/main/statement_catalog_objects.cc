// The arms of the statements on catalog objects other than tables:
// sequences, macros, type aliases, comments, graphs and attached databases.

#include <string>
#include <utility>

#include "main/statement_arms.h"

namespace ruvo::main::arms {

// --- catalog objects ---------------------------------------------------------

ArmResult create_sequence(ArmRun& run) {
  const auto& s = run.statement.as<K::CreateSequence>();
  // The guard lives until the function returns, so the change and the reading of its outcome
  // happen under one lock. A poisoned lock returns here, before the catalog is touched.
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db));
  const CatalogOutcome outcome = catalog->create_sequence(s.name, s.start_with, s.increment,
                                                          s.min_value, s.max_value, s.cycle);
  switch (outcome.kind) {
    case CatalogOutcome::Kind::Created:
      return answer(quoted("Sequence '", s.name, "' created"));
    case CatalogOutcome::Kind::AlreadyExists:
      // IF NOT EXISTS turns the duplicate into a successful answer with the same text that is
      // otherwise the error.
      if (s.if_not_exists) return answer(quoted("Sequence '", s.name, "' already exists"));
      return engine_error(quoted("Sequence '", s.name, "' already exists"));
    default:
      return engine_error("Failed to create sequence");
  }
}

// Only a sequence is removed; another entry of the name is no sequence.
ArmResult drop_sequence(ArmRun& run) {
  const auto& s = run.statement.as<K::DropSequence>();
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db));
  const CatalogEntry* entry = catalog->find_entry(s.name);
  // The kind is tested before remove_entry runs, and && stops at the first false test, so DROP
  // SEQUENCE on a table's name leaves the table in place and reports the sequence as not found.
  // Lookup and removal share one lock, so no other lock holder can replace the entry in between.
  if (entry != nullptr && entry->kind() == CatalogEntryKind::Sequence &&
      catalog->remove_entry(s.name).kind == CatalogOutcome::Kind::Dropped) {
    return answer(quoted("Sequence '", s.name, "' dropped"));
  }
  std::string text = quoted("Sequence '", s.name, "' not found");
  // IF EXISTS decides only whether the text is an answer or an error; a removal that did not
  // report Dropped also ends here.
  if (s.if_exists) return answer(std::move(text));
  return engine_error(std::move(text));
}

ArmResult create_macro(ArmRun& run) {
  const auto& s = run.statement.as<K::CreateMacro>();
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db));
  switch (catalog->create_macro(s.name, s.positional_args, s.default_args, s.expression).kind) {
    case CatalogOutcome::Kind::Created:
      return answer(quoted("Macro '", s.name, "' created"));
    // There is no IF NOT EXISTS branch as for sequences: a duplicate macro name fails the
    // statement.
    case CatalogOutcome::Kind::AlreadyExists:
      return engine_error(quoted("Macro '", s.name, "' already exists"));
    default:
      return engine_error("Failed to create macro");
  }
}

ArmResult create_type(ArmRun& run) {
  const auto& s = run.statement.as<K::CreateType>();
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db));
  // The catalog's own error text is kept and prefixed with the alias name, so the message shows
  // which CREATE TYPE failed.
  if (auto created = catalog->create_type_alias(s.name, s.type_name); !created.ok()) {
    return engine_error("CREATE TYPE '" + s.name + "' failed: " + created.error().to_string());
  }
  return answer(quoted("Type alias '", s.name, "' created"));
}

ArmResult comment_on(ArmRun& run) {
  const auto& s = run.statement.as<K::CommentOn>();
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db));
  catalog->set_table_comment(s.table_name, s.comment);
  return answer(quoted("Comment set on table '", s.table_name, "'"));
}

ArmResult create_graph(ArmRun& run) {
  const auto& s = run.statement.as<K::CreateGraph>();
  // The wording differs from the other arms: a poisoned lock here reads "Lock error: ..." instead
  // of the default "Lock poisoned: ...".
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db, "Lock error"));
  auto created =
      catalog->create_projected_graph(ProjectedGraphInfo{s.name, "NATIVE", std::nullopt});
  if (!created.ok()) return engine_error(created.error().to_string());
  return answer(quoted("Graph '", s.name, "' created"));
}

ArmResult drop_graph(ArmRun& run) {
  const auto& s = run.statement.as<K::DropGraph>();
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db, "Lock error"));
  // The catalog decides whether the graph can be dropped, and its error text is passed on without
  // a prefix.
  if (auto dropped = catalog->drop_projected_graph(s.name); !dropped.ok()) {
    return engine_error(dropped.error().to_string());
  }
  return answer(quoted("Graph '", s.name, "' dropped"));
}

// Nothing is opened or read at the path.
ArmResult attach_database(ArmRun& run) {
  const auto& s = run.statement.as<K::AttachDatabase>();
  const auto source = s.options.find("source_type");
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db));
  // next_id is read under the same lock that covers add_foreign_entry, so no other lock holder can
  // change it in between. Without a source_type option the entry's last field is "unknown".
  ForeignTableEntry entry{
      catalog->next_id, s.alias, {}, source != s.options.end() ? source->second : "unknown"};
  // The entry is moved away here, so the messages below take the alias from the statement. Every
  // outcome other than Created is reported as a name already in use.
  if (catalog->add_foreign_entry(std::move(entry)).kind != CatalogOutcome::Kind::Created) {
    return engine_error(quoted("Database '", s.alias, "' already exists"));
  }
  return answer("Database attached as '" + s.alias + "' from '" + s.path + "'");
}

ArmResult detach_database(ArmRun& run) {
  const auto& s = run.statement.as<K::DetachDatabase>();
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db));
  // The error is returned as the catalog words it; the success text below is built only once the
  // detach went through.
  if (auto detached = catalog->detach_database(s.alias); !detached.ok()) {
    return engine_error(detached.error().to_string());
  }
  return answer(quoted("Database '", s.alias, "' detached"));
}

}  // namespace ruvo::main::arms
