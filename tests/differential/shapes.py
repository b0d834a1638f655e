"""Generator classes for shapes that once crashed or answered wrongly, each
with its SQL twin (or the refusal it must meet): a sort cut to no rows or
to a parameter's count, aggregates called with a wrong number of
arguments, join keys computed from a value that passed a filter, UNWIND
over the values of an UNWIND that gave no row, functions that return a
Bool as conditions, OPTIONAL MATCH keyed by an earlier variable, keys
written negative or computed, the node paths of variable-length
relationships, aggregates over one hop with a filter on its far node, aggregates over
every relationship of a table or those of filtered near nodes,
closed walks of three hops counted, counts over two hops whose ends are
compared, aggregates over one hop grouped by either end, extremes and
averages of either end's number properties over one hop, rows of one hop
filtered on its far node alone, rows read as dicts whose columns share
a name, properties of a node found by its key, and scans reading one or
two columns of a node table."""

from queries import Query, sql_select

# A person's columns a sort or a condition may read, with their kinds.
SORT_COLUMNS = [("id", "int"), ("age", "int"), ("score", "float"), ("name", "str")]


def limit_rows(rng, keys):
    """MATCH people, ORDER BY a column (ties broken by the key) [DESC], then
    LIMIT 0, a small LIMIT or LIMIT $n, possibly after SKIP."""
    tags = {"shape_limit"}
    column, kind = rng.choice(SORT_COLUMNS)
    desc = rng.random() < 0.5
    word = " DESC" if desc else ""
    limit = rng.choice([0, 0, 1, 2, 5])
    tags.add("limit_zero" if limit == 0 else "limit_some")
    params = None
    limit_cy = str(limit)
    if rng.random() < 0.5:
        params, limit_cy = {"n": limit}, "$n"
        tags.add("limit_parameter")
    skip = rng.choice([0, 0, 1])
    skip_cy = f" SKIP {skip}" if skip else ""
    where_cy, conds = "", []
    if column != "id":
        where_cy = f" WHERE a.{column} IS NOT NULL"
        conds.append(f"a.{column} IS NOT NULL")
    cypher = (f"MATCH (a:Person){where_cy} RETURN a.id, a.{column} ORDER BY a.{column}{word}, "
              f"a.id{word} LIMIT {limit_cy}{skip_cy}")
    sql = (sql_select(False, ["a.id", f"a.{column}"], ["Person AS a"], conds,
                      order=f" ORDER BY a.{column}{word}, a.id{word}") + f" LIMIT {limit} OFFSET {skip}")
    return Query(cypher, sql, ["int", kind], True, tags, params=params)


# An aggregate's name with a call missing its argument, one with a star and
# one with an argument too many, and the refusal each meets.
WRONG_CALLS = [
    ("sum", ["sum()", "sum(*)", "sum(a.age, 1)"]),
    ("avg", ["avg()", "avg(*)", "avg(a.age, a.age)"]),
    ("min", ["min()", "min(*)", "min(a.name, 1)"]),
    ("max", ["max()", "max(*)", "max(a.score, 2)"]),
    ("collect", ["collect()", "collect(*)", "collect(a.id, 1)"]),
    ("count", ["count()", "count(a.id, 1)"]),
    ("string_agg", ["string_agg()", "string_agg(*)", "string_agg(a.name, ',', 1)"]),
    ("percentile_cont", ["percentile_cont()", "percentile_cont(*)",
                         "percentile_cont(a.age, 0.5, 1)"]),
    ("stddev", ["stddev()", "stddev(*)"]),
]

# Where the call stands: {call} is the wrong call.
CALL_PLACES = [
    "MATCH (a:Person) RETURN {call}",
    "MATCH (a:Person) RETURN a.active, {call}",
    "MATCH (a:Person) RETURN DISTINCT {call}",
    "MATCH (a:Person) WITH {call} AS v RETURN v",
    "MATCH (a:Person) WITH a.active AS g, {call} AS v RETURN g, v",
    "MATCH (a:Person) RETURN CASE WHEN a.age > 3 THEN {call} ELSE 0 END",
    "MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b:Person) RETURN {call}",
    "MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b:Person) RETURN a.id, {call}",
    "UNWIND [1, 2] AS x MATCH (a:Person) RETURN x % 2 AS g, {call}",
    "RETURN {call}",
]


def wrong_argument_count(rng, keys):
    """An aggregate with too few or too many arguments, or a star where it
    needs a value, in one of the places a call stands: refused when bound."""
    tags = {"shape_wrong_arguments"}
    name, calls = rng.choice(WRONG_CALLS)
    call = rng.choice(calls)
    place = rng.choice(CALL_PLACES)
    if place.startswith("RETURN") and "a." in call:
        place = "MATCH (a:Person) RETURN {call}"
    star = "(*)" in call
    empty = call.endswith("()")
    word = "Too few" if star or empty else "Too many"
    tags.add("wrong_arguments_" + ("star" if star else "none" if empty else "extra"))
    return Query(place.format(call=call), "", [], False, tags,
                 refusal=f"Bind error: {word} arguments for {name}: it takes ")


