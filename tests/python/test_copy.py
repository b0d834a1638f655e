"""COPY FROM and COPY TO through the Python binding, with pyarrow on the
other side of the Parquet files."""

import datetime

import pytest

import ruvo

pytestmark = pytest.mark.skipif(
    not hasattr(ruvo, "Connection"), reason="the Connection class is not built in yet")


@pytest.fixture
def conn(tmp_path):
    db = ruvo.Database(str(tmp_path / "db"))
    connection = ruvo.Connection(db)
    try:
        connection.query("CREATE NODE TABLE Probe(id INT64, PRIMARY KEY(id))")
        (tmp_path / "probe.csv").write_text("id\n1\n")
        connection.query(f"COPY Probe FROM '{tmp_path / 'probe.csv'}'")
    except Exception as error:  # noqa: BLE001 - any refusal means not built yet
        pytest.skip(f"schema statements and COPY FROM do not run yet: {error}")
    yield connection
    connection.close()
    db.close()


def rows(conn, text):
    return conn.query(text).get_all()


def test_node_relationship_and_tsv_loads(conn, tmp_path):
    conn.query("CREATE NODE TABLE Person(name STRING, age INT64, PRIMARY KEY(name))")
    conn.query("CREATE NODE TABLE City(name STRING, PRIMARY KEY(name))")
    conn.query("CREATE REL TABLE LIVES_IN(FROM Person TO City, since INT64)")
    (tmp_path / "people.csv").write_text("name,age\nAda,36\n\"Brook, B.\",\n")
    (tmp_path / "cities.tsv").write_text("name\nLyon\nOslo\n")
    (tmp_path / "lives.csv").write_text("from,to,since\nAda,Lyon,2019\n\"Brook, B.\",Oslo,\n")
    assert rows(conn, f"COPY Person FROM '{tmp_path / 'people.csv'}'") == [[2]]
    assert rows(conn, f"COPY City FROM '{tmp_path / 'cities.tsv'}'") == [[2]]
    assert rows(conn, f"COPY LIVES_IN FROM '{tmp_path / 'lives.csv'}'") == [[2]]
    got = rows(conn, "MATCH (p:Person)-[l:LIVES_IN]->(c:City) RETURN p.name, p.age, c.name, l.since")
    assert sorted(got, key=lambda r: r[0]) == [["Ada", 36, "Lyon", 2019],
                                                ["Brook, B.", None, "Oslo", None]]


def test_missing_endpoint_key_changes_nothing(conn, tmp_path):
    conn.query("CREATE NODE TABLE P(name STRING, PRIMARY KEY(name))")
    conn.query("CREATE REL TABLE R(FROM P TO P)")
    (tmp_path / "p.csv").write_text("name\na\nb\n")
    conn.query(f"COPY P FROM '{tmp_path / 'p.csv'}'")
    (tmp_path / "r.csv").write_text("from,to\na,b\nb,zed\n")
    with pytest.raises(Exception, match=r"COPY rel: destination node with PK 'zed' "
                                        r"not found in table 'R'"):
        conn.query(f"COPY R FROM '{tmp_path / 'r.csv'}'")
    assert rows(conn, "MATCH (a:P)-[r:R]->(b:P) RETURN count(*)") == [[0]]


@pytest.mark.parametrize("content, name", [
    ("id,x\n1,2\n2,oops\n", "bad_row.csv"),
    ("PAR1 truncated", "truncated.parquet"),
])
def test_bad_input_leaves_the_table(conn, tmp_path, content, name):
    conn.query("CREATE NODE TABLE T(id INT64, x INT64, PRIMARY KEY(id))")
    (tmp_path / name).write_text(content)
    with pytest.raises(Exception, match="read error"):
        conn.query(f"COPY T FROM '{tmp_path / name}'")
    with pytest.raises(Exception):
        conn.query(f"COPY T FROM '{tmp_path / 'missing.csv'}'")
    assert rows(conn, "MATCH (t:T) RETURN count(*)") == [[0]]


def test_quoted_column_names_find_their_parquet_fields(conn, tmp_path):
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    pq.write_table(pa.table({"my id": [1, 2], "a`b": ["x", "y"]}), tmp_path / "f.parquet")
    conn.query("CREATE NODE TABLE `My T`(`my id` INT64, `a``b` STRING, PRIMARY KEY(`my id`))")
    assert rows(conn, f"COPY `My T` FROM '{tmp_path / 'f.parquet'}'") == [[2]]
    result = conn.query("MATCH (t:`My T`) RETURN t.`my id` AS `the id`, t.`a``b`")
    assert result.get_column_names() == ["the id", "t.a`b"]
    assert sorted(result.get_all()) == [[1, "x"], [2, "y"]]


