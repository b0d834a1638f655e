"""Patterns over several node tables, checked against plain Python.

The schema has three node tables whose row numbers coincide (each holds a
few nodes, and keys are not row numbers) and relationship tables between
different tables, in both orders, and within one:

    P(id, v, s)   Q(id, v, t)   R(id, v)
    PQ: P -> Q    QP: Q -> P    QR: Q -> R    PP: P -> P    (each with w)

A node is (table, id) on the reference side. The generators draw single
hops in every direction (without one, the far end is a node of the table
the relationship leads to), chains of two hops through an unlabelled node,
OPTIONAL MATCH, EXISTS, counts and sums per node, and variable-length walks
(each node once per source, at its least depth within the bounds; the
source lies at depth 0), with the far end labelled or not. The reference is
computed from the edge lists in Python. Writes add nodes and relationships
to both sides; the database is closed and reopened between phases.

`run(seed, report, case)` runs one seed's graph and cases, reporting them
as harness.run_seed does; every case carries the tag "multi_table" and the
tag of its class (CLASSES)."""

import collections
import os
import random
import tempfile

import ruvo

NODE_TABLES = {"P": ["id", "v", "s"], "Q": ["id", "v", "t"], "R": ["id", "v"]}
REL_TABLES = {"PQ": ("P", "Q"), "QP": ("Q", "P"), "QR": ("Q", "R"), "PP": ("P", "P")}
KEY_BASE = {"P": 1, "Q": 100, "R": 200}
DIRECTIONS = ["-", "->", "<-"]

CLASSES = ["mt_hop", "mt_chain", "mt_optional", "mt_exists", "mt_count", "mt_varlen",
           "mt_varlen_count", "mt_optional_varlen"]


class Graph:
    """The reference: nodes by table as {id: {column: value}} in insertion
    order, and edges by relationship table as [(src id, dst id, w)]."""

    def __init__(self):
        self.nodes = {t: {} for t in NODE_TABLES}
        self.edges = {r: [] for r in REL_TABLES}
        self.next_key = dict(KEY_BASE)

    def add_node(self, rng, table):
        key = self.next_key[table]
        self.next_key[table] += rng.choice([1, 1, 2, 3])
        row = {"id": key, "v": rng.choice([None, 0, 1, 2, 5, -3])}
        if "s" in NODE_TABLES[table]:
            row["s"] = rng.choice([None, "a", "b", "zz"])
        if "t" in NODE_TABLES[table]:
            row["t"] = rng.choice([None, "x", "y"])
        self.nodes[table][key] = row
        return table, row

    def add_edge(self, rng, rel):
        src, dst = REL_TABLES[rel]
        if not self.nodes[src] or not self.nodes[dst]:
            return None
        edge = (rng.choice(list(self.nodes[src])), rng.choice(list(self.nodes[dst])),
                rng.choice([None, 1, 2, 10]))
        self.edges[rel].append(edge)
        return rel, edge

    def steps(self, table, key, rel, direction):
        """(far table, far id, w) for each relationship of `rel` a hop from
        node (table, key) makes along `direction`."""
        src, dst = REL_TABLES[rel]
        out = []
        if direction != "<-" and table == src:
            out += [(dst, d, w) for s, d, w in self.edges[rel] if s == key]
        if direction != "->" and table == dst:
            out += [(src, s, w) for s, d, w in self.edges[rel] if d == key]
        return out

    def reach(self, table, key, rel, direction, lower, upper):
        """{(table, id): least depth} of the nodes a walk reaches within the
        bounds."""
        depth = {(table, key): 0}
        queue = collections.deque([(table, key)])
        while queue:
            node = queue.popleft()
            if depth[node] >= upper:
                continue
            for far_table, far, _ in self.steps(node[0], node[1], rel, direction):
                if (far_table, far) not in depth:
                    depth[(far_table, far)] = depth[node] + 1
                    queue.append((far_table, far))
        return {n: d for n, d in depth.items() if lower <= d <= upper}