def filtered_join_keys(rng, keys):
    """Values that passed a filter (after UNWIND or a first MATCH), then a
    MATCH whose key is computed from them: b.id = x - d or b.id + d = x."""
    tags = {"shape_filtered_join_key"}
    people = keys["Person"]
    d = rng.randrange(-3, 4)
    threshold = rng.randrange(-40, 400)
    key_cy = rng.choice([f"b.id = x - {d}", f"b.id + {d} = x", f"b.id = x + {-d}"])
    if rng.random() < 0.5:
        values = [rng.choice(people) + d if rng.random() < 0.7 else rng.randrange(-50, 500)
                  for _ in range(rng.randrange(1, 6))]
        list_cy = "[" + ", ".join(str(v) for v in values) + "]"
        rows = " UNION ALL ".join(f"SELECT {v} AS x" for v in values)
        source_cy = f"UNWIND {list_cy} AS x WITH x WHERE x > {threshold}"
        froms = [f"({rows}) AS u", "Person AS b"]
        conds = [f"u.x > {threshold}", f"b.id = u.x - {d}"]
        tags.add("filtered_after_unwind")
    else:
        source_cy = f"MATCH (a:Person) WITH a.id + {d} AS x WHERE x > {threshold}"
        froms = ["Person AS a", "Person AS b"]
        conds = [f"a.id + {d} > {threshold}", f"b.id = a.id"]
        tags.add("filtered_after_match")
    cypher = f"{source_cy} MATCH (b:Person) WHERE {key_cy} RETURN x, b.id, b.name"
    x_sql = "u.x" if "u.x" in conds[1] else f"a.id + {d}"
    sql = sql_select(False, [x_sql, "b.id", "b.name"], froms, conds)
    return Query(cypher, sql, ["int", "int", "str"], False, tags)


def unwind_after_no_row(rng, keys):
    """An UNWIND of the values of a clause that gave no row: nothing comes
    out, counted or not."""
    tags = {"shape_unwind_after_no_row"}
    first = rng.choice([
        ("UNWIND [] AS a", "a", []),
        (f"MATCH (a:Person) WHERE a.id > 100000", "a.id", ["a.id > 100000"]),
        ("MATCH (a:Person) WHERE a.name = 'nobody'", "a.name", ["a.name = 'nobody'"]),
    ])
    text, value, conds = first
    second = rng.choice([f"UNWIND [{value}] AS b", f"UNWIND [{value}, 1] AS b",
                         "UNWIND range(1, 2) AS b"])
    if text.startswith("UNWIND") and rng.random() < 0.5:
        second = "UNWIND a AS b"
    counted = rng.random() < 0.5
    tail = "RETURN count(*)" if counted else "RETURN b"
    tags.add("counted" if counted else "listed")
    froms = ["Person AS a"] if conds else []
    where = conds or ["0"]
    if counted:
        sql = sql_select(False, ["count(*)"], froms or ["(SELECT 1)"], where)
    else:
        sql = sql_select(False, ["1"], froms or ["(SELECT 1)"], where)
    return Query(f"{text} {second} {tail}", sql, ["int"], False, tags)


# Calls that return a Bool, with the SQL of the same condition over a person.
BOOL_CALLS = [
    ("bool(a.age)", "a.age <> 0"),
    ("boolean(a.age)", "a.age <> 0"),
    ("boolean(a.active)", "a.active"),
    ("bool(a.active)", "a.active"),
    ("starts_with(a.name, 'E')", "substr(a.name, 1, 1) = 'E'"),
]


def bool_call_condition(rng, keys):
    """WHERE [NOT] a call that returns a Bool."""
    tags = {"shape_bool_call_condition"}
    cy, sql = rng.choice(BOOL_CALLS)
    if rng.random() < 0.3:
        cy, sql = f"NOT {cy}", f"NOT ({sql})"
        tags.add("negated")
    sql = sql_select(False, ["a.id"], ["Person AS a"], [sql])
    return Query(f"MATCH (a:Person) WHERE {cy} RETURN a.id", sql, ["int"], False, tags)


def key_text(rng, k):
    """The key k written as a negative literal, a difference, a negation or
    a parameter."""
    forms = [(f"0 - {-k}" if k < 0 else f"{k + 3} - 3", None),
             (f"-({-k})" if k < 0 else str(k), None), ("$k", {"k": k}), (f"{k * 2} / 2", None)]
    if k < 0:
        forms.append((str(k), None))
    return rng.choice(forms)


