"""The README's examples run and print what they say."""

import contextlib
import io

from engine import requires_writes
import pytest

from readme import README, database_example, printing_examples


def test_the_example_promises_output():
    code, output = database_example()
    assert "conn.execute(" in code and output


@requires_writes
def test_the_example_runs_as_written():
    code, output = database_example()
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(compile(code, str(README), "exec"), {})
    assert printed.getvalue().splitlines() == output


@requires_writes
@pytest.mark.parametrize("index", range(len(printing_examples())))
def test_every_printing_example_prints_what_it_shows(index):
    _, code, output = printing_examples()[index]
    assert output, "an example that prints shows what it prints"
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(compile(code, str(README), "exec"), {})
    assert printed.getvalue().splitlines() == output
