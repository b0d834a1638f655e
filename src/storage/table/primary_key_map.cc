#include "storage/table/primary_key_map.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>

namespace ruvo::storage {

namespace {

constexpr size_t kMinCapacity = 16;

// One random draw per process, then a distinct seed per map.
uint64_t next_seed() {
  static const uint64_t base = (uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
  static std::atomic<uint64_t> counter{0};
  uint64_t z = base + counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Whether `count` keys fit `capacity` slots (at most three quarters full).
bool fits(size_t count, size_t capacity) { return count * 4 <= capacity * 3; }

constexpr size_t kHugePage = size_t{2} << 20;

// The capacity for `count` keys, growing from `capacity` at least twofold
// so that a run of growing batches moves each key a bounded number of times.
// A grown table is at most half full: a bulk load sized to its batch leaves
// room for half as many keys again, so the one-row inserts that follow it do
// not each risk moving every key (a pass that costs what the table holds).
size_t grown_capacity(size_t count, size_t capacity) {
  return std::max({kMinCapacity, count * 2, capacity * 2});
}

}  // namespace

ZeroedTable::ZeroedTable(size_t bytes) : bytes_(bytes) {
  if (bytes == 0) return;
  if (bytes < kHugePage) {
    data_ = std::calloc(bytes, 1);
    if (data_ == nullptr) throw std::bad_alloc();
    return;
  }
  // Mapped with a huge page of slack, then cut to a huge-page-aligned span.
  const size_t span = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p =
      ::mmap(nullptr, span + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) ::munmap(p, aligned - start);
  if (const size_t tail = start + span + kHugePage - (aligned + span); tail > 0) {
    ::munmap(reinterpret_cast<void*>(aligned + span), tail);
  }
  data_ = reinterpret_cast<void*>(aligned);
  bytes_ = span;
  mapped_ = true;
  // Only advice: without huge pages the table works the same.
  (void)::madvise(data_, span, MADV_HUGEPAGE);
}

ZeroedTable::ZeroedTable(const ZeroedTable& other) : ZeroedTable(other.bytes_) {
  if (bytes_ > 0) std::memcpy(data_, other.data_, bytes_);
}

ZeroedTable::~ZeroedTable() {
  if (mapped_) {
    ::munmap(data_, bytes_);
  } else {
    std::free(data_);
  }
}

PrimaryKeyMap::PrimaryKeyMap() : seed_(next_seed()) {}

std::optional<int64_t> PrimaryKeyMap::canonical_integer(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = text.substr(negative ? 1 : 0);
  // "0" is canonical; "-0", "007" and "" are not. 19 digits hold every
  // int64 magnitude but one more needs a range check.
  if (digits.empty() || digits.size() > 19 || (digits.front() == '0' && text.size() != 1)) {
    return std::nullopt;
  }
  uint64_t magnitude = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return static_cast<int64_t>(~magnitude + 1);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

void PrimaryKeyMap::form_of(const Value& key, Form& form) {
  switch (key.kind()) {
    case ValueKind::Int64:
    case ValueKind::Int32:
    case ValueKind::Int16:
    case ValueKind::Int8:
      form.is_integer = true;
      form.integer = key.as_int64();
      return;
    case ValueKind::UInt64:
    case ValueKind::UInt32:
    case ValueKind::UInt16:
    case ValueKind::UInt8:
      if (key.as_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        form.is_integer = true;
        form.integer = static_cast<int64_t>(key.as_uint64());
        return;
      }
      break;
    case ValueKind::String:
      form.text = key.as_string();
      break;
    default:
      break;
  }
  if (key.kind() != ValueKind::String) {
    key.append_display(form.owned);
    form.text = form.owned;
  }
  if (std::optional<int64_t> integer = canonical_integer(form.text)) {
    form.is_integer = true;
    form.integer = *integer;
  }
}

size_t PrimaryKeyMap::probe(int64_t key) const {
  const Slot* slots = this->slots();
  for (size_t at = home(key);; at = next(at)) {
    const Slot& slot = slots[at];
    if (slot.free() || slot.key == key) return at;
  }
}

std::optional<uint64_t> PrimaryKeyMap::find(const Value& key) const {
  if (key.kind() == ValueKind::Int64) {
    // The common key kind, probed here without forming the key.
    if (int_count_ == 0) return std::nullopt;
    const int64_t wanted = key.as_int64();
    const Slot* slots = this->slots();
    for (size_t at = home(wanted);; at = next(at)) {
      const Slot& slot = slots[at];
      if (slot.free()) return std::nullopt;
      if (slot.key == wanted) return slot.row();
    }
  }
  Form form;
  form_of(key, form);
  if (form.is_integer) {
    if (int_count_ == 0) return std::nullopt;
    const Slot& slot = slots()[probe(form.integer)];
    if (slot.free()) return std::nullopt;
    return slot.row();
  }
  auto it = texts_.find(form.text);
  if (it == texts_.end()) return std::nullopt;
  return it->second;
}

void PrimaryKeyMap::find_many(std::span<const Value> keys,
                              std::span<std::optional<uint64_t>> rows) const {
  constexpr size_t kRun = 16;
  for (size_t start = 0; start < keys.size(); start += kRun) {
    const size_t end = std::min(keys.size(), start + kRun);
    if (int_count_ > 0) {
      for (size_t i = start; i < end; ++i) prefetch(keys[i]);
    }
    for (size_t i = start; i < end; ++i) rows[i] = find(keys[i]);
  }
}

void PrimaryKeyMap::assign(const Value& key, uint64_t row) {
  Form form;
  form_of(key, form);
  if (!form.is_integer) {
    auto it = texts_.find(form.text);
    if (it != texts_.end()) {
      it->second = row;
    } else {
      texts_.emplace(std::string(form.text), row);
    }
    return;
  }
  if (!fits(int_count_ + 1, capacity_)) grow_to(grown_capacity(int_count_ + 1, capacity_));
  Slot& slot = slots()[probe(form.integer)];
  if (slot.free()) ++int_count_;
  slot = Slot{form.integer, row + 1};
}

void PrimaryKeyMap::assign_integers(std::span<const int64_t> keys, uint64_t first_row,
                                    std::span<const uint64_t> nulls) {
  const auto null = [&](size_t i) {
    return i / 64 < nulls.size() && ((nulls[i / 64] >> (i % 64)) & 1U) != 0;
  };
  size_t count = keys.size();
  for (size_t i = 0; i < keys.size() && !nulls.empty(); ++i) count -= null(i) ? 1 : 0;
  if (!fits(int_count_ + count, capacity_)) {
    grow_to(grown_capacity(int_count_ + count, capacity_));
  }
  constexpr size_t kAhead = 16;
  Slot* slots = this->slots();
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i + kAhead < keys.size()) __builtin_prefetch(&slots[home(keys[i + kAhead])], 1);
    if (null(i)) continue;
    Slot& slot = slots[probe(keys[i])];
    if (slot.free()) ++int_count_;
    slot = Slot{keys[i], first_row + i + 1};
  }
}

bool PrimaryKeyMap::try_insert(const Value& key, uint64_t row) {
  Form form;
  form_of(key, form);
  if (!form.is_integer) {
    if (texts_.find(form.text) != texts_.end()) return false;
    texts_.emplace(std::string(form.text), row);
    return true;
  }
  if (!fits(int_count_ + 1, capacity_)) grow_to(grown_capacity(int_count_ + 1, capacity_));
  Slot& slot = slots()[probe(form.integer)];
  if (!slot.free()) return false;
  slot = Slot{form.integer, row + 1};
  ++int_count_;
  return true;
}

bool PrimaryKeyMap::erase_if(const Value& key, uint64_t row) {
  Form form;
  form_of(key, form);
  if (!form.is_integer) {
    auto it = texts_.find(form.text);
    if (it == texts_.end() || it->second != row) return false;
    texts_.erase(it);
    return true;
  }
  if (int_count_ == 0) return false;
  const size_t at = probe(form.integer);
  if (slots()[at].free() || slots()[at].row() != row) return false;
  erase_slot(at);
  return true;
}

void PrimaryKeyMap::erase_slot(size_t at) {
  // Backward shift: later members of the run move into the gap unless the
  // gap lies before their home, so every run stays unbroken.
  Slot* slots = this->slots();
  size_t gap = at;
  for (size_t later = next(gap); !slots[later].free(); later = next(later)) {
    if (steps(home(slots[later].key), later) >= steps(gap, later)) {
      slots[gap] = slots[later];
      gap = later;
    }
  }
  slots[gap].held = 0;
  --int_count_;
}

void PrimaryKeyMap::grow_to(size_t capacity) {
  ZeroedTable old(capacity * sizeof(Slot));
  old.swap(table_);
  const size_t old_capacity = std::exchange(capacity_, capacity);
  const Slot* old_slots = static_cast<const Slot*>(old.data());
  for (size_t i = 0; i < old_capacity; ++i) {
    if (!old_slots[i].free()) slots()[probe(old_slots[i].key)] = old_slots[i];
  }
}

void PrimaryKeyMap::reserve_more(size_t count, const Value& like) {
  Form form;
  form_of(like, form);
  if (!form.is_integer) {
    texts_.reserve(texts_.size() + count);
    return;
  }
  const size_t wanted = int_count_ + count;
  if (!fits(wanted, capacity_)) grow_to(grown_capacity(wanted, capacity_));
}

void PrimaryKeyMap::erase_rows_from(uint64_t first_row) {
  // In place, without a new table: a load that ran out of memory takes its
  // keys back here while memory is still short. A backward shift may move a
  // later member into the slot just freed, so the same slot is looked at
  // again; members only move towards the slot being looked at, so each
  // member is looked at before the pass ends.
  Slot* slots = this->slots();
  for (size_t i = 0; i < capacity_;) {
    if (!slots[i].free() && slots[i].row() >= first_row) {
      erase_slot(i);
    } else {
      ++i;
    }
  }
  std::erase_if(texts_, [first_row](const auto& entry) { return entry.second >= first_row; });
}

void PrimaryKeyMap::clear() {
  table_ = ZeroedTable();
  capacity_ = 0;
  int_count_ = 0;
  texts_.clear();
}

std::unordered_map<std::string, uint64_t> PrimaryKeyMap::to_text_map() const {
  std::unordered_map<std::string, uint64_t> out;
  out.reserve(size());
  for (size_t i = 0; i < capacity_; ++i) {
    const Slot& slot = slots()[i];
    if (!slot.free()) out.emplace(std::to_string(slot.key), slot.row());
  }
  for (const auto& [text, row] : texts_) out.emplace(text, row);
  return out;
}

}  // namespace ruvo::storage