def computed_keys(rng, keys):
    """A node found by a key written negative or computed, alone, as the
    start of a hop, or as its end."""
    tags = {"shape_computed_key"}
    people = keys["Person"]
    negative = [k for k in people if k < 0]
    k = rng.choice(negative) if negative and rng.random() < 0.7 else rng.choice(people)
    tags.add("negative_key" if k < 0 else "non_negative_key")
    text, params = key_text(rng, k)
    if params:
        tags.add("key_parameter")
    form = rng.randrange(3)
    if form == 0:
        cypher = f"MATCH (a:Person {{id: {text}}}) RETURN a.id, a.name"
        sql = sql_select(False, ["a.id", "a.name"], ["Person AS a"], [f"a.id = {k}"])
        kinds = ["int", "str"]
    elif form == 1:
        cypher = f"MATCH (a:Person {{id: {text}}})-[:KNOWS]->(b:Person) RETURN b.id"
        sql = sql_select(False, ["b.id"], ["Person AS a", "KNOWS AS e", "Person AS b"],
                         [f"a.id = {k}", "e.src = a.id", "e.dst = b.id"])
        kinds = ["int"]
    else:
        cypher = f"MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.id = {text} RETURN a.id"
        sql = sql_select(False, ["a.id"], ["Person AS a", "KNOWS AS e", "Person AS b"],
                         [f"b.id = {k}", "e.src = a.id", "e.dst = b.id"])
        kinds = ["int"]
    return Query(cypher, sql, kinds, False, tags, params=params)


def optional_keyed(rng, keys):
    """UNWIND values, then an OPTIONAL MATCH whose pattern (inline map or
    WHERE) is keyed by them: each value keeps its row, Null where nothing
    matched."""
    tags = {"shape_optional_keyed"}
    if rng.random() < 0.5:
        values = [repr(rng.choice(["Ada", "Bo", "Cy", "Zed", "ann"])) for _ in range(rng.randrange(1, 5))]
        column, kind = "name", "str"
    else:
        values = [str(rng.randrange(-3, 90)) for _ in range(rng.randrange(1, 5))]
        column, kind = "age", "int"
    rows = " UNION ALL ".join(f"SELECT {v} AS k" for v in values)
    d = rng.randrange(-2, 3) if kind == "int" else 0
    if kind == "int" and rng.random() < 0.5:
        match = f"OPTIONAL MATCH (b:Person) WHERE b.{column} = k + {d}"
        on = f"b.{column} = u.k + {d}"
        tags.add("optional_keyed_where")
    else:
        match, on = f"OPTIONAL MATCH (b:Person {{{column}: k}})", f"b.{column} = u.k"
        tags.add("optional_keyed_map")
    source = f"({rows}) AS u LEFT JOIN Person AS b ON {on}"
    if rng.random() < 0.5:
        cypher = f"UNWIND [{', '.join(values)}] AS k {match} RETURN k, count(b)"
        sql = sql_select(False, ["u.k", "count(b.id)"], [source], [], ["u.k"])
        kinds = [kind, "int"]
        tags.add("optional_keyed_count")
    else:
        cypher = f"UNWIND [{', '.join(values)}] AS k {match} RETURN k, b.id"
        sql = sql_select(False, ["u.k", "b.id"], [source], [])
        kinds = [kind, "int"]
    return Query(cypher, sql, kinds, False, tags)


def varlen_node_paths(rng, keys):
    """nodes(r) of a variable-length KNOWS hop: one hop gives the two ends
    of each relationship (a node is never reached again, so self-loops give
    no row and parallel relationships one); longer hops begin at the source,
    end at the reached node, and hold one node more than relationships."""
    tags = {"shape_node_paths", "varlen"}
    direction = rng.choice(["->", "<-", "-"])
    text = {"->": "-[r:KNOWS{b}]->", "<-": "<-[r:KNOWS{b}]-", "-": "-[r:KNOWS{b}]-"}[direction]
    column, kind = rng.choice([("id", "int"), ("name", "str"), ("age", "int")])
    if rng.random() < 0.5:
        tags.add("node_paths_one_hop")
        cypher = (f"MATCH (a:Person){text.format(b='*1..1')}(b:Person) "
                  f"RETURN nodes(r)[0].id, nodes(r)[1].id, nodes(r)[1].{column}")
        ends = {"->": [("e.src", "e.dst")], "<-": [("e.dst", "e.src")],
                "-": [("e.src", "e.dst"), ("e.dst", "e.src")]}[direction]
        selects = [f"SELECT {x} AS s, {y} AS t FROM KNOWS AS e WHERE e.src <> e.dst" for x, y in ends]
        source = f"({' UNION '.join(selects)}) AS p JOIN Person AS b ON b.id = p.t"
        sql = sql_select(True, ["p.s", "p.t", f"b.{column}"], [source], [])
        return Query(cypher, sql, ["int", "int", kind], False, tags)
    lower, upper = rng.choice([(1, 2), (0, 2), (1, 3), (2, 3)])
    cypher = (f"MATCH (a:Person){text.format(b=f'*{lower}..{upper}')}(b:Person) "
              f"RETURN nodes(r)[0].id, nodes(r)[size(r)].id, size(nodes(r)) - size(r), "
              f"list_transform(nodes(r), n -> n.{column})[0]")
    sql = sql_select(False, ["r.src", "r.dst", "1", f"a.{column}"],
                     ["reach AS r", "Person AS a"], ["a.id = r.src"])
    return Query(cypher, sql, ["int", "int", "int", kind], False, tags,
                 reach=(lower, upper, direction))



