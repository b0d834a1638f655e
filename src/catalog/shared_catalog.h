#pragma once

// SharedCatalog: a database's one Catalog behind the catalog lock. Every
// access, read or write, goes through a Guard that holds the lock for its
// lifetime; catalog operations take no lock of their own. Take the catalog
// lock before, never inside, a plan cache's lock.
//
// A holder that may change the catalog (lock()) and ends abnormally (an
// exception leaves the Guard's scope) marks the catalog poisoned: its state
// may be half changed, so callers that can report it check poisoned() and
// refuse to go on (kPoisonedLockText). A holder that only reads (read())
// cannot have changed it, and leaves it answering whatever ends it: a
// statement short of memory while it reads the catalog fails alone.

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "catalog/catalog.h"

namespace ruvo {

// The description of a poisoned catalog lock in refusal messages.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

class SharedCatalog {
 public:
  SharedCatalog() = default;
  explicit SharedCatalog(Catalog catalog) : catalog_(std::move(catalog)) {}
  SharedCatalog(const SharedCatalog&) = delete;
  SharedCatalog& operator=(const SharedCatalog&) = delete;

  // Exclusive access to the catalog while it lives.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->mark_poisoned();
    }

    Catalog& operator*() const { return *catalog_; }
    Catalog* operator->() const { return catalog_; }
    Catalog& get() const { return *catalog_; }

   private:
    friend class SharedCatalog;
    Guard(SharedCatalog& owner)
        : lock_(owner.mutex_),
          owner_(&owner),
          catalog_(&owner.catalog_),
          exceptions_(std::uncaught_exceptions()) {}
    std::unique_lock<std::mutex> lock_;
    SharedCatalog* owner_;
    Catalog* catalog_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }

  // Exclusive access for reading only, while it lives.
  class ReadGuard {
   public:
    const Catalog& operator*() const { return *catalog_; }
    const Catalog* operator->() const { return catalog_; }
    const Catalog& get() const { return *catalog_; }

   private:
    friend class SharedCatalog;
    explicit ReadGuard(SharedCatalog& owner) : lock_(owner.mutex_), catalog_(&owner.catalog_) {}
    std::unique_lock<std::mutex> lock_;
    const Catalog* catalog_;
  };

  ReadGuard read() { return ReadGuard(*this); }

  // Whether a holder ended abnormally; stays set.
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  void mark_poisoned() { poisoned_.store(true, std::memory_order_release); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  Catalog catalog_;
};

}  // namespace ruvo
