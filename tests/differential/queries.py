"""Random read queries, each built together with its SQL twin.

A query is composed of a pattern (the MATCH part), an optional WHERE, an
optional UNWIND and a tail (RETURN, possibly after a WITH). Every part adds
the tags of the shapes it uses; a query's shape is its set of tags, and the
coverage count and the table of known failures speak of tags.

A scope maps each Cypher variable to its SQL form: a node variable to a
function from a property name to the SQL column, a relationship variable
the same way, and a value variable to its SQL expression and kind."""

import json
from dataclasses import dataclass, field

from graph import NODE_TABLES, REL_TABLES, kinds_of


@dataclass
class Var:
    name: str
    role: str            # "node", "rel" or "value"
    table: str = ""      # node or relationship table
    prefix: str = ""     # SQL prefix of a node or relationship's columns
    sql: str = ""        # SQL of a value variable
    kind: str = ""       # kind of a value variable
    labeled: bool = True  # a node or relationship written with its table

    def col(self, prop):
        return f"{self.prefix}{prop}"

    def columns(self):
        if self.role == "node":
            return NODE_TABLES[self.table]
        return REL_TABLES[self.table][2]


@dataclass
class Expr:
    cy: str
    sql: str
    kind: str


@dataclass
class Query:
    cypher: str
    sql: str
    kinds: list          # one per result column; "node:<Table>" expands to the table's columns
    ordered: bool
    tags: set = field(default_factory=set)
    reach: tuple = ()    # (lower, upper, direction) of a variable-length hop
    probes: list = field(default_factory=list)  # (tag, SQL): the tag holds when the SQL answers true
    params: dict = None  # the statement's parameters, if any
    refusal: str = ""    # the start of the error the statement must be refused with, if any
    as_dict: bool = False  # rows read as dicts, their values taken in key order


def node_var(name, table):
    return Var(name, "node", table, prefix=f"{name}.")


def prop(var, column):
    kind = kinds_of(var.columns())[column]
    return Expr(f"{var.name}.{column}", var.col(column), kind)


# -- patterns ----------------------------------------------------------------

class Pattern:
    """The MATCH text, the SQL FROM items and join conditions, the scope."""

    def __init__(self):
        self.cypher = []
        self.froms = []
        self.conds = []
        self.scope = []
        self.edges = 0
        self.reach = ()
        self.tags = set()

    def node(self, name, table):
        self.froms.append(f"{table} AS {name}")
        var = node_var(name, table)
        self.scope.append(var)
        return var

    def edge(self, left, right, table, direction, named=True, since=None):
        """Joins relationship `table` between the node variables (left is the
        written left end); direction is "->", "<-" or "-". With `since`, the
        relationship's map holds its `since` to that value."""
        self.edges += 1
        alias = f"e{self.edges}"
        self.froms.append(f"{table} AS {alias}")
        src, dst = (left, right) if direction != "<-" else (right, left)
        if direction == "-":
            # Both ways: a self-loop is met once each way.
            self.froms.append(f"dir2 AS d{self.edges}")
            f = f"d{self.edges}.f"
            self.conds.append(
                f"(({f} = 0 AND {alias}.src = {left.col('id')} AND {alias}.dst = {right.col('id')})"
                f" OR ({f} = 1 AND {alias}.dst = {left.col('id')} AND {alias}.src = {right.col('id')}))")
        else:
            self.conds.append(f"{alias}.src = {src.col('id')} AND {alias}.dst = {dst.col('id')}")
        if named:
            self.scope.append(Var(alias, "rel", table, prefix=f"{alias}."))
        name = alias if named else ""
        text = f"[{name}:{table}]"
        if since is not None:
            self.conds.append(f"{alias}.since = {since}")
            self.tags.add("edge_map" if named else "edge_map_unnamed")
            text = f"[{name}:{table} {{since: {since}}}]"
        return {"->": f"-{text}->", "<-": f"<-{text}-", "-": f"-{text}-"}[direction]


def rel_between(rng, left_table, right_table):
    """A relationship table and direction joining the two node tables."""
    options = []
    for table, (src, dst, _) in REL_TABLES.items():
        if (src, dst) == (left_table, right_table):
            options += [(table, "->")] + ([(table, "-")] if src == dst else [])
        if (src, dst) == (right_table, left_table):
            options.append((table, "<-"))
    return rng.choice(options)


def node_text(var, label=True, props=""):
    var.labeled = label
    return f"({var.name}{':' + var.table if label else ''}{props})"


def pattern_node(rng, p):
    table = rng.choice(["Person", "Person", "City"])
    a = p.node("a", table)
    p.cypher.append(f"MATCH {node_text(a)}")
    p.tags.add("node")


def pattern_chain(rng, p, hops):
    tables = ["Person"] + [rng.choice(["Person", "Person", "City"]) if i == hops - 1 else "Person"
                           for i in range(hops)]
    names = "abcd"
    nodes = [p.node(names[i], t) for i, t in enumerate(tables)]
    text = node_text(nodes[0])
    for i in range(hops):
        table, direction = rel_between(rng, tables[i], tables[i + 1])
        since = rng.randrange(1990, 2025, 3) if rng.random() < 0.2 else None
        text += p.edge(nodes[i], nodes[i + 1], table, direction, named=rng.random() < 0.7, since=since)
        text += node_text(nodes[i + 1], label=rng.random() < 0.8 or i + 1 < hops)
        if direction == "-":
            p.tags.add("undirected")
    p.cypher.append(f"MATCH {text}")
    p.tags.add({1: "hop", 2: "chain2", 3: "chain3"}[hops])


def pattern_star(rng, p):
    a = p.node("a", "Person")
    b = p.node("b", "Person")
    c = p.node("c", "City")
    first = node_text(a) + p.edge(a, b, "KNOWS", rng.choice(["->", "<-"])) + node_text(b)
    second = "(a)" + p.edge(a, c, "LIVES_IN", "->") + node_text(c)
    p.cypher.append(f"MATCH {first}, {second}")
    p.tags.add("star")


def pattern_cycle_back(rng, p):
    a = p.node("a", "Person")
    b = p.node("b", "Person")
    text = (node_text(a) + p.edge(a, b, "KNOWS", "->") + node_text(b)
            + p.edge(b, a, "KNOWS", rng.choice(["->", "<-"])) + "(a)")
    p.cypher.append(f"MATCH {text}")
    p.tags.add("cycle_back")


def pattern_triangle(rng, p):
    a, b, c = p.node("a", "Person"), p.node("b", "Person"), p.node("c", "Person")
    text = (node_text(a) + p.edge(a, b, "KNOWS", "->") + node_text(b)
            + p.edge(b, c, "KNOWS", rng.choice(["->", "<-"])) + node_text(c)
            + p.edge(c, a, "KNOWS", rng.choice(["->", "<-"])) + "(a)")
    p.cypher.append(f"MATCH {text}")
    p.tags.add("triangle")


def pattern_second_match(rng, p):
    a, b = p.node("a", "Person"), p.node("b", "Person")
    first = node_text(a) + p.edge(a, b, "KNOWS", "->") + node_text(b)
    if rng.random() < 0.5:
        c = p.node("c", rng.choice(["Person", "City"]))
        table, direction = rel_between(rng, "Person", c.table)
        second = "(b)" + p.edge(b, c, table, direction) + node_text(c)
    else:
        second = "(b)" + p.edge(b, a, "KNOWS", rng.choice(["->", "<-"])) + "(a)"
        p.tags.add("cycle_back")
    p.cypher.append(f"MATCH {first} MATCH {second}")
    p.tags.add("second_match")


def pattern_cross(rng, p):
    a, c = p.node("a", "Person"), p.node("c", "City")
    p.cypher.append(f"MATCH {node_text(a)}, {node_text(c)}")
    p.tags.add("cross_product")


def pattern_pair(rng, p):
    a, b = p.node("a", "Person"), p.node("b", "Person")
    p.cypher.append(f"MATCH {node_text(a)}, {node_text(b)}")
    p.tags.add("cross_product")


def pattern_inline(rng, p, keys):
    a, b = p.node("a", "Person"), p.node("b", "Person")
    # After writes that deleted every person, a key no node has.
    key = rng.choice(keys["Person"] or [0])
    p.conds.append(f"a.id = {key}")
    text = (node_text(a, props=f" {{id: {key}}}") + p.edge(a, b, "KNOWS", rng.choice(["->", "<-", "-"]))
            + node_text(b))
    p.cypher.append(f"MATCH {text}")
    p.tags.add("inline_map")