def varlen_rel_paths(rng, keys):
    """rels(r) of a variable-length KNOWS hop: on one hop the relationship
    is one of those between the two ends (found again by its id, with the
    same properties); on longer hops the relationships are those r lists,
    in its order, one for each hop."""
    tags = {"shape_rel_paths", "varlen"}
    direction = rng.choice(["->", "<-", "-"])
    text = {"->": "-[{v}:KNOWS{b}]->", "<-": "<-[{v}:KNOWS{b}]-", "-": "-[{v}:KNOWS{b}]-"}[direction]
    if rng.random() < 0.5:
        tags.add("rel_paths_one_hop")
        column, kind = rng.choice([("since", "int"), ("w", "float")])
        blank = "-1" if kind == "int" else "-1.0"
        same = f"coalesce(e.{column}, {blank}) = coalesce(rels(r)[0].{column}, {blank})"
        cypher = (f"MATCH (a:Person){text.format(v='r', b='*1..1')}(b:Person) "
                  f"MATCH (a){text.format(v='e', b='')}(b) WHERE id(e) = id(rels(r)[0]) "
                  f"RETURN a.id, b.id, {same}")
        ends = {"->": [("e.src", "e.dst")], "<-": [("e.dst", "e.src")],
                "-": [("e.src", "e.dst"), ("e.dst", "e.src")]}[direction]
        selects = [f"SELECT {x} AS s, {y} AS t FROM KNOWS AS e WHERE e.src <> e.dst" for x, y in ends]
        sql = sql_select(True, ["p.s", "p.t", "1"], [f"({' UNION '.join(selects)}) AS p"], [])
        return Query(cypher, sql, ["int", "int", "bool"], False, tags)
    lower, upper = rng.choice([(1, 2), (0, 2), (1, 3), (2, 3)])
    cypher = (f"MATCH (a:Person){text.format(v='r', b=f'*{lower}..{upper}')}(b:Person) "
              f"RETURN a.id, b.id, size(rels(r)) = size(r), "
              f"list_transform(rels(r), x -> id(x)) = r")
    sql = sql_select(False, ["r.src", "r.dst", "1", "1"], ["reach AS r"], [])
    return Query(cypher, sql, ["int", "int", "bool", "bool"], False, tags,
                 reach=(lower, upper, direction))

# Conditions on the far node of a hop alone, as they read in both languages.
FAR_FILTERS = ["b.age > {n}", "b.age <= {n}", "b.age IS NULL", "b.score >= 0.5",
               "b.score < 1 OR b.age > {n}", "NOT (b.age > {n})", "b.id < {n} * 40"]
# Aggregates over the matches of the hop, with their SQL twins.
HOP_CALLS = [("count(*)", "count(*)"), ("count(e)", "count(e.eid)"),
             ("count(e.since)", "count(e.since)"), ("sum(e.since)", "sum(e.since)"),
             ("count(b)", "count(b.id)")]


def hop_aggregate(rng, keys):
    """One KNOWS hop, either way, read only by aggregates without keys
    (counts and an integer sum), the far node filtered on its own properties
    or not: parallel relationships and self-loops count once each, Nulls
    stay out of the sums and the property counts."""
    tags = {"shape_hop_aggregate"}
    forward = rng.random() < 0.5
    near, far = ("e.src", "e.dst") if forward else ("e.dst", "e.src")
    hop = "-[e:KNOWS]->" if forward else "<-[e:KNOWS]-"
    conds = [f"a.id = {near}", f"b.id = {far}"]
    where = ""
    if rng.random() < 0.7:
        condition = rng.choice(FAR_FILTERS).format(n=rng.randrange(-3, 90))
        where, conds = f" WHERE {condition}", conds + [f"({condition})"]
        tags.add("hop_aggregate_far_filter")
    calls = rng.sample(HOP_CALLS, rng.randrange(1, 4))
    cypher = (f"MATCH (a:Person){hop}(b:Person){where} "
              f"RETURN {', '.join(c for c, _ in calls)}")
    sql = sql_select(False, [q for _, q in calls], ["Person AS a", "KNOWS AS e", "Person AS b"],
                     conds)
    return Query(cypher, sql, ["int"] * len(calls), False, tags)


# Conditions on the near node of a hop alone, as they read in both languages.
NEAR_FILTERS = ["a.age > {n}", "a.score < 1", "a.id < {n} * 40", "a.score IS NULL",
                "a.age > {n} AND a.score >= 0"]
# Aggregates over every match of a hop whose ends may be anonymous.
EDGE_CALLS = [("count(*)", "count(*)"), ("count(e)", "count(e.eid)"),
              ("count(e.since)", "count(e.since)"), ("sum(e.since)", "sum(e.since)"),
              ("min(e.since)", "min(e.since)"), ("max(e.since)", "max(e.since)")]


