"""The engine checked against itself: one question asked in forms that must
agree, on the graphs and with the pattern and condition generators of the
differential run (queries.py).

Each oracle builds a few query texts from one generated query and compares
their answers:

    ternary          the rows of Q are the rows of Q WHERE p, Q WHERE NOT p
                     and Q WHERE p IS NULL together; their counts, sums,
                     minima and maxima combine to those of Q
    projected_count  count(*) of Q WHERE p is sum(CASE WHEN p THEN 1 ELSE 0
                     END) over Q, also per group
    with_where       MATCH ... WHERE p against MATCH ... WITH ... WHERE p
    reversed         a chain pattern written from its other end
    split_match      a chain pattern as two MATCH clauses, or as a list of
                     two patterns
    property_map     a node's or relationship's property map against the
                     same equality in the WHERE
    in_list          x IN [v] against x = v (and v IN [x], v IN [0, x]
                     against their equalities), filtered and returned
    key_lookup       a.id = k against the computed a.id + 0 = k
    order_limit      ORDER BY ... SKIP s LIMIT n against the whole order
                     sliced
    unordered_limit  LIMIT n [SKIP s] without ORDER BY: as many rows as the
                     whole answer sliced holds, each one of the whole
                     answer's rows (a row no more often than there), the
                     cut run also over the tables' first edges alone
    parameters       parameters against the literals they stand for
    renamed          variables renamed to names the tables have as property
                     names

A case record (see harness.case) holds the forms joined by " <=> " and the
tags of the query's shape and "oracle_<name>"."""

import os
import re
from collections import Counter

import compare
import graph
import queries
from queries import Expr, Pattern, Var, node_var

PROPERTY_NAMES = ["id", "name", "age", "score", "active", "born", "nums", "pop", "since", "w"]


class Refused(Exception):
    """The engine refused a form."""


def answer(sides, text, kinds, params=None):
    """The engine's rows of a form, normalised; Refused on its error."""
    if hasattr(sides, "report"):
        sides.report({"start": text})
    try:
        result = (sides.conn.execute(text, params) if params is not None
                  else sides.conn.query(text))
        return [compare.ruvo_row(r, kinds) for r in result.get_all()]
    except RuntimeError as error:
        raise Refused(f"{text}: {error}") from None


# -- bases: a reading part, a scope and a way to add a condition -------------

class Base:
    """MATCH ... [WHERE w] [OPTIONAL MATCH ...]: the reading part of a query,
    its scope and tags. `where(c)` gives the part with the condition c added
    (after an OPTIONAL MATCH by a WITH of every variable)."""

    def __init__(self, match, scope, tags, condition=None, optional=""):
        self.match, self.scope, self.tags = match, scope, tags
        self.condition, self.optional = condition, optional

    def variables(self):
        return ", ".join(v.name for v in self.scope if v.role in ("node", "rel"))

    def where(self, c=None):
        w = self.condition.cy if self.condition else None
        if self.optional:
            text = self.match + (f" WHERE {w}" if w else "") + " " + self.optional
            return text + (f" WITH {self.variables()} WHERE {c}" if c else "")
        if w and c:
            return f"{self.match} WHERE ({w}) AND ({c})"
        if w or c:
            return f"{self.match} WHERE {w or c}"
        return self.match


def base(rng, keys, optional=True):
    """A base over one of the differential run's patterns."""
    while True:
        name, make = rng.choice(queries.PATTERNS)
        if optional or name != "optional_match":
            break
    p = Pattern()
    make(rng, p, keys)
    tags = set(p.tags)
    condition = queries.predicate(rng, p.scope, tags) if rng.random() < 0.4 else None
    made = queries.optional_match(rng, p, tags) if name == "optional_match" else None
    return Base(" ".join(p.cypher), p.scope, tags, condition, made[0] if made else "")