def pattern_computed_join(rng, p):
    """Two people tied by an equality whose one side computes from the other
    person's properties: a hash join on a computed key."""
    a, b = p.node("a", "Person"), p.node("b", "Person")
    numbers = ["id", "age", "score"]
    column, source = rng.choice(numbers), rng.choice(numbers)
    op, k = rng.choice(["+", "-", "*"]), rng.choice([1, 2, 3])
    p.conds.append(f"{b.col(column)} = {a.col(source)} {op} {k}")
    p.cypher.append(f"MATCH {node_text(a)} MATCH {node_text(b, props=f' {{{column}: a.{source} {op} {k}}}')}")
    p.tags.add("computed_join")


def pattern_varlen(rng, p):
    """A variable-length KNOWS hop; a bare * stands for 1..30."""
    a, b = p.node("a", "Person"), p.node("b", "Person")
    lower = rng.choice([0, 1, 1, 1, 2])
    upper = rng.choice([max(lower, 1), lower + 1, lower + 2, 30])
    direction = rng.choice(["->", "->", "<-", "-"])
    bounds = "*" if (lower, upper) == (1, 30) else f"*{lower}..{upper}"
    text = {"->": f"-[:KNOWS{bounds}]->", "<-": f"<-[:KNOWS{bounds}]-", "-": f"-[:KNOWS{bounds}]-"}[direction]
    p.froms.append("reach AS r")
    p.conds.append("r.src = a.id AND r.dst = b.id")
    p.reach = (lower, upper, direction)
    p.cypher.append(f"MATCH {node_text(a)}{text}{node_text(b)}")
    p.tags.add("varlen")


# -- expressions and predicates ------------------------------------------------

def nodes_of(scope, table=None):
    return [v for v in scope if v.role == "node" and (table is None or v.table == table)]


def values_of(scope, kinds=None):
    """Scalar expressions available in the scope: properties and value variables."""
    out = []
    for v in scope:
        if v.role in ("node", "rel"):
            out += [prop(v, c) for c, _, k in v.columns() if kinds is None or k in kinds]
        elif kinds is None or v.kind in kinds:
            out.append(Expr(v.name, v.sql, v.kind))
    return out


def literal(rng, kind):
    if kind == "int":
        v = rng.randrange(-5, 60)
        return Expr(str(v), str(v), "int")
    if kind == "float":
        # -0.0 is 0 and 0.0 to every comparison.
        v = rng.choice([-1.5, 0.0, -0.0, 0.5, 2.25, 7.5, 30.0])
        return Expr(repr(v), repr(v), "float")
    if kind == "str":
        v = rng.choice(["Ada", "Bo", "Eve", "Lyon", "Oslo", "ann", "Zoë"])
        return Expr(f"'{v}'", f"'{v}'", "str")
    if kind == "date":
        v = f"{rng.randrange(1950, 2020)}-0{rng.randrange(1, 10)}-1{rng.randrange(0, 10)}"
        return Expr(f"date('{v}')", f"'{v}'", "date")
    raise ValueError(kind)


def other_number(rng, kind):
    """A literal of the other number kind than `kind` whose value a column of
    `kind` may hold: a whole Double for an Int64, an Int64 for a Double."""
    if kind == "int":
        v = rng.randrange(-3, 60)
        return Expr(f"{v}.0", f"{v}.0", "float")
    v = rng.choice([-2, 0, 3, 40])
    return Expr(str(v), str(v), "int")


def atom(rng, scope, tags):
    """One atomic predicate over the scope."""
    choices = ["cmp", "cmp", "in", "null", "string", "mixed", "bool", "date", "node_eq", "exists",
               "constant"]
    while True:
        what = rng.choice(choices)
        op = rng.choice(["=", "<>", "<", "<=", ">", ">="])
        if what == "cmp":
            vals = values_of(scope, ["int", "float", "str"])
            if not vals:
                continue
            x = rng.choice(vals)
            y = literal(rng, x.kind)
            tags.add("where_" + {"int": "int", "float": "double", "str": "string_cmp"}[x.kind])
            return Expr(f"{x.cy} {op} {y.cy}", f"({x.sql} {op} {y.sql})", "bool")
        if what == "constant":
            # A column beside a function of constants alone, which every row
            # reads as one value.
            vals = values_of(scope, ["int", "float", "str"])
            if not vals:
                continue
            x = rng.choice(vals)
            a, b, c = rng.randrange(1, 9), rng.randrange(0, 9), rng.randrange(1, 6)
            word = rng.choice(["Ada", "Bo", "Eve", "Lyon"])
            y = {
                "int": rng.choice([Expr(f"({a} + {b}) * {c}", f"(({a} + {b}) * {c})", "int"),
                                   Expr(f"abs(-{a * c})", f"abs(-{a * c})", "int"),
                                   Expr(f"size('{word}') * {c}", f"(length('{word}') * {c})", "int"),
                                   Expr(f"coalesce(NULL, {a + b})", f"coalesce(NULL, {a + b})",
                                        "int")]),
                "float": Expr(f"{a}.5 * {c} - {b}", f"({a}.5 * {c} - {b})", "float"),
                "str": rng.choice([Expr(f"'{word[:1]}' + '{word[1:]}'",
                                        f"('{word[:1]}' || '{word[1:]}')", "str"),
                                   Expr(f"upper('{word}')", f"upper('{word}')", "str")]),
            }[x.kind]
            tags.add("where_constant_expression")
            return Expr(f"{x.cy} {op} {y.cy}", f"({x.sql} {op} {y.sql})", "bool")
        if what == "mixed":
            ints, doubles = values_of(scope, ["int"]), values_of(scope, ["float"])
            if not ints:
                continue
            x = rng.choice(ints)
            y = rng.choice(doubles) if doubles and rng.random() < 0.5 else literal(rng, "float")
            tags.add("where_int_double")
            return Expr(f"{x.cy} {op} {y.cy}", f"({x.sql} {op} {y.sql})", "bool")
        if what == "in":
            vals = values_of(scope, ["int", "float", "str"])
            if not vals:
                continue
            x = rng.choice(vals)
            # A long list of numbers, written where it stands as an operand.
            long = x.kind in ("int", "float") and rng.random() < 0.2
            items = [literal(rng, x.kind) for _ in range(rng.randrange(16, 20) if long else
                                                             rng.randrange(1, 4))]
            if x.kind in ("int", "float") and rng.random() < 0.5:
                # A number of the other kind, of a value the column holds.
                items.append(other_number(rng, x.kind))
                rng.shuffle(items)
                tags.add("where_in_mixed_numbers")
            if not long and rng.random() < 0.25:
                # A value of the scope inside the list; the tested side a
                # constant or the value itself.
                items.insert(rng.randrange(len(items) + 1), rng.choice(values_of(scope, [x.kind])))
                if rng.random() < 0.6:
                    x = literal(rng, x.kind)
                tags.add("where_in_list_of_values")
            neg = rng.random() < 0.3
            tags.add("where_in")
            listed = f"[{', '.join(i.cy for i in items)}]"
            cy = f"{x.cy} IN ({listed})" if long else f"{x.cy} IN {listed}"
            if long:
                tags.add("where_in_long_list")
            sql = f"({x.sql} IN ({', '.join(i.sql for i in items)}))"
            return Expr(f"NOT {cy}" if neg else cy, f"(NOT {sql})" if neg else sql, "bool")
        if what == "null":
            vals = values_of(scope)
            x = rng.choice(vals)
            neg = rng.random() < 0.5
            tags.add("where_is_null")
            return Expr(f"{x.cy} IS {'NOT ' if neg else ''}NULL",
                        f"({x.sql} IS {'NOT ' if neg else ''}NULL)", "bool")
        if what == "string":
            vals = values_of(scope, ["str"])
            if not vals:
                continue
            x = rng.choice(vals)
            pat = rng.choice(["A", "a", "o", "e", "Bo", "n", "ë", "O'"])
            q = pat.replace("'", "\\'")
            s = pat.replace("'", "''")
            form = rng.choice(["STARTS WITH", "ENDS WITH", "CONTAINS"])
            sql = {"STARTS WITH": f"(substr({x.sql}, 1, {len(pat)}) = '{s}')",
                   "ENDS WITH": f"(substr({x.sql}, -{len(pat)}) = '{s}')",
                   "CONTAINS": f"(instr({x.sql}, '{s}') > 0)"}[form]
            tags.add("where_string")
            return Expr(f"{x.cy} {form} '{q}'", sql, "bool")
        if what == "bool":
            vals = values_of(scope, ["bool"])
            if not vals:
                continue
            x = rng.choice(vals)
            v = rng.random() < 0.5
            tags.add("where_bool")
            return Expr(f"{x.cy} = {'true' if v else 'false'}", f"({x.sql} = {int(v)})", "bool")
        if what == "date":
            vals = values_of(scope, ["date"])
            if not vals:
                continue
            x = rng.choice(vals)
            y = literal(rng, "date")
            tags.add("where_date")
            return Expr(f"{x.cy} {op} {y.cy}", f"({x.sql} {op} {y.sql})", "bool")
        if what == "node_eq":
            for table in ("Person", "City"):
                nodes = nodes_of(scope, table)
                if len(nodes) >= 2:
                    x, y = rng.sample(nodes, 2)
                    op = rng.choice(["=", "<>"])
                    tags.add("where_node_equality")
                    return Expr(f"{x.name} {op} {y.name}", f"({x.col('id')} {op} {y.col('id')})", "bool")
            continue
        if what == "exists":
            nodes = nodes_of(scope, "Person")
            if not nodes:
                continue
            x = rng.choice(nodes)
            tags.add("exists")
            if rng.random() < 0.5:
                age = rng.randrange(0, 60)
                return Expr(f"EXISTS {{ MATCH ({x.name})-[:KNOWS]->(z:Person) WHERE z.age > {age} }}",
                            f"EXISTS (SELECT 1 FROM KNOWS AS xe JOIN Person AS z ON z.id = xe.dst "
                            f"WHERE xe.src = {x.col('id')} AND z.age > {age})", "bool")
            return Expr(f"EXISTS {{ MATCH ({x.name})-[:LIVES_IN]->(:City) }}",
                        f"EXISTS (SELECT 1 FROM LIVES_IN AS xe JOIN City AS z ON z.id = xe.dst "
                        f"WHERE xe.src = {x.col('id')})", "bool")


