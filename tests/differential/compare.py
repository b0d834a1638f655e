"""Normalising the two sides' rows and comparing them.

Rows compare as multisets, or as lists when ORDER BY fixes the order; floats
within 1e-9 (relative, or absolute near zero); Null equals Null only."""

import datetime
import json
import math

from graph import NODE_TABLES

EPOCH = datetime.date(1970, 1, 1)


def scalar(value, kind):
    if value is None:
        return None
    if isinstance(value, float) and math.isnan(value):
        return "NaN"  # equal to itself, as a cell
    if kind == "any":
        return tuple(value) if isinstance(value, list) else value
    if kind == "date":
        if isinstance(value, int):
            return (EPOCH + datetime.timedelta(days=value)).isoformat()
        if isinstance(value, (datetime.date, datetime.datetime)):
            return value.isoformat()[:10]
        return str(value)
    if kind == "bool":
        return bool(value) if isinstance(value, int) else value
    if kind == "list":
        items = json.loads(value) if isinstance(value, str) else value
        return tuple(items)
    if kind.startswith("collect:"):
        items = json.loads(value) if isinstance(value, str) else value
        inner = kind.split(":", 1)[1]
        return tuple(sorted((scalar(i, inner) for i in items), key=sort_key))
    return value


def ruvo_row(row, kinds):
    """The engine's row, with a whole node's columns gathered (its internal
    row offset dropped)."""
    out, i = [], 0
    for kind in kinds:
        if kind.startswith("node:"):
            columns = NODE_TABLES[kind.split(":", 1)[1]]
            cells = row[i:i + len(columns)]
            out.append(tuple(scalar(v, k) for v, (_, _, k) in zip(cells, columns)))
            i += len(columns) + 1
        else:
            out.append(scalar(row[i], kind) if i < len(row) else "<missing column>")
            i += 1
    if i != len(row):
        out.append(("<extra columns>", len(row) - i))
    return tuple(out)


def sql_row(row, kinds):
    out, i = [], 0
    for kind in kinds:
        if kind.startswith("node:"):
            columns = NODE_TABLES[kind.split(":", 1)[1]]
            out.append(tuple(scalar(v, k) for v, (_, _, k) in zip(row[i:i + len(columns)], columns)))
            i += len(columns)
        else:
            out.append(scalar(row[i], kind))
            i += 1
    return tuple(out)


def sort_key(value):
    """A total order over normalised cells (floats rounded, so that values
    equal within the tolerance sort alike)."""
    if value is None:
        return (0,)
    if isinstance(value, bool):
        return (1, value)
    if isinstance(value, (int, float)):
        return (2, float(f"{value:.9g}"))
    if isinstance(value, str):
        return (3, value)
    if isinstance(value, tuple):
        return (4, tuple(sort_key(v) for v in value))
    return (5, repr(value))


def same(a, b):
    if a is None or b is None:
        return a is None and b is None
    if isinstance(a, bool) or isinstance(b, bool):
        return a is b or (isinstance(a, bool) and isinstance(b, bool) and a == b)
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        if isinstance(a, int) and isinstance(b, int):
            return a == b
        return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-9)
    if isinstance(a, tuple) and isinstance(b, tuple):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


def difference(got, want, ordered):
    """None when the row lists agree, else a short text of the first
    differing rows."""
    if not ordered:
        got, want = sorted(got, key=sort_key), sorted(want, key=sort_key)
    for i, (g, w) in enumerate(zip(got, want)):
        if not same(g, w):
            return f"row {i}: ruvo {g!r} != reference {w!r}"
    if len(got) != len(want):
        extra = got[len(want):] or want[len(got):]
        side = "ruvo" if len(got) > len(want) else "reference"
        return (f"{len(got)} rows from ruvo, {len(want)} from the reference; "
                f"first extra row of {side}: {extra[0]!r}")
    return None
