"""One seed's run: a generated graph loaded into ruvo and into sqlite3,
generated queries compared against their SQL twins, generated write batches
applied to both sides with the whole state compared after each statement
and again after closing and reopening the database."""

import collections
import json
import os
import random
import sqlite3
import tempfile

import ruvo

import compare
import graph
import kinds
import metamorphic
import multi_table
import queries
import shapes
import writes
from known import known_reason


def reach_pairs(db, lower, upper, direction):
    """(source, target) for every person and every node it reaches over KNOWS
    at its least depth d, lower <= d <= upper (breadth-first; the source sits
    at depth 0 and is never reached again)."""
    forward, backward = collections.defaultdict(list), collections.defaultdict(list)
    for src, dst in db.execute("SELECT src, dst FROM KNOWS"):
        forward[src].append(dst)
        backward[dst].append(src)
    pairs = []
    for (source,) in db.execute("SELECT id FROM Person"):
        depth = {source: 0}
        queue = collections.deque([source])
        while queue:
            node = queue.popleft()
            if depth[node] >= upper:
                continue
            nexts = ((forward[node] if direction != "<-" else [])
                     + (backward[node] if direction != "->" else []))
            for n in nexts:
                if n not in depth:
                    depth[n] = depth[node] + 1
                    queue.append(n)
        pairs += [(source, t) for t, d in depth.items() if lower <= d <= upper]
    return pairs


def _on_text(function):
    return lambda *args: None if any(a is None for a in args) else function(*args)


# Text functions the reference lacks, or has for ASCII only.
REFERENCE_FUNCTIONS = [
    ("py_upper", 1, _on_text(str.upper)),
    ("py_lower", 1, _on_text(str.lower)),
    ("py_reverse", 1, _on_text(lambda s: s[::-1])),
    ("py_right", 2, _on_text(lambda s, n: s[max(0, len(s) - n):])),
]