def predicate(rng, scope, tags):
    x = atom(rng, scope, tags)
    r = rng.random()
    if r < 0.15:
        tags.add("where_not")
        return Expr(f"NOT ({x.cy})", f"(NOT {x.sql})", "bool")
    if r < 0.45:
        y = atom(rng, scope, tags)
        op = rng.choice(["AND", "OR"])
        tags.add("where_" + op.lower())
        return Expr(f"{x.cy} {op} {y.cy}", f"({x.sql} {op} {y.sql})", "bool")
    return x


def string_call(rng, scope, tags):
    """A string function over a text of the scope, or None. Lengths count
    bytes, case changes reach past ASCII (the reference's own functions
    would not)."""
    texts = values_of(scope, ["str"])
    if not texts:
        return None
    x = rng.choice(texts)
    n = rng.randrange(1, 4)
    c, q = rng.choice(["o", "a", "e", "ë"]), rng.choice(["0", "", "xy"])
    tags.add("string_function")
    return rng.choice([
        Expr(f"upper({x.cy})", f"py_upper({x.sql})", "str"),
        Expr(f"lower({x.cy})", f"py_lower({x.sql})", "str"),
        Expr(f"substring({x.cy}, {n}, {n + 1})", f"substr({x.sql}, {n}, {n + 1})", "str"),
        Expr(f"left({x.cy}, {n})", f"substr({x.sql}, 1, {n})", "str"),
        Expr(f"right({x.cy}, {n})", f"py_right({x.sql}, {n})", "str"),
        Expr(f"size({x.cy})", f"length(CAST({x.sql} AS BLOB))", "int"),
        Expr(f"trim(' ' + {x.cy} + ' ')", f"trim(' ' || {x.sql} || ' ')", "str"),
        Expr(f"replace({x.cy}, '{c}', '{q}')", f"replace({x.sql}, '{c}', '{q}')", "str"),
        Expr(f"reverse({x.cy})", f"py_reverse({x.sql})", "str"),
        Expr(f"{x.cy} + '-' + {x.cy}", f"({x.sql} || '-' || {x.sql})", "str"),
        Expr(f"coalesce({x.cy}, 'none')", f"coalesce({x.sql}, 'none')", "str"),
    ])


def null_compare(rng, scope, tags):
    """A comparison returned as a value: Null where a side is Null."""
    for kinds in rng.sample([["int", "float"], ["str"], ["date"], ["bool"]], 4):
        vals = values_of(scope, kinds)
        if not vals:
            continue
        x = rng.choice(vals)
        y = rng.choice(vals) if rng.random() < 0.5 else literal(rng, x.kind if x.kind != "bool"
                                                                 else "int")
        if x.kind == "bool":
            y = Expr("true", "1", "bool")
        op = rng.choice(["=", "<>", "<", "<=", ">", ">="] if x.kind != "bool" else ["=", "<>"])
        tags.add("null_compare")
        if rng.random() < 0.3:
            tags.add("null_compare_logic")
            return Expr(f"({x.cy} {op} {y.cy}) OR {x.cy} IS NULL",
                        f"(({x.sql} {op} {y.sql}) OR {x.sql} IS NULL)", "bool")
        return Expr(f"{x.cy} {op} {y.cy}", f"({x.sql} {op} {y.sql})", "bool")
    return None


def case_branches(rng, scope, tags):
    """A searched CASE of several branches, or a simple CASE, or None."""
    ints = values_of(scope, ["int"])
    if not ints:
        return None
    x = rng.choice(ints)
    a, b = sorted(rng.sample(range(-3, 60), 2))
    tags.add("case_branches")
    if rng.random() < 0.5:
        other = rng.choice(["'other'", "NULL"])
        # A Double of a whole value matches the Int64 it equals.
        one = rng.choice(["1", "1.0"])
        if one != "1":
            tags.add("case_mixed_numbers")
        return Expr(f"CASE {x.cy} % 3 WHEN 0 THEN 'zero' WHEN {one} THEN 'one' ELSE {other} END",
                    f"(CASE {x.sql} % 3 WHEN 0 THEN 'zero' WHEN {one} THEN 'one' ELSE {other} END)",
                    "str")
    return Expr(f"CASE WHEN {x.cy} IS NULL THEN -1 WHEN {x.cy} < {a} THEN 0 "
                f"WHEN {x.cy} < {b} THEN 1 ELSE 2 END",
                f"(CASE WHEN {x.sql} IS NULL THEN -1 WHEN {x.sql} < {a} THEN 0 "
                f"WHEN {x.sql} < {b} THEN 1 ELSE 2 END)", "int")


def computed(rng, scope, tags):
    """A computed expression over the scope, or None."""
    r = rng.random()
    for share, make in ((0.15, string_call), (0.25, null_compare), (0.35, case_branches)):
        if r < share:
            e = make(rng, scope, tags)
            if e:
                return e
            break
    ints, doubles = values_of(scope, ["int"]), values_of(scope, ["float"])
    forms = []
    if ints:
        x = rng.choice(ints)
        k = rng.randrange(1, 5)
        forms += [Expr(f"{x.cy} + {k}", f"({x.sql} + {k})", "int"),
                  Expr(f"{x.cy} * {k} - 1", f"({x.sql} * {k} - 1)", "int"),
                  Expr(f"{x.cy} % {k + 1}", f"({x.sql} % {k + 1})", "int"),
                  # Null where the Int64 equals a Double of its value.
                  Expr(f"nullif({x.cy}, {k * 5}.0)", f"nullif({x.sql}, {k * 5}.0)", "int"),
                  Expr(f"CASE WHEN {x.cy} > 20 THEN 'hi' ELSE 'lo' END",
                       f"(CASE WHEN {x.sql} > 20 THEN 'hi' ELSE 'lo' END)", "str")]
        if rng.random() < 0.3:
            # One value of a list of maps, picked by a subscript: two such
            # items differ only inside the brackets.
            pair = [x, rng.choice(ints)]
            i = rng.randrange(2)
            tags.add("subscript_property")
            return Expr(f"[{{k: {pair[0].cy}}}, {{k: {pair[1].cy}}}][{i}].k", pair[i].sql, "int")
    if doubles:
        y = rng.choice(doubles)
        forms.append(Expr(f"{y.cy} * 2.5", f"({y.sql} * 2.5)", "float"))
        if ints:
            forms.append(Expr(f"{y.cy} + {x.cy}", f"({y.sql} + {x.sql})", "float"))
    elements = [v for v in scope if v.role in ("node", "rel") and v.labeled]
    if elements and rng.random() < 0.2:
        v = rng.choice(elements)
        call, key = ("label", v.col("id")) if v.role == "node" else ("type", v.col("src"))
        if rng.random() < 0.5:
            # Whether the node or relationship is there at all: absent where an
            # OPTIONAL MATCH found none.
            test = rng.choice(["IS NULL", "IS NOT NULL"])
            tags.add("element_null_test")
            return Expr(f"CASE WHEN {v.name} {test} THEN 1 ELSE 0 END",
                        f"(CASE WHEN {key} {test} THEN 1 ELSE 0 END)", "int")
        # The table a labeled node or relationship ranges over; Null where an
        # OPTIONAL MATCH found none.
        tags.add("element_call")
        return Expr(f"{call}({v.name})", f"(CASE WHEN {key} IS NULL THEN NULL ELSE '{v.table}' END)",
                    "str")
    if not forms:
        return None
    tags.add("computed")
    return rng.choice(forms)