def edge_order_hop(rng, keys):
    """One KNOWS hop, either way, read only by aggregates without keys:
    its ends anonymous, its near node filtered (the far node too, or not),
    or every hop matched once per row of an earlier MATCH, so that each
    relationship counts as often as its near end is bound."""
    tags = {"shape_edge_order_hop"}
    forward = rng.random() < 0.5
    near, far = ("e.src", "e.dst") if forward else ("e.dst", "e.src")
    hop = "-[e:KNOWS]->" if forward else "<-[e:KNOWS]-"
    calls = rng.sample(EDGE_CALLS, rng.randrange(1, 4))
    form = rng.choice(["anonymous", "near", "both", "repeated"])
    tags.add("edge_order_" + form)
    n = rng.randrange(-3, 90)
    froms, conds = ["Person AS a", "KNOWS AS e", "Person AS b"], [f"a.id = {near}", f"b.id = {far}"]
    pattern, where, prefix = f"(a:Person){hop}(b:Person)", [], ""
    if form == "anonymous":
        pattern, froms, conds = f"(){hop}()", ["KNOWS AS e"], []
    if form in ("near", "both"):
        where.append(rng.choice(NEAR_FILTERS).format(n=n))
    if form == "both":
        where.append(rng.choice(FAR_FILTERS).format(n=rng.randrange(-3, 90)))
    if form == "repeated":
        condition = f"x.id < {n} * 40"
        prefix = f"MATCH (x:Person) WHERE {condition} "
        froms, conds = froms + ["Person AS x"], conds + [condition]
    conds += [f"({w})" for w in where]
    cypher = (f"{prefix}MATCH {pattern}" + (f" WHERE {' AND '.join(f'({w})' for w in where)}" if where else "") +
              f" RETURN {', '.join(c for c, _ in calls)}")
    sql = sql_select(False, [q for _, q in calls], froms, conds)
    return Query(cypher, sql, ["int"] * len(calls), False, tags)


# Conditions on the start of a cycle alone, as they read in both languages.
START_FILTERS = ["a.age > {n}", "a.id < {n} * 40", "a.score IS NULL"]


def cycle_count(rng, keys):
    """Three KNOWS hops that close on their start, all one way, counted by
    count(*) only, the start filtered on its own properties or not: a
    relationship may stand in several places of one match (a self-loop
    makes a walk a->a->a->a), parallel relationships count once each."""
    tags = {"shape_cycle_count"}
    forward = rng.random() < 0.5
    hop = "-[:KNOWS]->" if forward else "<-[:KNOWS]-"
    ends = [("e1.src", "e1.dst"), ("e2.src", "e2.dst"), ("e3.src", "e3.dst")]
    if not forward:
        ends = [(dst, src) for src, dst in ends]
    (a1, b1), (b2, c2), (c3, a3) = ends
    conds = [f"a.id = {a1}", f"{b1} = {b2}", f"{c2} = {c3}", f"{a3} = a.id"]
    where = ""
    if rng.random() < 0.5:
        condition = rng.choice(START_FILTERS).format(n=rng.randrange(-3, 90))
        where, conds = f" WHERE {condition}", conds + [f"({condition})"]
        tags.add("cycle_count_start_filter")
    calls = rng.randrange(1, 3)
    cypher = (f"MATCH (a:Person){hop}(b:Person){hop}(c:Person){hop}(a){where} "
              f"RETURN {', '.join(['count(*)'] * calls)}")
    sql = sql_select(False, ["count(*)"] * calls,
                     ["Person AS a", "KNOWS AS e1", "KNOWS AS e2", "KNOWS AS e3"], conds)
    return Query(cypher, sql, ["int"] * calls, False, tags)



# Conditions on one node of two hops, and equalities of the ends.
TWO_HOP_SIDES = ["a.age > {n}", "b.age <= {n}", "b.name IS NULL", "a.score >= 0.5",
                 "c.age >= {n}"]
TWO_HOP_ENDS = {"Person": ["a.age = c.age", "c.name = a.name", "a.id = c.age"],
                "City": ["a.age = c.pop", "c.name = a.name"]}


