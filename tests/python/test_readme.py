"""The README's example of database use runs and prints what it says."""

import contextlib
import io

from engine import requires_writes
from readme import README, database_example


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