def generate_graph(rng):
    g = Graph()
    for table in NODE_TABLES:
        for _ in range(rng.randint(1, 6)):
            g.add_node(rng, table)
    for rel in REL_TABLES:
        for _ in range(rng.randint(0, 9)):
            g.add_edge(rng, rel)
    return g


def literal(value):
    if value is None:
        return "NULL"
    if isinstance(value, str):
        return "'" + value + "'"
    return str(value)


def node_create(table, row):
    props = ", ".join(f"{c}: {literal(row[c])}" for c in NODE_TABLES[table] if row.get(c) is not None)
    return f"CREATE (:{table} {{{props}}})"


def edge_create(rel, edge):
    src, dst = REL_TABLES[rel]
    s, d, w = edge
    props = f" {{w: {w}}}" if w is not None else ""
    return f"MATCH (a:{src} {{id: {s}}}), (b:{dst} {{id: {d}}}) CREATE (a)-[:{rel}{props}]->(b)"


def load(conn, g):
    for table, columns in NODE_TABLES.items():
        types = {"id": "INT64", "v": "INT64", "s": "STRING", "t": "STRING"}
        cols = ", ".join(f"{c} {types[c]}" for c in columns)
        conn.query(f"CREATE NODE TABLE {table}({cols}, PRIMARY KEY(id))")
    for rel, (src, dst) in REL_TABLES.items():
        conn.query(f"CREATE REL TABLE {rel}(FROM {src} TO {dst}, w INT64)")
    # The rows in one transaction: one commit for the lot.
    conn.query("BEGIN TRANSACTION")
    for table, rows in g.nodes.items():
        for row in rows.values():
            conn.query(node_create(table, row))
    for rel, edges in g.edges.items():
        for edge in edges:
            conn.query(edge_create(rel, edge))
    conn.query("COMMIT")


# ---- Query classes: each returns (tags, Cypher, reference rows) ----

def arrow(direction, inner):
    return {"-": f"-[{inner}]-", "->": f"-[{inner}]->", "<-": f"<-[{inner}]-"}[direction]


def far_node(rng, name):
    """A far node written with a label or without: (text, table or None)."""
    table = rng.choice([None, None, None, *NODE_TABLES])
    return (f"({name}:{table})" if table else f"({name})"), table


def source(rng, g):
    """A source table and, sometimes, one of its keys to hold it to."""
    table = rng.choice(list(NODE_TABLES))
    key = rng.choice(list(g.nodes[table])) if g.nodes[table] and rng.random() < 0.4 else None
    return table, key


def source_text(name, table, key):
    return f"({name}:{table} {{id: {key}}})" if key is not None else f"({name}:{table})"


def sources(g, table, key):
    return [k for k in g.nodes[table] if key is None or k == key]


def value(g, table, key, column):
    return g.nodes[table][key].get(column)


def hop_rows(g, table, key, rel, direction, far_table):
    """(source id, far table, far id, w) of each hop."""
    rows = []
    for s in sources(g, table, key):
        for t, far, w in g.steps(table, s, rel, direction):
            if far_table is None or far_table == t:
                rows.append((s, t, far, w))
    return rows


def relationship(rng, table):
    """A relationship table and a direction, mostly a table with an end in
    `table` (else the hop can make no step)."""
    touching = [r for r, ends in REL_TABLES.items() if table in ends]
    rel = rng.choice(touching if touching and rng.random() < 0.85 else list(REL_TABLES))
    return rel, rng.choice(DIRECTIONS)


def q_hop(rng, g):
    table, key = source(rng, g)
    rel, direction = relationship(rng, table)
    far, far_table = far_node(rng, "x")
    cypher = (f"MATCH {source_text('a', table, key)}{arrow(direction, 'e:' + rel)}{far} "
              "RETURN a.id, x.id, label(x), x.v, e.w")
    rows = [(s, f, t, value(g, t, f, "v"), w)
            for s, t, f, w in hop_rows(g, table, key, rel, direction, far_table)]
    return {"mt_hop", f"mt_dir{direction}"}, cypher, rows