def two_hop_aggregate(rng, keys):
    """Two hops, KNOWS either way and then KNOWS either way or LIVES_IN, read
    only by counts (of the matches, or of the distinct last nodes or their
    values), without keys or grouped by a property of the first node,
    the ends compared equal on a property or not and conditions on single
    nodes or not: a match may go over one relationship twice and end where
    it began, a Null is equal to nothing and groups with the other Nulls."""
    tags = {"shape_two_hop_aggregate"}
    forward = rng.random() < 0.5
    first = "-[e:KNOWS]->" if forward else "<-[e:KNOWS]-"
    conds = [f"a.id = {'e.src' if forward else 'e.dst'}", f"b.id = {'e.dst' if forward else 'e.src'}"]
    table, rel = rng.choice([("Person", "KNOWS"), ("Person", "KNOWS"), ("City", "LIVES_IN")])
    onward = rel == "LIVES_IN" or rng.random() < 0.5
    second = f"-[f:{rel}]->" if onward else f"<-[f:{rel}]-"
    conds += [f"b.id = {'f.src' if onward else 'f.dst'}", f"c.id = {'f.dst' if onward else 'f.src'}"]
    where = []
    if rng.random() < 0.8:
        where.append(rng.choice(TWO_HOP_ENDS[table]))
        tags.add("two_hop_equal_ends")
    for side in rng.sample(TWO_HOP_SIDES, rng.randrange(0, 3)):
        if side.startswith("c.") and table == "City":
            continue
        where.append(side.format(n=rng.randrange(-3, 90)))
        tags.add("two_hop_side_condition")
    calls = rng.sample([("count(*)", "count(*)"), ("count(b)", "count(*)"), ("count(f)", "count(*)")],
                       rng.randrange(1, 3))
    if rng.random() < 0.3:
        distinct = rng.choice(["c", "c.id", "c.name"])
        calls = [(f"count(DISTINCT {distinct})", f"count(DISTINCT {'c.id' if distinct == 'c' else distinct})")]
        tags.add("two_hop_distinct")
    group = []
    if rng.random() < 0.5:
        group = [rng.choice(["a.id", "a.age"])]
        tags.add("two_hop_keyed")
    where_cy = f" WHERE {' AND '.join(where)}" if where else ""
    cypher = (f"MATCH (a:Person){first}(b:Person){second}(c:{table}){where_cy} "
              f"RETURN {', '.join(group + [c for c, _ in calls])}")
    sql = sql_select(False, group + [q for _, q in calls],
                     ["Person AS a", "KNOWS AS e", "Person AS b", f"{rel} AS f", f"{table} AS c"],
                     conds + [f"({w})" for w in where], group)
    return Query(cypher, sql, ["int"] * (len(group) + len(calls)), False, tags)


# Conditions of one hop on either end, on the relationship or comparing the
# ends, as they read in both languages.
HOP_GROUP_FILTERS = ["a.age > {n}", "b.score >= 0.5", "e.since < 1990 + {n}",
                     "a.age = b.age", "a.age <> b.age", "e.w > 1 AND b.age IS NOT NULL",
                     "a.score IS NULL OR b.age < {n}"]
# Group keys from either end, and aggregates with their SQL twins and kinds.
HOP_GROUP_KEYS = [("a.age", "int"), ("b.age", "int"), ("b.score", "float"), ("a.name", "str"),
                  ("b.active", "bool")]
HOP_GROUP_CALLS = [("count(*)", "count(*)", "int"), ("sum(e.since)", "sum(e.since)", "int"),
                   ("avg(b.score)", "avg(b.score)", "float"), ("min(e.w)", "min(e.w)", "float"),
                   ("max(a.age)", "max(a.age)", "int"), ("count(b.age)", "count(b.age)", "int"),
                   ("avg(e.since)", "avg(e.since)", "float"), ("sum(b.score)", "sum(b.score)", "float")]


def hop_group_aggregate(rng, keys):
    """One KNOWS hop, either way, aggregated by counts, sums, averages and
    extremes, grouped by a property of either end or not at all, with
    conditions on either end, on the relationship or comparing the ends:
    groups of a Null key, groups no row reaches and aggregates over Nulls
    only (Null, or 0 for a count)."""
    tags = {"shape_hop_group_aggregate"}
    forward = rng.random() < 0.5
    near, far = ("e.src", "e.dst") if forward else ("e.dst", "e.src")
    hop = "-[e:KNOWS]->" if forward else "<-[e:KNOWS]-"
    return grouped_hop(rng, tags, "hop_group_keyed", f"(a:Person){hop}(b:Person)",
                       ("KNOWS", "Person"), (near, far), HOP_GROUP_FILTERS, HOP_GROUP_KEYS,
                       HOP_GROUP_CALLS)


def grouped_hop(rng, tags, keyed_tag, pattern, tables, ends, filters, group_keys, calls_from):
    """An aggregate over the hop `pattern` from a Person `a` through `e` to
    `b`: up to two of `filters`, a key of `group_keys` (tagged `keyed_tag`)
    or none, one to three of `calls_from`. `tables` names the relationship
    and far tables, `ends` the SQL columns of the near and far ends."""
    rel, far_table = tables
    near, far = ends
    conds = [f"a.id = {near}", f"b.id = {far}"]
    where = [f.format(n=rng.randrange(-3, 90)) for f in rng.sample(filters, rng.randrange(0, 3))]
    group = []
    if rng.random() < 0.6:
        group = [rng.choice(group_keys)]
        tags.add(keyed_tag)
    calls = rng.sample(calls_from, rng.randrange(1, 4))
    where_cy = f" WHERE {' AND '.join(f'({w})' for w in where)}" if where else ""
    cypher = (f"MATCH {pattern}{where_cy} "
              f"RETURN {', '.join([k for k, _ in group] + [c for c, _, _ in calls])}")
    sql = sql_select(False, [k for k, _ in group] + [q for _, q, _ in calls],
                     ["Person AS a", f"{rel} AS e", f"{far_table} AS b"],
                     conds + [f"({w})" for w in where], [k for k, _ in group])
    return Query(cypher, sql, [k for _, k in group] + [k for _, _, k in calls], False, tags)


