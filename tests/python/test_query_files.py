"""The statement files of tests/queries run through ruvo.Connection, with
the directives of the engine's own driver (src/main/test/query_files_test.cc):

    statement ok / statement error <text>   (a trailing "..." matches a prefix)
    query [rowsort], the statement, "----", the rows (cells tab-separated in
                     display form, NULL for null)
    query plan       the statement, "----", pieces of the lines of its EXPLAIN
                     text, each found in a later line than the one before it
    load <fixture> / restart / require execution / require writes / # ...
    env <NAME> <value>   sets the environment variable for the rest of the file
    file <name>      the lines up to the next blank line written to <name>
                     in the file's temporary directory, which "__TEST_DIR__"
                     stands for in every record

The fixtures are read from the driver's own table of them. Cells come back
as Python objects and are compared in the engine's display form; a day or
time count compares with the Date(...) or Timestamp(...) it displays as, a
128-bit integer with its Int128(...) or UInt128(...)."""

import ast
import decimal
import math
import os
import pathlib
import re

import pytest

import ruvo
from engine import calls_run, writes_run

ROOT = pathlib.Path(__file__).resolve().parents[2]
QUERY_DIR = ROOT / "tests" / "queries"
FIXTURES_HEADER = ROOT / "src" / "main" / "test" / "query_fixtures.h"


def fixtures():
    """{name: [statement, ...]} from the C++ table: each entry is the name's
    string literal, then a brace list of string literals."""
    text = FIXTURES_HEADER.read_text()
    literal = r'"(?:[^"\\]|\\.)*"'
    table = {}
    for match in re.finditer(r"\{\s*(" + literal + r")\s*,\s*\{((?:\s*(?:" + literal
                             + r")\s*,?)*)\s*\}\s*\}", text):
        name = ast.literal_eval(match.group(1))
        table[name] = [ast.literal_eval(s) for s in re.findall(literal, match.group(2))]
    return table