def item(rng, scope, tags, allow_node=True):
    r = rng.random()
    nodes = nodes_of(scope)
    if allow_node and nodes and r < 0.15:
        v = rng.choice(nodes)
        tags.add("return_node")
        return Expr(v.name, ", ".join(v.col(c) for c, _, _ in v.columns()), f"node:{v.table}")
    if r < 0.35:
        e = computed(rng, scope, tags)
        if e:
            return e
    values = values_of(scope)
    e = rng.choice(values)
    if e.kind == "list":
        tags.add("return_list")
    return e


AGGREGATES = ["count_star", "count", "sum", "avg", "min", "max", "collect", "count_distinct"]


AGGREGATE_KINDS = {"count": ["int", "float", "str", "bool", "date"], "sum": ["int", "float"],
                   "avg": ["int", "float"], "min": ["int", "float", "str", "date"],
                   "max": ["int", "float", "str", "date"], "collect": ["int", "float", "str", "date"]}


def agg_argument(rng, scope, kinds, tags):
    """What an aggregate reads: a value of the scope, or now and then a
    computed one of the same kinds (a comparison, a CASE, a string call)."""
    if rng.random() < 0.25:
        made = set()
        e = computed(rng, scope, made)
        if e and e.kind in kinds:
            tags.update(made | {"agg_over_computed"})
            return e
    return rng.choice(values_of(scope, kinds))


def aggregate(rng, scope, tags):
    what = rng.choice(AGGREGATES)
    if not values_of(scope, AGGREGATE_KINDS.get(what.replace("_distinct", ""), ["int"])):
        what = "count_star"
    tags.add("agg_" + what)
    if what == "count_star":
        return Expr("count(*)", "count(*)", "int")
    if what in ("count", "count_distinct"):
        if rng.random() < 0.3 and nodes_of(scope):
            v = rng.choice(nodes_of(scope))
            x = Expr(v.name, v.col("id"), "int")
        else:
            x = agg_argument(rng, scope, ["int", "float", "str", "bool", "date"], tags)
        d = "DISTINCT " if what == "count_distinct" else ""
        return Expr(f"count({d}{x.cy})", f"count({d}{x.sql})", "int")
    if what in ("sum", "avg"):
        x = agg_argument(rng, scope, ["int", "float"], tags)
        kind = "float" if what == "avg" else x.kind
        return Expr(f"{what}({x.cy})", f"{what}({x.sql})", kind)
    if what in ("min", "max"):
        x = agg_argument(rng, scope, ["int", "float", "str", "date"], tags)
        return Expr(f"{what}({x.cy})", f"{what}({x.sql})", x.kind)
    x = agg_argument(rng, scope, ["int", "float", "str", "date"], tags)
    return Expr(f"collect({x.cy})", f"json_group_array({x.sql}) FILTER (WHERE {x.sql} IS NOT NULL)",
                f"collect:{x.kind}")


# -- tails -------------------------------------------------------------------

def sql_select(distinct, items, froms, conds, group=None, order=None):
    text = f"SELECT {'DISTINCT ' if distinct else ''}{', '.join(items)} FROM {', '.join(froms)}"
    if conds:
        text += " WHERE " + " AND ".join(conds)
    if group:
        text += " GROUP BY " + ", ".join(group)
    if order:
        text += order
    return text


def group_sql(e):
    """The GROUP BY columns of a grouping key (a node groups by all its columns)."""
    return e.sql.split(", ") if e.kind.startswith("node:") else [e.sql]


def unique(items):
    """The items without repeats (two result columns never share a name)."""
    seen = {}
    for e in items:
        seen.setdefault(e.cy, e)
    return list(seen.values())


def aliases(rng, items, tags):
    """" AS c<i>" for each item, or nothing for all of them."""
    if rng.random() < 0.6:
        tags.add("return_alias")
        return [f" AS c{i}" for i in range(len(items))]
    return ["" for _ in items]


def order_by(rng, items, names, positions, tags, tie=None):
    """(ORDER BY text, SQL) over the items at `positions`, each named by its
    alias when it has one, else written out; sometimes with LIMIT and SKIP.
    A `tie` (value, direction) comes first: a key of few values that the rows
    tie on, not returned, so that the returned items order the ties."""
    dirs = {i: rng.choice(["", " DESC"]) for i in positions}
    keys = [(names[i][4:] if names[i] else items[i].cy) + dirs[i] for i in positions]
    # Nulls sort last going up and first going down.
    sql_keys = [f"{items[i].sql} IS NULL{dirs[i]}, {i + 1}{dirs[i]}" for i in positions]
    if tie is not None:
        t, d = tie
        keys.insert(0, f"{t.cy} % 3{d}")
        sql_keys.insert(0, f"({t.sql}) IS NULL{d}, ({t.sql}) % 3{d}")
    cy = " ORDER BY " + ", ".join(keys)
    sql = " ORDER BY " + ", ".join(sql_keys)
    tags.add("order_by")
    if rng.random() < 0.7:
        limit, skip = rng.randrange(0, 6), rng.choice([0, 0, 1, 2])
        cy += f" LIMIT {limit}" + (f" SKIP {skip}" if skip else "")
        sql += f" LIMIT {limit} OFFSET {skip}"
        tags.add("limit_skip" if skip else "limit")
    return cy, sql


def return_tail(rng, scope, froms, conds, tags):
    """(RETURN text, SQL, kinds, ordered)."""
    if rng.random() < 0.45:
        keys = unique([item(rng, scope, tags) for _ in range(rng.randrange(0, 3))])
        aggs = [aggregate(rng, scope, tags) for _ in range(rng.randrange(1, 3))]
        if keys:
            tags.add("group_by")
            if any(" " in k.cy for k in keys):
                tags.add("group_by_computed")
        items = keys + aggs
        group = [g for k in keys for g in group_sql(k)]
        names = aliases(rng, items, tags)
        # DISTINCT beside aggregates: the groups are distinct already, and
        # aggregates without keys give their one row all the same.
        distinct = rng.random() < 0.2
        if distinct:
            tags.add("distinct_aggregates")
        cy = ("RETURN " + ("DISTINCT " if distinct else "")
              + ", ".join(e.cy + n for e, n in zip(items, names)))
        order = ""
        ordered = False
        if rng.random() < 0.4 and not any(e.kind.startswith(("node", "collect")) or e.kind == "list"
                                           for e in items):
            # The exact aggregates lead, so that the sort is on their values;
            # the group keys after them make the order total.
            exact = [i for i in range(len(keys), len(items)) if items[i].kind != "float"]
            rest = [i for i in range(len(items)) if i not in exact]
            # An aggregate is sorted on as written out, or by its alias.
            by_alias = [bool(names[i]) and (i < len(keys) or rng.random() < 0.5)
                        for i in range(len(items))]
            if not all(by_alias[len(keys):]):
                tags.add("order_by_aggregate")
            keys_named = [n if a else "" for n, a in zip(names, by_alias)]
            o_cy, order = order_by(rng, items, keys_named, exact + rest, tags)
            cy += o_cy
            ordered = True
        sql = sql_select(distinct, [e.sql for e in items], froms, conds, group, order)
        return cy, sql, [e.kind for e in items], ordered
    items = unique([item(rng, scope, tags) for _ in range(rng.randrange(1, 4))])
    distinct = rng.random() < 0.3
    if distinct:
        tags.add("distinct")
    names = aliases(rng, items, tags)
    cy = "RETURN " + ("DISTINCT " if distinct else "") + ", ".join(
        e.cy + n for e, n in zip(items, names))
    order = ""
    ordered = False
    if rng.random() < 0.35 and not any(e.kind.startswith("node") or e.kind == "list" for e in items):
        if any(not n and " " in e.cy for e, n in zip(items, names)):
            tags.add("order_by_expression")
        tie = None
        ints = values_of(scope, ["int"])
        if not distinct and ints and rng.random() < 0.4:
            tie = (rng.choice(ints), rng.choice(["", " DESC"]))
            tags.add("order_by_ties")
        o_cy, order = order_by(rng, items, names, range(len(items)), tags, tie)
        cy += o_cy
        ordered = True
    sql = sql_select(distinct, [e.sql for e in items], froms, conds, order=order)
    return cy, sql, [e.kind for e in items], ordered


