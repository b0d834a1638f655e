/*
 * Binds pattern elements one at a time against the variables visible so far, producing the bound
 * pattern and the records of the variables it introduces. Within an element the node comes before
 * the edge, since the edge's name check looks at the node just defined. The list form feeds each
 * element's new records into a shared index before binding the next, so a later element can reuse
 * an earlier node. The first error ends the whole binding.
 */
#include "binder/pattern_binding.h"

#include <string>

#include "binder/table_lookup.h"

namespace ruvo::binder {
namespace {

Unexpected<BinderError> already_defined(const std::string& name) {
  return bind_error("Variable '" + name + "' already defined");
}

// The first label and its table, when a label is written.
struct Label {
  // Whether `name` is set tells if a label was written; a `table_id` of 0 alone does not.
  std::optional<std::string> name;
  uint64_t table_id = 0;
};
BindResult<Label> first_label(const BinderContext& ctx, const std::vector<std::string>& labels,
                              LabelKind kind) {
  if (labels.empty()) return Label{};
  RUVO_ASSIGN_OR_RETURN(const uint64_t id, resolve_label(ctx, labels.front(), kind));
  return Label{labels.front(), id};
}

// Keeps the default 0 of an unlabelled part from passing for a table's id.
std::optional<uint64_t> id_if_labelled(const Label& label) {
  return label.name ? std::optional<uint64_t>(label.table_id) : std::nullopt;
}

}  // namespace

BindResult<PatternBinding> bind_pattern(const BinderContext& ctx, const parser::Pattern& pattern,
                                        const ScopeIndex& visible, bool create_mode) {
  PatternBinding out;
  if (pattern.node.has_value()) {
    const parser::NodePattern& node = *pattern.node;
    RUVO_ASSIGN_OR_RETURN(Label label, first_label(ctx, node.labels, LabelKind::Node));
    // An unnamed node is never looked up, so each one counts as new even when the anonymous name
    // is already in the index.
    const BoundVariable* existing = node.variable ? visible.find(*node.variable) : nullptr;
    if (existing == nullptr) {
      // A node the clause creates goes into the table its label names;
      // without one there is no table to write it to.
      if (create_mode && !label.name) {
        return bind_error(node.variable ? "New node '" + *node.variable +
                                              "' in CREATE requires a label: its table cannot "
                                              "be determined"
                                        : std::string("New node in CREATE requires a label: its "
                                                      "table cannot be determined"));
      }
      const std::string name = node.variable.value_or(std::string(kAnonymousNode));
      out.defined.push_back(BoundVariable{name, label.name, label.table_id, true});
      out.pattern.node_table_id = id_if_labelled(label);
    } else if (create_mode) {
      // A written label takes precedence over the table of the visible variable, and the two are
      // not compared here.
      out.pattern.node_table_id = label.name ? label.table_id : existing->table_id;
    } else {
      if (!existing->is_node) return already_defined(*node.variable);
      // If `a` is held with table 3 and is written again with a label resolving to table 5, it is
      // refused; repeated with the label of table 3, or with none, it is reused.
      if (label.name && existing->table_id != label.table_id) {
        return already_defined(*node.variable);
      }
      out.pattern.node_table_id = existing->table_id;
    }
    out.pattern.node_variable = node.variable;
    out.pattern.node_label = label.name;
    out.pattern.node_properties = node.properties;
  }
  if (pattern.edge.has_value()) {
    const parser::EdgePattern& edge = *pattern.edge;
    // A traversal over many relationships has no one relationship whose
    // properties the map could hold to its values.
    if ((edge.lower_bound || edge.upper_bound) && !edge.properties.empty()) {
      return bind_error("A variable-length relationship cannot take a property map");
    }
    RUVO_ASSIGN_OR_RETURN(Label label, first_label(ctx, edge.labels, LabelKind::Rel));
    if (edge.variable.has_value()) {
      // `visible` does not yet hold the node of this same element, so a new node and its edge
      // sharing one name are caught through `out.defined`. A reused node adds no record there, but
      // the index already has its name.
      const bool taken = visible.find(*edge.variable) != nullptr ||
                         (!out.defined.empty() && out.defined.front().name == *edge.variable);
      if (taken) return already_defined(*edge.variable);
    }
    // The fixed name is put in only after the check above, so any number of unnamed relationships
    // can stand in one clause without clashing.
    const std::string name = edge.variable.value_or(std::string(kAnonymousEdge));
    out.defined.push_back(BoundVariable{name, label.name, label.table_id, false,
                                        edge.lower_bound || edge.upper_bound});
    out.pattern.edge =
        BoundEdge{id_if_labelled(label), edge.lower_bound, edge.upper_bound, edge.properties,
                  edge.variable,         label.name,       edge.direction};
  }
  return out;
}

BindResult<PatternListBinding> bind_pattern_list(const BinderContext& ctx,
                                                 const std::vector<parser::Pattern>& patterns,
                                                 const Scope& scope, bool create_mode) {
  PatternListBinding out;
  // The index holds its own copies of the records, so names added for this clause leave the
  // caller's scope as it was.
  ScopeIndex visible(scope);
  for (const parser::Pattern& pattern : patterns) {
    RUVO_ASSIGN_OR_RETURN(PatternBinding bound, bind_pattern(ctx, pattern, visible, create_mode));
    out.patterns.push_back(std::move(bound.pattern));
    for (BoundVariable& v : bound.defined) {
      // Adding copies the record and has to come before the move below, which may leave its name
      // empty. The index keeps the first record of a name, while `out.defined` receives each one,
      // repeated anonymous names included.
      visible.add(v);
      out.defined.push_back(std::move(v));
    }
  }
  return out;
}

}  // namespace ruvo::binder
