"""A full-text index against a plain-Python model of its table: rows made,
deleted and given other texts or no text, before the index is built (an
empty table too) and after it, with reopens between, each search checked
against the rows whose words the model holds. The words neither stem nor
hold one another, so a search for some of them finds exactly the rows
holding one of them."""

import random

import ruvo

WORDS = ["kiwi", "lime", "fig", "melon", "plum", "pear"]


def text(rng):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 4)))


# Words of the bulk builds: non-ASCII ones in either case too (the index
# lower-cases), besides empty and blank texts.
BULK_WORDS = WORDS + ["café", "CAFÉ", "über", "ÜBER", "naïve", "Ærø"]


def expected(rows, words):
    words = {w.lower() for w in words}
    hit = [k for k, body in rows.items()
           if body is not None and set(body.lower().split()) & words]
    return [len(hit), sum(hit) if hit else None]


class Side:
    """The ruvo database of a seed, reopened on request."""

    def __init__(self, folder):
        self.folder = folder
        self.open()

    def open(self):
        self.db = ruvo.Database(self.folder)
        self.conn = ruvo.Connection(self.db)

    def reopen(self):
        self.db.close()
        self.open()

    def run(self, text, params=None):
        return self.conn.execute(text, params or {}).get_all()


def step(rng, side, rows, next_id):
    """One random write on both sides; the next fresh id."""
    kind = rng.random()
    ids = sorted(rows)
    if kind < 0.3 or not ids:
        made = [{"id": next_id + i, "body": text(rng) if rng.random() < 0.9 else None}
                for i in range(rng.randint(1, 5))]
        side.run("UNWIND $rows AS r CREATE (:Doc {id: r.id, body: r.body})", {"rows": made})
        for r in made:
            rows[r["id"]] = r["body"]
        return next_id + len(made), "create"
    chosen = rng.sample(ids, min(len(ids), rng.randint(1, 4)))
    if kind < 0.55:
        side.run("MATCH (d:Doc) WHERE d.id IN $ids DELETE d", {"ids": chosen})
        for k in chosen:
            del rows[k]
        return next_id, "delete"
    body = text(rng) if rng.random() < 0.8 else None
    side.run("MATCH (d:Doc) WHERE d.id IN $ids SET d.body = $b", {"ids": chosen, "b": body})
    for k in chosen:
        rows[k] = body
    return next_id, "set"


def check(rng, side, rows, label, failures, vocabulary=WORDS):
    for _ in range(3):
        words = rng.sample(vocabulary, rng.randint(1, 2))
        got = side.run("MATCH (d:Doc) USING FTS INDEX doc_idx($q) RETURN count(*), sum(d.id)",
                       {"q": " ".join(words)})
        want = expected(rows, words)
        if [list(r) for r in got] != [want]:
            failures.append(f"{label}: {words}: index {got}, model {want}")


def run_seed(seed, folder, writes=18):
    """The failures of one seed: [] when every search agreed with the model."""
    rng = random.Random(seed)
    side = Side(folder)
    side.run("CREATE NODE TABLE Doc(id INT64, body STRING, PRIMARY KEY(id))")
    rows = {}
    next_id = 0
    # Before the index: an empty table on some seeds, writes of every kind
    # on the others.
    for _ in range(0 if seed % 3 == 0 else rng.randint(5, 15)):
        next_id, _ = step(rng, side, rows, next_id)
    side.run("CREATE FTS INDEX doc_idx ON (Doc.body)")
    failures = []
    check(rng, side, rows, "build", failures)
    for i in range(writes):
        next_id, kind = step(rng, side, rows, next_id)
        if rng.random() < 0.2:
            side.reopen()
            kind += " and reopen"
        check(rng, side, rows, f"write {i} ({kind})", failures)
    side.db.close()
    return failures


def bulk_text(rng):
    kind = rng.random()
    if kind < 0.05:
        return None
    if kind < 0.1:
        return rng.choice(["", " ", "\t\n"])
    return " ".join(rng.choice(BULK_WORDS) for _ in range(rng.randint(1, 6)))


def run_bulk_seed(seed, folder, size=41_000, writes=6):
    """The failures of one seed of a build over enough rows to be written in
    parts: rows deleted (the first one on some seeds, so that rows are not
    the index's ids) and given other texts before it, writes and reopens
    after it."""
    rng = random.Random(seed)
    side = Side(folder)
    side.run("CREATE NODE TABLE Doc(id INT64, body STRING, PRIMARY KEY(id))")
    rows = {k: bulk_text(rng) for k in range(size)}
    side.run("UNWIND $rows AS r CREATE (:Doc {id: r.id, body: r.body})",
             {"rows": [{"id": k, "body": b} for k, b in rows.items()]})
    if seed % 2 == 0 and rows:
        side.run("MATCH (d:Doc) WHERE d.id = 0 DELETE d")
        del rows[0]
    gone = rng.sample(sorted(rows), min(50, len(rows) // 4))
    side.run("MATCH (d:Doc) WHERE d.id IN $ids DELETE d", {"ids": gone})
    for k in gone:
        del rows[k]
    changed = rng.sample(sorted(rows), min(50, len(rows) // 4))
    body = bulk_text(rng)
    side.run("MATCH (d:Doc) WHERE d.id IN $ids SET d.body = $b", {"ids": changed, "b": body})
    for k in changed:
        rows[k] = body
    side.run("CREATE FTS INDEX doc_idx ON (Doc.body)")
    failures = []
    check(rng, side, rows, "build", failures, BULK_WORDS)
    next_id = size
    for i in range(writes):
        next_id, kind = step(rng, side, rows, next_id)
        if i % 3 == 2:
            side.reopen()
            kind += " and reopen"
        check(rng, side, rows, f"write {i} ({kind})", failures, BULK_WORDS)
    side.db.close()
    return failures


def run_parts_seed(seed, folder):
    """The failures of one seed of a build of a few hundred rows (none on
    some seeds) written in parts of part_documents(seed) documents, which
    the caller sets as RUVO_FTS_PART_DOCUMENTS, checked as by
    run_bulk_seed."""
    size = 0 if seed % 5 == 0 else random.Random(seed).randint(1, 400)
    return run_bulk_seed(seed, folder, size=size)


def part_documents(seed):
    """Parts of one document up to parts of several dozen."""
    return [1, 2, 3, 7, 16, 60][seed % 6]