def with_stage(rng, scope, froms, conds, tags):
    """A WITH over the scope: (text, SQL inner select, new scope)."""
    nodes = nodes_of(scope)
    least = 0 if rng.random() < 0.25 else 1
    passed = rng.sample(nodes, rng.randrange(least, len(nodes) + 1)) if nodes else []
    cols, cy_items, new_scope = [], [], []
    for v in passed:
        cols += [f"{v.col(c)} AS {v.name}__{c}" for c, _, _ in v.columns()]
        cy_items.append(v.name)
        new_scope.append(Var(v.name, "node", v.table, prefix=f"w.{v.name}__", labeled=v.labeled))
    tags.add("with_vars" if passed else "with_values")
    extras = []
    if rng.random() < 0.5:
        e = computed(rng, scope, tags) if rng.random() < 0.5 else None
        if e:
            tags.add("with_computed")
        else:
            e = rng.choice(values_of(scope, ["int", "float", "str"]))
            tags.add("with_property")
        extras.append(("x", e))
    const_name = "k"
    if rng.random() < 0.3:
        k = rng.randrange(1, 9)
        # Sometimes named like a property of the tables, which must still
        # read as the nodes' own values.
        const_name = rng.choice(["k", "k", "id", "age"])
        extras.append((const_name, Expr(str(k), str(k), "int")))
        tags.add("with_const")
        if const_name != "k":
            tags.add("alias_like_property")
    agg = None
    if passed and rng.random() < 0.25:
        agg = aggregate(rng, scope, tags)
        if agg.kind.startswith("collect"):
            agg = Expr("count(*)", "count(*)", "int")
        extras.append(("n", agg))
        tags.add("with_aggregate")
    if extras:
        tags.add("with_alias")
    for name, e in extras:
        cols.append(f"{e.sql} AS {name}")
        cy_items.append(f"{e.cy} AS {name}")
        new_scope.append(Var(name, "value", sql=f"w.{name}", kind=e.kind))
    if not cols:
        e = rng.choice(values_of(scope, ["int"]) or values_of(scope))
        cols.append(f"{e.sql} AS x")
        cy_items.append(f"{e.cy} AS x")
        new_scope.append(Var("x", "value", sql="w.x", kind=e.kind))
        tags.add("with_alias")
    group = None
    if agg is not None:
        group = [v.col(c) for v in passed for c, _, _ in v.columns()]
        group += [e.sql for n, e in extras if n not in ("n", const_name)]
    inner = sql_select(False, cols, froms, conds, group)
    text = "WITH " + ", ".join(cy_items)
    outer_conds = []
    if rng.random() < 0.5:
        sub_tags = set()
        p = predicate(rng, new_scope, sub_tags)
        if "exists" not in sub_tags:
            text += f" WHERE {p.cy}"
            outer_conds.append(p.sql)
            tags.update(sub_tags | {"with_where"})
    return text, [f"({inner}) AS w"], outer_conds, new_scope


def unwind(rng, p, tags):
    people = nodes_of(p.scope, "Person")
    if people and rng.random() < 0.6:
        v = rng.choice(people)
        source = Expr(f"{v.name}.nums", v.col("nums"), "list")
        tags.add("unwind_list_column")
    else:
        values = [rng.choice(["1", "2", "3", "NULL", "-4"]) for _ in range(rng.randrange(0, 4))]
        source = Expr("[" + ", ".join(values) + "]",
                      "'[" + ", ".join(v.lower() if v == "NULL" else v for v in values) + "]'", "list")
        tags.add("unwind_literal")
    p.scope.append(Var("u", "value", sql="u_each.value", kind="int"))
    tags.add("unwind")
    return f"UNWIND {source.cy} AS u", f"json_each({source.sql}) AS u_each"


def optional_hop(rng, p, tags):
    """MATCH (a), (b) [WHERE] OPTIONAL MATCH (a)-[o:KNOWS]-(b) in any
    direction, or the far end anonymous, (a)-[o:KNOWS]-(:Person): each
    relationship a MATCH of the hop finds (a self-loop both ways from each
    end), or one row of nulls."""
    a = p.scope[0]
    bound = len(p.scope) > 1
    direction = rng.choice(["->", "<-", "-"])
    far = "(b)" if bound else "(:Person)"
    text = {"->": f"-[o:KNOWS]->{far}", "<-": f"<-[o:KNOWS]-{far}", "-": f"-[o:KNOWS]-{far}"}[direction]
    ends = {"->": [("src", "dst")], "<-": [("dst", "src")], "-": [("src", "dst"), ("dst", "src")]}[direction]
    sides = []
    for f, (near, other) in enumerate(ends):
        cond = f"o.{near} = a.id" + (f" AND o.{other} = b.id" if bound else "")
        if direction == "-":
            cond = f"d.f = {f} AND {cond}"
        sides.append(f"({cond})")
    source = "(KNOWS AS o JOIN dir2 AS d)" if direction == "-" else "KNOWS AS o"
    join = f"LEFT JOIN {source} ON {' OR '.join(sides)}"
    if direction == "-":
        tags.add("undirected")
    tags.add("optional_hop_bound" if bound else "optional_hop")
    p.scope.append(Var("o", "rel", "KNOWS", prefix="o."))
    return f"OPTIONAL MATCH (a){text}", join, "KNOWS"


def optional_match(rng, p, tags):
    """MATCH (a) [WHERE] OPTIONAL MATCH (a)-[e:REL]->(b) [WHERE on b]."""
    a = p.scope[0]
    if a.table != "Person":
        return None
    if len(p.scope) > 1 or rng.random() < 0.3:
        return optional_hop(rng, p, tags)
    table = rng.choice(["KNOWS", "LIVES_IN"])
    b_table = REL_TABLES[table][1]
    tags.add("optional_match")
    where_cy, where_sql = "", ""
    r = rng.random()
    if r < 0.5:
        b_scope = [node_var("b", b_table)]
        pred = predicate(rng, b_scope, set())
        if "EXISTS" not in pred.cy and " = b" not in pred.cy:
            where_cy, where_sql = f" WHERE {pred.cy}", f" AND {pred.sql}"
            tags.add("optional_where")
    elif r < 0.7:
        # A condition tying the optional side to the matched node.
        if b_table == "Person":
            column, op = rng.choice(["age", "score", "name", "born"]), rng.choice(["<", ">", "="])
            cy, sql = f"b.{column} {op} a.{column}", f"b.{column} {op} a.{column}"
        else:
            k = rng.randrange(0, 60)
            cy, sql = f"b.pop % 60 > a.age + {k - 30}", f"b.pop % 60 > a.age + {k - 30}"
        where_cy, where_sql = f" WHERE {cy}", f" AND ({sql})"
        tags.add("optional_where_both_sides")
    text = f"OPTIONAL MATCH (a)-[o:{table}]->(b:{b_table}){where_cy}"
    join = (f"LEFT JOIN ({table} AS o JOIN {b_table} AS b ON b.id = o.dst)"
            f" ON o.src = a.id{where_sql}")
    p.scope += [Var("o", "rel", table, prefix="o."), node_var("b", b_table)]
    return text, join, table


PATTERNS = [
    ("node", lambda rng, p, keys: pattern_node(rng, p)),
    ("hop", lambda rng, p, keys: pattern_chain(rng, p, 1)),
    ("chain2", lambda rng, p, keys: pattern_chain(rng, p, 2)),
    ("chain3", lambda rng, p, keys: pattern_chain(rng, p, 3)),
    ("star", lambda rng, p, keys: pattern_star(rng, p)),
    ("cycle_back", lambda rng, p, keys: pattern_cycle_back(rng, p)),
    ("triangle", lambda rng, p, keys: pattern_triangle(rng, p)),
    ("second_match", lambda rng, p, keys: pattern_second_match(rng, p)),
    ("cross_product", lambda rng, p, keys: pattern_cross(rng, p)),
    ("inline_map", pattern_inline),
    ("varlen", lambda rng, p, keys: pattern_varlen(rng, p)),
    ("computed_join", lambda rng, p, keys: pattern_computed_join(rng, p)),
    ("optional_match", lambda rng, p, keys: pattern_node(rng, p)),
    ("optional_match", lambda rng, p, keys: pattern_pair(rng, p)),
]


WITH_AGGREGATES = [  # (Cypher, SQL, kind) over the far person b
    ("count(*)", "count(*)", "int"), ("count(b.age)", "count(b.age)", "int"),
    ("sum(b.age)", "sum(b.age)", "int"), ("min(b.name)", "min(b.name)", "str"),
    ("max(b.score)", "max(b.score)", "float"), ("avg(b.age)", "avg(b.age)", "float"),
    ("count(DISTINCT b.name)", "count(DISTINCT b.name)", "int"),
]


