#include "storage/table/table_persistence.h"

#include <algorithm>
#include <array>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "base/byte_coding.h"
#include "common/task_system.h"
#include "storage/column/disk_column.h"
#include "storage/storage_engine.h"
#include "storage/storage_error.h"
#include "storage/table/changed_rows.h"
#include "storage/table/stored_table.h"
#include "storage/table/table_staging.h"

namespace ruvo::storage {

using persistence::or_persist_error;
namespace {

// Rows appended at once from which the columns are built side by side.
constexpr uint64_t kParallelAppendRows = 1 << 14;

}  // namespace

TablePersistence::TablePersistence(std::string directory, SharedBufferManager buffer_manager)
    : directory_(std::move(directory)),
      buffer_manager_(std::move(buffer_manager)),
      journal_(directory_) {}

TablePersistence::~TablePersistence() {
  if (in_memory()) return;
  std::lock_guard lock(mutex_);
  (void)journal_.retire(io());
}

bool TablePersistence::in_memory() const { return directory_ == kInMemoryPath; }
std::string TablePersistence::path(const std::string& name) const {
  return directory_ + "/" + name;
}
FileIo& TablePersistence::io() const { return buffer_manager_->lock()->io(); }

std::string TablePersistence::staging_dir_name(uint64_t table_id) {
  return "col_" + std::to_string(table_id) + ".staging";
}
std::string TablePersistence::position_file_name(uint64_t table_id) {
  return "col_" + std::to_string(table_id) + ".pos";
}

namespace {

// Appends the rows from `from` on to column `c`, taking its values from runs
// of values held together, and writes its pages; the first failure with the
// first row of the run that met it (past the last row for the last write).
// `t` is the task's own copy: its readers keep what they return between calls.
std::optional<std::pair<uint64_t, StorageError>> append_column_rows(const StoredTable& t,
                                                                    TableFiles& files, size_t c,
                                                                    uint64_t from) {
  DiskColumn& column = files.columns[c];
  DiskColumn::Appender appender(column);
  for (uint64_t row = from; row < t.rows;) {
    if (const auto words = t.words ? t.words(row, c) : std::nullopt;
        words && !words->words.empty()) {
      const uint64_t count = std::min<uint64_t>(words->words.size(), t.rows - row);
      auto appended = persistence::append_column_words(
          column, appender, files.overflow[c], row, words->kind, words->words.first(count),
          words->present.empty() ? words->present : words->present.first(count));
      if (!appended.ok()) return std::pair{row, std::move(appended).error()};
      row += count;
      continue;
    }
    const std::span<const Value> run = t.run(row, c);
    const uint64_t count = run.empty() ? 1 : std::min<uint64_t>(run.size(), t.rows - row);
    auto appended = run.empty() ? persistence::append_column_value(
                                      column, appender, files.overflow[c], row, t.value(row, c))
                                : persistence::append_column_values(
                                      column, appender, files.overflow[c], row, run.first(count));
    if (!appended.ok()) return std::pair{row, std::move(appended).error()};
    row += count;
  }
  if (auto finished = or_persist_error(appender.finish()); !finished.ok()) {
    return std::pair{t.rows, std::move(finished).error()};
  }
  return std::nullopt;
}

// Appends the table's rows from `from` on to its open columns. Each
// column's pages are its own: the columns of a large append are built side
// by side on the data-parallel pool. The failure reported is the one the
// columns meet when they take each run of rows in turn: that of the first
// run that failed, of the first column among those failing there.
Result<void, StorageError> append_rows(const StoredTable& t, TableFiles& files, uint64_t from) {
  const size_t columns = t.columns.size();
  std::vector<std::optional<std::pair<uint64_t, StorageError>>> failed(columns);
  const auto append = [&](size_t begin, size_t end) {
    const StoredTable own = t;
    for (size_t c = begin; c < end; ++c) failed[c] = append_column_rows(own, files, c, from);
  };
  Result<void, std::string> ran;
  if (t.rows - from < kParallelAppendRows) {
    append(0, columns);
  } else {
    ran = parallel_for(columns, 1, append);
  }
  if (!ran.ok()) {
    return make_unexpected(
        persistence::persist_error(IoError::make(IoErrorKind::Other, ran.error())));
  }
  const std::optional<std::pair<uint64_t, StorageError>>* first = nullptr;
  for (const auto& f : failed) {
    if (f && (first == nullptr || f->first < (*first)->first)) first = &f;
  }
  if (first != nullptr) return make_unexpected((*first)->second);
  return {};
}

// Rows appended at once up to which every page they touch goes through the
// journal; past it the new pages go straight to their files.
constexpr uint64_t kJournaledRows = 1024;

// A page write of a block, written into its file through its column.
struct ColumnPageWrite {
  size_t write = 0;  // the index of the write in the block
  DiskColumn* column = nullptr;
};

// Appends the rows from files.persisted_rows on to the table's open files,
// adding to the block what must change in place: the pages the files hold
// already (and the new ones too, for a few rows), the overflow file when it
// changed, and the position file; `pages_before` gets each column's pages
// before (for add_meta_writes). Other new pages are written to their column
// files and synced (`synced_pages` is set).
Result<void, StorageError> append_in_place(const StoredTable& t, TableFiles& files,
                                           LogPosition position, std::vector<JournalWrite>& writes,
                                           std::vector<ColumnPageWrite>& page_writes,
                                           bool& synced_pages,
                                           std::vector<uint64_t>& pages_before) {
  const uint64_t from = files.persisted_rows;
  const bool few = t.rows - from <= kJournaledRows;
  pages_before.clear();
  std::vector<std::vector<DiskColumn::HeldPage>> held(files.columns.size());
  size_t overflow_before = 0;
  for (const OverflowMap& m : files.overflow) overflow_before += m.size();
  for (size_t c = 0; c < files.columns.size(); ++c) {
    DiskColumn& column = files.columns[c];
    pages_before.push_back(column.num_pages());
    column.hold_pages(few ? ~uint64_t{0} : column.num_pages(), &held[c]);
  }
  auto appended = append_rows(t, files, from);
  for (DiskColumn& column : files.columns) column.hold_pages(0, nullptr);
  RUVO_TRY(appended);
  for (size_t c = 0; c < files.columns.size(); ++c) {
    DiskColumn& column = files.columns[c];
    const uint64_t page_size = column.file().page_size;
    const std::string name = column_file_name(t.id, c);
    for (DiskColumn::HeldPage& page : held[c]) {
      page_writes.push_back({writes.size(), &column});
      writes.push_back({name, page.page * page_size, std::move(page.bytes), {}});
    }
    if (!few && column.num_pages() > pages_before[c]) {
      RUVO_TRY(or_persist_error(column.buffer_manager()->lock()->sync_file(column.file_id())));
      synced_pages = true;
    }
  }
  size_t overflow_after = 0;
  for (const OverflowMap& m : files.overflow) overflow_after += m.size();
  if (overflow_after != overflow_before) {
    const std::vector<uint8_t> bytes = persistence::overflow_file_bytes(files.overflow);
    writes.push_back({persistence::overflow_file_name(t.id), 0, bytes, bytes.size()});
  }
  const std::vector<uint8_t> pos = position.encode();
  writes.push_back({TablePersistence::position_file_name(t.id), 0, pos, pos.size()});
  files.persisted_rows = t.rows;
  return {};
}

// Adds to the block the changes of each column's metadata once the table
// gained rows from `from` on, or its pages `page_writes` were rewritten:
// its header, the entries of the pages before (`pages_before`) that were
// rewritten (their checksums), and the entries of the new pages with what
// follows them. The entries of a column without page checksums hold no
// more than the first rows, which do not change for the pages before.
void add_meta_writes(const StoredTable& t, const TableFiles& files, uint64_t from,
                     const std::vector<uint64_t>& pages_before,
                     std::span<const ColumnPageWrite> page_writes,
                     std::vector<JournalWrite>& writes) {
  for (size_t c = 0; c < files.columns.size(); ++c) {
    const DiskColumn& column = files.columns[c];
    const uint64_t page_size = column.file().page_size;
    std::set<uint64_t> rewritten;
    for (const ColumnPageWrite& w : page_writes) {
      const uint64_t page = writes[w.write].offset / page_size;
      if (w.column == &column && page < pages_before[c]) rewritten.insert(page);
    }
    if (t.rows == from && (rewritten.empty() || !column.checked())) continue;
    // Only the bytes written are made: the rest of the file stays as it is.
    const std::string name = column_file_name(t.id, c) + ".meta";
    const uint64_t size = column.meta_size();
    const uint64_t tail_at = column.meta_entry_at(pages_before[c]);
    writes.push_back({name, tail_at, column.meta_slice(tail_at, size), size});
    if (column.checked()) {
      for (uint64_t page : rewritten) {
        const uint64_t at = column.meta_entry_at(page);
        writes.push_back({name, at, column.meta_slice(at, at + column.meta_entry_size()), {}});
      }
    }
    writes.push_back({name, 0, column.meta_slice(0, DiskColumn::kMetaHeaderSize), {}});
  }
}

// Whether every change of the table since its last persist is a value of
// one column changed in place or a row deleted: no row restored or
// appended, no change of the columns themselves.
bool cells_or_deletes_only(const StoredTable& t) {
  return !t.changed->whole() &&
         std::ranges::none_of(t.changed->cells(), [](const ChangedRows::Cell& cell) {
           return cell.column == ChangedRows::kEveryColumn;
         });
}

// The rows a marks file covers for a table whose files hold `rows` rows:
// rounded up to a step, so that rows appended meanwhile seldom change the
// file's length (a read drops the marks past the rows the columns hold).
constexpr uint64_t kMarksRowsStep = 32768;
uint64_t marks_rows(uint64_t rows) {
  return (rows + kMarksRowsStep - 1) / kMarksRowsStep * kMarksRowsStep;
}

// The length of a marks file covering `rows` rows.
uint64_t marks_file_length(uint64_t rows) { return 4 + 8 + (rows + 63) / 64 * 8 + 4; }

// A marks file written whole pays back once the deletes that follow write
// their words instead of their pages: it is written when it takes at most
// this many times the pages of the deleted rows.
constexpr uint64_t kMarksPayBack = 8;

// Whether the rows deleted since the last persist among the first `before`
// go into the deletion marks: always when a marks file of the same length
// takes them as the words that change, else when rewriting the pages that
// hold them could write more than the marks file.
bool deletes_as_marks(const StoredTable& t, const TableFiles& files, uint64_t before,
                      bool marks_in_place) {
  uint64_t deleted = 0;
  t.changed->deleted().for_each(0, before, [&](uint64_t) { ++deleted; });
  if (deleted == 0 || files.columns.empty()) return false;
  if (marks_in_place) return true;
  const uint64_t page_size = files.columns[0].file().page_size;
  return kMarksPayBack * deleted * files.columns.size() * page_size >=
         marks_file_length(marks_rows(before)) + page_size;
}

// Adds to the block the image of every page that holds a row below
// `before` (the rows the files held before this persist's appends) changed
// in place, rebuilt from the table's values, and the deletion marks when
// they change. Rows deleted go into the marks (deletes_as_marks) or have
// their pages rebuilt; a row whose every column is rebuilt loses its mark.
// False, with nothing added, when a page cannot be rebuilt in place: its
// values no longer fit it or cannot be stored, or a changed value was or
// would be kept in the overflow file; the table is then written whole.
// `marks_size` is the length of the marks file as found (none without one).
bool change_in_place(const StoredTable& t, TableFiles& files, uint64_t before,
                     std::optional<uint64_t> marks_size, std::vector<JournalWrite>& writes,
                     std::vector<ColumnPageWrite>& page_writes) {
  // A marks file of the length these marks take holds what the table's
  // marks encode, but for the header and the last word, whose bits past
  // the rows it covered may differ.
  const uint64_t covered = marks_rows(before);
  const bool marks_in_place = marks_size && *marks_size == marks_file_length(covered);
  std::set<std::pair<size_t, uint64_t>> cells;  // (stored column, row)
  std::set<std::pair<size_t, uint64_t>> pages;  // (stored column, page)
  DeletionMarks marks = files.deleted;
  std::set<uint64_t> changed_words;  // of the marks, by a row marked or unmarked here
  auto every_column = [&](uint64_t row) {
    if (marks.unmark(row)) changed_words.insert(row / 64);
    for (size_t c = 0; c < files.columns.size(); ++c) {
      cells.emplace(c, row);
      pages.emplace(c, files.columns[c].page_of(row));
    }
  };
  for (const ChangedRows::Cell& cell : t.changed->cells()) {
    if (cell.row >= before) continue;
    if (cell.column == ChangedRows::kEveryColumn) {
      every_column(cell.row);
      continue;
    }
    const size_t c = t.own_columns_from + cell.column;
    if (c >= files.columns.size()) return false;
    cells.emplace(c, cell.row);
    pages.emplace(c, files.columns[c].page_of(cell.row));
  }
  if (deletes_as_marks(t, files, before, marks_in_place)) {
    t.changed->deleted().for_each(0, before, [&](uint64_t row) {
      if (!marks.marked(row)) changed_words.insert(row / 64);
      marks.mark(row);
    });
  } else {
    t.changed->deleted().for_each(0, before, every_column);
  }
  const size_t writes_before = writes.size();
  const size_t page_writes_before = page_writes.size();
  std::vector<Value> values;
  for (const auto& [c, p] : pages) {
    DiskColumn& column = files.columns[c];
    const OverflowMap& overflow = files.overflow[c];
    const uint64_t first = column.page_row_offsets()[p];
    const uint64_t end =
        p + 1 < column.num_pages() ? column.page_row_offsets()[p + 1] : column.num_values();
    // A value the overflow file keeps stays there, a Null in its place.
    bool kept = true;
    values.clear();
    for (auto next = overflow.lower_bound(first); next != overflow.end() && next->first < end;
         ++next) {
      kept = kept && !cells.contains({c, next->first});
    }
    for (uint64_t row = first; row < end && kept; ++row) {
      values.push_back(overflow.contains(row) ? Value() : t.value(row, c));
    }
    std::optional<std::vector<uint8_t>> image;
    if (kept) {
      auto built = column.page_image(values);
      if (built.ok()) image = std::move(*built);
    }
    if (!image) {
      writes.resize(writes_before);
      page_writes.resize(page_writes_before);
      return false;
    }
    column.note_page_image(p, *image);
    page_writes.push_back({writes.size(), &column});
    writes.push_back(
        {column_file_name(t.id, c), p * column.file().page_size, std::move(*image), {}});
  }
  if (!changed_words.empty()) {
    if (marks_in_place) {
      // The header, the words that change, the last word and the
      // checksum, patched by the words that change when it is known.
      const uint64_t length = marks_file_length(covered);
      const auto put = [&](uint64_t from, std::vector<uint8_t> bytes) {
        writes.push_back({deletion_marks_file_name(t.id), from, std::move(bytes), {}});
      };
      const auto span = [&](uint64_t from, uint64_t to) {
        put(from, marks.encode_span(covered, from, to));
      };
      constexpr uint64_t kWords = 12;
      const uint64_t last = length - 4 - 8;
      span(0, kWords);
      for (uint64_t w : changed_words) {
        if (kWords + w * 8 < last) span(kWords + w * 8, kWords + w * 8 + 8);
      }
      std::vector<uint8_t> tail = marks.encode_span(covered, last, length - 4);
      uint32_t checksum = 0;
      if (files.marks_checksum) {
        const std::vector<uint64_t> words(changed_words.begin(), changed_words.end());
        checksum = marks.patched_checksum(files.deleted, covered, *files.marks_checksum, words);
      } else {
        const std::vector<uint8_t> bytes = marks.encode(covered);
        checksum = static_cast<uint32_t>(load_le_n(bytes.data() + bytes.size() - 4, 4));
      }
      put_u32(tail, checksum);
      put(last, std::move(tail));
      files.marks_checksum = checksum;
    } else {
      std::vector<uint8_t> bytes = marks.encode(covered);
      const uint64_t length = bytes.size();
      files.marks_checksum = static_cast<uint32_t>(load_le_n(bytes.data() + length - 4, 4));
      writes.push_back({deletion_marks_file_name(t.id), 0, std::move(bytes), length});
    }
    marks.end_columns = files.deleted.end_columns;
    files.deleted = std::move(marks);
  }
  return true;
}

// Writes a table whole into its staging directory, with `also` beside its
// files, commits the staging (the marker; `committed` tells whether that
// happened) and moves it into place; returns the table's files, opened in
// the directory.
Result<TableFiles, StorageError> write_table_files(FileIo& fio, const std::string& directory,
                                                   const SharedBufferManager& buffer_manager,
                                                   uint64_t page_size, const StoredTable& t,
                                                   LogPosition position,
                                                   std::span<const StagedFile> also,
                                                   bool& committed) {
  committed = false;
  const std::string staging = directory + "/" + TablePersistence::staging_dir_name(t.id);
  RUVO_TRY(or_persist_error(fio.create_dir(staging)));
  RUVO_TRY(or_persist_error(settle_staging(fio, directory, staging, t.id)));

  TableFiles files;
  files.overflow.resize(t.columns.size());
  for (size_t c = 0; c < t.columns.size(); ++c) {
    RUVO_ASSIGN_OR_RETURN(DiskColumn column,
                          or_persist_error(DiskColumn::open(
                              t.columns[c].logical_type, t.id, static_cast<uint32_t>(c), staging,
                              buffer_manager, page_size, t.columns[c].compression)));
    files.columns.push_back(std::move(column));
  }
  RUVO_TRY(append_rows(t, files, 0));
  for (DiskColumn& column : files.columns) {
    RUVO_TRY(or_persist_error(column.flush()));
    RUVO_TRY(or_persist_error(column.write_meta()));
  }
  RUVO_TRY(persistence::write_overflow_file(t.id, files.overflow, staging, fio));
  RUVO_TRY(or_persist_error(replace_file(
      fio, staging + "/" + TablePersistence::position_file_name(t.id), position.encode())));
  for (const StagedFile& f : also) {
    RUVO_TRY(or_persist_error(replace_file(fio, staging + "/" + f.name, f.bytes)));
  }
  // The deletion marks of the old files go with them (finish_staging).
  RUVO_TRY(or_persist_error(fio.sync_dir(staging)));
  bool complete = false;
  RUVO_ASSIGN_OR_RETURN(std::vector<std::string> staged,
                        or_persist_error(staged_files(fio, staging, complete)));
  RUVO_TRY(or_persist_error(
      replace_file(fio, staging + "/" + std::string(kCompleteMarker), marker_bytes(staged))));
  // Committed: from here on the next persist of the table or the next open
  // finishes whatever of the move into place fails.
  committed = true;
  RUVO_TRY(or_persist_error(settle_staging(fio, directory, staging, t.id)));
  remove_staging(fio, staging);

  // The columns now live in the database directory: register them there.
  for (size_t c = 0; c < t.columns.size(); ++c) {
    RUVO_ASSIGN_OR_RETURN(DiskColumn column,
                          or_persist_error(DiskColumn::open(
                              t.columns[c].logical_type, t.id, static_cast<uint32_t>(c), directory,
                              buffer_manager, page_size, t.columns[c].compression)));
    RUVO_TRY(or_persist_error(column.read_meta()));
    files.columns[c] = std::move(column);
  }
  files.persisted_rows = t.rows;
  return files;
}

// The table as it is stored once its stored column `dropped` is gone: the
// columns behind it take the position before.
StoredTable without_column(StoredTable t, size_t dropped) {
  t.columns.erase(t.columns.begin() + static_cast<ptrdiff_t>(dropped));
  t.value = [inner = std::move(t.value), dropped](uint64_t row, size_t c) -> const Value& {
    return inner(row, c < dropped ? c : c + 1);
  };
  t.run = [inner = std::move(t.run), dropped](uint64_t row, size_t c) {
    return inner(row, c < dropped ? c : c + 1);
  };
  if (t.words) {
    t.words = [inner = std::move(t.words), dropped](uint64_t row, size_t c) {
      return inner(row, c < dropped ? c : c + 1);
    };
  }
  return t;
}

}  // namespace

Result<void, StorageError> TablePersistence::persist_tables(StorageManager& storage,
                                                            LogPosition position) {
  RUVO_TRY(persist(storage, position, false));
  return {};
}

Result<bool, StorageError> TablePersistence::persist_appended_tables(StorageManager& storage,
                                                                     LogPosition position) {
  return persist(storage, position, true);
}

Result<bool, StorageError> TablePersistence::persist(StorageManager& storage, LogPosition position,
                                                     bool appends_only) {
  if (in_memory()) return false;
  const uint64_t page_size = buffer_manager_->lock()->page_size();
  FileIo& fio = io();

  // The in-place changes of the tables that gained or changed rows, committed
  // together as one journal block once every table is done.
  std::vector<JournalWrite> writes;
  std::vector<ColumnPageWrite> page_writes;
  std::vector<uint64_t> in_block;
  bool synced_pages = false;
  // A table whose in-place change did not take effect is written whole
  // next time: its registration goes (its cached pages with it).
  auto give_up = [&](uint64_t id) {
    auto found = entries_.find(id);
    if (found == entries_.end()) return;
    {
      auto bm = buffer_manager_->lock();
      for (const DiskColumn& column : found->second.files.columns) bm->purge_file(column.file_id());
    }
    found->second.files.columns.clear();
    found->second.rewrite = true;
  };

  // Whether the table's change goes into the block: it only gained rows, or
  // the rows it changed in place are known, so that the pages holding them
  // may be rewritten.
  auto appends = [&](const StoredTable& t, uint64_t changed_from) {
    auto found = entries_.find(t.id);
    if (found == entries_.end()) return changed_from == NodeTable::kNoChange;
    const uint64_t persisted = found->second.files.persisted_rows;
    return !found->second.rewrite && (changed_from >= persisted || !t.changed->whole()) &&
           t.rows >= persisted && found->second.files.columns.size() == t.columns.size();
  };
  // Set when a page changed in place turns out not to fit while only the
  // block may be written: nothing is committed then.
  bool refused_page = false;
  if (appends_only) {
    // Nothing is written unless every change can go into the block.
    auto refused = [&](const auto& table) {
      std::lock_guard lock(mutex_);
      if (auto found = entries_.find(table.table_id());
          found != entries_.end() && found->second.rewrite) {
        return true;
      }
      return table.dirty() && !appends(stored(table), table.changed_from());
    };
    for (uint64_t id : storage.node_tables().keys()) {
      auto guard = storage.node_tables().get(id);
      if (guard && refused(**guard)) return false;
    }
    for (uint64_t id : storage.rel_tables().keys()) {
      auto guard = storage.rel_tables().get(id);
      if (guard && refused(**guard)) return false;
    }
  }

  auto persist_one = [&](const StoredTable& t, bool dirty, uint64_t changed_from,
                         const std::function<void()>& clear_dirty) -> Result<void, StorageError> {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(t.id);
    const uint64_t persisted = found == entries_.end() ? 0 : found->second.files.persisted_rows;
    const bool registered = found != entries_.end();
    const bool rewrite = registered && found->second.rewrite;
    if (!dirty && !rewrite && t.rows == persisted && (registered || t.rows == 0)) return {};
    // A table that reads its columns from these files on first use keeps
    // them as they are until it has read them all, but for the pages of
    // values it changed in place, whose columns it read before the change
    // (those are written from memory), and for its deleted rows, which its
    // columns read later take as deleted whatever the files hold (a page
    // rebuilt for one reads its column first). Any other write reads it
    // whole first.
    if (t.load_all &&
        !(registered && !rewrite && t.rows == persisted && cells_or_deletes_only(t))) {
      RUVO_TRY(t.load_all());
    }
    if (!registered && t.rows > 0 && changed_from == NodeTable::kNoChange) {
      // A table never written before gets files of no row, which include
      // no log record, and gains its rows as any other table.
      RUVO_TRY(or_persist_error(journal_.retire(fio)));
      StoredTable empty = t;
      empty.rows = 0;
      bool committed = false;
      RUVO_ASSIGN_OR_RETURN(TableFiles files,
                            write_table_files(fio, directory_, buffer_manager_, page_size, empty,
                                              LogPosition{}, {}, committed));
      found = entries_.insert_or_assign(t.id, Entry{std::move(files), LogPosition{}}).first;
    }
    if (found != entries_.end() && appends(t, changed_from)) {
      const size_t writes_before = writes.size();
      const size_t page_writes_before = page_writes.size();
      TableFiles& files = found->second.files;
      const uint64_t before = files.persisted_rows;
      LogPosition stamped = position;  // the position file names its block
      RUVO_ASSIGN_OR_RETURN(stamped.journal_block, or_persist_error(journal_.next_block(fio)));
      std::vector<uint64_t> pages_before;
      auto appended =
          append_in_place(t, files, stamped, writes, page_writes, synced_pages, pages_before);
      if (!appended.ok()) {
        // None of its writes may go into the block.
        writes.resize(writes_before);
        page_writes.resize(page_writes_before);
        give_up(t.id);
        return make_unexpected(std::move(appended).error());
      }
      std::optional<uint64_t> marks_size;
      if (!t.changed->deleted().empty()) {
        auto found_size = fio.file_size(path(deletion_marks_file_name(t.id)));
        if (found_size.ok()) marks_size = *found_size;
      }
      if (changed_from >= before ||
          change_in_place(t, files, before, marks_size, writes, page_writes)) {
        add_meta_writes(t, files, before, pages_before,
                        std::span(page_writes).subspan(page_writes_before), writes);
        found->second.log_position = position;
        in_block.push_back(t.id);
        clear_dirty();
        return {};
      }
      // A page that cannot change in place: the table is written whole,
      // by a commit that logs its changes when only the block may be written.
      writes.resize(writes_before);
      page_writes.resize(page_writes_before);
      give_up(t.id);
      if (appends_only) {
        refused_page = true;
        return make_unexpected(StorageError::page("persistence: a page no longer fits in place"));
      }
    }
    if (t.load_all) RUVO_TRY(t.load_all());
    // Blocks already committed must never be applied over the new files.
    RUVO_TRY(or_persist_error(journal_.retire(fio)));
    bool committed = false;
    RUVO_ASSIGN_OR_RETURN(
        TableFiles files,
        write_table_files(fio, directory_, buffer_manager_, page_size, t, position, {}, committed));
    entries_[t.id] = Entry{std::move(files), position};
    clear_dirty();
    return {};
  };

  // Short of memory before the block is committed, nothing of the block
  // counts: the tables it held (and the one being read) are written whole
  // next time.
  uint64_t current = 0;
  auto out_of_memory = [&] {
    std::lock_guard lock(mutex_);
    for (uint64_t id : in_block) give_up(id);
    give_up(current);
    return make_unexpected(StorageError::page(
        "persistence: out of memory while the tables were written; nothing was committed"));
  };
  Result<void, StorageError> persisted;
  try {
    persisted = [&]() -> Result<void, StorageError> {
      for (uint64_t id : storage.node_tables().keys()) {
        auto guard = storage.node_tables().get_mut(id);
        if (!guard) continue;
        NodeTable& table = **guard;
        current = id;
        RUVO_TRY(persist_one(stored(table), table.dirty(), table.changed_from(),
                             [&] { table.clear_dirty(); }));
      }
      for (uint64_t id : storage.rel_tables().keys()) {
        auto guard = storage.rel_tables().get_mut(id);
        if (!guard) continue;
        RelTable& table = **guard;
        current = id;
        RUVO_TRY(persist_one(stored(table), table.dirty(), table.changed_from(),
                             [&] { table.clear_dirty(); }));
      }
      return {};
    }();
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
  if (refused_page) {
    std::lock_guard lock(mutex_);
    for (uint64_t id : in_block) give_up(id);
    return false;
  }
  if (writes.empty()) {
    RUVO_TRY(persisted);
    return true;
  }

  IoResult<void> committed;
  try {
    std::lock_guard lock(mutex_);
    committed = [&]() -> IoResult<void> {
      // The new pages written straight to their files are durable, their
      // names too, before the block that counts them.
      if (synced_pages) RUVO_TRY(fio.sync_dir(directory_));
      return journal_.commit(fio, writes);
    }();
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
  std::lock_guard lock(mutex_);
  if (!committed.ok()) {
    for (uint64_t id : in_block) give_up(id);
    return make_unexpected(persistence::persist_error(committed.error()));
  }
  // The block counts: its writes go into the table files. One that fails
  // is made at the next open, when the journal is replayed.
  auto apply_block = [&]() -> IoResult<void> {
    std::vector<DiskColumn*> through(writes.size(), nullptr);
    for (const ColumnPageWrite& w : page_writes) through[w.write] = w.column;
    for (size_t i = 0; i < writes.size();) {
      if (through[i] != nullptr) {
        journal_.touched(writes[i].name);
        RUVO_TRY(through[i]->overwrite_pages(writes[i].offset / page_size, writes[i].bytes));
        ++i;
        continue;
      }
      // The writes of one file that follow each other share its opening.
      size_t end = i + 1;
      while (end < writes.size() && through[end] == nullptr && writes[end].name == writes[i].name) {
        ++end;
      }
      RUVO_TRY(journal_.apply(fio, std::span(writes).subspan(i, end - i)));
      i = end;
    }
    if (journal_.length() > TableJournal::kRetireBytes) RUVO_TRY(journal_.retire(fio));
    return {};
  };
  IoResult<void> applied;
  try {
    applied = apply_block();
  } catch (const std::bad_alloc&) {
    // As a failed write: the next open replays the block.
    applied = make_unexpected(IoError::make(IoErrorKind::Other, "out of memory"));
  }
  if (!applied.ok()) {
    for (uint64_t id : in_block) give_up(id);
    journal_.poison();
    if (appends_only) return true;
    return make_unexpected(persistence::persist_error(applied.error()));
  }
  RUVO_TRY(persisted);
  return true;
}

Result<void, StorageError> TablePersistence::persist_without_column(
    StorageManager& storage, std::string_view table, std::string_view column, LogPosition position,
    std::span<const StagedFile> also) {
  // `t` is read under the table's guard, which keeps writers out meanwhile;
  // its stored columns from `first` on are the table's own columns.
  auto rewrite = [&](StoredTable t, const std::vector<TableColumn>& columns,
                     size_t first) -> Result<void, StorageError> {
    size_t c = 0;
    while (c < columns.size() && columns[c].name != column) ++c;
    if (c == columns.size()) {
      return make_unexpected(StorageError::column_not_found(
          "Column '" + std::string(column) + "' not found in '" + std::string(table) + "'"));
    }
    if (in_memory()) return {};
    if (t.load_all) RUVO_TRY(t.load_all());
    const size_t old_width = t.columns.size();
    const StoredTable changed = without_column(std::move(t), first + c);
    const uint64_t page_size = buffer_manager_->lock()->page_size();
    std::lock_guard lock(mutex_);
    RUVO_TRY(or_persist_error(journal_.retire(io())));
    bool committed = false;
    auto written = write_table_files(io(), directory_, buffer_manager_, page_size, changed,
                                     position, also, committed);
    {
      auto bm = buffer_manager_->lock();
      // Pages cached for the old layout: all of them when nothing changed,
      // else those of the position that no longer exists.
      const size_t from = committed ? changed.columns.size() : 0;
      for (size_t k = from; k < old_width; ++k) bm->purge_file(FileKey::column(changed.id, k));
    }
    if (!committed) return make_unexpected(std::move(written).error());
    // A failure after the commit is finished later; the change stands.
    TableFiles files = written.ok() ? std::move(*written) : TableFiles{{}, {}, changed.rows, {}};
    entries_[changed.id] = Entry{std::move(files), position};
    return {};
  };
  if (auto node = storage.node_table_by_name(table)) {
    return rewrite(stored(**node), (**node).columns(), 0);
  }
  if (auto rel = storage.rel_table_by_name(table)) {
    return rewrite(stored(**rel), (**rel).columns(), kRelEndpointColumns);
  }
  return make_unexpected(
      StorageError::table_not_found("Table '" + std::string(table) + "' not found"));
}

std::optional<uint64_t> TablePersistence::persisted_rows(uint64_t table_id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(table_id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.files.persisted_rows;
}

std::optional<LogPosition> TablePersistence::log_position(uint64_t table_id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(table_id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.log_position;
}

void TablePersistence::forget_table(uint64_t table_id, size_t stored_columns) {
  std::lock_guard lock(mutex_);
  entries_.erase(table_id);
  if (in_memory()) return;
  FileIo& fio = io();
  // No block of the journal may later be applied to files of this id.
  (void)journal_.retire(fio);
  const std::string staging = path(staging_dir_name(table_id));
  bool complete = false;
  if (auto files = staged_files(fio, staging, complete); files.ok()) {
    (void)empty_staging(fio, staging, *files);
    (void)fio.remove(staging + "/" + std::string(kCompleteMarker));
    remove_staging(fio, staging);
  }
  (void)fio.remove(path(position_file_name(table_id)));
  (void)fio.remove(path(deletion_marks_file_name(table_id)));
  persistence::delete_table_files(table_id, stored_columns, directory_, *buffer_manager_);
}

}  // namespace ruvo::storage
