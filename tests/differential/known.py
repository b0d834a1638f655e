"""Shapes on which ruvo is known to answer wrongly today.

One entry per shape: a tag, or a tuple of tags that must all be present,
with the reason. A failing case of a listed shape is an expected failure;
any other failing case is a fault. When a fix lands, its entry goes, and the
run must then be green for that shape."""

KNOWN = {
}


def known_reason(tags):
    for shape, reason in KNOWN.items():
        needed = (shape,) if isinstance(shape, str) else shape
        if all(t in tags for t in needed):
            return reason
    return None
