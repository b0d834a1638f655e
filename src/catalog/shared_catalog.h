#pragma once

// SharedCatalog: a database's one Catalog behind the catalog lock. Every
// access, read or write, goes through a Guard that holds the lock for its
// lifetime; catalog operations take no lock of their own. Take the catalog
// lock before, never inside, a plan cache's lock.

#include <mutex>
#include <utility>

#include "catalog/catalog_record.h"

namespace ruvo {

class SharedCatalog {
 public:
  SharedCatalog() = default;
  explicit SharedCatalog(Catalog catalog) : catalog_(std::move(catalog)) {}
  SharedCatalog(const SharedCatalog&) = delete;
  SharedCatalog& operator=(const SharedCatalog&) = delete;

  // Exclusive access to the catalog while it lives.
  class Guard {
   public:
    Catalog& operator*() const { return *catalog_; }
    Catalog* operator->() const { return catalog_; }
    Catalog& get() const { return *catalog_; }

   private:
    friend class SharedCatalog;
    Guard(std::mutex& m, Catalog& c) : lock_(m), catalog_(&c) {}
    std::unique_lock<std::mutex> lock_;
    Catalog* catalog_;
  };

  Guard lock() { return Guard(mutex_, catalog_); }

 private:
  std::mutex mutex_;
  Catalog catalog_;
};

}  // namespace ruvo