class Sides:
    """The engine under test and the reference, holding the same graph."""

    def __init__(self, seed, folder, data=None):
        self.rng = random.Random(seed)
        self.path = os.path.join(folder, "db")
        self.data = data or graph.generate(self.rng)
        # The table of every kind of value, drawn apart so that the graph
        # and the queries over it stay those of the seed.
        self.kind_rows = kinds.generate(random.Random(f"kinds {seed}"))
        self.ref = sqlite3.connect(":memory:", isolation_level=None)
        graph.load_sqlite(self.ref, self.data)
        for name, arity, function in REFERENCE_FUNCTIONS:
            self.ref.create_function(name, arity, function, deterministic=True)
        self.ref.execute("CREATE TABLE dir2(f)")
        self.ref.execute("INSERT INTO dir2 VALUES (0), (1)")
        self.db = ruvo.Database(self.path)
        self.conn = ruvo.Connection(self.db)

    def load(self):
        graph.load_ruvo(self.conn, self.data)
        kinds.load(self.conn, self.kind_rows)

    def reopen(self):
        self.db.close()
        self.db = ruvo.Database(self.path)
        self.conn = ruvo.Connection(self.db)

    def close(self):
        self.db.close()
        self.ref.close()

    def reference_rows(self, query):
        if query.reach:
            self.ref.execute("DROP TABLE IF EXISTS reach")
            self.ref.execute("CREATE TEMP TABLE reach(src, dst)")
            self.ref.executemany("INSERT INTO reach VALUES (?, ?)", reach_pairs(self.ref, *query.reach))
        return [compare.sql_row(r, query.kinds) for r in self.ref.execute(query.sql)]

    def difference(self, query, reference=None):
        """None when both sides agree on the query, else the first difference.
        A query whose answer has no rows gains the tag "empty_result", one
        that the engine refuses the tag "error". A query built to be refused
        agrees when the engine refuses it with the expected text."""
        if query.refusal:
            try:
                rows = self.conn.query(query.cypher).get_all()
            except RuntimeError as error:
                if str(error).startswith(query.refusal):
                    return None
                return f"refused with {error}, not {query.refusal}..."
            return f"answered {rows[:3]} where it should be refused with {query.refusal}..."
        try:
            want = (reference or self.reference_rows)(query)
            for tag, sql in query.probes:
                if self.ref.execute(sql).fetchone()[0]:
                    query.tags.add(tag)
        except sqlite3.Error as error:
            return f"the reference failed: {error}"
        if not want:
            query.tags.add("empty_result")
        try:
            result = (self.conn.execute(query.cypher, query.params) if query.params is not None
                      else self.conn.query(query.cypher))
            if query.as_dict:
                result.rows_as_dict(True)
                got = [compare.ruvo_row(list(r.values()), query.kinds) for r in result.get_all()]
            else:
                got = [compare.ruvo_row(r, query.kinds) for r in result.get_all()]
        except RuntimeError as error:
            query.tags.add("error")
            return f"ruvo failed: {error}"
        except (TypeError, ValueError, IndexError) as error:
            return f"rows of an unexpected form: {error!r}"
        return compare.difference(got, want, query.ordered)

    def write_difference(self, text, apply, kinds):
        """Runs the write on both sides: None when the rows it returns (if
        any) and the whole state then agree, else the first difference."""
        params = getattr(text, "params", None)
        if isinstance(text, writes.Failing):
            try:
                self.conn.query(text)
            except RuntimeError:
                return self.state_difference()
            return "the statement ran; it must fail with a duplicate key"
        got = (self.conn.execute(text, params) if params is not None
               else self.conn.query(text)).get_all()
        want = apply(self.ref)
        if kinds:
            found = compare.difference([compare.ruvo_row(r, kinds) for r in got],
                                       [compare.sql_row(r, kinds) for r in want], False)
            if found:
                return f"returned rows: {found}"
        return self.state_difference()

    def copy_state(self):
        """Makes the reference hold what the engine holds."""
        for name, cypher, _, kinds in writes.state_queries():
            rows = [[graph.sql_value(compare.scalar(v, k), k) for v, k in zip(r, kinds)]
                    for r in self.conn.query(cypher).get_all()]
            self.ref.execute(f"DELETE FROM {name}")
            if name in graph.NODE_TABLES:
                self.ref.executemany(f"INSERT INTO {name} VALUES ({', '.join('?' for _ in kinds)})", rows)
            else:
                columns = ", ".join(["src", "dst"] + [c for c, _, _ in graph.REL_TABLES[name][2]])
                marks = ", ".join("?" for _ in kinds)
                self.ref.executemany(f"INSERT INTO {name}({columns}) VALUES ({marks})", rows)

    def state_difference(self):
        for name, cypher, sql, kinds in writes.state_queries():
            found = self.difference(queries.Query(cypher, sql, kinds, False))
            if found:
                return f"{name}: {found}"
        return None


def case(seed, kind, tags, cypher, sql, detail, params=None):
    reason = known_reason(tags) if detail else None
    if params is None:
        params = getattr(cypher, "params", None)
    if params is not None:
        cypher = f"{cypher}  -- parameters {json.dumps(params)}"
    return {"seed": seed, "kind": kind, "tags": sorted(tags), "cypher": str(cypher), "sql": sql,
            "detail": detail, "known": reason}


def attempt(step):
    """The step's answer, or the engine's error as a difference."""
    try:
        return step()
    except RuntimeError as error:
        return f"ruvo failed: {error}"