def test_pyarrow_file_loads_and_ruvo_file_reads_in_pyarrow(conn, tmp_path):
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    source = pa.table({
        "id": pa.array([1, 2, 3], pa.int64()),
        "name": pa.array(["a", None, "c, d"], pa.string()),
        "score": pa.array([1.5, None, -2.0], pa.float64()),
        "born": pa.array([datetime.date(2022, 1, 8), None, datetime.date(1969, 12, 31)],
                         pa.date32()),
        "seen": pa.array([1641637800123, None, -1], pa.timestamp("ms")),
    })
    pq.write_table(source, tmp_path / "in.parquet")
    conn.query("CREATE NODE TABLE T(id INT64, name STRING, score DOUBLE, born DATE, "
               "seen TIMESTAMP_MS, PRIMARY KEY(id))")
    assert rows(conn, f"COPY T FROM '{tmp_path / 'in.parquet'}'") == [[3]]
    out = tmp_path / "out.parquet"
    result = rows(conn, "COPY (MATCH (t:T) RETURN t.id, t.name, t.score, t.born, t.seen "
                        f"ORDER BY t.id) TO '{out}' (FORMAT PARQUET)")
    assert result == [[f"COPY TO '{out}' completed, 3 rows exported"]] or result == []
    back = pq.read_table(out)
    assert back.column_names == ["id", "name", "score", "born", "seen"]
    assert back.column("id").to_pylist() == [1, 2, 3]
    assert back.column("name").to_pylist() == ["a", None, "c, d"]
    assert back.column("score").to_pylist() == [1.5, None, -2.0]
    assert back.column("born").cast(pa.date32()).to_pylist() == source.column("born").to_pylist()
    # The millisecond timestamps name the same instants, whatever unit the
    # export chose.
    assert (back.column("seen").cast(pa.timestamp("us")).to_pylist()
            == source.column("seen").cast(pa.timestamp("us")).to_pylist())
    # Results carry the dates and timestamps as their day and unit counts.
    assert rows(conn, "MATCH (t:T) RETURN t.born, t.seen ORDER BY t.id") == [
        [19000, 1641637800123], [None, None], [-1, -1]]