def q_chain(rng, g):
    table, key = source(rng, g)
    r1, d1 = relationship(rng, table)
    r2, d2 = relationship(rng, rng.choice(REL_TABLES[r1]))
    cypher = (f"MATCH {source_text('a', table, key)}{arrow(d1, ':' + r1)}(b){arrow(d2, ':' + r2)}(c) "
              "RETURN a.id, b.id, c.id, label(c)")
    rows = []
    for s, bt, b, _ in hop_rows(g, table, key, r1, d1, None):
        for ct, c, _ in g.steps(bt, b, r2, d2):
            rows.append((s, b, c, ct))
    return {"mt_chain"}, cypher, rows


def q_optional(rng, g):
    table, key = source(rng, g)
    rel, direction = relationship(rng, table)
    far, far_table = far_node(rng, "x")
    cypher = (f"MATCH {source_text('a', table, key)} OPTIONAL MATCH (a){arrow(direction, 'e:' + rel)}{far} "
              "RETURN a.id, x.id, e.w")
    rows = []
    for s in sources(g, table, key):
        found = [(s, f, w) for _, t, f, w in hop_rows(g, table, s, rel, direction, far_table)]
        rows += found or [(s, None, None)]
    return {"mt_optional"}, cypher, rows


def q_exists(rng, g):
    table, key = source(rng, g)
    rel, direction = relationship(rng, table)
    far, far_table = far_node(rng, "x")
    negate = rng.random() < 0.3
    cypher = (f"MATCH {source_text('a', table, key)} WHERE {'NOT ' if negate else ''}"
              f"EXISTS {{ MATCH (a){arrow(direction, ':' + rel)}{far} }} RETURN a.id")
    rows = [(s,) for s in sources(g, table, key)
            if bool(hop_rows(g, table, s, rel, direction, far_table)) != negate]
    return {"mt_exists"}, cypher, rows


def q_count(rng, g):
    table, key = source(rng, g)
    rel, direction = relationship(rng, table)
    far, far_table = far_node(rng, "x")
    hops = hop_rows(g, table, key, rel, direction, far_table)
    pattern = f"MATCH {source_text('a', table, key)}{arrow(direction, 'e:' + rel)}{far} "
    if rng.random() < 0.5:
        cypher = pattern + "RETURN count(*), sum(e.w), count(x)"
        ws = [w for *_, w in hops if w is not None]
        rows = [(len(hops), sum(ws) if ws else None, len(hops))]
    else:
        cypher = pattern + "RETURN a.id, count(*), sum(e.w)"
        groups = collections.defaultdict(list)
        for s, _, _, w in hops:
            groups[s].append(w)
        rows = [(s, len(ws), sum(w for w in ws if w is not None) if any(w is not None for w in ws)
                 else None) for s, ws in groups.items()]
    return {"mt_count"}, cypher, rows


def bounds(rng):
    lower = rng.choice([0, 1, 1, 2])
    return lower, lower + rng.choice([0, 1, 2, 3])


def walk_rows(g, table, key, rel, direction, lower, upper, far_table):
    rows = []
    for s in sources(g, table, key):
        for (t, f), _ in g.reach(table, s, rel, direction, lower, upper).items():
            if far_table is None or far_table == t:
                rows.append((s, t, f))
    return rows


def q_varlen(rng, g):
    table, key = source(rng, g)
    rel, direction = relationship(rng, table)
    lower, upper = bounds(rng)
    far, far_table = far_node(rng, "x")
    cypher = (f"MATCH {source_text('a', table, key)}{arrow(direction, f':{rel}*{lower}..{upper}')}{far} "
              "RETURN a.id, x.id, label(x), x.v")
    rows = [(s, f, t, value(g, t, f, "v"))
            for s, t, f in walk_rows(g, table, key, rel, direction, lower, upper, far_table)]
    return {"mt_varlen", f"mt_dir{direction}"}, cypher, rows