def write_batch(sides, seed, report, batch_size):
    """Generated writes on both sides, compared after each statement; some
    batches run in one transaction that is committed or rolled back. After a
    difference the two sides are brought back to one state (the transaction
    undone on both, or the reference made a copy of the engine's state), so
    that the run goes on. Returns the tags of the batch."""
    batch = set()
    ending = sides.rng.choice([None, None, "COMMIT", "ROLLBACK"])
    if ending:
        sides.conn.query("BEGIN TRANSACTION")
        sides.ref.execute("SAVEPOINT batch")
    found = None
    for _ in range(batch_size):
        report({"start": "(generating a write)"})
        tags, text, apply, *kinds = writes.generate(sides.rng, sides.ref)
        batch |= tags
        report({"start": text})
        found = attempt(lambda: sides.write_difference(text, apply, kinds[0] if kinds else None))
        report(case(seed, "write", tags, text, "", found))
        if found:
            break
    if ending and found:
        attempt(lambda: sides.conn.query("ROLLBACK"))
        sides.ref.execute("ROLLBACK TO batch")
        sides.ref.execute("RELEASE batch")
    elif ending:
        tags = {f"transaction_{ending.lower()}"}
        batch |= tags
        report({"start": ending})
        sides.ref.execute("ROLLBACK TO batch" if ending == "ROLLBACK" else "RELEASE batch")
        if ending == "ROLLBACK":
            sides.ref.execute("RELEASE batch")

        def finish():
            sides.conn.query(ending)
            return sides.state_difference()
        found = attempt(finish)
        report(case(seed, "write", tags, ending, "", found))
    if found and sides.state_difference():
        sides.copy_state()
    return batch


def run_seed(seed, report, n_queries=60, n_batches=4, batch_size=4, inspect=None, n_metamorphic=0,
             n_kinds=None):
    """Runs one seed; report(event) receives {"start": ...} before each case
    and the case record (see `case`) after it. inspect(sides, statement), when
    given, is called before each case, to look into a failure by hand. Half
    of the `n_metamorphic` checks (metamorphic.py) run before the writes,
    half after; so do the `n_kinds` checks of values of every kind
    (kinds.py; half of `n_queries` unless given), the later ones over the
    reopened database."""
    if n_kinds is None:
        n_kinds = n_queries // 2
    with tempfile.TemporaryDirectory() as folder:
        sides = Sides(seed, folder)
        if inspect:
            report = (lambda report: lambda event: (
                inspect(sides, event["start"]) if "start" in event else None, report(event)))(report)
        try:
            report({"start": "load"})
            try:
                sides.load()
            except RuntimeError as error:
                report(case(seed, "load", {"load"}, "", "", f"loading failed: {error}"))
                return
            found = sides.state_difference()
            if found:
                report(case(seed, "load", {"load"}, "", "", found))
                return

            def read_phase(count):
                keys = {t: writes.keys(sides.ref, t) for t in graph.NODE_TABLES}
                for _ in range(count):
                    report({"start": "(generating a query)"})
                    generator = shapes if sides.rng.random() < 0.15 else queries
                    q = generator.generate(sides.rng, keys)
                    report({"start": q.cypher})
                    report(case(seed, "query", q.tags, q.cypher, q.sql, sides.difference(q),
                                q.params))

            def metamorphic_phase(count):
                keys = {t: writes.keys(sides.ref, t) for t in graph.NODE_TABLES}
                metamorphic.check(sides, seed, report, count, case, keys)

            def kinds_phase(count, phase):
                kinds.check(sides, seed, report, count, case, sides.kind_rows, phase)

            read_phase(n_queries // 2)
            metamorphic_phase(n_metamorphic // 2)
            kinds_phase(n_kinds // 2, "loaded")
            for _ in range(n_batches):
                batch = write_batch(sides, seed, report, batch_size)
                report({"start": "reopen"})
                sides.reopen()
                found = sides.state_difference()
                report(case(seed, "reopen", batch | {"reopen"}, "(close and reopen)", "", found))
                if found:
                    sides.copy_state()
            read_phase(n_queries - n_queries // 2)
            metamorphic_phase(n_metamorphic - n_metamorphic // 2)
            kinds_phase(n_kinds - n_kinds // 2, "reopened")
            if seed % 2 == 0:  # the graph of several node tables, on every other seed
                multi_table.run(seed, report, case)
        finally:
            sides.close()
