"""The model-based isolation test over fixed seeds (see model.py and, for
longer runs over new seeds, run.py), and its proof: with a fault planted in
the model, the same runs find mismatches."""

import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from model import FAULTS, Mismatch, run_case  # noqa: E402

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