class Chain:
    """A chain of nodes and relationships written in forms that must agree:
    forward, from its other end, split in two, with property maps or their
    WHERE equalities."""

    def __init__(self, rng):
        hops = rng.randrange(1, 4)
        tables = ["Person"] * hops + [rng.choice(["Person", "Person", "City"])]
        self.nodes = [node_var("abcd"[i], t) for i, t in enumerate(tables)]
        self.labels = [rng.random() < 0.8 or i == 0 for i in range(len(tables))]
        self.edges = []
        for i in range(hops):
            table, direction = queries.rel_between(rng, tables[i], tables[i + 1])
            named = rng.random() < 0.7
            self.edges.append((f"e{i + 1}" if named else "", table, direction))
        self.maps = {}  # element name -> (property, literal)
        self.tags = {f"chain_{hops}"}

    def scope(self):
        rels = [Var(n, "rel", t, prefix=f"{n}.") for n, t, _ in self.edges if n]
        return self.nodes + rels

    def add_map(self, rng, data):
        """A property map on a node or named relationship, its value one
        that the graph holds."""
        named = [(v.name, v.table, "node") for v in self.nodes]
        named += [(n, t, "rel") for n, t, _ in self.edges if n]
        name, table, role = rng.choice(named)
        if name in self.maps:
            return None
        columns = (queries.NODE_TABLES[table] if role == "node" else queries.REL_TABLES[table][2])
        column, _, kind = rng.choice([c for c in columns if c[2] in ("int", "str", "bool", "float")])
        values = [row.get(column) for row in rows_of(data, table)]
        values = [v for v in values if v is not None]
        if not values:
            return None
        value = rng.choice(values)
        self.maps[name] = (column, graph.cypher_literal(value, kind))
        self.tags.add("property_map_" + role)
        return f"{name}.{column} = {self.maps[name][1]}"

    def node(self, i, labeled, maps):
        """Node i: its variable, its table when `labeled`, its map when
        `maps`; labeled None writes the variable alone."""
        v = self.nodes[i]
        if labeled is None:
            return f"({v.name})"
        text = v.name + (f":{v.table}" if labeled else "")
        if maps and v.name in self.maps:
            column, literal = self.maps[v.name]
            text += f" {{{column}: {literal}}}"
        return f"({text})"

    def edge(self, i, reverse, maps):
        name, table, direction = self.edges[i]
        body = f"{name}:{table}"
        if maps and name in self.maps:
            column, literal = self.maps[name]
            body += f" {{{column}: {literal}}}"
        if reverse:
            direction = {"->": "<-", "<-": "->", "-": "-"}[direction]
        return {"->": f"-[{body}]->", "<-": f"<-[{body}]-", "-": f"-[{body}]-"}[direction]

    def segment(self, lo, hi, maps, bare=None):
        """Nodes lo..hi with the relationships between them; node `bare`
        written as its variable alone."""
        def node(i):
            return self.node(i, None if i == bare else self.labels[i], maps)
        out = node(lo)
        for i in range(lo, hi):
            out += self.edge(i, False, maps) + node(i + 1)
        return out

    def text(self, form, maps=True):
        """The MATCH text: "forward", "reversed", "split" (two MATCH
        clauses), "split_back" (the second half first) or "comma"."""
        n = len(self.nodes)
        if form == "reversed":
            out = self.node(n - 1, self.labels[n - 1], maps)
            for i in reversed(range(n - 1)):
                out += self.edge(i, True, maps) + self.node(i, self.labels[i], maps)
            return "MATCH " + out
        if form == "forward":
            return "MATCH " + self.segment(0, n - 1, maps)
        # The node both halves share is labeled and mapped where first
        # written (an unlabeled one cannot come first).
        cut = n // 2
        if form == "split_back" and self.labels[cut]:
            return f"MATCH {self.segment(cut, n - 1, maps)} MATCH {self.segment(0, cut, maps, cut)}"
        joint = "," if form == "comma" else " MATCH"
        return f"MATCH {self.segment(0, cut, maps)}{joint} {self.segment(cut, n - 1, maps, cut)}"


def rows_of(data, table):
    if table in queries.NODE_TABLES:
        return data[table]
    return [props for _, _, props in data[table]]


# -- tails ---------------------------------------------------------------------

def row_items(rng, scope, tags, allow_node=True):
    items = queries.unique([queries.item(rng, scope, tags, allow_node) for _ in range(rng.randrange(1, 4))])
    return items, [e.kind for e in items]


def aggregate_items(rng, scope):
    """count(*), count(x), sum(x), min(x), max(x) of a number of the scope."""
    x = rng.choice(queries.values_of(scope, ["int", "float"]))
    items = [Expr("count(*)", "", "int"), Expr(f"count({x.cy})", "", "int"),
             Expr(f"sum({x.cy})", "", x.kind), Expr(f"min({x.cy})", "", x.kind),
             Expr(f"max({x.cy})", "", x.kind)]
    return items, [e.kind for e in items]


