#pragma once

// The variable-length traversal (RecursiveExtend): every input row whose
// source node is known is extended, once per node reached from it within
// the hop bounds, by the columns of the path's end (see
// recursive_extend_search.h for how paths are found):
//
//   {target}          the end node's offset (Int64), also as
//   {target}._id      so that later traversals and joins find it
//   {target}.{p}      each property p of the end node's table, when the
//                     tables traversed all end in one node table
//   {target}._length  the path's number of relationships (Int64)
//   {edge}            the path's relationship numbers in path order (List
//                     of Int64), when the pattern names the relationship
//   {edge}._nodes     the path's nodes from the source to the end, both
//                     included (List of node values: the struct of each
//                     node's properties, then "_id"), which nodes(edge)
//                     reads
//   {edge}._rels      the path's relationships in path order (List of
//                     relationship values: the struct of each one's
//                     properties, then "_id"), which rels(edge) reads
//   {cost}            the path's cost (Double), in the weighted search; the
//                     plan's cost name, else "{target}._cost"
//
// The source of a row is the cell of its column "{source}._id", else
// "{source}": an Int64 of at least 0 or a UInt64; a row whose cell is Null
// or anything else has no source and gives no row. Every row of every chunk
// is read. A chunk without columns (the first operator of a plan receives
// one) stands for its rows times every node that has a relationship in the
// tables, ascending, and its rows gain the column "{source}._id".
//
// The relationship tables are the plan's ids, in order; an id without a
// table is left out. Their adjacency is read in place under their read
// guards, which are held for the search and let go before the end nodes'
// properties are read. A relationship's weight is the property that bears
// the plan's weight name (the first column of that exact name of its own
// table).
//
// Output: one chunk per input chunk (split after every 1M rows), each the
// input chunk's rows, taken in input order with their paths, followed by
// the columns above. With the reads the optimizer recorded on the
// operator (`consumer_reads`), only what they name is produced: the input
// columns and the columns above read by their exact name or, for
// "{v}.{p}", through the whole of v ("{target}._id" always,
// "{target}._length" only by its name, the edge lists only for the edge
// variable or a field of it other than "{edge}._nodes" and "{edge}._rels",
// the node and relationship paths only by their name; without those reads
// they are produced too). Without any row the result is one chunk of no
// rows under the same columns; no input chunk gives no chunk. Errors: no
// storage ("No table catalog available for RecursiveExtend"), a chunk without the
// source column ("Source node variable {} not found in RecursiveExtend
// input. Available fields: [...]").

#include <memory>
#include <string>
#include <vector>

#include "planner/logical_operator.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_context.h"
#include "storage/table/storage_manager.h"

namespace ruvo::processor {

// The end nodes a filter after the traversal keeps, by their key: the
// property and the values it may hold.
struct EndKeys {
  std::string property{};
  std::vector<Value> values{};
};

// With `end_keys` naming the primary key of the one node table every path
// ends in, by values of the key's kind, and no other transaction's change
// to that table hidden from the statement, only the paths that end at
// those nodes are reported; the breadth-first searches stop once they
// reached them all. Otherwise the end keys change nothing.
ChunksResult execute_recursive_extend(const planner::LogicalRecursiveExtend& op,
                                      const std::shared_ptr<storage::StorageManager>& storage,
                                      std::vector<DataChunk> input,
                                      const UnseenRows* unseen = nullptr,
                                      const EndKeys* end_keys = nullptr);

}  // namespace ruvo::processor
