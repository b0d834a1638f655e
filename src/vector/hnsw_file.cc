// HnswIndex::to_bytes and from_bytes: the graph as one run of bytes.
//
// Layout (every number little-endian, as the machine holds it): the words
// count, lines per node, where the stored vector starts, vector length,
// whether there is an entry point, the entry point, its slot, the highest
// level, the generator state and the flags (exact distances, single
// precision fits); then the records (count x lines per node lines), and the
// arrays spilled vectors, their values, upper lists, their distances and
// retired marks, each as its length and its elements. The id map is made
// again from the records.

#include <bit>
#include <cstring>
#include <type_traits>

#include "vector/hnsw.h"

namespace ruvo {

namespace {

static_assert(std::endian::native == std::endian::little);

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
  void word(uint64_t v) { raw(&v, sizeof v); }
  void raw(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), bytes, bytes + size);
  }
  template <typename T, typename A>
  void array(const std::vector<T, A>& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    word(v.size());
    raw(v.data(), v.size() * sizeof(T));
  }

 private:
  std::vector<uint8_t>& out_;
};

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> in) : in_(in) {}
  bool word(uint64_t& v) { return raw(&v, sizeof v); }
  bool raw(void* data, size_t size) {
    if (size > in_.size() - at_) return false;
    if (size != 0) std::memcpy(data, in_.data() + at_, size);
    at_ += size;
    return true;
  }
  template <typename T, typename A>
  bool array(std::vector<T, A>& v, uint64_t limit) {
    uint64_t n = 0;
    if (!word(n) || n > limit || n > (in_.size() - at_) / sizeof(T)) return false;
    v.resize(n);
    return raw(v.data(), n * sizeof(T));
  }
  bool done() const { return at_ == in_.size(); }

 private:
  std::span<const uint8_t> in_;
  size_t at_ = 0;
};

constexpr uint64_t kNoLimit = ~uint64_t{0};

}  // namespace

std::vector<uint8_t> HnswIndex::to_bytes() const {
  std::vector<uint8_t> out;
  out.reserve(count_ * lines_per_node_ * sizeof(Line) + upper_.size() * sizeof(Slot) +
              upper_distances_.size() * sizeof(double) + 256);
  ByteWriter w(out);
  w.word(count_);
  w.word(lines_per_node_);
  w.word(vector_at_);
  w.word(dim_);
  w.word(entry_point_.has_value() ? 1 : 0);
  w.word(entry_point_.value_or(0));
  w.word(entry_slot_);
  w.word(max_level_);
  w.word(rng_state_);
  w.word((exact_ ? 1 : 0) | (approx_fits_ ? 2 : 0));
  w.raw(nodes_.data(), count_ * lines_per_node_ * sizeof(Line));
  w.array(spilled_);
  w.array(spill_values_);
  w.array(upper_);
  w.array(upper_distances_);
  w.array(retired_);
  return out;
}

std::optional<HnswIndex> HnswIndex::from_bytes(std::span<const uint8_t> bytes,
                                               DistanceMetric metric) {
  HnswIndex g(metric);
  ByteReader r(bytes);
  uint64_t count = 0, lines = 0, vector_at = 0, dim = 0, has_entry = 0, entry = 0, entry_slot = 0;
  uint64_t flags = 0;
  if (!r.word(count) || !r.word(lines) || !r.word(vector_at) || !r.word(dim) ||
      !r.word(has_entry) || !r.word(entry) || !r.word(entry_slot) || !r.word(g.max_level_) ||
      !r.word(g.rng_state_) || !r.word(flags)) {
    return std::nullopt;
  }
  // The record layout follows from the vector length, as store() makes it.
  const auto whole_lines = [](uint64_t b) { return (b + sizeof(Line) - 1) / sizeof(Line); };
  if (count > kLengthMask || dim > (uint64_t{1} << 32) || has_entry > 1 || flags > 3 ||
      g.max_level_ > kHighestLevel || (count == 0) != (has_entry == 0)) {
    return std::nullopt;
  }
  if (count != 0 && (vector_at != kVectorAt + whole_lines(dim * sizeof(float)) * sizeof(Line) ||
                     lines != vector_at / sizeof(Line) + whole_lines(dim * sizeof(double)) ||
                     entry_slot >= count)) {
    return std::nullopt;
  }
  if (count != 0 && lines > (bytes.size() / sizeof(Line)) / count) return std::nullopt;
  g.count_ = count;
  g.lines_per_node_ = lines;
  g.vector_at_ = vector_at;
  g.dim_ = dim;
  if (has_entry != 0) g.entry_point_ = entry;
  g.entry_slot_ = static_cast<Slot>(entry_slot);
  g.exact_ = (flags & 1) != 0;
  g.approx_fits_ = (flags & 2) != 0;
  g.nodes_.resize(count * lines);
  if (!r.raw(g.nodes_.data(), count * lines * sizeof(Line)) || !r.array(g.spilled_, count) ||
      !r.array(g.spill_values_, kNoLimit) || !r.array(g.upper_, kNoLimit) ||
      !r.array(g.upper_distances_, kNoLimit) || !r.array(g.retired_, count) || !r.done()) {
    return std::nullopt;
  }
  if ((!g.spilled_.empty() && g.spilled_.size() != count) ||
      (!g.retired_.empty() && g.retired_.size() != count) || g.upper_.size() % kLinksUpper != 0 ||
      g.upper_distances_.size() != g.upper_.size() / kLinksUpper * kMaxNeighbours) {
    return std::nullopt;
  }
  const uint64_t upper_lists = g.upper_.size() / kLinksUpper;
  const auto list_fits = [&](const Slot* header, size_t max_links) {
    const size_t length = header[0] & kLengthMask;
    if (length > max_links) return false;
    for (size_t i = 0; i < length; ++i) {
      if (header[kHeader + i] >= count) return false;
    }
    return true;
  };
  for (Slot s = 0; s < count; ++s) {
    const UpperLists upper = g.upper_of(s);
    if (upper.count > kHighestLevel || upper.first > upper_lists ||
        upper.count > upper_lists - upper.first) {
      return std::nullopt;
    }
    for (size_t layer = 0; layer <= upper.count; ++layer) {
      if (!list_fits(g.header_of(s, layer), layer == 0 ? kMaxNeighboursLayer0 : kMaxNeighbours)) {
        return std::nullopt;
      }
    }
    if (!g.spilled_.empty() && g.spilled_[s].offset != kInline &&
        (g.spilled_[s].offset > g.spill_values_.size() ||
         g.spilled_[s].length > g.spill_values_.size() - g.spilled_[s].offset)) {
      return std::nullopt;
    }
    if (g.is_retired(s)) {
      ++g.retired_count_;
    } else {
      if (g.slot_of_.find(g.id_of(s)) != IdSlotMap::kNotFound) return std::nullopt;
      g.slot_of_.assign(g.id_of(s), s);
    }
  }
  return g;
}

}  // namespace ruvo