def returning(items):
    return " RETURN " + ", ".join(e.cy for e in items)


def combine(parts):
    """The aggregates of rows split in parts, from the parts' aggregates."""
    def present(i):
        return [p[0][i] for p in parts if p[0][i] is not None]
    counts = [sum(p[0][i] for p in parts) for i in (0, 1)]
    sums = present(2)
    return [tuple(counts + [sum(sums) if sums else None,
                            min(present(3), key=compare.sort_key, default=None),
                            max(present(4), key=compare.sort_key, default=None)])]


# -- the oracles -------------------------------------------------------------

def ternary(sides, rng, keys):
    b = base(rng, keys)
    tags = set(b.tags)
    p = queries.predicate(rng, b.scope, tags)
    forms = [b.where(), b.where(f"{p.cy}"), b.where(f"NOT ({p.cy})"), b.where(f"({p.cy}) IS NULL")]
    if rng.random() < 0.5:
        items, kinds = row_items(rng, b.scope, tags)
        texts = [f + returning(items) for f in forms]
        whole, *parts = [answer(sides, t, kinds) for t in texts]
        return tags | {"ternary_rows"}, texts, compare.difference(whole, sum(parts, []), False)
    items, kinds = aggregate_items(rng, b.scope)
    texts = [f + returning(items) for f in forms]
    whole, *parts = [answer(sides, t, kinds) for t in texts]
    return tags | {"ternary_aggregates"}, texts, compare.difference(whole, combine(parts), False)


def projected_count(sides, rng, keys):
    b = base(rng, keys)
    tags = set(b.tags)
    p = queries.predicate(rng, b.scope, tags)
    keys_ = []
    if rng.random() < 0.5:
        keys_ = queries.unique([queries.item(rng, b.scope, tags, allow_node=rng.random() < 0.5)])
        tags.add("projected_count_grouped")
    kinds = [e.kind for e in keys_] + ["int"]
    lead = "".join(e.cy + ", " for e in keys_)
    filtered = f"{b.where(p.cy)} RETURN {lead}count(*)"
    projected = f"{b.where()} RETURN {lead}sum(CASE WHEN {p.cy} THEN 1 ELSE 0 END) AS n"
    want = answer(sides, filtered, kinds)
    got = answer(sides, projected, kinds)
    if keys_:
        got = [r for r in got if r[-1] not in (0, None)]
    elif got and got[0][-1] is None:
        got = [r[:-1] + (0,) for r in got]  # a sum over no rows is Null
    return tags, [filtered, projected], compare.difference(got, want, False)


def with_where(sides, rng, keys):
    b = base(rng, keys, optional=False)
    tags = set(b.tags)
    p = queries.predicate(rng, b.scope, tags)
    items, kinds = row_items(rng, b.scope, tags)
    texts = [b.where(p.cy) + returning(items),
             f"{b.where()} WITH {b.variables()} WHERE {p.cy}" + returning(items)]
    return tags, texts, compare.difference(*[answer(sides, t, kinds) for t in texts], False)


def chain_forms(sides, rng, keys, forms, maps):
    chain = Chain(rng)
    tags = set(chain.tags)
    scope = chain.scope()
    extra = [chain.add_map(rng, sides.data) for _ in range(rng.randrange(1, 3))] if maps else []
    extra = [e for e in extra if e]
    p = queries.predicate(rng, scope, tags) if rng.random() < 0.5 else None
    if rng.random() < 0.5:
        items, kinds = row_items(rng, scope, tags)
    else:
        items, kinds = aggregate_items(rng, scope)
    tail = returning(items)
    texts = []
    for form, with_maps in forms:
        conds = ([] if with_maps else extra) + ([p.cy] if p else [])
        where = " WHERE " + " AND ".join(f"({c})" for c in conds) if conds else ""
        texts.append(chain.text(form, with_maps) + where + tail)
    answers = [answer(sides, t, kinds) for t in texts]
    for other in answers[1:]:
        found = compare.difference(other, answers[0], False)
        if found:
            return tags, texts, found
    return tags, texts, None


def reversed_pattern(sides, rng, keys):
    return chain_forms(sides, rng, keys, [("forward", True), ("reversed", True)], False)


def split_match(sides, rng, keys):
    form = rng.choice(["split", "split_back", "comma"])
    tags, texts, found = chain_forms(sides, rng, keys, [("forward", True), (form, True)], False)
    return tags | {"split_" + form}, texts, found


