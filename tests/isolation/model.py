"""A model of read committed for two or three connections on one database,
and a runner that plays random interleavings of statements against both.

The model keeps the committed graph and, for every open transaction, its
own writes and what it holds (rows, edges and keys it has written). A
statement reads the committed graph with its own transaction's writes laid
over it; a write that meets a row, edge or key another running transaction
holds is refused as a write conflict (the first writer wins); a statement
that fails changes nothing and holds nothing. COMMIT lays a transaction's
writes over the committed graph, ROLLBACK drops them, and closing the
database rolls back what is still open. After every run the database is
reopened and read back against the committed graph.

Nodes are N(id, v, s, p) keyed by id, relationships E(FROM N TO N, w);
every write of v writes s = 'w{v}' (searched through a full-text index) and
p = [v, 0.0] (searched through a vector index) with it. A full-text index
holds committed text: inside a transaction its search matches rows by
their committed text (the engine's stated behaviour). The model
names every node and edge by the order it was made, which is also the order
of the table's rows (a MERGE without its key takes the first row that
holds the value)."""

import random

import ruvo

SCHEMA = ["CREATE NODE TABLE N(id INT64, v INT64, s STRING, p FLOAT[2], PRIMARY KEY(id))",
          "CREATE REL TABLE E(FROM N TO N, w INT64)",
          "CREATE FTS INDEX fi ON (N.s)",
          "CREATE VECTOR INDEX vi ON (N.p) WITH (metric = l2, dims = 2)"]
KEYS = range(1, 7)
VALUES = range(0, 4)
WEIGHTS = range(0, 3)

# Faults planted in the model, to show that the runner catches them.
FAULTS = ("dirty_read", "lost_insert")


class Refused(Exception):
    """The answer of a statement the model expects to fail: its kind."""

    def __init__(self, kind):
        super().__init__(kind)
        self.kind = kind


# The kind of an engine's failure, from its text.
ERROR_KINDS = [("write conflict", "conflict"), ("Duplicate primary key", "duplicate"),
               ("incident edges", "edges"), ("requires primary key", "no key")]


def error_kind(text):
    for needle, kind in ERROR_KINDS:
        if needle in text:
            return kind
    return "other: " + text


class Txn:
    """A transaction's own writes: node -> [id, v] or None (deleted), edge
    -> [src, dst, w] or None; and what it holds."""

    def __init__(self):
        self.nodes = {}
        self.edges = {}
        self.rows = set()   # ("n", node) and ("e", edge)
        self.keys = set()
        self.made_nodes = set()


