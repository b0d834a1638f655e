#pragma once

// Node groups read column by column: the rows of each group a read returns
// (a GroupSelection) turned into one array per column, and the pieces the
// node and relationship table reads share around them (column_read.h).

#include <arrow/status.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/unset_allocator.h"
#include "common/task_system.h"
#include "processor/execution_error.h"
#include "processor/operator/scan/column_read.h"
#include "storage/table/node_group.h"
#include "storage/table/node_table.h"

namespace ruvo::processor {

// The error of a failed Arrow step, naming the step.
ExecutionError arrow_failure(std::string_view what, const arrow::Status& status);

// Runs f(g) for every group index in [0, groups), the groups spread over
// the data-parallel pool when there are several.
template <typename F>
Result<void, ExecutionError> for_each_group(size_t groups, F&& f) {
  if (groups <= 1) {
    for (size_t g = 0; g < groups; ++g) f(g);
    return {};
  }
  auto done = parallel_for(groups, 1, [&](size_t begin, size_t end) {
    for (size_t g = begin; g < end; ++g) f(g);
  });
  if (!done)
    return make_unexpected(ExecutionError::other("Cannot read node groups: " + done.error()));
  return {};
}

// The stored form of a deleted row: every value Null.
bool stored_as_deleted(const storage::NodeGroup& group, uint64_t position);

// The rows of one node group that a read returns: every row the group holds
// in memory, or the listed positions.
struct GroupSelection {
  const storage::NodeGroup* group;
  bool all = false;
  std::vector<uint32_t, UnsetAllocator<uint32_t>> rows;

  size_t count() const { return all ? group->row_count() : rows.size(); }
  std::vector<uint32_t> positions() const {
    if (!all) return {rows.begin(), rows.end()};
    std::vector<uint32_t> out(group->row_count());
    std::iota(out.begin(), out.end(), 0u);
    return out;
  }
};

// The place of each selected group's first row among the selected rows.
std::vector<int64_t> selection_offsets(std::span<const GroupSelection> selection);

// One column over every selected row, of the column's declared type.
ArrayResult read_column(std::span<const GroupSelection> selection, size_t column, int64_t total,
                        PhysicalType type);

// Fails when a group's rows cannot be read from its chunks: rows held in
// spill files, or a chunk of one of `columns` short of the group's rows.
Result<void, ExecutionError> check_readable(const storage::NodeTable& t,
                                            const storage::NodeGroup& group,
                                            std::span<const size_t> columns);

// The columns whose values tell a live row from its deleted form (every
// value Null): the key column of a keyed table, whose live rows never hold
// a Null key; every column otherwise. A read that decides which rows are
// live reads these (NodeTable::node_groups_for_rows does).
std::vector<size_t> deletion_columns(const storage::NodeTable& t);

// Whether no row of the group is in its deleted form, by the zone maps of
// the deletion columns: one that never met a Null rules it out. A chunk
// not read yet knows nothing of its Nulls and rules out nothing.
bool none_stored_deleted(const storage::NodeGroup& group, std::span<const size_t> deletion);

}  // namespace ruvo::processor
