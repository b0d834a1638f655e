"""The checks of the engine against itself (metamorphic.py): their text
rewrites, and every oracle over the fixed graph of test_differential.py."""

import random

import pytest

import harness
import metamorphic
from test_differential import GRAPH


def test_literals_become_parameters():
    text, params = metamorphic.parametrized(
        "a.name = 'O\\'Neil' AND e1.w < 2.5 AND a.age % 3 = 0 AND a.born > date('1990-01-02')")
    assert text == "a.name = $p0 AND e1.w < $p1 AND a.age % $p2 = $p3 AND a.born > date($p4)"
    assert params == {"p0": "O'Neil", "p1": 2.5, "p2": 3, "p3": 0, "p4": "1990-01-02"}


def test_variables_are_renamed_outside_texts_and_keys():
    text = ("MATCH (a:Person)-[e1:KNOWS]->(b) WHERE a.a = 'a b' AND {a: 1}.a = 1 "
            "RETURN count(a), b.e1")
    assert metamorphic.renamed_text(text, {"a": "age", "e1": "w"}) == (
        "MATCH (age:Person)-[w:KNOWS]->(b) WHERE age.a = 'a b' AND {age: 1}.a = 1 "
        "RETURN count(age), b.e1")


def test_chain_forms():
    rng = random.Random(3)
    texts = set()
    for _ in range(40):
        chain = metamorphic.Chain(rng)
        for form in ["forward", "reversed", "split", "split_back", "comma"]:
            text = chain.text(form)
            # Every variable of the chain is written, and each node's table
            # at most once.
            for v in chain.nodes:
                assert f"({v.name}" in text
                assert text.count(f"({v.name}:") <= 1
            texts.add(text)
    assert any(" MATCH (" in t[1:] for t in texts)


@pytest.fixture(scope="module")
def sides(tmp_path_factory):
    s = harness.Sides(0, str(tmp_path_factory.mktemp("fixed")), GRAPH)
    s.load()
    yield s
    s.close()


@pytest.mark.parametrize("oracle", list(metamorphic.ORACLES))
def test_oracle_over_the_fixed_graph(sides, oracle):
    """Each oracle agrees with itself over the fixed graph (keys that nodes
    have, and one that none has)."""
    rng = random.Random(oracle)
    keys = {"Person": [10, 30, 60, 7], "City": [100, 300]}
    for _ in range(25):
        tags, texts, found = metamorphic.ORACLES[oracle](sides, rng, keys)
        assert found is None, (texts, found)