class Model:
    def __init__(self, fault=None):
        self.fault = fault
        self.nodes = {}   # committed: node -> [id, v]
        self.edges = {}   # committed: edge -> [src, dst, w]
        self.open = {}    # connection -> Txn
        self.next_id = 0

    def new_name(self):
        self.next_id += 1
        return self.next_id

    # --- what a transaction reads ---------------------------------------
    def view(self, txn):
        nodes = {k: list(v) for k, v in self.nodes.items()}
        edges = {k: list(v) for k, v in self.edges.items()}
        layers = [txn] if txn else []
        if self.fault == "dirty_read":
            layers = [t for t in self.open.values() if t is not txn] + layers
        for t in layers:
            for n, row in t.nodes.items():
                if row is None:
                    nodes.pop(n, None)
                else:
                    nodes[n] = list(row)
            for e, row in t.edges.items():
                if row is None:
                    edges.pop(e, None)
                else:
                    edges[e] = list(row)
        # No read shows an edge without both its ends. A sound model never
        # leaves one; a planted fault can (a dirty read of another
        # transaction's deleted node), and the run goes on to report it.
        edges = {e: row for e, row in edges.items() if row[0] in nodes and row[1] in nodes}
        return nodes, edges

    def others(self, txn):
        return [t for t in self.open.values() if t is not txn]

    def key_held(self, txn, key):
        return any(key in t.keys for t in self.others(txn))

    def row_held(self, txn, kind, name):
        return any((kind, name) in t.rows for t in self.others(txn))

    def holder_value(self, txn, name):
        """The values another running transaction left in the node's row
        (None when none has written it or it deleted it)."""
        for t in self.others(txn):
            if name in t.nodes:
                return t.nodes[name]
        return None

    def edges_held_by_others(self, txn):
        """Every edge another running transaction has written, with its ends
        as that transaction or the committed graph has them."""
        out = []
        for t in self.others(txn):
            for e in t.edges:
                row = t.edges[e] or self.edges.get(e)
                if row is not None:
                    out.append(row)
        return out

    def deleted_by_others(self, txn, name):
        return any(name in t.nodes and t.nodes[name] is None for t in self.others(txn))

    # --- writes ---------------------------------------------------------
    def put_node(self, txn, name, row):
        txn.nodes[name] = row
        txn.rows.add(("n", name))

    def put_edge(self, txn, name, row):
        txn.edges[name] = row
        txn.rows.add(("e", name))

    def create_node(self, txn, nodes, key, v):
        if self.key_held(txn, key):
            raise Refused("conflict")
        if any(row[0] == key for row in nodes.values()):
            raise Refused("duplicate")
        name = self.new_name()
        self.put_node(txn, name, [key, v])
        txn.keys.add(key)
        txn.made_nodes.add(name)
        nodes[name] = [key, v]
        return name

    def node_by_key(self, nodes, key):
        for name, row in nodes.items():
            if row[0] == key:
                return name
        return None

    def merge_node(self, txn, nodes, key):
        """The node MERGE takes for the key: found or made."""
        if self.key_held(txn, key):
            raise Refused("conflict")
        name = self.node_by_key(nodes, key)
        if name is not None:
            if self.row_held(txn, "n", name):
                raise Refused("conflict")
            return name, False
        return self.create_node(txn, nodes, key, None), True

    def create_edge(self, txn, edges, src, dst, w):
        if self.deleted_by_others(txn, src) or self.deleted_by_others(txn, dst):
            raise Refused("conflict")
        name = self.new_name()
        self.put_edge(txn, name, [src, dst, w])
        edges[name] = [src, dst, w]
        return name

    def merge_edge(self, txn, edges, src, dst, w=None):
        """The edges MERGE takes from src to dst (holding w when given)."""
        if any(row[0] == src and row[1] == dst for row in self.edges_held_by_others(txn)):
            raise Refused("conflict")
        found = [e for e in sorted(edges) if edges[e][0] == src and edges[e][1] == dst and
                 (w is None or edges[e][2] == w)]
        if found:
            return found
        return [self.create_edge(txn, edges, src, dst, w)]

    def attached_held(self, txn, name):
        return any(row[0] == name or row[1] == name for row in self.edges_held_by_others(txn))

    def commit(self, txn):
        for n, row in txn.nodes.items():
            if self.fault == "lost_insert" and n in txn.made_nodes:
                continue
            if row is None:
                self.nodes.pop(n, None)
            else:
                self.nodes[n] = list(row)
        for e, row in txn.edges.items():
            if row is None:
                self.edges.pop(e, None)
            elif self.fault == "lost_insert" and (row[0] not in self.nodes or
                                                  row[1] not in self.nodes):
                continue
            else:
                self.edges[e] = list(row)


def rows_of(result):
    return sorted(result, key=repr)


def ids(nodes, names):
    return [nodes[n][0] for n in names]


# --- statements: each gives its text and a function of the model that
# answers the expected rows or raises Refused. A write function works on a
# scratch transaction and a scratch view; the runner keeps them only when
# the statement succeeds.

