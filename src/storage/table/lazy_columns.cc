/*
 * Reads stored columns from a table's files on demand and lets a load unit be filled with success
 * or failure just once. load runs the caller's fill under the unit's mutex and publishes the
 * outcome; load_all and load_side_by_side both go through it. The reads come in two sorts: read
 * and read_each give Values or an error, while read_plain and read_words are quicker and answer
 * false for what they cannot hold, so that the caller turns to read. Rows marked deleted are
 * replaced or refused on each of these paths, since the pages still hold their old contents.
 */
#include "storage/table/lazy_columns.h"

#include <tbb/task_arena.h>

#include <new>
#include <string>
#include <utility>

#include "common/task_system.h"

namespace ruvo::storage {

std::optional<StorageError> LoadFailures::since(uint64_t seen) const {
  // The count is compared before the lock is taken, so the usual case of nothing new costs one
  // atomic load. With seen = 2 and three failures noted, the third is returned; failures between
  // seen and the last are not told one by one.
  if (count() <= seen) return std::nullopt;
  std::lock_guard lock(mutex_);
  return last_;
}

void LoadFailures::note(const StorageError& error) {
  std::lock_guard lock(mutex_);
  last_ = error;
  // Counted after last_ is set and under the same lock, so a reader that sees the higher count
  // finds an error in last_.
  count_.fetch_add(1, std::memory_order_release);
}

// The units are made in place at their final number: a Unit holds a mutex and an atomic, which
// cannot be moved, so the vector cannot grow later.
LazyColumns::LazyColumns(size_t units, TableFiles files, std::shared_ptr<LoadFailures> failures)
    : files_(std::move(files)), units_(units), failures_(std::move(failures)) {}

// A row the files' deletion marks name reads as deleted (see
// DeletionMarks::stand_in), whatever its pages hold.
Result<void, StorageError> LazyColumns::read(size_t column, uint64_t first, uint64_t count,
                                             std::vector<Value>& out) {
  // out may already hold values. With 10 there and count = 5, the marks are applied to positions
  // 10 to 14 alone, as rows first to first + 4.
  const size_t base = out.size();
  RUVO_TRY(persistence::read_persisted_values(files_.overflow, files_.columns, column, first, count,
                                              out));
  files_.deleted.blank(column, first, std::span(out).subspan(base));
  return {};
}

bool LazyColumns::overflowed(size_t column, uint64_t first, uint64_t count) const {
  if (column >= files_.overflow.size()) return false;
  const OverflowMap& m = files_.overflow[column];
  // The first overflow row at or after first decides it: for rows [100, 150) a key of 149 counts
  // and a key of 150 does not.
  auto it = m.lower_bound(first);
  return it != m.end() && it->first < first + count;
}

// The values are read into local vectors and handed to the chunk only after the whole read
// succeeded, so each false return leaves the chunk as it came.
bool LazyColumns::read_plain(size_t column, uint64_t first, uint64_t count, ColumnChunk& chunk) {
  // A marked row reads as Null, which no plain form holds.
  if (column >= files_.columns.size() || overflowed(column, first, count) ||
      files_.deleted.any_in(first, count)) {
    return false;
  }
  DiskColumn& disk = files_.columns[column];
  const std::optional<ValueKind> kind = stored_kind(disk.logical_type());
  // A failed read and a refused one both become false here; the error is dropped because read
  // meets the damage again and reports it.
  auto done = [](const IoResult<bool>& read) { return read.ok() && *read; };
  if (kind == ValueKind::Int64) {
    std::vector<int64_t> values;
    if (!done(disk.read_words(first, count, *kind, values, nullptr))) return false;
    chunk.fill_int64s(std::move(values));
    return true;
  }
  if (kind == ValueKind::Double) {
    std::vector<double> values;
    if (!done(disk.read_words(first, count, *kind, values, nullptr))) return false;
    chunk.fill_doubles(std::move(values));
    return true;
  }
  if (kind == ValueKind::String) {
    std::vector<char> chars;
    std::vector<uint32_t> ends;
    if (!done(
            disk.read_texts(first, count, ColumnChunk::PlainStrings::kLongestText, chars, ends))) {
      return false;
    }
    chunk.fill_strings(std::move(chars), std::move(ends));
    return true;
  }
  return false;
}

// Appends to words. A false answer can come after the words were added, so the caller must drop
// what it finds there.
bool LazyColumns::read_words(size_t column, uint64_t first, uint64_t count, ValueKind kind,
                             std::vector<uint64_t>& words, std::vector<uint8_t>* present) {
  if (column >= files_.columns.size() || overflowed(column, first, count)) return false;
  const size_t base = words.size();
  auto read = files_.columns[column].read_words(first, count, kind, words, present);
  if (!read.ok() || !*read) return false;
  // Marked rows read as deleted, whatever their pages hold.
  bool taken = true;
  files_.deleted.for_each(first, first + count, [&](uint64_t row) {
    const Value stand_in = files_.deleted.stand_in(column);
    // Rows count from first and words from base: with base = 0 and first = 200, marked row 203 is
    // word 3.
    const size_t i = base + (row - first);
    if (!stand_in.is_null()) {
      words[i] = stand_in.as_uint64();
    } else if (present != nullptr && present->size() == words.size()) {
      words[i] = 0;
      (*present)[i] = 0;
    } else {
      taken = false;
    }
  });
  return taken;
}

// Unlike the chunk form, this one takes ranges with marked rows, as read_words patches them and
// the flags can hold a Null. out is assigned only on success.
bool LazyColumns::read_plain(size_t column, uint64_t first, uint64_t count, PropertyColumn& out) {
  if (column >= files_.columns.size()) return false;
  const std::optional<ValueKind> kind = stored_kind(files_.columns[column].logical_type());
  if (!kind) return false;
  std::vector<uint64_t> words;
  std::vector<uint8_t> present;
  if (!read_words(column, first, count, *kind, words, &present)) return false;
  out = PropertyColumn::from_words(*kind, {words.begin(), words.end()},
                                   {present.begin(), present.end()});
  return true;
}

Result<void, StorageError> LazyColumns::read_each(size_t column, uint64_t first, uint64_t count,
                                                  const std::function<void(Value&)>& take) {
  const bool overflowed = this->overflowed(column, first, count);
  if (column < files_.columns.size() && !overflowed) {
    // Marked rows read as deleted, whatever their pages hold.
    auto read_now = files_.deleted.any_in(first, count)
                        ? files_.columns[column].read_each(first, count,
                                                           [&, row = first](Value& v) mutable {
                                                             // The counter moves on with each value handed over,
                                                             // so it names the right row only because the values
                                                             // come in row order, one per row.
                                                             if (files_.deleted.marked(row++)) {
                                                               v = files_.deleted.stand_in(column);
                                                             }
                                                             take(v);
                                                           })
                        : files_.columns[column].read_each(first, count, take);
    if (read_now.ok()) return {};
  }
  // Values kept in the overflow file, a column the files do not hold, or a
  // failure, which read names by its row.
  std::vector<Value> values;
  auto read_whole = read(column, first, count, values);
  if (!read_whole.ok()) return read_whole;
  // The first attempt may already have handed some rows to take, so handing over the whole range
  // now would repeat them. A second read that succeeds where the first failed is therefore an
  // error too.
  if (column < files_.columns.size() && !overflowed) {
    return make_unexpected(
        StorageError::page("persistence: " + path(column) + " reads back differently"));
  }
  for (Value& v : values) take(v);
  return {};
}

Result<void, StorageError> LazyColumns::for_each_part(
    size_t count, const std::function<Result<void, StorageError>(size_t)>& body) {
  std::vector<std::optional<StorageError>> failed(count);
  // Chars rather than bools: vector<bool> packs its flags into shared words, and threads setting
  // neighbouring flags would race.
  std::vector<char> short_of_memory(count, 0);
  Result<void, std::string> ran;
  tbb::this_task_arena::isolate([&] {
    ran = parallel_for(count, 1, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        try {
          Result<void, StorageError> done = body(i);
          if (!done.ok()) failed[i] = std::move(done).error();
        } catch (const std::bad_alloc&) {
          short_of_memory[i] = 1;
        }
      }
    });
  });
  if (!ran.ok()) return make_unexpected(StorageError::page("persistence: " + ran.error()));
  // Walking up from 0 makes the result independent of thread timing: if part 2 returned an error
  // and part 5 ran out of memory, the error of part 2 is returned.
  for (size_t i = 0; i < count; ++i) {
    if (short_of_memory[i]) throw std::bad_alloc();
    if (failed[i]) return make_unexpected(std::move(*failed[i]));
  }
  return {};
}

