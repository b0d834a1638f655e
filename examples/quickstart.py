"""A first look at ruvo: a small graph in a database, then a vector search."""

import os
import tempfile

import ruvo

print(f"ruvo loaded from {ruvo.__file__}")

with tempfile.TemporaryDirectory() as folder:
    db = ruvo.Database(os.path.join(folder, "people"))
    conn = ruvo.Connection(db)
    conn.query("CREATE NODE TABLE Person(id INT64, name STRING, age INT64, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE KNOWS(FROM Person TO Person, since INT64)")
    for person in [{"id": 1, "name": "Ada", "age": 36},
                   {"id": 2, "name": "O'Brien", "age": 29},
                   {"id": 3, "name": "Cyd", "age": 41}]:
        conn.execute("CREATE (:Person {id: $id, name: $name, age: $age})", person)
    conn.query("MATCH (a:Person {id: 1}), (b:Person {id: 2}) CREATE (a)-[:KNOWS {since: 2019}]->(b)")
    conn.query("MATCH (a:Person {id: 2}), (b:Person {id: 3}) CREATE (a)-[:KNOWS {since: 2021}]->(b)")
    result = conn.execute(
        "MATCH (a:Person)-[k:KNOWS]->(b:Person) WHERE a.age > $min "
        "RETURN a.name AS who, b.name AS knows, k.since AS since ORDER BY since", {"min": 20})
    print(result.get_column_names())
    for row in result:
        print(" ", row)
    db.close()

vectors = [[0.0, 1.0], [1.0, 0.0], [1.0, 1.0]]
query = [1.0, 0.0]
print("nearest to", query, "by cosine similarity:")
for index, score in ruvo.knn.knn_search(vectors, query, 3):
    print(f"  #{index} {vectors[index]} score {score:.4f}")