def reads(rng, committed):
    k = rng.choice(KEYS)
    lo, hi = sorted(rng.sample(list(KEYS), 2))
    some = sorted(rng.sample(list(KEYS), 3))
    x = rng.choice(VALUES)
    return rng.choice([
        ("scan", "MATCH (n:N) RETURN n.id, n.v",
         lambda n, e: [[r[0], r[1]] for r in n.values()]),
        ("key", f"MATCH (n:N {{id: {k}}}) RETURN n.v",
         lambda n, e: [[r[1]] for r in n.values() if r[0] == k]),
        ("range", f"MATCH (n:N) WHERE n.id >= {lo} AND n.id <= {hi} RETURN n.id",
         lambda n, e: [[r[0]] for r in n.values() if lo <= r[0] <= hi]),
        ("in", f"MATCH (n:N) WHERE n.id IN {some} RETURN n.id, n.v",
         lambda n, e: [[r[0], r[1]] for r in n.values() if r[0] in some]),
        ("value", f"MATCH (n:N) WHERE n.v = {x} RETURN n.id",
         lambda n, e: [[r[0]] for r in n.values() if r[1] == x]),
        ("count", "MATCH (n:N) RETURN count(*)", lambda n, e: [[len(n)]]),
        ("exists", "MATCH (n:N) WHERE EXISTS { MATCH (n)-[:E]->(m:N) } RETURN n.id",
         lambda n, e: [[n[s][0]] for s in n if any(r[0] == s for r in e.values())]),
        ("optional", "MATCH (n:N) OPTIONAL MATCH (n)-[r:E]->(m:N) RETURN n.id, r.w, m.id",
         lambda n, e: [row for s in n for row in
                       ([[n[s][0], r[2], n[r[1]][0]] for r in e.values() if r[0] == s] or
                        [[n[s][0], None, None]])]),
        ("pattern", "MATCH (a:N)-[r:E]->(b:N) RETURN a.id, r.w, b.id",
         lambda n, e: [[n[r[0]][0], r[2], n[r[1]][0]] for r in e.values()]),
        ("key pattern", f"MATCH (a:N {{id: {k}}})<-[r:E]-(b:N) RETURN b.id, r.w",
         lambda n, e: [[n[r[0]][0], r[2]] for r in e.values() if n[r[1]][0] == k]),
        ("edge count", "MATCH ()-[r:E]->() RETURN count(r)", lambda n, e: [[len(e)]]),
        ("full-text", f"MATCH (n:N) USING FTS INDEX fi('w{x}') RETURN n.id",
         lambda n, e: [[n[s][0]] for s in n if s in committed and committed[s][1] == x]),
        ("vector", "CALL vector_similarity_scan('N', 'p', [0.0, 0.0], 50) RETURN id",
         lambda n, e: [[r[0]] for r in n.values() if r[1] is not None]),
    ])


def set_text(variable, v):
    """The assignments that write v with its text and vector."""
    return f"{variable}.v = {v}, {variable}.s = 'w{v}', {variable}.p = [{v}.0, 0.0]"


def node_literal(k, v):
    return f"{{id: {k}, v: {v}, s: 'w{v}', p: [{v}.0, 0.0]}}"