def property_map(sides, rng, keys):
    form = rng.choice(["forward", "reversed"])
    return chain_forms(sides, rng, keys, [(form, True), (form, False)], True)


def in_list(sides, rng, keys):
    b = base(rng, keys)
    tags = set(b.tags)
    x = rng.choice(queries.values_of(b.scope, ["int", "float", "str"]))
    v = queries.literal(rng, x.kind) if rng.random() < 0.7 else queries.other_number(rng, x.kind) \
        if x.kind in ("int", "float") else queries.literal(rng, x.kind)
    shape = rng.choice(["x_in_v", "v_in_x", "v_in_0_x"])
    tags.add("in_list_" + shape)
    if shape == "x_in_v":
        listed, equal = f"{x.cy} IN [{v.cy}]", f"{x.cy} = {v.cy}"
    elif shape == "v_in_x":
        listed, equal = f"{v.cy} IN [{x.cy}]", f"{v.cy} = {x.cy}"
    else:
        zero = {"int": "0", "float": "0.5", "str": "'zz'"}[x.kind]
        listed, equal = f"{v.cy} IN [{zero}, {x.cy}]", f"{v.cy} = {zero} OR {v.cy} = {x.cy}"
    if rng.random() < 0.5:
        wrap = rng.choice(["{}", "NOT ({})", "({}) IS NULL"])
        items, kinds = row_items(rng, b.scope, tags)
        texts = [b.where(wrap.format(c)) + returning(items) for c in (listed, equal)]
    else:
        tags.add("in_list_returned")
        items, kinds = row_items(rng, b.scope, tags, allow_node=False)
        texts = [b.where() + returning(items + [Expr(c, "", "bool")]) for c in (listed, equal)]
        kinds = kinds + ["bool"]
    return tags, texts, compare.difference(*[answer(sides, t, kinds) for t in texts], False)


def key_lookup(sides, rng, keys):
    b = base(rng, keys)
    tags = set(b.tags)
    node = rng.choice(queries.nodes_of(b.scope))
    table_keys = keys.get(node.table) or [0]
    k = rng.choice(table_keys + [-1])
    items, kinds = row_items(rng, b.scope, tags)
    texts = [b.where(f"{node.name}.id = {k}") + returning(items),
             b.where(f"{node.name}.id + 0 = {k}") + returning(items)]
    return tags, texts, compare.difference(*[answer(sides, t, kinds) for t in texts], False)


def order_limit(sides, rng, keys):
    b = base(rng, keys)
    tags = set(b.tags)
    items, kinds = row_items(rng, b.scope, tags, allow_node=False)
    items = [e for e in items if e.kind != "list"]
    if not items:
        items = [queries.prop(queries.nodes_of(b.scope)[0], "id")]
    kinds = [e.kind for e in items]
    distinct = "DISTINCT " if rng.random() < 0.3 else ""
    order = " ORDER BY " + ", ".join(f"{e.cy}{rng.choice(['', ' DESC'])}" for e in items)
    skip, limit = rng.choice([0, 0, 1, 3]), rng.randrange(0, 6)
    head = f"{b.where()} RETURN {distinct}" + ", ".join(e.cy for e in items) + order
    texts = [head + f" LIMIT {limit}" + (f" SKIP {skip}" if skip else ""), head]
    got = answer(sides, texts[0], kinds)
    want = answer(sides, texts[1], kinds)[skip:skip + limit]
    return tags | {"order_limit_distinct"} if distinct else tags, texts, \
        compare.difference(got, want, True)


