"""The README's example of database use, read from the README itself."""

import pathlib
import re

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


def printing_examples():
    """(first line, code, output) of every Python block of the README that
    prints: its code and the lines its trailing comment lines promise."""
    examples = []
    for block in re.findall(r"```python\n(.*?)```", README.read_text(), re.S):
        if "print(" not in block:
            continue
        lines = block.rstrip("\n").split("\n")
        output = [line[2:] for line in lines if line.startswith("# ")]
        code = "\n".join(line for line in lines if not line.startswith("# "))
        examples.append((lines[0], code, output))
    return examples
