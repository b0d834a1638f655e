#include "storage/table/lazy_columns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace ruvo::storage {
namespace {

// Readers that ask for units together: each unit is filled once, by one of
// them, while the others wait for it; a failed fill is never tried again and
// gives every reader, then and later, its error.
TEST(LazyColumnsTest, EachUnitIsFilledOnceForReadersAskingTogether) {
  auto failures = std::make_shared<LoadFailures>();
  LazyColumns lazy(3, TableFiles{}, failures);
  constexpr int kReaders = 8;
  std::atomic<int> fills[3] = {0, 0, 0};
  std::atomic<int> filled_seen{0};
  std::vector<std::string> errors(kReaders);
  std::latch start(kReaders);
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      start.arrive_and_wait();
      bool written = false;
      auto ok = lazy.load(0, [&]() -> Result<void, StorageError> {
        ++fills[0];
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        written = true;
        return {};
      });
      // A reader that did not fill the unit finds it filled.
      if (ok.ok() && (written || lazy.loaded(0))) ++filled_seen;
      auto failed = lazy.load(1, [&]() -> Result<void, StorageError> {
        ++fills[1];
        return make_unexpected(StorageError::page("col_7_1 is damaged"));
      });
      errors[t] = failed.ok() ? "" : failed.error().to_string();
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(fills[0], 1);
  EXPECT_EQ(fills[1], 1);
  EXPECT_EQ(filled_seen, kReaders);
  for (const std::string& error : errors) EXPECT_EQ(error, "page: col_7_1 is damaged");
  EXPECT_TRUE(lazy.loaded(0));
  EXPECT_FALSE(lazy.loaded(1));
  EXPECT_FALSE(lazy.loaded(2));
  EXPECT_FALSE(lazy.all_loaded());

  // Later readers of the failed unit get its error without a fill; one
  // without an error path notes it.
  auto again = lazy.load(1, [&]() -> Result<void, StorageError> {
    ++fills[1];
    return {};
  });
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(fills[1], 1);
  EXPECT_EQ(failures->count(), 0u);
  lazy.load_noting(1, [] { return Result<void, StorageError>(); });
  EXPECT_EQ(failures->count(), 1u);
  ASSERT_TRUE(failures->since(0));
  EXPECT_EQ(failures->since(0)->to_string(), "page: col_7_1 is damaged");
  EXPECT_FALSE(failures->since(1));

  ASSERT_TRUE(lazy.load(2, [] { return Result<void, StorageError>(); }).ok());
  EXPECT_FALSE(lazy.all_loaded());  // unit 1 failed
}

// A fill that throws leaves its unit unread: the next reader fills it.
TEST(LazyColumnsTest, AFillThatThrowsIsTriedAgain) {
  LazyColumns lazy(1, TableFiles{}, std::make_shared<LoadFailures>());
  EXPECT_THROW((void)lazy.load(0, []() -> Result<void, StorageError> { throw std::bad_alloc(); }),
               std::bad_alloc);
  EXPECT_FALSE(lazy.loaded(0));
  ASSERT_TRUE(lazy.load(0, [] { return Result<void, StorageError>(); }).ok());
  EXPECT_TRUE(lazy.all_loaded());
}

// Units asked for together are each filled once, those that can be while
// another fails; the error told is that of the first unit listed that
// failed, and it stays that unit's.
TEST(LazyColumnsTest, UnitsReadSideBySideAreEachFilledOnce) {
  LazyColumns lazy(4, TableFiles{}, std::make_shared<LoadFailures>());
  std::vector<std::atomic<int>> fills(4);
  const auto fill = [&](size_t u) -> Result<void, StorageError> {
    fills[u].fetch_add(1);
    if (u == 1 || u == 3) return make_unexpected(StorageError::wal("unit " + std::to_string(u)));
    return {};
  };
  const std::vector<size_t> units{2, 3, 0, 1};
  auto read = lazy.load_side_by_side(units, fill);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().to_string(), StorageError::wal("unit 3").to_string());
  EXPECT_TRUE(lazy.loaded(0));
  EXPECT_TRUE(lazy.loaded(2));
  EXPECT_FALSE(lazy.loaded(1));
  const std::vector<size_t> again{1, 0};
  read = lazy.load_side_by_side(again, fill);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().to_string(), StorageError::wal("unit 1").to_string());
  for (size_t u = 0; u < fills.size(); ++u) EXPECT_EQ(fills[u].load(), 1) << "unit " << u;
}

}  // namespace
}  // namespace ruvo::storage