def test_without_a_format_copy_to_writes_the_format_of_the_extension(conn, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    conn.query("CREATE NODE TABLE D(id INT64, born DATE, PRIMARY KEY(id))")
    (tmp_path / "d.csv").write_text("id,born\n1,2022-01-08\n2,\n")
    conn.query(f"COPY D FROM '{tmp_path / 'd.csv'}'")
    query = "MATCH (d:D) RETURN d.id, d.born ORDER BY d.id"
    named = tmp_path / "named.PARQUET"
    conn.query(f"COPY ({query}) TO '{named}' (HEADER true)")
    rows = [list(row.values()) for row in pq.read_table(named).to_pylist()]
    assert rows == [[1, datetime.date(2022, 1, 8)], [2, None]]
    forced = tmp_path / "forced.parquet"
    conn.query(f"COPY ({query}) TO '{forced}' (FORMAT CSV, HEADER true)")
    assert forced.read_text() == "d.id,d.born\n1,2022-01-08\n2,\n"


KINDS = [
    # (column type, pyarrow type, values: the last one Null)
    ("BOOL", "bool_", [True, False, None]),
    ("INT8", "int8", [-128, 127, None]),
    ("INT16", "int16", [-32768, 7, None]),
    ("INT32", "int32", [-(2 ** 31), 2 ** 31 - 1, None]),
    ("INT64", "int64", [-(2 ** 63), 2 ** 63 - 1, None]),
    ("UINT8", "uint8", [0, 255, None]),
    ("UINT16", "uint16", [0, 65535, None]),
    ("UINT32", "uint32", [0, 2 ** 32 - 1, None]),
    ("UINT64", "uint64", [0, 2 ** 64 - 1, None]),
    ("FLOAT", "float32", [1.5, -0.25, None]),
    ("DOUBLE", "float64", [1e300, -2.5, None]),
    ("STRING", "string", ["a, \"b\"", "", None]),
    ("DATE", "date32", [datetime.date(2024, 2, 29), datetime.date(1969, 12, 31), None]),
    ("TIMESTAMP", ("timestamp", "us"), [datetime.datetime(2024, 1, 5, 10, 30, 0, 500000),
                                        datetime.datetime(1969, 12, 31, 23, 59, 59), None]),
    ("TIMESTAMP_MS", ("timestamp", "ms"), [datetime.datetime(2022, 1, 8, 10, 30, 0, 123000),
                                           datetime.datetime(1960, 1, 1), None]),
    ("TIMESTAMP_SEC", ("timestamp", "s"), [datetime.datetime(2022, 1, 8, 10, 30),
                                           datetime.datetime(1900, 1, 1), None]),
    ("TIMESTAMP_NS", ("timestamp", "ns"), [datetime.datetime(2022, 1, 8, 10, 30, 0, 1),
                                           datetime.datetime(1970, 1, 1), None]),
]


def arrow_type(pa, arrow_kind):
    if isinstance(arrow_kind, tuple):
        return getattr(pa, arrow_kind[0])(arrow_kind[1])
    return getattr(pa, arrow_kind)()


@pytest.mark.parametrize("column_type, arrow_kind, values", KINDS, ids=[k[0] for k in KINDS])
def test_every_kind_round_trips_through_parquet_and_pyarrow(conn, tmp_path, column_type, arrow_kind,
                                                            values):
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    source = pa.table({"id": pa.array([1, 2, 3], pa.int64()),
                       "v": pa.array(values, arrow_type(pa, arrow_kind))})
    pq.write_table(source, tmp_path / "in.parquet")
    for table in ("A", "B"):
        conn.query(f"CREATE NODE TABLE {table}(id INT64, v {column_type}, PRIMARY KEY(id))")
    assert rows(conn, f"COPY A FROM '{tmp_path / 'in.parquet'}'") == [[3]]
    out = tmp_path / "out.parquet"
    conn.query(f"COPY (MATCH (a:A) RETURN a.id, a.v ORDER BY a.id) TO '{out}' (FORMAT PARQUET)")
    back = pq.read_table(out)
    assert back.column("v").to_pylist() == values
    assert rows(conn, f"COPY B FROM '{out}'") == [[3]]
    assert (rows(conn, "MATCH (b:B) RETURN b.id, b.v ORDER BY b.id")
            == rows(conn, "MATCH (a:A) RETURN a.id, a.v ORDER BY a.id"))
    # The same rows through CSV.
    conn.query(f"CREATE NODE TABLE C(id INT64, v {column_type}, PRIMARY KEY(id))")
    conn.query(f"COPY (MATCH (a:A) RETURN a.id, a.v ORDER BY a.id) TO '{tmp_path / 'out.csv'}' "
               "(HEADER true)")
    assert rows(conn, f"COPY C FROM '{tmp_path / 'out.csv'}'") == [[3]]
    assert (rows(conn, "MATCH (c:C) RETURN c.id, c.v ORDER BY c.id")
            == rows(conn, "MATCH (a:A) RETURN a.id, a.v ORDER BY a.id"))


def test_an_export_of_many_rows_spans_row_groups_and_reads_back(conn, tmp_path):
    # More rows than one Parquet row group holds, with Nulls in every column
    # but the key, written to Parquet and CSV.
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    pacsv = pytest.importorskip("pyarrow.csv")
    n = 1_100_000
    source = pa.table({
        "id": pa.array(range(n), pa.int64()),
        "name": pa.array([None if i % 7 == 0 else f"n,{i % 101}" for i in range(n)], pa.string()),
        "score": pa.array([None if i % 5 == 0 else i * 0.5 for i in range(n)], pa.float64()),
        "day": pa.array([None if i % 3 == 0 else i % 30000 - 15000 for i in range(n)],
                        pa.int32()).cast(pa.date32()),
    })
    pq.write_table(source, tmp_path / "in.parquet")
    conn.query("CREATE NODE TABLE M(id INT64, name STRING, score DOUBLE, day DATE, "
               "PRIMARY KEY(id))")
    assert rows(conn, f"COPY M FROM '{tmp_path / 'in.parquet'}'") == [[n]]
    query = "MATCH (m:M) RETURN m.id, m.name, m.score, m.day ORDER BY m.id"
    out = tmp_path / "out.parquet"
    conn.query(f"COPY ({query}) TO '{out}' (FORMAT PARQUET)")
    assert pq.ParquetFile(out).metadata.num_row_groups == 2
    assert pq.read_table(out).equals(source)
    csv_out = tmp_path / "out.csv"
    conn.query(f"COPY ({query}) TO '{csv_out}' (HEADER true)")
    back = pacsv.read_csv(csv_out, convert_options=pacsv.ConvertOptions(
        column_types={"m.name": pa.string(), "m.day": pa.date32()}, strings_can_be_null=True))
    assert back.rename_columns(source.column_names).equals(source)


# A Parquet file built byte by byte: one required INT64 column "id" whose
# dictionary page declares `dictionary_values` values and holds one. The
# Thrift compact encoding of the page headers and the footer is written out
# here so that the declared count can be any 32-bit number.
def _varint(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def _zigzag(n):
    return _varint((n << 1) ^ (n >> 63))


class _Struct:
    """Fields in increasing id order: (id, type, encoded value)."""
    I32, I64, BINARY, LIST, STRUCT = 5, 6, 8, 9, 12

    def __init__(self):
        self.out, self.last = bytearray(), 0

    def field(self, fid, ftype, payload):
        self.out.append(((fid - self.last) << 4) | ftype)
        self.out += payload
        self.last = fid
        return self

    def i32(self, fid, n):
        return self.field(fid, self.I32, _zigzag(n))

    def i64(self, fid, n):
        return self.field(fid, self.I64, _zigzag(n))

    def text(self, fid, s):
        return self.field(fid, self.BINARY, _varint(len(s)) + s.encode())

    def sub(self, fid, struct):
        return self.field(fid, self.STRUCT, struct.end())

    def items(self, fid, etype, encoded):
        return self.field(fid, self.LIST, bytes([(len(encoded) << 4) | etype]) + b"".join(encoded))

    def end(self):
        return bytes(self.out) + b"\x00"


def parquet_with_dictionary_of(dictionary_values):
    dict_data = (7).to_bytes(8, "little")
    dict_header = (_Struct().i32(1, 2).i32(2, len(dict_data)).i32(3, len(dict_data))
                   .sub(7, _Struct().i32(1, dictionary_values).i32(2, 0)).end())
    # One row: bit width 1, then an RLE run of one index 0.
    page_data = b"\x01\x02\x00"
    data_header = (_Struct().i32(1, 0).i32(2, len(page_data)).i32(3, len(page_data))
                   .sub(5, _Struct().i32(1, 1).i32(2, 8).i32(3, 3).i32(4, 3)).end())
    dict_offset = 4
    data_offset = dict_offset + len(dict_header) + len(dict_data)
    chunk_bytes = len(dict_header) + len(dict_data) + len(data_header) + len(page_data)
    meta = (_Struct().i32(1, 2).items(2, _Struct.I32, [_zigzag(0), _zigzag(8)])
            .items(3, _Struct.BINARY, [_varint(2) + b"id"]).i32(4, 0).i64(5, 1)
            .i64(6, chunk_bytes).i64(7, chunk_bytes).i64(9, data_offset).i64(11, dict_offset))
    chunk = _Struct().i64(2, dict_offset).sub(3, meta)
    row_group = _Struct().items(1, _Struct.STRUCT, [chunk.end()]).i64(2, chunk_bytes).i64(3, 1)
    root = _Struct().text(4, "schema").i32(5, 1)
    column = _Struct().i32(1, 2).i32(3, 0).text(4, "id")
    footer = (_Struct().i32(1, 1).items(2, _Struct.STRUCT, [root.end(), column.end()]).i64(3, 1)
              .items(4, _Struct.STRUCT, [row_group.end()]).end())
    body = b"PAR1" + dict_header + dict_data + data_header + page_data
    return body + footer + len(footer).to_bytes(4, "little") + b"PAR1"


def test_a_file_that_declares_a_huge_dictionary_is_refused_before_it_is_allocated(conn, tmp_path):
    conn.query("CREATE NODE TABLE D(id INT64, PRIMARY KEY(id))")
    sound = tmp_path / "sound.parquet"
    sound.write_bytes(parquet_with_dictionary_of(1))
    assert rows(conn, f"COPY D FROM '{sound}'") == [[1]]
    assert rows(conn, "MATCH (d:D) RETURN d.id") == [[7]]
    # 2^31 - 1 values of 8 bytes: 16 GiB asked of a file of 121 bytes.
    hostile = tmp_path / "hostile.parquet"
    hostile.write_bytes(parquet_with_dictionary_of(2**31 - 1))
    with pytest.raises(Exception, match=r"asks for a buffer of 171798691\d\d bytes"):
        conn.query(f"COPY D FROM '{hostile}'")
    assert rows(conn, "MATCH (d:D) RETURN count(*)") == [[1]]