def unordered_limit(sides, rng, keys):
    b = base(rng, keys)
    tags = set(b.tags)
    p = queries.predicate(rng, b.scope, tags) if rng.random() < 0.3 else None
    items, kinds = row_items(rng, b.scope, tags)
    skip, limit = rng.choice([0, 0, 1, 4]), rng.choice([0, 1, 2, 3, 7, 20])
    head = b.where(p.cy if p else None) + returning(items)
    texts = [head + f" LIMIT {limit}" + (f" SKIP {skip}" if skip else ""), head]
    # Over tables read from their files, a run cut by LIMIT may first walk
    # their first edges alone: a first count of a few edges makes it do so
    # on these small graphs too.
    saved = os.environ.get("RUVO_PREFIX_EDGES")
    os.environ["RUVO_PREFIX_EDGES"] = str(1 + limit % 5)
    try:
        got = answer(sides, texts[0], kinds)
    finally:
        if saved is None:
            os.environ.pop("RUVO_PREFIX_EDGES", None)
        else:
            os.environ["RUVO_PREFIX_EDGES"] = saved
    whole = answer(sides, texts[1], kinds)
    left = Counter(repr(compare.sort_key(r)) for r in whole)
    found = None
    if len(got) != len(whole[skip:skip + limit]):
        found = f"{len(got)} rows, the whole answer sliced holds {len(whole[skip:skip + limit])}"
    for row in got:
        key = repr(compare.sort_key(row))
        if found is None and left[key] == 0:
            found = f"row {row!r} is not among the whole answer's rows (or comes too often)"
        left[key] -= 1
    return tags, texts, found


LITERAL = re.compile(r"'(?:\\.|[^'\\])*'|(?<![\w.$])\d+(?:\.\d+)?(?![\w.])")


def parametrized(text):
    """The text with its numbers and texts made parameters, and their values."""
    params = {}

    def swap(match):
        token = match.group(0)
        if token.startswith("'"):
            value = re.sub(r"\\(.)", r"\1", token[1:-1])
        else:
            value = float(token) if "." in token else int(token)
        name = f"p{len(params)}"
        params[name] = value
        return "$" + name
    return LITERAL.sub(swap, text), params


def parameters(sides, rng, keys):
    b = base(rng, keys)
    tags = set(b.tags)
    p = queries.predicate(rng, b.scope, tags)
    items, kinds = row_items(rng, b.scope, tags)
    with_params, params = parametrized(p.cy)
    if not params:
        return tags, [], None
    texts = [b.where(p.cy) + returning(items), b.where(with_params) + returning(items)]
    got = answer(sides, texts[1], kinds, params)
    return tags, texts + [repr(params)], compare.difference(got, answer(sides, texts[0], kinds), False)


IDENTIFIER = re.compile(r"'(?:\\.|[^'\\])*'|(?<![\w.$])[A-Za-z_]\w*")


def renamed_text(text, mapping):
    return IDENTIFIER.sub(lambda m: mapping.get(m.group(0), m.group(0)), text)


def renamed(sides, rng, keys):
    b = base(rng, keys)
    tags = set(b.tags)
    if rng.random() < 0.5:
        items, kinds = row_items(rng, b.scope, tags)
    else:
        items, kinds = aggregate_items(rng, b.scope)
        # count(v) of a node or relationship variable.
        elements = [v for v in b.scope if v.role in ("node", "rel")]
        v = rng.choice(elements)
        items.append(Expr(f"count({v.name})", "", "int"))
        items.append(Expr(f"count(DISTINCT {v.name})", "", "int"))
        kinds += ["int", "int"]
    p = queries.predicate(rng, b.scope, tags) if rng.random() < 0.5 else None
    text = b.where(p.cy if p else None) + returning(items)
    names = [v.name for v in b.scope if v.role in ("node", "rel")]
    mapping = dict(zip(names, rng.sample(PROPERTY_NAMES, len(names))))
    texts = [text, renamed_text(text, mapping)]
    return tags, texts, compare.difference(*[answer(sides, t, kinds) for t in texts], False)


ORACLES = {
    "ternary": ternary,
    "projected_count": projected_count,
    "with_where": with_where,
    "reversed": reversed_pattern,
    "split_match": split_match,
    "property_map": property_map,
    "in_list": in_list,
    "key_lookup": key_lookup,
    "order_limit": order_limit,
    "unordered_limit": unordered_limit,
    "parameters": parameters,
    "renamed": renamed,
}


def check(sides, seed, report, count, case, keys):
    """Runs `count` oracles, drawn in turn, reporting a case record of each
    (made by `case`, harness.case)."""
    sides.report = report
    names = list(ORACLES)
    start = sides.rng.randrange(len(names))
    for i in range(count):
        name = names[(start + i) % len(names)]
        report({"start": f"(metamorphic {name})"})
        try:
            tags, texts, found = ORACLES[name](sides, sides.rng, keys)
        except Refused as error:
            tags, texts, found = {"error"}, [str(error).split(": ", 1)[0]], f"ruvo failed: {error}"
        if not texts:
            continue
        report(case(seed, "metamorphic", tags | {"oracle_" + name}, " <=> ".join(texts), "", found))