Result<void, StorageError> LazyColumns::load_all(
    const std::function<Result<void, StorageError>(size_t)>& fill) {
  std::optional<StorageError> failed;
  for (size_t u = 0; u < units_.size(); ++u) {
    if (loaded(u)) continue;
    auto done = load(u, [&fill, u] { return fill(u); });
    // Units are visited in ascending order, so the first error kept is that of the lowest unit. A
    // unit that failed earlier gives its stored error here without another fill.
    if (!done.ok() && !failed) failed = std::move(done).error();
  }
  if (failed) return make_unexpected(std::move(*failed));
  return {};
}

Result<void, StorageError> LazyColumns::load_side_by_side(
    std::span<const size_t> units, const std::function<Result<void, StorageError>(size_t)>& fill) {
  std::vector<size_t> unread;
  for (size_t u : units) {
    if (!loaded(u)) unread.push_back(u);
  }
  // A single unread unit is left to the loop below, which fills it on the calling thread without
  // the pool.
  if (unread.size() > 1) {
    // A unit that failed here fails the same way again below, where the
    // first listed one is told.
    (void)for_each_part(unread.size(), [&](size_t i) {
      const size_t u = unread[i];
      return load(u, [&fill, u] { return fill(u); });
    });
  }
  // Units settled above only report their state here. One the pool did not get to is filled now,
  // in list order.
  for (size_t u : units) RUVO_TRY(load(u, [&fill, u] { return fill(u); }));
  return {};
}

Result<void, StorageError> LazyColumns::load(
    size_t unit, const std::function<Result<void, StorageError>()>& fill) {
  Unit& u = units_[unit];
  State state = u.state.load(std::memory_order_acquire);
  if (state == State::Unread) {
    std::lock_guard lock(u.mutex);
    // Another thread may have settled the unit while this one waited for the mutex. The mutex
    // already orders the two, so a relaxed load is enough.
    state = u.state.load(std::memory_order_relaxed);
    if (state == State::Unread) {
      // If fill throws, the state stays Unread and the lock is released, so a later caller runs
      // the fill again; only a returned error makes the failure final.
      Result<void, StorageError> filled = fill();
      if (filled.ok()) {
        state = State::Loaded;
        // Counted before the state is published, so whoever sees all units Loaded also sees the
        // full count. A failed unit is not counted, which keeps all_loaded false from then on.
        loaded_.fetch_add(1, std::memory_order_acq_rel);
      } else {
        state = State::Failed;
        u.error = std::move(filled).error();
      }
      // Pairs with the acquire loads in load and loaded: a thread that sees the new state also
      // sees the values or the error written before it.
      u.state.store(state, std::memory_order_release);
    }
  }
  if (state == State::Loaded) return {};
  // Set before the state was published, and never changed after.
  return make_unexpected(*u.error);
}

}  // namespace ruvo::storage