# Aggregates over the number properties of either end of a hop (Nulls
# among them), with their SQL twins and kinds.
END_CALLS = [("min(a.score)", "min(a.score)", "float"), ("max(b.score)", "max(b.score)", "float"),
             ("min(b.age)", "min(b.age)", "int"), ("max(a.age)", "max(a.age)", "int"),
             ("sum(b.age)", "sum(b.age)", "int"), ("avg(a.age)", "avg(a.age)", "float"),
             ("count(b.score)", "count(b.score)", "int"), ("count(*)", "count(*)", "int"),
             ("min(e.since)", "min(e.since)", "int"), ("avg(b.score)", "avg(b.score)", "float"),
             ("sum(a.score)", "sum(a.score)", "float")]
# The same over a hop from a person to a city.
CITY_CALLS = [("max(b.pop)", "max(b.pop)", "int"), ("min(b.pop)", "min(b.pop)", "int"),
              ("avg(b.pop)", "avg(b.pop)", "float"), ("max(a.score)", "max(a.score)", "float"),
              ("min(a.age)", "min(a.age)", "int"), ("count(*)", "count(*)", "int")]


def hop_end_extremes(rng, keys):
    """One hop, either way, KNOWS between people or LIVES_IN to a city,
    aggregated by extremes, sums, averages and counts of either end's
    number properties, grouped by a property of either end (Nulls among
    the keys) or not at all, with conditions on either end, on the
    relationship or comparing the ends: groups no row reaches, values all
    Null in a group, every edge filtered out."""
    tags = {"shape_hop_end_extremes"}
    forward = rng.random() < 0.5
    if rng.random() < 0.3:
        # Written from either end; a city is always the relationship's target.
        tags.add("hop_end_extremes_city")
        rel, far_table, calls_from = "LIVES_IN", "City", CITY_CALLS
        near, far = "e.src", "e.dst"
        pattern = ("(a:Person)-[e:LIVES_IN]->(b:City)" if forward
                   else "(b:City)<-[e:LIVES_IN]-(a:Person)")
        filters = ["a.age > {n}", "b.pop < {n} * 50", "e.since < 1990 + {n}", "a.score IS NULL"]
        group_keys = [("a.age", "int"), ("b.pop", "int"), ("b.name", "str")]
    else:
        rel, far_table, calls_from = "KNOWS", "Person", END_CALLS
        near, far = ("e.src", "e.dst") if forward else ("e.dst", "e.src")
        pattern = "(a:Person)" + ("-[e:KNOWS]->(b:Person)" if forward else "<-[e:KNOWS]-(b:Person)")
        filters = HOP_GROUP_FILTERS
        group_keys = [("a.age", "int"), ("b.age", "int"), ("b.score", "float")]
    return grouped_hop(rng, tags, "hop_end_extremes_keyed", pattern, (rel, far_table), (near, far),
                       filters, group_keys, calls_from)


# Conditions that read far-node columns alone: one column, two compared,
# texts and Nulls.
FAR_ONLY_FILTERS = FAR_FILTERS + ["b.score > b.age / 100.0", "b.name < 'M'",
                                  "b.age > {n} AND b.name IS NOT NULL", "b.active"]
# Columns of a hop's rows, with their kinds.
HOP_ROW_ITEMS = [("a.id", "int"), ("a.age", "int"), ("e.since", "int"), ("e.w", "float"),
                 ("b.name", "str"), ("b.score", "float"), ("b.age", "int")]


def far_filter_rows(rng, keys):
    """One KNOWS hop, either way, filtered on far-node columns alone, its
    rows returned with columns of the near end, the relationship and the
    far end (ones the filter does not read among them), or grouped by such
    a far column: each row that passes keeps its own values in every
    column."""
    tags = {"shape_far_filter_rows"}
    forward = rng.random() < 0.5
    near, far = ("e.src", "e.dst") if forward else ("e.dst", "e.src")
    hop = "-[e:KNOWS]->" if forward else "<-[e:KNOWS]-"
    condition = rng.choice(FAR_ONLY_FILTERS).format(n=rng.randrange(-3, 90))
    conds = [f"a.id = {near}", f"b.id = {far}", f"({condition})"]
    if rng.random() < 0.5:
        tags.add("far_filter_listed")
        items = [("b.id", "int")] + rng.sample(HOP_ROW_ITEMS, rng.randrange(1, 4))
        cypher = (f"MATCH (a:Person){hop}(b:Person) WHERE {condition} "
                  f"RETURN {', '.join(c for c, _ in items)}")
        sql = sql_select(False, [c for c, _ in items], ["Person AS a", "KNOWS AS e", "Person AS b"],
                         conds)
        return Query(cypher, sql, [k for _, k in items], False, tags)
    tags.add("far_filter_grouped")
    key, kind = rng.choice([("b.name", "str"), ("b.age", "int"), ("b.active", "bool")])
    cypher = (f"MATCH (a:Person){hop}(b:Person) WHERE {condition} "
              f"RETURN {key}, count(*), sum(e.since), max(a.age)")
    sql = sql_select(False, [key, "count(*)", "sum(e.since)", "max(a.age)"],
                     ["Person AS a", "KNOWS AS e", "Person AS b"], conds, [key])
    return Query(cypher, sql, [kind, "int", "int", "int"], False, tags)