def aggregate_then_match(rng, keys):
    """MATCH a hop, WITH a and an aggregate over the far ends [WHERE on it],
    then MATCH on from a and RETURN."""
    tags = {"with_aggregate_match"}
    agg_cy, agg_sql, kind = rng.choice(WITH_AGGREGATES)
    conds = ["e.src = a.id", "e.dst = b.id"]
    parts = ["MATCH (a:Person)-[:KNOWS]->(b:Person)"]
    if rng.random() < 0.4:
        pred = predicate(rng, [node_var("b", "Person")], tags)
        parts.append(f"WHERE {pred.cy}")
        conds.append(pred.sql)
    parts.append(f"WITH a, {agg_cy} AS n")
    outer = []
    if kind in ("int", "float") and rng.random() < 0.5:
        k = rng.randrange(0, 40)
        parts.append(f"WHERE n > {k}")
        outer.append(f"w.n > {k}")
        tags.add("with_aggregate_where")
    inner = sql_select(False, ["a.id AS a_id", f"{agg_sql} AS n"],
                       ["Person AS a", "KNOWS AS e", "Person AS b"], conds, ["a.id"])
    if rng.random() < 0.5:
        parts.append("MATCH (a)-[l:LIVES_IN]->(c:City) RETURN a.id, n, c.name, l.since")
        froms = [f"({inner}) AS w", "LIVES_IN AS l", "City AS c"]
        outer += ["l.src = w.a_id", "l.dst = c.id"]
        kinds = ["int", kind, "str", "int"]
        items = ["w.a_id", "w.n", "c.name", "l.since"]
    else:
        tags.add("with_aggregate_match_back")
        parts.append("MATCH (x:Person)-[:KNOWS]->(a) RETURN x.id, a.id, n")
        froms = [f"({inner}) AS w", "KNOWS AS k", "Person AS x"]
        outer += ["k.dst = w.a_id", "k.src = x.id"]
        kinds = ["int", "int", kind]
        items = ["x.id", "w.a_id", "w.n"]
    return Query(" ".join(parts), sql_select(False, items, froms, outer), kinds, False, tags)


HOP_FOLDS = [  # (Cypher, SQL) of a count or total over the optional hop o
    ("count(o)", "count(o.src)"), ("count(*)", "count(*)"),
    ("count(o.since)", "count(o.since)"), ("sum(o.since)", "sum(o.since)"),
]


def optional_degrees(rng, keys):
    """MATCH (a:Person) [WHERE on a] OPTIONAL MATCH a single hop from a to an
    anonymous far node, counted and totalled per a (WITH a, ...), then either
    the number of people per degree or each person's figures; sometimes a is
    bound by several rows (the far end of a KNOWS), each counting its hop."""
    tags = {"optional_degrees"}
    table, arrow, near = rng.choice([("KNOWS", "-[o:KNOWS]->()", "src"),
                                     ("KNOWS", "<-[o:KNOWS]-()", "dst"),
                                     ("LIVES_IN", "-[o:LIVES_IN]->()", "src")])
    conds = []
    if rng.random() < 0.3:
        tags.add("optional_degrees_repeated")
        parts = ["MATCH (x:Person)-[:KNOWS]->(a:Person)"]
        froms = ["KNOWS AS k JOIN Person AS x ON x.id = k.src JOIN Person AS a ON a.id = k.dst"]
    else:
        parts, froms = ["MATCH (a:Person)"], ["Person AS a"]
    if rng.random() < 0.4:
        pred = predicate(rng, [node_var("a", "Person")], tags)
        parts.append(f"WHERE {pred.cy}")
        conds.append(pred.sql)
    froms = [f"{froms[0]} LEFT JOIN {table} AS o ON o.{near} = a.id"]
    folds = rng.sample(HOP_FOLDS, rng.randrange(1, 3))
    parts.append(f"OPTIONAL MATCH (a){arrow}")
    parts.append("WITH a, " + ", ".join(f"{cy} AS d{i}" for i, (cy, _) in enumerate(folds)))
    inner = sql_select(False, ["a.id AS a_id"] + [f"{q} AS d{i}" for i, (_, q) in enumerate(folds)],
                       froms, conds, ["a.id"])
    if rng.random() < 0.5:
        parts.append("RETURN d0, count(*) ORDER BY d0")
        sql = f"SELECT w.d0, count(*) FROM ({inner}) AS w GROUP BY w.d0 ORDER BY w.d0 IS NULL, w.d0"
        return Query(" ".join(parts), sql, ["int", "int"], True, tags)
    tags.add("optional_degrees_per_node")
    names = [f"d{i}" for i in range(len(folds))]
    parts.append("RETURN a.id, a.name, " + ", ".join(names))
    items = ["w.a_id", "(SELECT name FROM Person WHERE id = w.a_id)"] + [f"w.{n}" for n in names]
    return Query(" ".join(parts), sql_select(False, items, [f"({inner}) AS w"], []),
                 ["int", "str"] + ["int"] * len(folds), False, tags)


EDGE_FOLDS = [  # (Cypher, SQL) over the relationship e1
    ("count(*)", "count(*)"), ("sum(e1.since)", "sum(e1.since)"),
    ("count(e1.since)", "count(e1.since)"), ("min(e1.since)", "min(e1.since)"),
    ("max(e1.since)", "max(e1.since)"), ("count(e1)", "count(e1.src)"),
]


def filtered_hops(rng, keys):
    """A closed walk of three KNOWS hops, one way, counted, or a single hop
    folded into counts and totals of its relationship [per near node], with
    conjuncts that each read one node or one relationship of the pattern
    (sometimes one that reads two, which no flag decides)."""
    p = Pattern()
    arrow = rng.choice(["->", "<-"])
    a, b = p.node("a", "Person"), p.node("b", "Person")
    if rng.random() < 0.5:
        tags = {"filtered_cycle"}
        c = p.node("c", "Person")
        p.cypher.append("MATCH " + node_text(a) + p.edge(a, b, "KNOWS", arrow) + node_text(b)
                        + p.edge(b, c, "KNOWS", arrow) + node_text(c)
                        + p.edge(c, a, "KNOWS", arrow) + "(a)")
        items, kinds, group = ["count(*)"], ["int"], None
        returned = "RETURN count(*)"
    else:
        tags = {"filtered_edge_scan"}
        p.cypher.append("MATCH " + node_text(a) + p.edge(a, b, "KNOWS", arrow) + node_text(b))
        # The far node b is read by its own conjuncts only.
        p.scope = [v for v in p.scope if v.name != "a"]
        folds = rng.sample(EDGE_FOLDS, rng.randrange(1, 4))
        items, kinds = [q for _, q in folds], ["int"] * len(folds)
        returned = "RETURN " + ", ".join(cy for cy, _ in folds)
        group = None
        if rng.random() < 0.3:
            tags.add("filtered_edge_scan_keyed")
            items, kinds, group = ["a.id"] + items, ["int"] + kinds, ["a.id"]
            returned = "RETURN a.id, " + ", ".join(cy for cy, _ in folds)
    rels = [v for v in p.scope if v.role == "rel"]
    chosen = rng.sample(p.scope, rng.randrange(1, min(3, len(p.scope)) + 1))
    if not any(v.role == "rel" for v in chosen):
        chosen.append(rng.choice(rels))
    conjuncts = [predicate(rng, [v], tags) for v in chosen]
    if rng.random() < 0.15:
        tags.add("filtered_hops_unsplit")
        conjuncts.append(predicate(rng, rng.sample(p.scope, 2), tags))
    rng.shuffle(conjuncts)
    cypher = " ".join(p.cypher) + " WHERE " + " AND ".join(f"({e.cy})" for e in conjuncts)
    sql = sql_select(False, items, p.froms, p.conds + [e.sql for e in conjuncts], group)
    return Query(f"{cypher} {returned}", sql, kinds, False, tags)


FAR_HOPS = [  # (Cypher of the hop from a, relationship, far table, end of o at a, end at b)
    ("-[o:KNOWS]->(b:Person)", "KNOWS", "Person", "src", "dst"),
    ("<-[o:KNOWS]-(b:Person)", "KNOWS", "Person", "dst", "src"),
    ("-[o:KNOWS]->(b)", "KNOWS", "Person", "src", "dst"),
    ("-[o:LIVES_IN]->(b:City)", "LIVES_IN", "City", "src", "dst"),
]


def rel_condition(rng, table):
    """A condition on the optional hop's relationship o."""
    k = rng.randrange(1990, 2025)
    options = [(f"o.since > {k}", f"o.since > {k}"), ("o.since IS NULL", "o.since IS NULL")]
    if table == "KNOWS":
        options.append(("o.w < 2.0", "o.w < 2.0"))
    return rng.choice(options)


