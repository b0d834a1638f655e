"""A first look at ruvo: list what the module offers and run a vector search."""

import ruvo

print(f"ruvo loaded from {ruvo.__file__}")
print(ruvo.__doc__)
for name in ruvo.__all__:
    member = getattr(ruvo, name)
    inner = getattr(member, "__all__", None)
    print(f"  {name}" + (f": {', '.join(inner)}" if inner else ""))

vectors = [[0.0, 1.0], [1.0, 0.0], [1.0, 1.0]]
query = [1.0, 0.0]
print("\nnearest to", query, "by cosine similarity:")
for index, score in ruvo.knn.knn_search(vectors, query, 3):
    print(f"  #{index} {vectors[index]} score {score:.4f}")
