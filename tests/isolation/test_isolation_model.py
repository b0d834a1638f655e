"""The model-based isolation test over fixed seeds (see model.py and, for
longer runs over new seeds, run.py), and its proof: with a fault planted in
the model, the same runs find mismatches."""

import pathlib
import random
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from model import FAULTS, Mismatch, Model, Refused, Txn, run_case, writes  # noqa: E402

SEEDS = range(40)
STEPS = 120


@pytest.mark.parametrize("seed", SEEDS)
def test_interleavings_answer_as_read_committed(tmp_path, seed):
    run_case(seed, str(tmp_path / "db"), STEPS)


@pytest.mark.parametrize("fault", FAULTS)
def test_a_planted_fault_is_found(tmp_path, fault):
    for seed in SEEDS:
        try:
            run_case(seed, str(tmp_path / f"db{seed}"), STEPS, fault)
        except Mismatch:
            return
    pytest.fail(f"no seed found the planted {fault}")


def test_a_planted_fault_leaves_the_model_whole():
    """A dirty read can have the model commit an edge to a node whose
    transaction then rolled back; the model's reads leave such an edge out,
    so that every statement still gets its expected answer and the run
    reports the mismatches it finds instead of failing itself."""
    roads = set()
    for seed in range(400):
        m = Model("dirty_read")
        m.nodes = {1: [1, 0], 3: [3, 1]}
        m.edges = {2: [1, 9, 0], 4: [1, 3, 2]}  # node 9 never committed
        m.next_id = 9
        nodes, edges = m.view(None)
        assert edges == {4: [1, 3, 2]}
        road, _, run = writes(random.Random(seed))
        roads.add(road)
        try:
            run(m, Txn(), nodes, edges)
        except Refused:
            pass
    assert {"set edge", "delete edge"} <= roads