def optional_far_where(rng, keys):
    """MATCH (a:Person) [WHERE on a] OPTIONAL MATCH one hop from a to a named
    far node b [WHERE on b, on the relationship o, or both; or an inline map
    on b]: the rows of a whose every match fails keep one row of nulls. Then
    the people per count(b) (degree buckets), each person's count and total,
    or the rows themselves."""
    tags = {"optional_far_where"}
    hop, table, far, near, other = rng.choice(FAR_HOPS)
    parts, conds = ["MATCH (a:Person)"], []
    if rng.random() < 0.3:
        pred = predicate(rng, [node_var("a", "Person")], set())
        parts.append(f"WHERE {pred.cy}")
        conds.append(pred.sql)
    tests = []
    r = rng.random()
    if r < 0.15 and far == "Person":
        tags.add("optional_far_map")
        age = rng.choice([17, 29, 36, 41, 52])
        hop = hop.replace("(b:Person)", f"(b:Person {{age: {age}}})").replace("(b)", f"(b {{age: {age}}})")
        tests.append(("", f"b.age = {age}"))
    elif r < 0.85:
        if rng.random() < 0.75:
            pred = predicate(rng, [node_var("b", far)], set())
            if "EXISTS" not in pred.cy and " = b" not in pred.cy:
                tests.append((pred.cy, pred.sql))
                tags.add("optional_far_where_node")
        if not tests or rng.random() < 0.4:
            tests.append(rel_condition(rng, table))
            tags.add("optional_far_where_rel")
    parts.append(f"OPTIONAL MATCH (a){hop}")
    written = [cy for cy, _ in tests if cy]
    if written:
        parts.append("WHERE " + " AND ".join(f"({cy})" for cy in written))
    on = f"o.{near} = a.id" + "".join(f" AND ({sql})" for _, sql in tests)
    froms = [f"Person AS a LEFT JOIN ({table} AS o JOIN {far} AS b ON b.id = o.{other}) ON {on}"]
    form = rng.random()
    if form < 0.4:
        tags.add("optional_far_buckets")
        # Counted by the far node or by the relationship (then nothing reads b).
        counted, counted_sql = rng.choice([("b", "b.id"), ("o", "o.src")])
        parts.append(f"WITH a, count({counted}) AS d RETURN d, count(*) ORDER BY d")
        inner = sql_select(False, ["a.id AS a_id", f"count({counted_sql}) AS d"], froms, conds,
                           ["a.id"])
        sql = f"SELECT w.d, count(*) FROM ({inner}) AS w GROUP BY w.d ORDER BY w.d"
        return Query(" ".join(parts), sql, ["int", "int"], True, tags)
    if form < 0.7:
        tags.add("optional_far_per_node")
        parts.append("WITH a, count(b) AS d, sum(o.since) AS s, count(*) AS c RETURN a.id, d, s, c")
        items = ["a.id", "count(b.id)", "sum(o.since)", "count(*)"]
        return Query(" ".join(parts), sql_select(False, items, froms, conds, ["a.id"]),
                     ["int", "int", "int", "int"], False, tags)
    tags.add("optional_far_rows")
    column = rng.choice(["name", "id"])
    parts.append(f"RETURN a.id, b.{column}, o.since")
    return Query(" ".join(parts), sql_select(False, ["a.id", f"b.{column}", "o.since"], froms, conds),
                 ["int", "str" if column == "name" else "int", "int"], False, tags)


def union_query(rng, keys):
    """Two reads of people joined by UNION or UNION ALL, each returning the
    same number of values of matching kinds, where a number column may hold
    Int64 values on one side and Doubles on the other: a row of 1 and one of
    1.0 are one row to UNION."""
    tags = {"union"}
    every = rng.random() < 0.4
    tags.add("union_all" if every else "union_distinct")
    width = rng.randrange(1, 3)
    column_kinds = [rng.choice(["num", "num", "str"]) for _ in range(width)]
    sides, kinds = [], ["int"] * width
    for _ in range(2):
        p = Pattern()
        if rng.random() < 0.5:
            pattern_node(rng, p)
        else:
            pattern_chain(rng, p, 1)
        if p.scope[0].table != "Person":
            return None
        parts = list(p.cypher)
        if rng.random() < 0.6:
            pred = predicate(rng, p.scope, tags)
            parts.append(f"WHERE {pred.cy}")
            p.conds.append(pred.sql)
        cy_items, sql_items = [], []
        for i, kind in enumerate(column_kinds):
            options = values_of(p.scope, ["int", "float"] if kind == "num" else ["str"])
            e = rng.choice(options)
            if e.kind == "float":
                kinds[i] = "float"
            elif kind == "str":
                kinds[i] = "str"
            cy_items.append(f"{e.cy} AS v{i}")
            sql_items.append(f"{e.sql} AS v{i}")
        parts.append("RETURN " + ", ".join(cy_items))
        sides.append((" ".join(parts), sql_select(False, sql_items, p.froms, p.conds)))
    word = " UNION ALL " if every else " UNION "
    return Query(word.join(c for c, _ in sides), word.join(q for _, q in sides), kinds, False, tags)


# -- dates carried through CASE, lists, maps, UNWIND and parameters -------------

def date_text(rng):
    return f"{rng.randrange(1950, 2020)}-{rng.randrange(1, 13):02d}-{rng.randrange(1, 29):02d}"


def carried_date(rng, tags, params):
    """A person p's birth date (Null for some) or a literal date carried
    through a CASE branch, a list or map literal, or made of a parameter:
    (Cypher, SQL) of a DATE value."""
    lit = literal(rng, "date")
    a = rng.randrange(0, 60)
    shape = rng.choice(["case", "case_list", "list_index", "map", "param", "param_list", "nested"])
    tags.add(f"date_in_{shape}")
    if shape == "case":
        return (f"CASE WHEN p.age > {a} THEN p.born ELSE {lit.cy} END",
                f"(CASE WHEN p.age > {a} THEN p.born ELSE {lit.sql} END)")
    if shape == "case_list":
        return (f"(CASE WHEN p.age > {a} THEN [p.born, {lit.cy}] ELSE [{lit.cy}, p.born] END)[0]",
                f"(CASE WHEN p.age > {a} THEN p.born ELSE {lit.sql} END)")
    if shape == "list_index":
        i = rng.randrange(0, 2)
        return f"[{lit.cy}, p.born][{i}]", (lit.sql, "p.born")[i]
    if shape == "map":
        field = rng.choice("de")
        return f"{{d: p.born, e: {lit.cy}}}.{field}", "p.born" if field == "d" else lit.sql
    if shape == "param":
        text = date_text(rng)
        params["day"] = text
        return (f"CASE WHEN p.born IS NULL THEN date($day) ELSE p.born END",
                f"COALESCE(p.born, '{text}')")
    if shape == "param_list":
        texts = [date_text(rng) for _ in range(rng.randrange(1, 3))]
        params["days"] = texts
        return f"list_transform($days, x -> date(x))[{len(texts) - 1}]", f"'{texts[-1]}'"
    return f"{{ds: [p.born]}}.ds[0]", "p.born"


def temporal_values(rng, keys):
    """Dates inside CASE branches, list and map literals and parameters,
    then returned, turned into text, taken apart, compared or unwound."""
    tags = {"temporal_values"}
    params = {}
    cy, sql = carried_date(rng, tags, params)
    use = rng.choice(["return", "string", "year", "in", "compare", "unwind"])
    tags.add(f"date_{use}")
    froms, conds = ["Person AS p"], []
    if use == "return":
        items, sql_items, kinds = [cy], [sql], ["date"]
    elif use == "string":
        items, sql_items, kinds = [f"string({cy})"], [sql], ["str"]
    elif use == "year":
        items, kinds = [f"year({cy})"], ["int"]
        sql_items = [f"CAST(strftime('%Y', {sql}) AS INTEGER)"]
    elif use == "in":
        listed = [literal(rng, "date") for _ in range(rng.randrange(0, 3))]
        listed.append(Expr("p.born", "p.born", "date"))
        rng.shuffle(listed)
        cypher = f"MATCH (p:Person) WHERE {cy} IN [{', '.join(x.cy for x in listed)}] RETURN p.id"
        sql_list = ", ".join(x.sql for x in listed)
        return Query(cypher, f"SELECT p.id FROM Person AS p WHERE {sql} IN ({sql_list})", ["int"],
                     False, tags, params=params or None)
    elif use == "compare":
        text = date_text(rng)
        params["bound"] = text
        op = rng.choice(["<", ">=", "="])
        cypher = f"MATCH (p:Person) WHERE {cy} {op} date($bound) RETURN p.id"
        return Query(cypher, f"SELECT p.id FROM Person AS p WHERE {sql} {op} '{text}'", ["int"],
                     False, tags, params=params)
    else:
        other = literal(rng, "date")
        cypher = (f"MATCH (p:Person) UNWIND [{cy}, {other.cy}] AS d "
                  f"RETURN p.id, string(d), month(d)")
        return Query(cypher,
                     f"SELECT p.id, u.value, CAST(strftime('%m', u.value) AS INTEGER) "
                     f"FROM Person AS p, json_each(json_array({sql}, {other.sql})) AS u",
                     ["int", "str", "int"], False, tags, params=params or None)
    cypher = f"MATCH (p:Person) RETURN p.id, " + ", ".join(items)
    return Query(cypher, sql_select(False, ["p.id"] + sql_items, froms, conds), ["int"] + kinds,
                 False, tags, params=params or None)