# Items of a RETURN read as dict rows: unaliased computed ones (all named
# ''), properties that may be returned twice, and aliases that may meet the
# keys made for repeated names.
DICT_ITEMS = [
    ("a.id", "a.id", "int"),
    ("a.name", "a.name", "str"),
    ("a.age + 1", "a.age + 1", "int"),
    ("upper(a.name)", "py_upper(a.name)", "str"),
    ("a.score * 2", "a.score * 2", "float"),
    ("7", "7", "int"),
    ("a.age AS _1", "a.age", "int"),
    ("a.id AS `a.id_0`", "a.id", "int"),
]


def dict_rows(rng, keys):
    """RETURN two to five items, some repeated, read as dict rows: every
    column keeps its value, in column order."""
    tags = {"shape_dict_rows"}
    items = []
    while len(items) < rng.randint(2, 5):
        item = rng.choice(DICT_ITEMS)
        if " AS " not in item[0] or item not in items:  # an alias once only
            items.append(item)
    cys = [cy for cy, _, _ in items]
    if len(set(cys)) < len(cys):
        tags.add("repeated_item")
    if sum(1 for cy in cys if " AS " not in cy and not cy.startswith("a.")) > 1:
        tags.add("several_unnamed")
    sql = sql_select(False, [q for _, q, _ in items], ["Person AS a"], [])
    return Query(f"MATCH (a:Person) RETURN {', '.join(cys)}", sql, [k for _, _, k in items],
                 False, tags, as_dict=True)


def keyed_rows(rng, keys):
    """A node found by its key, present or not, given as a literal or a
    parameter, returning one to four of its properties, some repeated or
    under an alias, as list or dict rows: the row read alone by the key."""
    tags = {"shape_keyed_rows"}
    people = keys["Person"]
    # A graph may have no Person: the key is then one that is missing.
    found = rng.random() < 0.8 and people
    k = rng.choice(people) if found else max(people, default=0) + rng.randrange(1, 50)
    tags.add("key_found" if k in people else "key_missing")
    if rng.random() < 0.5:
        text, params = "$k", {"k": k}
        tags.add("key_parameter")
    else:
        text, params = str(k), None
    items, seen = [], set()
    for _ in range(rng.randint(1, 4)):
        column, kind = rng.choice(SORT_COLUMNS)
        alias = f"c{len(items)}" if rng.random() < 0.3 or column in seen else None
        seen.add(column)
        items.append((f"a.{column}" + (f" AS {alias}" if alias else ""), f"a.{column}", kind))
    as_dict = rng.random() < 0.3
    if as_dict:
        tags.add("dict_rows")
    sql = sql_select(False, [q for _, q, _ in items], ["Person AS a"], [f"a.id = {k}"])
    cypher = f"MATCH (a:Person {{id: {text}}}) RETURN {', '.join(cy for cy, _, _ in items)}"
    return Query(cypher, sql, [kind for _, _, kind in items], False, tags, params=params,
                 as_dict=as_dict)


# The node tables a scan reads, with the integer columns a comparison reads
# and the columns it may return.
SCANNED = {
    "Person": (["id", "age"], SORT_COLUMNS),
    "City": (["id", "pop"], [("id", "int"), ("name", "str"), ("pop", "int")]),
}


def column_reads(rng, keys):
    """A scan of a node table reading one column, or two with an integer
    comparison: counts and a total of the column, or its values in the rows
    the comparison keeps. Over the reopened database each statement is the
    first to read some of its columns, and the deleted rows stay out
    whichever columns are read."""
    tags = {"shape_column_reads"}
    table = rng.choice(sorted(SCANNED))
    compared, returned = SCANNED[table]
    column, kind = rng.choice(returned)
    conds = []
    if rng.random() < 0.6:
        tags.add("column_compared")
        op = rng.choice(["<", ">", "=", "<>", "<=", ">="])
        conds.append(f"a.{rng.choice(compared)} {op} {rng.randrange(-5, 120)}")
    where = f" WHERE {conds[0]}" if conds else ""
    if rng.random() < 0.5:
        tags.add("column_aggregate")
        items = ["count(*)", f"count(a.{column})"] + ([f"sum(a.{column})"] if kind == "int" else [])
        kinds = ["int"] * len(items)
        sql = sql_select(False, items, [f"{table} AS a"], conds)
    else:
        tags.add("column_rows")
        items, kinds = [f"a.{column}"], [kind]
        sql = sql_select(False, items, [f"{table} AS a"], conds)
    return Query(f"MATCH (a:{table}){where} RETURN {', '.join(items)}", sql, kinds, False, tags)


SHAPES = [keyed_rows, dict_rows, optional_keyed, limit_rows, wrong_argument_count, filtered_join_keys, unwind_after_no_row,
          bool_call_condition, computed_keys, varlen_node_paths, varlen_rel_paths, hop_aggregate, cycle_count,
          two_hop_aggregate, edge_order_hop, hop_group_aggregate, far_filter_rows, hop_end_extremes,
          column_reads]


def generate(rng, keys):
    return rng.choice(SHAPES)(rng, keys)
