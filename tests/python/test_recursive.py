"""Variable-length relationships against networkx: on a random graph, the
nodes a pattern `*1..3` reaches from a source, with the hop count of each
(the length of its relationship list), are networkx's breadth-first
distances with a cutoff of 3."""

import random

import pytest

import ruvo

nx = pytest.importorskip("networkx")

NODES = 40
EDGES = 90


def open_graph(tmp_path):
    """A connection to a database holding the random graph, and the same
    graph in networkx; skipped while the engine cannot build it."""
    if not hasattr(ruvo, "Database") or not hasattr(ruvo, "Connection"):
        pytest.skip("the database classes are not built in yet")
    rng = random.Random(46)
    edges = [(rng.randrange(NODES), rng.randrange(NODES)) for _ in range(EDGES)]
    conn = ruvo.Connection(ruvo.Database(str(tmp_path / "db")))
    try:
        conn.execute("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
        conn.execute("CREATE REL TABLE K(FROM P TO P)")
        for i in range(NODES):
            conn.execute(f"CREATE (:P {{id: {i}}})")
        for a, b in edges:
            conn.execute(f"MATCH (a:P {{id: {a}}}), (b:P {{id: {b}}}) CREATE (a)-[:K]->(b)")
    except RuntimeError as error:
        if "not available" in str(error):
            pytest.skip(f"the write operators are not built in yet: {error}")
        raise
    graph = nx.MultiDiGraph()
    graph.add_nodes_from(range(NODES))
    graph.add_edges_from(edges)
    return conn, graph


@pytest.mark.parametrize("direction", ["->", "-"])
def test_reached_nodes_and_hops_match_networkx(tmp_path, direction):
    conn, graph = open_graph(tmp_path)
    if direction == "-":
        graph = graph.to_undirected()
    for source in range(0, NODES, 7):
        rows = conn.execute(
            f"MATCH (a:P)-[r:K*1..3]{direction}(b:P) WHERE a.id = {source} "
            "RETURN b.id, size(r)").get_all()
        got = {b: hops for b, hops in rows}
        assert len(got) == len(rows), "each node is reached once"
        expected = nx.single_source_shortest_path_length(graph, source, cutoff=3)
        expected.pop(source)
        assert got == expected, f"from {source}"