def float_display(value):
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    text = format(decimal.Decimal(repr(value)), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def float_debug(value):
    """A float in the engine's debug form: the shortest digits, with a
    fraction digit from 1e-4 to below 1e16 (1.0, 0.5) and an exponent
    outside (1e16, 1.5e-7), as Python's repr writes it."""
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    mantissa, _, exponent = repr(value).partition("e")
    return f"{mantissa}e{int(exponent)}" if exponent else mantissa


def display(value):
    """The engine's display text of a scalar cell."""
    if value is None:
        return "NULL"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return float_display(value)
    if isinstance(value, str):
        return value
    return debug(value)


def debug(value):
    """The engine's debug form of a composite cell, with integer and float
    kinds written generically (Python keeps no width)."""
    if value is None:
        return "Null"
    if isinstance(value, bool):
        return f"Bool({'true' if value else 'false'})"
    if isinstance(value, int):
        return f"Int({value})"
    if isinstance(value, float):
        return f"Float({float_debug(value)})"
    if isinstance(value, str):
        return f'String("{value}")'
    if isinstance(value, list):
        return "List([" + ", ".join(debug(v) for v in value) + "])"
    if isinstance(value, dict):
        return "Struct([" + "), (".join(f'"{k}", {debug(v)}' for k, v in value.items()) \
            .join(["(", ")"] if value else ["", ""]) + "])"
    return repr(value)


def generic(text):
    text = re.sub(r"\bU?Int(8|16|32|64|128)\(", "Int(", text)
    return re.sub(r"\b(Double|Float)\(", "Float(", text)


def cell_matches(expected, value):
    if display(value) == expected:
        return True
    stamped = re.fullmatch(r"(?:Date|Timestamp|TimestampTZ|U?Int128)\((-?\d+)\)"
                           r"|Timestamp(?:Sec|Ms|Ns)\(Timestamp\((-?\d+)\)\)", expected)
    if stamped and isinstance(value, int) and not isinstance(value, bool):
        return int(stamped.group(1) or stamped.group(2)) == value
    if isinstance(value, (list, dict, tuple)):
        return generic(expected) == generic(debug(value))
    return False


def row_matches(expected, row):
    cells = expected.split("\t")
    return len(cells) == len(row) and all(cell_matches(e, v) for e, v in zip(cells, row))


class StatementFile:
    def __init__(self, path, directory):
        self.path = path
        self.lines = [line.rstrip("\r") for line in path.read_text().split("\n")]
        self.directory = str(directory)
        self.db_path = str(directory / "db")
        self.db = None
        self.connection = None
        self.failures = []
        self.saved_environment = {}
        self.open()

    def open(self):
        if self.db is not None:
            self.db.close()
        self.db = ruvo.Database(self.db_path)
        self.connection = ruvo.Connection(self.db)

    def close(self):
        self.db.close()
        for name, value in self.saved_environment.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value

    def where(self, index):
        return f"{self.path.name}:{index + 1}: "

    def run(self):
        i = 0
        while i < len(self.lines):
            head = self.lines[i]
            if not head or head.startswith("#"):
                i += 1
            elif head == "require execution":
                if not execution_runs():
                    pytest.skip(f"{self.path.name}: skipped from line {i + 1}, "
                                "plan execution is not built in yet")
                i += 1
            elif head == "require writes":
                if not writes_run():
                    pytest.skip(f"{self.path.name}: skipped from line {i + 1}, "
                                "the schema and write operators are not built in yet")
                i += 1
            elif head == "restart":
                self.open()
                i += 1
            elif head.startswith("load "):
                self.load(head[5:], i)
                i += 1
            elif head.startswith("env "):
                name, _, value = head[4:].partition(" ")
                if not name or not value:
                    self.failures.append(self.where(i) + "env wants a name and a value")
                else:
                    self.saved_environment.setdefault(name, os.environ.get(name))
                    os.environ[name] = value
                i += 1
            elif head.startswith("file "):
                i = self.write_file(i)
            elif head.startswith("statement ") or head.startswith("query"):
                i = self.run_record(i)
            else:
                self.failures.append(self.where(i) + "unknown record: " + head)
                i += 1
        assert not self.failures, "\n".join(self.failures)

    def load(self, name, index):
        statements = fixtures().get(name)
        if statements is None:
            self.failures.append(self.where(index) + "no fixture " + name)
            return
        for statement in statements:
            try:
                self.connection.query(statement)
            except RuntimeError as error:
                self.failures.append(f"{self.where(index)}{statement}: {error}")

    def in_dir(self, text):
        return text.replace("__TEST_DIR__", self.directory)

    def write_file(self, i):
        lines = []
        name, i = self.lines[i][5:], i + 1
        while i < len(self.lines) and self.lines[i]:
            lines.append(self.lines[i] + "\n")
            i += 1
        with open(pathlib.Path(self.directory) / name, "w", encoding="utf-8", newline="") as out:
            out.write("".join(lines))
        return i

    def run_record(self, i):
        head, start = self.in_dir(self.lines[i]), i
        text = []
        i += 1
        while i < len(self.lines) and self.lines[i] and self.lines[i] != "----":
            text.append(self.in_dir(self.lines[i]))
            i += 1
        expected = []
        if i < len(self.lines) and self.lines[i] == "----":
            i += 1
            while i < len(self.lines) and self.lines[i]:
                expected.append(self.in_dir(self.lines[i]))
                i += 1
        plan = head == "query plan"
        statement = ("EXPLAIN " if plan else "") + "\n".join(text)
        try:
            rows, error = self.connection.query(statement).get_all(), None
        except RuntimeError as raised:
            rows, error = None, str(raised)
        where = self.where(start) + statement
        if head == "statement ok":
            if error is not None:
                self.failures.append(f"{where}\n  expected: success\n  actual: {error}")
        elif head.startswith("statement error"):
            want = head[16:]
            matched = error is not None and (
                error.startswith(want[:-3]) if want.endswith("...") else error == want)
            if not matched:
                self.failures.append(f"{where}\n  expected: {want}\n  actual: "
                                     f"{'success' if error is None else error}")
        elif error is not None:
            self.failures.append(f"{where}\n  expected rows: {expected}\n  actual error: {error}")
        elif plan:
            lines = iter("\n".join(str(row[0]) for row in rows).split("\n"))
            if not all(any(piece in line for line in lines) for piece in expected):
                self.failures.append(f"{where}\n  expected in order: {expected}\n  actual: {rows}")
        else:
            if head == "query rowsort":
                rows = sorted(rows, key=lambda row: "\t".join(display(v) for v in row))
                expected = sorted(expected)
            if len(rows) != len(expected) or not all(
                    row_matches(e, r) for e, r in zip(expected, rows)):
                self.failures.append(f"{where}\n  expected: {expected}\n  actual: {rows}")
        return i


def execution_runs():
    db = ruvo.Database(":memory:")
    try:
        return ruvo.Connection(db).query("RETURN 1").get_all() == [[1]]
    except RuntimeError:
        return False
    finally:
        db.close()


def test_fixtures_are_read_from_the_driver():
    people = fixtures()["people"]
    assert people[0].startswith("CREATE NODE TABLE Person(")
    assert all(isinstance(s, str) and s for s in people)


@pytest.mark.parametrize(
    "value, text",
    [(None, "NULL"), (True, "true"), (-3, "-3"), (5.0, "5"), (2.5, "2.5"), (-0.0, "-0"),
     (1e20, "100000000000000000000"), (1.5e-7, "0.00000015"), (math.nan, "NaN"), ("a", "a")],
)
def test_cells_display_as_the_engine_displays_them(value, text):
    assert display(value) == text


# Files whose statements the client dialect turns into procedure calls,
# which the engine does not run yet.
# Skipped while the engine cannot answer the CALL the client dialect makes.
PYTHON_ROAD_SKIPS = {
    "ddl.test": "CREATE ... IF NOT EXISTS becomes a procedure call in the client dialect",
}


@pytest.mark.parametrize("name", sorted(p.name for p in QUERY_DIR.glob("*.test")))
def test_statement_file(name, tmp_path):
    if name in PYTHON_ROAD_SKIPS and not calls_run():
        pytest.skip(PYTHON_ROAD_SKIPS[name])
    file = StatementFile(QUERY_DIR / name, tmp_path)
    try:
        file.run()
    finally:
        file.close()