# -- batches of rows given as a parameter ---------------------------------------

BATCH_FIELDS = {  # field: the values a row may hold there (absent: the key is left out)
    "s": [None, "Ada", "x", "", "O'Neil"],
    "n": [None, -3, 0, 7, 41],
    "l": [None, [], [1], [-2, 3], [None, 4]],
}


def batch_rows(rng, ids):
    rows = []
    for _ in range(rng.randrange(0, 6)):
        if rng.random() < 0.08:
            rows.append(None)
            continue
        row = {}
        if rng.random() < 0.9:
            row["id"] = rng.choice(ids + [rng.randrange(-50, 50)])
        for name, values in BATCH_FIELDS.items():
            if rng.random() < 0.8:
                row[name] = rng.choice(values)
        items = list(row.items())
        rng.shuffle(items)
        rows.append(dict(items))
    return rows


def sql_text(value):
    if value is None:
        return "NULL"
    if isinstance(value, str):
        return "'" + value.replace("'", "''") + "'"
    if isinstance(value, list):
        return sql_text(json.dumps(value))
    return str(value)


def row_batch(rng, keys):
    """UNWIND $rows AS r over a batch of maps whose first rows may hold
    Nulls or empty lists, or lack keys, read field by field, joined to the
    people, unwound further or filtered."""
    tags = {"row_batch"}
    rows = batch_rows(rng, keys["Person"])
    if not rows:
        tags.add("row_batch_empty")
    elif rows[0] is None or len(rows[0]) < 4 or None in rows[0].values() or rows[0].get("l") == []:
        tags.add("row_batch_sparse_first")
    selects = [f"SELECT {', '.join(sql_text((r or {}).get(c)) for c in ('id', 's', 'n', 'l'))}"
               for r in rows]
    table = ("(SELECT NULL AS id, NULL AS s, NULL AS n, NULL AS l WHERE 0"
             + "".join(" UNION ALL " + sel for sel in selects) + ") AS r")
    use = rng.choice(["fields", "join", "unwind", "where"])
    tags.add(f"row_batch_{use}")
    if use == "fields":
        cypher = "UNWIND $rows AS r RETURN r.id, r.s, r.n, size(r.l)"
        sql = f"SELECT r.id, r.s, r.n, json_array_length(r.l) FROM {table}"
        kinds = ["int", "str", "int", "int"]
    elif use == "join":
        cypher = "UNWIND $rows AS r MATCH (p:Person) WHERE p.id = r.id RETURN p.id, p.name, r.s"
        sql = f"SELECT p.id, p.name, r.s FROM {table}, Person AS p WHERE p.id = r.id"
        kinds = ["int", "str", "str"]
    elif use == "unwind":
        cypher = "UNWIND $rows AS r UNWIND r.l AS x RETURN r.id, x"
        sql = f"SELECT r.id, u.value FROM {table}, json_each(r.l) AS u"
        kinds = ["int", "int"]
    else:
        bound = rng.randrange(-3, 10)
        cypher = f"UNWIND $rows AS r WITH r WHERE r.n > {bound} OR r.s IS NULL RETURN r.n, r.s"
        sql = f"SELECT r.n, r.s FROM {table} WHERE r.n > {bound} OR r.s IS NULL"
        kinds = ["int", "str"]
    return Query(cypher, sql, kinds, False, tags, params={"rows": rows})


def keyed_lookup(rng, keys):
    """A few fixed texts whose values come as parameters, so that one text
    runs again and again on a connection with new values (a key found or
    not, Null, a text with a quote, a bound on either side) and each run
    answers as its own literals would."""
    people = keys["Person"] or [0]
    key = lambda: rng.choice([rng.choice(people), rng.choice(people), max(people) + 1, -1, None])
    name = lambda: rng.choice(["Ada", "x", "", "O'Neil", None])
    shape = rng.choice(["key", "key_hop", "name", "range", "key_twice"])
    tags = {"keyed_lookup", f"keyed_lookup_{shape}"}
    if shape == "key":
        k = key()
        return Query("MATCH (p:Person {id: $k}) RETURN p.id, p.name, p.age",
                     f"SELECT id, name, age FROM Person WHERE id = {sql_text(k)}",
                     ["int", "str", "int"], False, tags, params={"k": k})
    if shape == "key_hop":
        k, since = key(), rng.choice([None, rng.randrange(-5, 40)])
        return Query("MATCH (p:Person {id: $k})-[e:KNOWS]->(q:Person) WHERE e.since > $s "
                     "RETURN q.id, e.since",
                     f"SELECT q.id, e.since FROM KNOWS AS e, Person AS q WHERE e.src = "
                     f"{sql_text(k)} AND q.id = e.dst AND e.since > {sql_text(since)}",
                     ["int", "int"], False, tags, params={"k": k, "s": since})
    if shape == "name":
        n = name()
        return Query("MATCH (p:Person) WHERE p.name = $n RETURN p.id",
                     f"SELECT id FROM Person WHERE name = {sql_text(n)}", ["int"], False, tags,
                     params={"n": n})
    if shape == "range":
        lo, hi = sorted(rng.randrange(-2, 60) for _ in range(2))
        return Query("MATCH (p:Person) WHERE p.age >= $lo AND p.age < $hi RETURN p.id, p.age",
                     f"SELECT id, age FROM Person WHERE age >= {lo} AND age < {hi}",
                     ["int", "int"], False, tags, params={"lo": lo, "hi": hi})
    k = key()
    return Query("MATCH (p:Person) WHERE p.id = $k OR p.age = $k RETURN p.id",
                 f"SELECT id FROM Person WHERE id = {sql_text(k)} OR age = {sql_text(k)}",
                 ["int"], False, tags, params={"k": k})


def generate(rng, keys):
    """One random query over a graph with the given keys per node table."""
    if rng.random() < 0.05:
        return keyed_lookup(rng, keys)
    if rng.random() < 0.06:
        return aggregate_then_match(rng, keys)
    if rng.random() < 0.05:
        return optional_degrees(rng, keys)
    if rng.random() < 0.05:
        return filtered_hops(rng, keys)
    if rng.random() < 0.05:
        return optional_far_where(rng, keys)
    if rng.random() < 0.06:
        return temporal_values(rng, keys)
    if rng.random() < 0.06:
        return row_batch(rng, keys)
    if rng.random() < 0.05:
        made = union_query(rng, keys)
        if made:
            return made
    name, make = rng.choice(PATTERNS)
    p = Pattern()
    make(rng, p, keys)
    tags = p.tags
    parts = list(p.cypher)
    probes = []
    if p.scope and rng.random() < 0.55:
        pred = predicate(rng, p.scope, tags)
        parts.append(f"WHERE {pred.cy}")
        p.conds.append(pred.sql)
    froms, conds = p.froms, p.conds
    if name == "optional_match":
        made = optional_match(rng, p, tags)
        if made:
            text, join, table = made
            parts.append(text)
            froms = [", ".join(froms) + " " + join]
            probes.append(("optional_empty_table", f"SELECT NOT EXISTS (SELECT 1 FROM {table})"))
    if rng.random() < 0.2:
        text, source = unwind(rng, p, tags)
        parts.append(text)
        froms = froms + [source]
    scope = p.scope
    if rng.random() < 0.3:
        text, froms, conds, scope = with_stage(rng, scope, froms, conds, tags)
        parts.append(text)
    probes.append(("no_row_to_return", f"SELECT NOT EXISTS ({sql_select(False, ['1'], froms, conds)})"))
    cy, sql, kinds, ordered = return_tail(rng, scope, froms, conds, tags)
    parts.append(cy)
    return Query(" ".join(parts), sql, kinds, ordered, tags, p.reach, probes)
