#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target into OUT/<target>/.

The seeds are small well-formed inputs of each reader (and a few damaged
ones), so that the fuzzer starts from the formats' shapes instead of from
nothing.
"""
import json
import pathlib
import struct
import sys

PAGE = 8192
HEADER = 4 + 4 * 256


def codec(value):
    """The codec form of a small Python value: None, bool, int (Int64),
    float (Double), str, bytes (Blob), list (List), dict (Struct)."""
    if value is None:
        return b"\x00"
    if isinstance(value, bool):
        return bytes([1, int(value)])
    if isinstance(value, int):
        return b"\x02" + struct.pack("<q", value)
    if isinstance(value, float):
        return b"\x0b" + struct.pack("<d", value)
    if isinstance(value, str):
        b = value.encode()
        return b"\x0d" + struct.pack("<I", len(b)) + b
    if isinstance(value, bytes):
        return b"\x0e" + struct.pack("<I", len(value)) + value
    if isinstance(value, list):
        return b"\x17" + struct.pack("<I", len(value)) + b"".join(codec(v) for v in value)
    if isinstance(value, dict):
        out = b"\x19" + struct.pack("<I", len(value))
        for k, v in value.items():
            kb = k.encode()
            out += struct.pack("<I", len(kb)) + kb + codec(v)
        return out
    raise TypeError(value)


def page(values):
    stored = [codec(v) for v in values]
    head = struct.pack("<I", len(stored))
    end = 0
    ends = []
    for s in stored:
        end += len(s)
        ends.append(end)
    head += b"".join(struct.pack("<I", e) for e in ends)
    head += b"\x00" * (HEADER - len(head))
    body = head + b"".join(stored)
    return body + b"\x00" * (PAGE - len(body))


def meta(type_id, num_values, offsets, overflow=0):
    out = b"CMET" + struct.pack("<IIQIQQ", 1, type_id, 7, 0, num_values, len(offsets))
    out += b"".join(struct.pack("<Q", o) for o in offsets)
    if overflow:
        out += struct.pack("<Q", overflow)
    return out


def overflow_file(entries):
    out = struct.pack("<II", 1, len(entries))
    for row, value in entries:
        b = codec(value)
        out += struct.pack("<QI", row, len(b)) + b
    return out


def column_input(choice, meta_bytes, ovf_bytes, data):
    ovf_len = 0xFFFF if ovf_bytes is None else len(ovf_bytes)
    return (bytes([choice]) + struct.pack("<HH", len(meta_bytes), ovf_len) + meta_bytes +
            (ovf_bytes or b"") + data)


def parquet_seeds():
    """Small Parquet files with fields a, b and c of several types, each
    behind the two bytes that choose the target types."""
    import io
    import pyarrow as pa
    import pyarrow.parquet as pq

    tables = [
        (b"\x00\x0d", pa.table({"a": pa.array([1, None, 3], pa.int64()),
                                  "b": ["x", None, "z"], "c": [1.5, 2.5, None]})),
        (b"\x07\x0c", pa.table({"a": pa.array([0, 1500], pa.timestamp("us")),
                                  "b": pa.array([90, None], pa.duration("us")),
                                  "c": pa.array([[1, 2], None], pa.list_(pa.int16()))})),
        (b"\x10\x11", pa.table({"a": pa.array([{"p": 1, "q": "s"}]),
                                  "b": pa.array([[("k", 1)]], pa.map_(pa.string(), pa.int64())),
                                  "c": pa.array([b"\x00\xff"], pa.binary())})),
    ]
    out = []
    for prefix, table in tables:
        buf = io.BytesIO()
        pq.write_table(table, buf, row_group_size=2)
        out.append(prefix + buf.getvalue())
    return out


def main():
    out = pathlib.Path(sys.argv[1])
    seeds = {}

    documents = [
        '{"a": [1, 2.5, -0, 1e300, "x\\u00e9", true, false, null], "b": {}}',
        '[[[[]]]]', '"\\ud83d\\ude00"', '12345678901234567890', '{"k": {"k": {"k": 1}}}',
    ]
    seeds["json_reader_fuzz"] = documents

    seeds["value_json_fuzz"] = [
        '{"Int64":5}', '{"String":"abc"}', '{"Double":1e16}', '{"Float":0.1}',
        '{"List":[{"Int8":1},{"Null":null}]}', '{"Interval":{"months":1,"days":2,"micros":3}}',
        '{"Union":["t",{"Bool":true}]}', '{"Json":{"a":[1,2]}}', '{"UInt128":340282366920938463463374607431768211455}',
        '[{"Int64":1},{"String":"x"},"Null"]', '{"Struct":[["f",{"Int32":-7}]]}',
        '{"Map":[[{"Int64":1},{"String":"one"}]]}', '{"InternalID":{"table_id":1,"offset":2}}',
    ]

    seeds["codec_fuzz"] = [
        codec(5), codec("abc"), codec([1, [2, [3]], None]), codec({"f": 1.5, "g": b"\x00\xff"}),
        codec(True) + codec(None) + codec(-1),
        b"\x1b" + struct.pack("<I", 7) + b'{"a":1}',  # Json
        b"\x1d" + struct.pack("<I", 1) + b"t" + codec(2),  # Union
        b"\x15" + struct.pack("<iiq", 1, 2, 3),  # Interval
        b"\x17\xff\xff\xff\xff" * 4,  # counts that lie
    ]

    node = {"NodeTable": {"table_id": 0, "name": "Person", "columns": [
        {"name": "id", "logical_type": "Int64", "is_primary_key": True,
         "compression": "Uncompressed", "default_value": None},
        {"name": "name", "logical_type": "String", "is_primary_key": False,
         "compression": "Uncompressed", "default_value": None}],
        "primary_key_column": 0, "index_type": None, "index_name": None}}
    catalog = {"entries": {"0": node}, "name_to_id": {"Person": 0}, "next_id": 2, "version": 3,
               "projected_graphs": {"g": {"name": "G", "entry_type": "NATIVE", "cypher_query": None}},
               "fts_indexes": {"f": {"name": "f", "table_name": "Person", "column_name": "name"}},
               "type_aliases": {"myint": {"type_alias_id": 1, "name": "MyInt", "type_name": "INT64"}},
               "table_comments": {"person": "people"}}
    empty = {"entries": {}, "name_to_id": {}, "next_id": 0, "version": 0, "projected_graphs": {},
             "fts_indexes": {}, "type_aliases": {}, "table_comments": {}}
    seeds["catalog_fuzz"] = [json.dumps(catalog, indent=2), json.dumps(empty, indent=2),
                             json.dumps(dict(catalog, next_id=0))]

    seeds["parse_fuzz"] = [
        "MATCH (p:Person) WHERE p.age > 30 RETURN p.name ORDER BY p.age DESC LIMIT 10",
        "MATCH (a)-[k:KNOWS*1..3]->(b) RETURN DISTINCT b.id // trailing\n",
        "CREATE NODE TABLE Person (id INT64, name STRING, PRIMARY KEY (id))",
        "UNWIND [1, 2, 3] AS x RETURN CASE WHEN x < 2 THEN 'a' ELSE 'b' END",
        "RETURN ANY(x IN ANY(x IN [1] WHERE x) WHERE x)",
        "EXPLAIN LOGICAL MATCH (n) WHERE EXISTS { MATCH (n)-->(m) RETURN m } RETURN n",
        "COPY Person FROM 'people.csv' (HEADER true)",
        "MERGE (p:Person {id: 5}) ON CREATE SET p.name = 'x'",
    ]

    # The statement, then after a NUL the codec forms of $p0, $p1, ...
    def statement(text, *values):
        return text.encode() + (b"\0" + b"".join(codec(v) for v in values) if values else b"")
    seeds["statement_fuzz"] = [
        statement("MATCH (a:P)-[r:R]->(b:P) WHERE a.id = $p0 RETURN b.name, r.w", 1),
        statement("UNWIND $p0 AS x RETURN x, size($p1)", [1, 2, 3], "t" * 64),
        statement("CREATE (:P {id: $p0, name: $p1})", 7, "q"),
        statement("MATCH (a:P) OPTIONAL MATCH (b:P) OPTIONAL MATCH (c:P) RETURN count(*)"),
        # Deep shapes: a long clause chain, a long path, a wide map literal.
        statement(" ".join(f"UNWIND [1] AS a{i}" for i in range(300)) + " RETURN count(*)"),
        statement("MATCH (a:P)" + "-[:R]->()" * 200 + " RETURN count(*)"),
        statement("RETURN {" + ", ".join(f"k{i}: {i}" for i in range(500)) + "} AS m"),
        statement("UNWIND range(1, 10) AS i RETURN i, $p0", "s" * 4096),
    ]

    ints = list(range(300))
    seeds["column_files_fuzz"] = [
        # Int64, uncompressed, 300 values over two pages.
        column_input(0, meta(23, 300, [0, 256]), None, page(ints[:256]) + page(ints[256:])),
        # String with one value in the overflow file (row 3, first of page 1).
        column_input(1, meta(50, 5, [0, 3], overflow=1),
                     overflow_file([(3, "z" * 9000)]),
                     page(["a", "b", "c"]) + page([None, "e"])),
        # A damaged count.
        column_input(0, meta(23, 3, [0]), None, page([1, 2, 3])[:PAGE // 2]),
    ]

    seeds["csv_reader_fuzz"] = [
        # Options: header, ','; four columns: String, Int64, Double, Date.
        b"\x01\x03\x00\x01\x04\x07" + b"name,id,score,day\nann,1,2.5,2024-01-05\n\"b,\"\"c\",2,,\n",
        # No header, tab, null string NA; Timestamp, Interval, List.
        b"\x22\x02\x08\x0b\x0d" + b"2024-01-05 10:30:00.5\t1 day 2 hours\t[a, \"b,c\", null]\r\nNA\tNA\tNA\r\n",
        # A byte-order mark, Map and Struct, bad UTF-8 in the second record.
        b"\x00\x01\x0e\x0f" + b"\xef\xbb\xbf{a=1, b=null},{x: 1}\n{},\xff\n",
    ]
    seeds["parquet_reader_fuzz"] = parquet_seeds()

    for target, inputs in seeds.items():
        d = out / target
        d.mkdir(parents=True, exist_ok=True)
        for i, seed in enumerate(inputs):
            data = seed.encode() if isinstance(seed, str) else seed
            (d / f"seed_{i:02d}").write_bytes(data)


if __name__ == "__main__":
    main()
