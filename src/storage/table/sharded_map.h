#pragma once
// ShardedMap: a concurrent hash map of a fixed number of shards, each a
// reader-writer lock (ReadMostlyMutex: a read takes no fence) over a hash
// table; the shard of a key is chosen by a hash keyed with a random seed
// drawn when the map is made.
//
// Lookups hand out guards: a ReadGuard holds its shard's read lock and a
// WriteGuard its write lock for as long as the guard lives, so an entry can
// be read or changed in place. Values live behind unique_ptr, so a guard's
// reference stays valid while other entries come and go.
//
// Each shard counts the times it was opened for writing (a WriteGuard
// handed out, an entry stored or removed): while a key's write_count stays
// the same, its value has not changed, whatever the writer did to it.
//
// Lock rules for callers: a thread holds at most one guard of a map at a
// time, except through collect_refs, which takes the read lock of every shard
// once (in shard order) and must be dropped before the same thread asks the
// map for anything else. Removed values are handed back to be destroyed
// outside the lock.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/table/read_mostly_mutex.h"

namespace ruvo::storage {

template <typename K, typename V, typename Hash = std::hash<K>, typename Eq = std::equal_to<>>
class ShardedMap {
 public:
  static constexpr size_t kShards = 16;

  class ReadGuard {
   public:
    const V& operator*() const { return *value_; }
    const V* operator->() const { return value_; }

   private:
    friend class ShardedMap;
    ReadGuard(std::shared_lock<ReadMostlyMutex> lock, const V* value)
        : lock_(std::move(lock)), value_(value) {}
    std::shared_lock<ReadMostlyMutex> lock_;
    const V* value_;
  };

  class WriteGuard {
   public:
    V& operator*() const { return *value_; }
    V* operator->() const { return value_; }

   private:
    friend class ShardedMap;
    WriteGuard(std::unique_lock<ReadMostlyMutex> lock, V* value)
        : lock_(std::move(lock)), value_(value) {}
    std::unique_lock<ReadMostlyMutex> lock_;
    V* value_;
  };

  // Every entry under the read locks of all shards, in map order (shard by
  // shard).
  class ReadAll {
   public:
    struct Entry {
      const K* key;
      const V* value;
    };
    const std::vector<Entry>& entries() const { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    size_t size() const { return entries_.size(); }

   private:
    friend class ShardedMap;
    std::vector<std::shared_lock<ReadMostlyMutex>> locks_;
    std::vector<Entry> entries_;
  };

  ShardedMap() : seed_(std::random_device{}() | (uint64_t{std::random_device{}()} << 32)) {}
  ShardedMap(const ShardedMap&) = delete;
  ShardedMap& operator=(const ShardedMap&) = delete;

  template <typename Q>
  std::optional<ReadGuard> get(const Q& key) const {
    const Shard& s = shard(key);
    std::shared_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    return ReadGuard(std::move(lock), it->second.get());
  }

  template <typename Q>
  std::optional<WriteGuard> get_mut(const Q& key) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    s.writes.fetch_add(1, std::memory_order_relaxed);
    return WriteGuard(std::move(lock), it->second.get());
  }

  // The write count of the key's shard; read while holding a guard of the
  // key, it is the count the value was last changed under.
  template <typename Q>
  uint64_t write_count(const Q& key) const {
    return shard(key).writes.load(std::memory_order_relaxed);
  }

  // Stores the value under the key; returns the value it replaced, if any.
  std::unique_ptr<V> insert(K key, V value) {
    auto fresh = std::make_unique<V>(std::move(value));
    Shard& s = shard(key);
    std::unique_lock lock(s.mutex);
    s.writes.fetch_add(1, std::memory_order_relaxed);
    std::unique_ptr<V>& slot = s.map[std::move(key)];
    std::swap(slot, fresh);
    return fresh;
  }

  // Takes the entry out; nullptr when there is none.
  template <typename Q>
  std::unique_ptr<V> remove(const Q& key) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) return nullptr;
    s.writes.fetch_add(1, std::memory_order_relaxed);
    std::unique_ptr<V> value = std::move(it->second);
    s.map.erase(it);
    return value;
  }

  ReadAll collect_refs() const {
    ReadAll all;
    all.locks_.reserve(kShards);
    for (const Shard& s : shards_) {
      all.locks_.emplace_back(s.mutex);
      for (const auto& [key, value] : s.map) all.entries_.push_back({&key, value.get()});
    }
    return all;
  }

  // The keys, each shard read under its lock in turn (entries added or
  // removed meanwhile may or may not be listed).
  std::vector<K> keys() const {
    std::vector<K> out;
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      for (const auto& entry : s.map) out.push_back(entry.first);
    }
    return out;
  }

  size_t size() const {
    size_t n = 0;
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      n += s.map.size();
    }
    return n;
  }

 private:
  struct Shard {
    mutable ReadMostlyMutex mutex;
    std::unordered_map<K, std::unique_ptr<V>, Hash, Eq> map;
    // Changed only under the write lock.
    std::atomic<uint64_t> writes{0};
  };

  template <typename Q>
  size_t shard_index(const Q& key) const {
    uint64_t h = static_cast<uint64_t>(Hash{}(key)) ^ seed_;
    h ^= h >> 33;  // a finalizer, so that the low hash bits pick no shard alone
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<size_t>(h % kShards);
  }
  template <typename Q>
  Shard& shard(const Q& key) {
    return shards_[shard_index(key)];
  }
  template <typename Q>
  const Shard& shard(const Q& key) const {
    return shards_[shard_index(key)];
  }

  uint64_t seed_;
  std::array<Shard, kShards> shards_;
};

// Transparent hashing of names, so string_view lookups need no copy.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace ruvo::storage
