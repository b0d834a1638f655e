"""Shapes on which ruvo is known to answer wrongly today.

One entry per shape: a tag, or a tuple of tags that must all be present,
with the reason. A failing case of a listed shape is an expected failure;
any other failing case is a fault. When a fix lands, its entry goes, and the
run must then be green for that shape."""

KNOWN = {
    "cycle_back": "cycle back to a bound node",
    "triangle": "cycle back to a bound node (triangle)",
    "where_node_equality": "node equality in WHERE",
    "exists": "EXISTS subquery",
    ("optional_match", "optional_empty_table"): "OPTIONAL MATCH over a relationship table without rows",
    ("varlen", "return_node", "distinct"): "DISTINCT rows of a whole node reached by a variable-length hop",
    ("varlen", "return_node", "group_by"): "grouping by a whole node reached by a variable-length hop",
    ("varlen", "with_vars", "with_aggregate"): "a WITH grouping by a whole node reached by a variable-length hop",
}


def known_reason(tags):
    for shape, reason in KNOWN.items():
        needed = (shape,) if isinstance(shape, str) else shape
        if all(t in tags for t in needed):
            return reason
    return None