def q_varlen_count(rng, g):
    table, key = source(rng, g)
    rel, direction = relationship(rng, table)
    lower, upper = bounds(rng)
    far, far_table = far_node(rng, "x")
    pattern = f"MATCH {source_text('a', table, key)}{arrow(direction, f':{rel}*{lower}..{upper}')}{far} "
    walks = walk_rows(g, table, key, rel, direction, lower, upper, far_table)
    if rng.random() < 0.5:
        # Nodes of two tables may share a row number: they are still two.
        ends = {(t, f) for _, t, f in walks}
        return {"mt_varlen_count"}, pattern + "RETURN count(DISTINCT x), count(*)", [(len(ends), len(walks))]
    counts = collections.Counter(s for s, _, _ in walks)
    return {"mt_varlen_count"}, pattern + "RETURN a.id, count(*)", list(counts.items())


def q_optional_varlen(rng, g):
    table, key = source(rng, g)
    rel, direction = relationship(rng, table)
    lower, upper = bounds(rng)
    lower = max(lower, 1)
    upper = max(upper, lower)
    far_table = rng.choice(list(NODE_TABLES))
    cypher = (f"MATCH {source_text('a', table, key)} OPTIONAL MATCH "
              f"(a){arrow(direction, f':{rel}*{lower}..{upper}')}(x:{far_table}) RETURN a.id, x.id")
    rows = []
    for s in sources(g, table, key):
        found = [(s, f) for _, _, f in walk_rows(g, table, s, rel, direction, lower, upper, far_table)]
        rows += found or [(s, None)]
    return {"mt_optional_varlen"}, cypher, rows


GENERATORS = [q_hop, q_chain, q_optional, q_exists, q_count, q_varlen, q_varlen_count,
              q_optional_varlen]


def generate(rng, g):
    tags, cypher, rows = rng.choice(GENERATORS)(rng, g)
    return tags | {"multi_table"}, cypher, rows


def canonical(rows):
    return sorted((tuple(r) for r in rows), key=repr)


def difference(conn, cypher, want):
    try:
        got = [tuple(r) for r in conn.query(cypher).get_all()]
    except RuntimeError as error:
        return f"ruvo failed: {error}"
    got, want = canonical(got), canonical(want)
    if got == want:
        return None
    missing = [r for r in want if r not in got][:3]
    extra = [r for r in got if r not in want][:3]
    return f"{len(got)} rows, expected {len(want)}; missing {missing}, unexpected {extra}"


def write(rng, g):
    """A write on both sides: a node of a random table, or a relationship of
    a random table; (tags, Cypher)."""
    if rng.random() < 0.4:
        table, row = g.add_node(rng, rng.choice(list(NODE_TABLES)))
        return {"mt_write_node"}, node_create(table, row)
    added = g.add_edge(rng, rng.choice(list(REL_TABLES)))
    if added is None:
        return None
    return {"mt_write_edge"}, edge_create(*added)


def run(seed, report, case, n_queries=24, n_writes=4):
    """One seed: the graph loaded, half the queries, writes, a close and
    reopen, the other half."""
    rng = random.Random(seed * 7919 + 17)
    g = generate_graph(rng)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "db")
        db = ruvo.Database(path)
        conn = ruvo.Connection(db)
        try:
            report({"start": "multi_table load"})
            try:
                load(conn, g)
            except RuntimeError as error:
                report(case(seed, "load", {"multi_table", "load"}, "", "", f"loading failed: {error}"))
                return

            def queries(count):
                for _ in range(count):
                    tags, cypher, rows = generate(rng, g)
                    report({"start": cypher})
                    report(case(seed, "query", tags, cypher, "", difference(conn, cypher, rows)))

            queries(n_queries // 2)
            # The writes in one transaction, read back after the reopen.
            conn.query("BEGIN TRANSACTION")
            for _ in range(n_writes):
                written = write(rng, g)
                if written is None:
                    continue
                tags, cypher = written
                report({"start": cypher})
                try:
                    conn.query(cypher)
                    found = None
                except RuntimeError as error:
                    found = f"ruvo failed: {error}"
                report(case(seed, "write", tags | {"multi_table"}, cypher, "", found))
            conn.query("COMMIT")
            report({"start": "multi_table reopen"})
            db.close()
            db = ruvo.Database(path)
            conn = ruvo.Connection(db)
            queries(n_queries - n_queries // 2)
        finally:
            db.close()