def writes(rng):
    k, k2 = rng.sample(list(KEYS), 2)
    x, y = rng.choice(VALUES), rng.choice(VALUES)
    w = rng.choice(WEIGHTS)

    def create(m, t, n, e):
        m.create_node(t, n, k, x)
        return []

    def set_value(m, t, n, e):
        names = [s for s in n if n[s][1] == y]
        for s in names:
            if m.row_held(t, "n", s):
                raise Refused("conflict")
        for s in names:
            m.put_node(t, s, [n[s][0], x])
        return []

    def set_key(m, t, n, e):
        s = m.node_by_key(n, k)
        if s is None:
            return []
        if m.row_held(t, "n", s) or m.key_held(t, k2):
            raise Refused("conflict")
        if m.node_by_key(n, k2) is not None:
            raise Refused("duplicate")
        m.put_node(t, s, [k2, n[s][1]])
        t.keys.update([k, k2])
        return []

    def delete(detach):
        def run(m, t, n, e):
            s = m.node_by_key(n, k)
            if s is None:
                return []
            if m.attached_held(t, s):
                raise Refused("conflict")
            attached = [a for a in e if e[a][0] == s or e[a][1] == s]
            if attached and not detach:
                raise Refused("edges")
            if m.row_held(t, "n", s):
                raise Refused("conflict")
            for a in attached:
                m.put_edge(t, a, None)
            m.put_node(t, s, None)
            t.keys.add(k)
            return []
        return run

    def create_edge(m, t, n, e):
        a, b = m.node_by_key(n, k), m.node_by_key(n, k2)
        if a is None or b is None:
            return []
        m.create_edge(t, e, a, b, w)
        return []

    def edge_sel(n, e):
        return [a for a in sorted(e) if n[e[a][0]][0] == k]

    def set_edge(m, t, n, e):
        chosen = edge_sel(n, e)
        if any(m.row_held(t, "e", a) for a in chosen):
            raise Refused("conflict")
        for a in chosen:
            m.put_edge(t, a, e[a][:2] + [x])
        return []

    def delete_edge(m, t, n, e):
        chosen = [a for a in edge_sel(n, e) if n[e[a][1]][0] == k2]
        if any(m.row_held(t, "e", a) for a in chosen):
            raise Refused("conflict")
        for a in chosen:
            m.put_edge(t, a, None)
        return []

    def merge_key(returns, on_set):
        def run(m, t, n, e):
            s, made = m.merge_node(t, n, k)
            if on_set:
                m.put_node(t, s, [k, x if made else y])
            if made or on_set:
                n[s] = t.nodes[s]
            return [[n[s][1]]] if returns else []
        return run

    def merge_twice(m, t, n, e):
        s, made = m.merge_node(t, n, k)
        n[s] = t.nodes[s] if made else n[s]
        return [[k, n[s][1]], [k, n[s][1]]]

    def merge_value(m, t, n, e):
        # The first row holding the value, in row order; a row another
        # transaction has written that holds it (now or as committed)
        # fails the statement.
        everything = set(m.nodes) | set(n)
        for other in m.others(t):
            everything |= set(other.nodes)
        for s in sorted(everything):
            if m.row_held(t, "n", s):
                now = m.holder_value(t, s)
                before = m.nodes.get(s)
                if (now and now[1] == x) or (before and before[1] == x):
                    raise Refused("conflict")
                continue
            if s in n and n[s][1] == x:
                return [[n[s][0]]]
        raise Refused("no key")

    def merge_rel(props):
        def run(m, t, n, e):
            a, b = m.node_by_key(n, k), m.node_by_key(n, k2)
            if a is None or b is None:
                return []
            found = m.merge_edge(t, e, a, b, w if props else None)
            return [[e[f][2]] for f in found]
        return run

    def merge_path(m, t, n, e):
        a, made_a = m.merge_node(t, n, k)
        if made_a:
            n[a] = t.nodes[a]
        b, made_b = m.merge_node(t, n, k2)
        if made_b:
            n[b] = t.nodes[b]
        # The stand-alone form takes the first live edge from a to b.
        if any(row[0] == a and row[1] == b for row in m.edges_held_by_others(t)):
            raise Refused("conflict")
        if not any(r[0] == a and r[1] == b for r in e.values()):
            m.create_edge(t, e, a, b, None)
        return []

    return rng.choice([
        ("create", f"CREATE (:N {node_literal(k, x)})", create),
        ("set", f"MATCH (n:N) WHERE n.v = {y} SET {set_text('n', x)}", set_value),
        ("set key", f"MATCH (n:N {{id: {k}}}) SET n.id = {k2}", set_key),
        ("delete", f"MATCH (n:N {{id: {k}}}) DELETE n", delete(False)),
        ("detach delete", f"MATCH (n:N {{id: {k}}}) DETACH DELETE n", delete(True)),
        ("create edge",
         f"MATCH (a:N {{id: {k}}}), (b:N {{id: {k2}}}) CREATE (a)-[:E {{w: {w}}}]->(b)",
         create_edge),
        ("set edge", f"MATCH (a:N {{id: {k}}})-[r:E]->(b:N) SET r.w = {x}", set_edge),
        ("delete edge", f"MATCH (a:N {{id: {k}}})-[r:E]->(b:N {{id: {k2}}}) DELETE r",
         delete_edge),
        ("merge", f"MERGE (n:N {{id: {k}}})", merge_key(False, False)),
        ("merge return", f"MERGE (n:N {{id: {k}}}) RETURN n.v", merge_key(True, False)),
        ("merge set", f"MERGE (n:N {{id: {k}}}) ON CREATE SET {set_text('n', x)} "
                      f"ON MATCH SET {set_text('n', y)} RETURN n.v", merge_key(True, True)),
        ("merge unwind", f"UNWIND [{k}, {k}] AS i MERGE (n:N {{id: i}}) RETURN n.id, n.v",
         merge_twice),
        ("merge value", f"MERGE (n:N {{v: {x}}}) RETURN n.id", merge_value),
        ("merge edge", f"MATCH (a:N {{id: {k}}}), (b:N {{id: {k2}}}) "
                       f"MERGE (a)-[r:E {{w: {w}}}]->(b) RETURN r.w", merge_rel(True)),
        ("merge any edge", f"MATCH (a:N {{id: {k}}}), (b:N {{id: {k2}}}) "
                           f"MERGE (a)-[r:E]->(b) RETURN r.w", merge_rel(False)),
        ("merge path", f"MERGE (a:N {{id: {k}}})-[:E]->(b:N {{id: {k2}}})", merge_path),
    ])


