"""Shapes on which ruvo is known to answer wrongly today.

One entry per shape: a tag, or a tuple of tags that must all be present,
with the reason. A failing case of a listed shape is an expected failure;
any other failing case is a fault. When a fix lands, its entry goes, and the
run must then be green for that shape."""

KNOWN = {
    "group_by_computed": "grouping by a computed key",
    ("distinct", "return_alias"): "RETURN DISTINCT of aliased items",
    ("with_vars", "with_computed"): "WITH of a node beside a computed item",
    ("with_vars", "with_const"): "WITH of a node beside a constant",
    ("distinct", "computed"): "RETURN DISTINCT of a computed item",
    ("order_by", "no_row_to_return", "error"): "ORDER BY an alias or an UNWIND variable when no row comes",
    ("with_alias", "no_row_to_return", "error"): "a WITH alias read in an expression when no row comes",
    ("unwind", "order_by", "computed"): "ORDER BY a computed item after UNWIND (values lost)",
    ("optional_match", "no_row_to_return", "error"): "an OPTIONAL MATCH variable read when no row comes",
    "write_return_create": "RETURN after CREATE of a node",
    "write_return_merge": "RETURN after MERGE of a node",
}


def known_reason(tags):
    for shape, reason in KNOWN.items():
        needed = (shape,) if isinstance(shape, str) else shape
        if all(t in tags for t in needed):
            return reason
    return None
