"""The README's example of database use runs and prints what it says."""

import contextlib
import io
import pathlib
import re

from engine import requires_writes

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def database_example():
    """The code of the README's Python block that opens a Database, and the
    output its trailing comment lines promise."""
    for block in re.findall(r"```python\n(.*?)```", README.read_text(), re.S):
        if "ruvo.Database(" in block:
            lines = block.rstrip("\n").split("\n")
            output = [line[2:] for line in lines if line.startswith("# ")]
            code = "\n".join(line for line in lines if not line.startswith("# "))
            return code, output
    raise AssertionError("README has no Python block using ruvo.Database")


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