class Mismatch(AssertionError):
    pass


def answer(connection, text):
    try:
        return "rows", rows_of(connection.query(text).get_all())
    except Exception as e:  # the engine's failures come as exceptions
        return "refused", error_kind(str(e))


def run_case(seed, path, steps=60, fault=None, log=None):
    """Plays one random interleaving on a new database at `path`; raises
    Mismatch at the first answer that differs from the model's. Returns the
    roads (statement kinds) it took and how many statements it ran."""
    rng = random.Random(seed)
    model = Model(fault)
    n_conns = rng.choice([2, 3])
    db = ruvo.Database(path)
    conns = [ruvo.Connection(db) for _ in range(n_conns)]
    for statement in SCHEMA:
        conns[0].query(statement)
    history = []
    roads = set()

    def check(got, want, text):
        history.append((c, text, got))
        if log:
            log(f"c{c}: {text} -> {got}")
        if got != want:
            lines = "\n".join(f"  c{i}: {t} -> {g}" for i, t, g in history[-25:])
            raise Mismatch(f"seed {seed}: c{c}: {text}\n  engine: {got}\n  model:  {want}\n"
                           f"last statements:\n{lines}")

    try:
        for _ in range(steps):
            c = rng.randrange(n_conns)
            txn = model.open.get(c)
            roll = rng.random()
            if txn is None and roll < 0.15:
                check(answer(conns[c], "BEGIN TRANSACTION"), ("rows", []), "BEGIN TRANSACTION")
                model.open[c] = Txn()
                continue
            if txn is not None and roll < 0.12:
                end = rng.choice(["COMMIT", "ROLLBACK"])
                check(answer(conns[c], end), ("rows", []), end)
                del model.open[c]
                if end == "COMMIT":
                    model.commit(txn)
                roads.add(end.lower())
                continue
            if roll < 0.5:
                road, text, expect = reads(rng, model.nodes)
                nodes, edges = model.view(txn)
                check(answer(conns[c], text), ("rows", rows_of(expect(nodes, edges))), text)
                roads.add(road)
                continue
            road, text, run = writes(rng)
            scratch = Txn()
            if txn is not None:
                scratch.nodes, scratch.edges = dict(txn.nodes), dict(txn.edges)
                scratch.rows, scratch.keys = set(txn.rows), set(txn.keys)
                scratch.made_nodes = set(txn.made_nodes)
            nodes, edges = model.view(txn)
            # The scratch transaction stands in for the statement's own
            # while it runs, so that others() leaves it out.
            if txn is not None:
                model.open[c] = scratch
            try:
                want = ("rows", rows_of(run(model, scratch, nodes, edges)))
            except Refused as r:
                want = ("refused", r.kind)
            finally:
                if txn is not None:
                    model.open[c] = txn
            check(answer(conns[c], text), want, text)
            roads.add(road + (" refused" if want[0] == "refused" else ""))
            if want[0] == "rows":
                if txn is not None:
                    model.open[c] = scratch
                else:
                    model.commit(scratch)
        # Closing the database rolls back what is still open.
        db.close()
        model.open.clear()
        db = ruvo.Database(path)
        c = 0
        reader = ruvo.Connection(db)
        nodes, edges = model.view(None)
        for text, want in [
                ("MATCH (n:N) RETURN n.id, n.v", [[r[0], r[1]] for r in nodes.values()]),
                ("MATCH (a:N)-[r:E]->(b:N) RETURN a.id, r.w, b.id",
                 [[nodes[r[0]][0], r[2], nodes[r[1]][0]] for r in edges.values()])]:
            check(answer(reader, text), ("rows", rows_of(want)),
                  "after reopening: " + text)
    finally:
        db.close()
    return roads, len(history)
