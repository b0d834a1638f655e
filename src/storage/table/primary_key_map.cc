#include "storage/table/primary_key_map.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>

#include <sys/mman.h>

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
size_t huge_rounded(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
}  // namespace

void* allocate_table_bytes(size_t bytes) {
  void* p = bytes < kHugePage ? std::malloc(bytes)
                              : std::aligned_alloc(kHugePage, huge_rounded(bytes));
  if (p == nullptr) throw std::bad_alloc();
  // Only advice: without huge pages the table works the same.
  if (bytes >= kHugePage) (void)::madvise(p, huge_rounded(bytes), MADV_HUGEPAGE);
  return p;
}

void deallocate_table_bytes(void* p, size_t) { std::free(p); }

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
  const size_t mask = slots_.size() - 1;
  for (size_t at = home(key);; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.row == kEmpty || slot.key == key) return at;
  }
}

std::optional<uint64_t> PrimaryKeyMap::find(const Value& key) const {
  if (key.kind() == ValueKind::Int64) {
    // The common key kind, probed here without forming the key.
    if (int_count_ == 0) return std::nullopt;
    const int64_t wanted = key.as_int64();
    const size_t mask = slots_.size() - 1;
    for (size_t at = home(wanted);; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.row == kEmpty) return std::nullopt;
      if (slot.key == wanted) return slot.row;
    }
  }
  Form form;
  form_of(key, form);
  if (form.is_integer) {
    if (int_count_ == 0) return std::nullopt;
    const Slot& slot = slots_[probe(form.integer)];
    if (slot.row == kEmpty) return std::nullopt;
    return slot.row;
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
  if (!fits(int_count_ + 1, slots_.size())) grow_to(std::max(kMinCapacity, slots_.size() * 2));
  Slot& slot = slots_[probe(form.integer)];
  if (slot.row == kEmpty) ++int_count_;
  slot = Slot{form.integer, row};
}

bool PrimaryKeyMap::try_insert(const Value& key, uint64_t row) {
  Form form;
  form_of(key, form);
  if (!form.is_integer) {
    if (texts_.find(form.text) != texts_.end()) return false;
    texts_.emplace(std::string(form.text), row);
    return true;
  }
  if (!fits(int_count_ + 1, slots_.size())) grow_to(std::max(kMinCapacity, slots_.size() * 2));
  Slot& slot = slots_[probe(form.integer)];
  if (slot.row != kEmpty) return false;
  slot = Slot{form.integer, row};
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
  if (slots_[at].row != row || row == kEmpty) return false;
  erase_slot(at);
  return true;
}

void PrimaryKeyMap::erase_slot(size_t at) {
  // Backward shift: later members of the run move into the gap unless the
  // gap lies before their home, so every run stays unbroken.
  const size_t mask = slots_.size() - 1;
  size_t gap = at;
  for (size_t next = (gap + 1) & mask; slots_[next].row != kEmpty; next = (next + 1) & mask) {
    const size_t from_home = (next - home(slots_[next].key)) & mask;
    const size_t from_gap = (next - gap) & mask;
    if (from_home >= from_gap) {
      slots_[gap] = slots_[next];
      gap = next;
    }
  }
  slots_[gap].row = kEmpty;
  --int_count_;
}

void PrimaryKeyMap::grow_to(size_t capacity) {
  std::vector<Slot, LargeTableAllocator<Slot>> old(capacity, Slot{0, kEmpty});
  old.swap(slots_);
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
  for (const Slot& slot : old) {
    if (slot.row != kEmpty) slots_[probe(slot.key)] = slot;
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
  size_t capacity = std::max(kMinCapacity, slots_.size());
  while (!fits(wanted, capacity)) capacity *= 2;
  if (capacity != slots_.size()) grow_to(capacity);
}

void PrimaryKeyMap::erase_rows_from(uint64_t first_row) {
  std::vector<Slot, LargeTableAllocator<Slot>> old(slots_.size(), Slot{0, kEmpty});
  old.swap(slots_);
  int_count_ = 0;
  for (const Slot& slot : old) {
    if (slot.row == kEmpty || slot.row >= first_row) continue;
    slots_[probe(slot.key)] = slot;
    ++int_count_;
  }
  std::erase_if(texts_, [first_row](const auto& entry) { return entry.second >= first_row; });
}

void PrimaryKeyMap::clear() {
  slots_.clear();
  shift_ = 64;
  int_count_ = 0;
  texts_.clear();
}

std::unordered_map<std::string, uint64_t> PrimaryKeyMap::to_text_map() const {
  std::unordered_map<std::string, uint64_t> out;
  out.reserve(size());
  for (const Slot& slot : slots_) {
    if (slot.row != kEmpty) out.emplace(std::to_string(slot.key), slot.row);
  }
  for (const auto& [text, row] : texts_) out.emplace(text, row);
  return out;
}

}  // namespace ruvo::storage
