/*
 * Gives a dynamically typed value its copying, equality, hashing, release, printing and lookup. A
 * value is a kind tag beside a variant holding the payload, and the two must change together.
 * Copying, equality and hashing recurse for the first 32 levels and hand what lies deeper to a
 * walk with an explicit stack, so that deep nesting does not use up the thread's stack. Both ways
 * must give the same result, so a change to one belongs in the other. Equality and hashing are
 * tied as well: values that compare equal must write the same bytes to the hash.
 */
#include "base/value.h"

#include <array>
#include <cstring>
#include <ostream>

#include "base/debug_string.h"
#include "base/float_format.h"
#include "base/thread_cache.h"
#include "base/value_walk.h"

namespace ruvo {
namespace {

using value_walk::slot;
using value_walk::slot_count;
using value_walk::Step;

}  // namespace

// Copy, equality, hashing and printing of values. Shallow nesting is walked
// by recursion where that is faster; everything deeper, and printing, by
// value_walk::walk() (see value_walk.h for slots).
class ValueWalk {
 public:
  // The cast only gives back the write access the caller already has, since v comes in as a
  // mutable reference.
  static Value& mutable_slot(Value& v, size_t i) { return const_cast<Value&>(slot(v, i)); }

  // Equality of non-nested values of the same kind.
  static bool scalar_eq(const Value& a, const Value& b) {
    switch (value_payload(a.kind_)) {
      case ValuePayload::None:
        return true;
      case ValuePayload::Bool:
        return a.as_bool() == b.as_bool();
      case ValuePayload::Int:
        return a.as_int64() == b.as_int64();
      case ValuePayload::UInt:
        return a.as_uint64() == b.as_uint64();
      // Both sides have the same kind, so comparing the 128 bits as unsigned settles signed values
      // too.
      case ValuePayload::Int128:
      case ValuePayload::UInt128:
        return a.as_uint128() == b.as_uint128();
      // Floating-point values compare as numbers, not as bits: -0.0 equals 0.0, and a NaN differs
      // from itself. Hashing has to follow the first of these.
      case ValuePayload::Double:
        return a.as_double() == b.as_double();
      case ValuePayload::Float:
        return a.as_float() == b.as_float();
      case ValuePayload::String:
        return a.as_string() == b.as_string();
      case ValuePayload::Blob:
        return a.as_blob() == b.as_blob();
      case ValuePayload::Interval:
        return a.as_interval() == b.as_interval();
      case ValuePayload::InternalID:
        return a.as_internal_id() == b.as_internal_id();
      case ValuePayload::Json:
        return a.as_json() == b.as_json();
      default:
        return false;
    }
  }

  // For nested values of the same kind: same length, and same field names
  // or union tag; the children are compared by the caller.
  static bool shell_eq(const Value& a, const Value& b) {
    switch (a.kind_) {
      case ValueKind::List:
        return a.as_list().size() == b.as_list().size();
      case ValueKind::Map:
        return a.as_map().size() == b.as_map().size();
      case ValueKind::Struct: {
        const auto& fa = a.as_struct();
        const auto& fb = b.as_struct();
        if (fa.size() != fb.size()) return false;
        // Names are matched by position, so two structs with the same fields in another order are
        // unequal.
        for (size_t i = 0; i < fa.size(); ++i) {
          if (fa[i].name != fb[i].name) return false;
        }
        return true;
      }
      case ValueKind::Union:
        // A union has a single child, so there is no length to compare, only the tag.
        return a.as_union().tag == b.as_union().tag;
      default:
        return false;
    }
  }

  // Nesting shallower than this is walked by recursion (no allocation);
  // deeper parts by an explicit stack.
  static constexpr int kMaxRecursion = 32;

  // Kinds of a and b are equal.
  static bool eq_rec(const Value& a, const Value& b, int depth) {
    // Leaves are settled before the depth is looked at, so the explicit stack is set up only for a
    // value that really has children to walk.
    if (!a.is_nested()) return scalar_eq(a, b);
    if (depth >= kMaxRecursion) return eq_iter(a, b);
    switch (a.kind_) {
      case ValueKind::List: {
        const auto& x = a.as_list();
        const auto& y = b.as_list();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) {
          // eq_rec and scalar_eq read b through the kind of a, so each pair of children must have
          // its kinds compared before going further.
          if (x[i].kind_ != y[i].kind_) return false;
          if (!x[i].is_nested()) {
            if (!x[i].eq(y[i])) return false;  // inline fast paths, no nesting
          } else if (!eq_rec(x[i], y[i], depth + 1)) {
            return false;
          }
        }
        return true;
      }
      case ValueKind::Map: {
        const auto& x = a.as_map();
        const auto& y = b.as_map();
        if (x.size() != y.size()) return false;
        // Entries are compared in stored order: {a: 1, b: 2} and {b: 2, a: 1} are unequal.
        for (size_t i = 0; i < x.size(); ++i) {
          if (x[i].key.kind_ != y[i].key.kind_ || !eq_rec(x[i].key, y[i].key, depth + 1))
            return false;
          if (x[i].value.kind_ != y[i].value.kind_ || !eq_rec(x[i].value, y[i].value, depth + 1)) {
            return false;
          }
        }
        return true;
      }
      case ValueKind::Struct: {
        const auto& x = a.as_struct();
        const auto& y = b.as_struct();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) {
          if (x[i].name != y[i].name || x[i].value.kind_ != y[i].value.kind_ ||
              !eq_rec(x[i].value, y[i].value, depth + 1)) {
            return false;
          }
        }
        return true;
      }
      default: {
        // A chain of Unions is followed in a loop.
        const Value* pa = &a;
        const Value* pb = &b;
        // Checking the child kinds before stepping down keeps pa and pb of one kind, which is what
        // makes as_union() on pb valid in the next round. A chain of a thousand unions costs a
        // single level of recursion, as eq_rec is called once, on the first value that is not a
        // union.
        while (pa->kind_ == ValueKind::Union) {
          const UnionValue& ua = pa->as_union();
          const UnionValue& ub = pb->as_union();
          if (ua.tag != ub.tag || ua.value.kind_ != ub.value.kind_) return false;
          pa = &ua.value;
          pb = &ub.value;
        }
        return eq_rec(*pa, *pb, depth + 1);
      }
    }
  }

  // Establishes what eq_rec relies on, equal kinds at the root; below the root, each level checks
  // its own children.
  static bool eq(const Value& a, const Value& b) {
    if (a.kind_ != b.kind_) return false;
    return eq_rec(a, b, 0);
  }

  // Two values walked side by side, slot for slot; the walk descends only
  // where their shells are equal, so both have the same slots.
  struct EqNode {
    const Value* a;
    const Value* b;
  };
  // The walk's result is the answer to the comparison, so visit() returns Stop at the first
  // difference. Kinds come first, then the payload or the shell, because both of those comparisons
  // assume equal kinds.
  struct EqVisitor : value_walk::VisitorBase {
    static size_t count(const EqNode& n) { return slot_count(*n.a); }
    static EqNode child(const EqNode& n, size_t i) { return {&slot(*n.a, i), &slot(*n.b, i)}; }
    static Step visit(const EqNode& n) {
      if (n.a->kind_ != n.b->kind_) return Step::Stop;
      if (!n.a->is_nested()) return scalar_eq(*n.a, *n.b) ? Step::Leaf : Step::Stop;
      return shell_eq(*n.a, *n.b) ? Step::Descend : Step::Stop;
    }
  };

  static bool eq_iter(const Value& a, const Value& b) {
    EqVisitor vis;
    return value_walk::walk(EqNode{&a, &b}, vis);
  }

  // --- hashing ---------------------------------------------------------------

  template <typename Sink>
  static void write_u64(Sink& s, uint64_t v) {
    // The word goes out in the machine's own byte order, so the bytes a sink receives depend on
    // endianness.
    s.bytes(&v, 8);
  }

  // The bytes of a value that writes no children (Struct included).
  template <typename Sink>
  static void hash_leaf(const Value& v, Sink& s) {
    // The kind itself is not written, so Int64 5 and Timestamp 5 feed the same bytes. They are
    // unequal but share a hash, which a hash table must allow for anyway.
    switch (v.kind_) {
      case ValueKind::Null: {
        const uint8_t b = 0;
        s.bytes(&b, 1);
        break;
      }
      case ValueKind::Bool: {
        const uint8_t b = v.as_bool() ? 1 : 0;
        s.bytes(&b, 1);
        break;
      }
      case ValueKind::Int8: {
        const int8_t x = v.as_int8();
        s.bytes(&x, 1);
        break;
      }
      case ValueKind::Int16: {
        const int16_t x = v.as_int16();
        s.bytes(&x, 2);
        break;
      }
      case ValueKind::Int32:
      case ValueKind::Date: {
        const int32_t x = v.as_int32();
        s.bytes(&x, 4);
        break;
      }
      case ValueKind::UInt32: {
        const uint32_t x = v.as_uint32();
        s.bytes(&x, 4);
        break;
      }
      case ValueKind::Float: {
        // Equal values hash alike: -0.0 is written as +0.0.
        float f = v.as_float();
        if (f == 0.0f) f = 0.0f;
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        s.bytes(&bits, 4);
        break;
      }
      // The narrow unsigned kinds are widened to a full word, while Int8 and Int16 write their own
      // width. hash64 treats these three kinds as single words, so a change of width here must be
      // made there too.
      case ValueKind::UInt8:
      case ValueKind::UInt16:
      case ValueKind::UInt64:
        write_u64(s, v.as_uint64());
        break;
      case ValueKind::Int64:
      case ValueKind::Timestamp:
      case ValueKind::TimestampTz:
      case ValueKind::TimestampNs:
      case ValueKind::TimestampMs:
      case ValueKind::TimestampSec:
        write_u64(s, static_cast<uint64_t>(v.as_int64()));
        break;
      case ValueKind::Double: {
        double d = v.as_double();
        // -0.0 passes this test as well, and the assignment turns its bits 0x8000000000000000 into
        // 0. A NaN fails the test and keeps its bits.
        if (d == 0.0) d = 0.0;
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        write_u64(s, bits);
        break;
      }
      case ValueKind::Int128:
      case ValueKind::UInt128: {
        // Two's complement words, low one first: 1 writes 1 and 0, and -1 writes two words with
        // all bits set.
        const Value::Bits128& b = std::get<Value::Bits128>(v.storage_);
        write_u64(s, b.lo);
        write_u64(s, b.hi);
        break;
      }
      case ValueKind::String: {
        const std::string& str = v.as_string();
        s.bytes(str.data(), str.size());
        // The end mark keeps neighbouring strings apart: "ab", "c" writes 61 62 FF 63 FF, while
        // "a", "bc" writes 61 FF 62 63 FF. The byte 0xFF does not occur in well-formed UTF-8.
        const uint8_t ff = 0xFF;
        s.bytes(&ff, 1);
        break;
      }
      case ValueKind::Blob: {
        const Blob& blob = v.as_blob();
        // A blob may contain any byte, so no end mark would do; its length goes first instead.
        write_u64(s, blob.size());
        s.bytes(blob.data(), blob.size());
        break;
      }
      case ValueKind::Interval: {
        const Interval iv = v.as_interval();
        // Written field by field, so that padding, whose content is indeterminate, cannot get into
        // the hash.
        s.bytes(&iv.months, 4);
        s.bytes(&iv.days, 4);
        s.bytes(&iv.micros, 8);
        break;
      }
      case ValueKind::InternalID:
        // Only the offset is written; ids that differ in table_id alone share a hash.
        write_u64(s, v.as_internal_id().offset);
        break;
      // Json, DTime and Struct each write a fixed word and nothing of their content. Equal values
      // therefore agree, and all values of one such kind share a hash that equality has to sort
      // out.
      case ValueKind::Json:
        write_u64(s, 24);
        break;
      case ValueKind::DTime:
        write_u64(s, 25);
        break;
      case ValueKind::Struct:
        write_u64(s, 29);
        break;
      default:
        break;
    }
  }

  // Struct is nested yet left out, which sends it to hash_leaf as a whole. A kind that is neither
  // listed here nor given a case in hash_leaf writes nothing at all.
  static bool hashes_children(const Value& v) {
    return v.kind_ == ValueKind::List || v.kind_ == ValueKind::Map || v.kind_ == ValueKind::Union;
  }

  template <typename Sink>
  static void hash(const Value& v, Sink& s, int depth = 0) {
    // Unions are stepped over without writing their tag, so a union around Int64 1 hashes as Int64
    // 1 does. The loop also means that a chain of unions uses no recursion.
    const Value* p = &v;
    while (p->kind_ == ValueKind::Union) p = &p->as_union().value;
    if (!hashes_children(*p)) {
      hash_leaf(*p, s);
      return;
    }
    if (depth >= kMaxRecursion) {
      hash_iter(*p, s);
      return;
    }
    // Only List and Map get this far. Neither writes a length, so [[1], [2]] and [[1, 2]] give the
    // sink the same bytes, and an empty list gives it none.
    if (p->kind_ == ValueKind::List) {
      for (const Value& item : p->as_list()) hash(item, s, depth + 1);
    } else {
      for (const MapEntry& e : p->as_map()) {
        hash(e.key, s, depth + 1);
        hash(e.value, s, depth + 1);
      }
    }
  }

  template <typename Sink>
  struct HashVisitor : value_walk::ValueVisitor {
    Sink& sink;
    Step visit(const Value* v) {
      // A Union descends here without writing anything, which matches the loop in hash() that
      // steps over it. The two must stay in step, since where a part lies in the nesting decides
      // which of them hashes it.
      if (hashes_children(*v)) return Step::Descend;
      hash_leaf(*v, sink);
      return Step::Leaf;
    }
  };

  template <typename Sink>
  static void hash_iter(const Value& v, Sink& s) {
    HashVisitor<Sink> vis{{}, s};
    value_walk::walk(&v, vis);
  }

  // --- copying -----------------------------------------------------------------

  // Copies a value's own payload; a nested value gets its shell (names,
  // tag, and as many Null children as the source has).
  static void copy_shell(const Value& src, Value& dst) {
    dst.kind_ = src.kind_;
    // The cases follow the order of the variant's alternatives. An alternative added or moved
    // without a change here would be copied as a kind without its payload.
    switch (src.storage_.index()) {
      case 0:
        dst.storage_.emplace<0>();
        break;
      case 1:
        dst.storage_.emplace<1>(std::get<1>(src.storage_));
        break;
      case 2:
        dst.storage_.emplace<2>(std::get<2>(src.storage_));
        break;
      case 3:
        dst.storage_.emplace<3>(std::get<3>(src.storage_));
        break;
      case 4:
        dst.storage_.emplace<4>(std::get<4>(src.storage_));
        break;
      case 5:
        dst.storage_.emplace<5>(std::get<5>(src.storage_));
        break;
      case 6:
        dst.storage_.emplace<6>(std::get<6>(src.storage_));
        break;
      case 7:
        dst.storage_.emplace<7>(std::get<7>(src.storage_));
        break;
      case 8:
        dst.storage_.emplace<8>(std::get<8>(src.storage_));
        break;
      case 9:
        dst.storage_.emplace<9>(std::get<9>(src.storage_));
        break;
      case 10:
        dst.storage_.emplace<10>(std::get<10>(src.storage_));
        break;
      // Only the size is passed. Copying the vector itself would run the copy constructor of every
      // child, which starts copy() again at depth 0, and the limit on recursion would be lost.
      case 11:
        dst.storage_.emplace<11>(std::get<11>(src.storage_).size());
        break;
      case 12:
        dst.storage_.emplace<12>(std::get<12>(src.storage_).size());
        break;
      case 13: {
        const auto& fields = std::get<13>(src.storage_);
        auto& out = dst.storage_.emplace<13>();
        out.reserve(fields.size());
        // No slot covers a field's name, so it has to be copied with the shell; the value stays
        // Null until the walk reaches it.
        for (const auto& f : fields) out.push_back(StructField{f.name, Value()});
        break;
      }
      case 14: {
        const auto& u = std::get<14>(src.storage_);
        dst.storage_.emplace<14>(std::make_unique<UnionValue>(UnionValue{u->tag, Value()}));
        break;
      }
      case 15: {
        const auto& doc = std::get<15>(src.storage_);
        // The document is duplicated, not shared: each Value owns its own through the unique_ptr.
        dst.storage_.emplace<15>(std::make_unique<json::JsonDoc>(*doc));
        break;
      }
      default:
        break;
    }
  }

  // The depth is tested before the shell is copied because copy_iter copies the shell of its root
  // itself. Once copy_shell has run, dst has as many slots as src, so one index serves both.
  static void copy(const Value& src, Value& dst, int depth = 0) {
    if (depth >= kMaxRecursion) {
      copy_iter(src, dst);
      return;
    }
    copy_shell(src, dst);
    if (!src.is_nested()) return;
    const size_t n = slot_count(src);
    for (size_t i = 0; i < n; ++i) copy(slot(src, i), mutable_slot(dst, i), depth + 1);
  }

  // The source and its copy walked side by side; every shell is copied
  // before its slots are walked, so the copy has them.
  struct CopyNode {
    const Value* src;
    Value* dst;
  };
  struct CopyVisitor : value_walk::VisitorBase {
    static size_t count(const CopyNode& n) { return slot_count(*n.src); }
    static CopyNode child(const CopyNode& n, size_t i) {
      return {&slot(*n.src, i), &mutable_slot(*n.dst, i)};
    }
    // A leaf is complete after copy_shell. For a nested value the walk goes on to ask for
    // children, and child() can point into the copy only because its shell now exists.
    static Step visit(const CopyNode& n) {
      copy_shell(*n.src, *n.dst);
      return n.src->is_nested() ? Step::Descend : Step::Leaf;
    }
  };

  static void copy_iter(const Value& src, Value& dst) {
    CopyVisitor vis;
    value_walk::walk(CopyNode{&src, &dst}, vis);
  }

  // --- destruction -------------------------------------------------------------

  static bool has_nested_slot(const Value& v) {
    const size_t n = slot_count(v);
    for (size_t i = 0; i < n; ++i) {
      if (slot(v, i).is_nested()) return true;
    }
    return false;
  }

  // Moves the nested children out into `pending` and leaves plain ones where they are, to go with
  // v. The vector may grow, but v is not an element of it when release_nested calls this, so the
  // reference stays valid.
  static void take_nested_slots(Value& v, std::vector<Value>& pending) {
    const size_t n = slot_count(v);
    for (size_t i = 0; i < n; ++i) {
      Value& c = mutable_slot(v, i);
      if (c.is_nested()) pending.push_back(std::move(c));
    }
  }

  // --- printing ----------------------------------------------------------------

  static void debug_leaf(const Value& v, std::string& out) {
    // Writes the kind's name and the payload in parentheses, as in Int64(7). Null stands alone,
    // and for dates, timestamps, intervals and ids the payload has a wrapper of its own inside,
    // such as Date(5).
    const ValueKind k = v.kind_;
    if (k == ValueKind::Null) {
      out.append("Null");
      return;
    }
    out.append(value_kind_name(k));
    out.push_back('(');
    switch (k) {
      case ValueKind::Bool:
        out.append(v.as_bool() ? "true" : "false");
        break;
      case ValueKind::Int64:
      case ValueKind::Int32:
      case ValueKind::Int16:
      case ValueKind::Int8:
      case ValueKind::DTime:
        out.append(std::to_string(v.as_int64()));
        break;
      case ValueKind::UInt64:
      case ValueKind::UInt32:
      case ValueKind::UInt16:
      case ValueKind::UInt8:
        out.append(std::to_string(v.as_uint64()));
        break;
      case ValueKind::Int128:
        append_int128(out, v.as_int128());
        break;
      case ValueKind::UInt128:
        append_uint128(out, v.as_uint128());
        break;
      case ValueKind::Double:
        append_f64_debug(out, v.as_double());
        break;
      case ValueKind::Float:
        append_f32_debug(out, v.as_float());
        break;
      case ValueKind::String:
        append_debug_quoted(out, v.as_string());
        break;
      case ValueKind::Blob: {
        out.push_back('[');
        bool first = true;
        for (uint8_t b : v.as_blob()) {
          if (!first) out.append(", ");
          first = false;
          out.append(std::to_string(b));
        }
        out.push_back(']');
        break;
      }
      case ValueKind::Date:
        out.append("Date(");
        out.append(std::to_string(v.as_int64()));
        out.push_back(')');
        break;
      case ValueKind::Timestamp:
      case ValueKind::TimestampNs:
      case ValueKind::TimestampMs:
      case ValueKind::TimestampSec:
        out.append("Timestamp(");
        out.append(std::to_string(v.as_int64()));
        out.push_back(')');
        break;
      case ValueKind::TimestampTz:
        out.append("TimestampTZ(");
        out.append(std::to_string(v.as_int64()));
        out.push_back(')');
        break;
      case ValueKind::Interval: {
        const Interval iv = v.as_interval();
        out.append("Interval { months: ");
        out.append(std::to_string(iv.months));
        out.append(", days: ");
        out.append(std::to_string(iv.days));
        out.append(", micros: ");
        out.append(std::to_string(iv.micros));
        out.append(" }");
        break;
      }
      case ValueKind::InternalID: {
        const InternalID id = v.as_internal_id();
        out.append("InternalID { table_id: ");
        out.append(std::to_string(id.table_id));
        out.append(", offset: ");
        out.append(std::to_string(id.offset));
        out.append(" }");
        break;
      }
      case ValueKind::Json:
        v.as_json().fmt_debug(out);
        break;
      default:
        break;
    }
    out.push_back(')');
  }

  // The default case is Union: DebugVisitor comes here with nested kinds only, and the other three
  // are listed.
  static void debug_open(const Value& v, std::string& out) {
    switch (v.kind_) {
      case ValueKind::List:
        out.append("List([");
        break;
      case ValueKind::Map:
        out.append("Map([");
        break;
      case ValueKind::Struct:
        out.append("Struct([");
        break;
      default:
        out.append("Union(");
        append_debug_quoted(out, v.as_union().tag);
        out.append(", ");
        break;
    }
  }

  static void debug_before_slot(const Value& v, size_t i, std::string& out) {
    switch (v.kind_) {
      case ValueKind::List:
        if (i > 0) out.append(", ");
        break;
      case ValueKind::Map:
        // Map slots alternate between key and value, so an odd slot is a value and follows a
        // comma, while an even one begins an entry and closes the one before it. {1: 2, 3: 4}
        // comes out as Map([(Int64(1), Int64(2)), (Int64(3), Int64(4))]).
        if (i & 1) {
          out.append(", ");
        } else {
          out.append(i > 0 ? "), (" : "(");
        }
        break;
      case ValueKind::Struct:
        out.append(i > 0 ? "), (" : "(");
        append_debug_quoted(out, v.as_struct()[i].name);
        out.append(", ");
        break;
      default:
        break;
    }
  }

  static void debug_close(const Value& v, std::string& out) {
    switch (v.kind_) {
      case ValueKind::List:
        out.append("])");
        break;
      case ValueKind::Map:
        // The last entry's parenthesis is still open at this point, as only a following slot would
        // have closed it. An empty map has opened none.
        out.append(v.as_map().empty() ? "])" : ")])");
        break;
      case ValueKind::Struct:
        out.append(v.as_struct().empty() ? "])" : ")])");
        break;
      default:
        out.push_back(')');
        break;
    }
  }

  struct DebugVisitor : value_walk::ValueVisitor {
    std::string& out;
    Step visit(const Value* v) {
      if (!v->is_nested()) {
        debug_leaf(*v, out);
        return Step::Leaf;
      }
      debug_open(*v, out);
      return Step::Descend;
    }
    void before_slot(const Value* v, size_t i) { debug_before_slot(*v, i, out); }
    void close(const Value* v) { debug_close(*v, out); }
  };

  static void debug(const Value& v, std::string& out) {
    DebugVisitor vis{{}, out};
    value_walk::walk(&v, vis);
  }
};

namespace {

// The hash templates ask only for a bytes(p, n) member, so two small adapters let one traversal
// feed either target.
struct ByteSinkAdapter {
  ByteSink& sink;
  void bytes(const void* p, size_t n) { sink.write(p, n); }
};

// Holds the hasher by reference, so its state carries on from one value to the next, as
// hash_values needs.
struct SipAdapter {
  SipHasher13& h;
  void bytes(const void* p, size_t n) { h.update(p, n); }
};

}  // namespace

Value::Value(const Value& other) { ValueWalk::copy(other, *this); }

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // The copy is finished before this value is touched. If an allocation throws, the old content
    // is still whole, and `other` may be a child of this value.
    Value tmp(other);
    *this = std::move(tmp);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // The old content is released after the new one is in place, so that
    // `other` may be a part of this value.
    Value old(std::move(*this));
    kind_ = other.kind_;
    // Moving a vector hands over its buffer and leaves the elements where they are, so a child
    // that `other` refers to is still there, now inside `old`, until the end of this block.
    storage_ = std::move(other.storage_);
    other.kind_ = ValueKind::Null;
    // A moved-from variant keeps its alternative, so it is reset by hand to agree with the Null
    // kind.
    other.storage_.emplace<0>();
  }
  return *this;
}

namespace {
// How many nested values are being released by recursion on this thread.
thread_local int tls_release_depth RUVO_STATIC_TLS = 0;
}  // namespace

void Value::release_nested() noexcept {
  // Shallow nesting goes with its storage, each nested child releasing its
  // own the same way, without a stack of its children; only what lies
  // deeper is taken apart one level at a time.
  if (tls_release_depth < ValueWalk::kMaxRecursion) {
    // The recursion runs through destructors, which take no arguments, so the depth has to be kept
    // per thread. The decrement after the release lets sibling values start from the same depth
    // again.
    ++tls_release_depth;
    storage_.emplace<0>();
    --tls_release_depth;
    return;
  }
  // Without a nested child there is nothing to take apart, and the storage goes with the value.
  // Each v in the loop below ends here too: the depth is still at its limit and its nested
  // children have already been moved out.
  if (!ValueWalk::has_nested_slot(*this)) return;
  std::vector<Value> pending;
  ValueWalk::take_nested_slots(*this, pending);
  // Every v gives up its nested children before it is destroyed at the end of the round, so
  // releasing it goes no deeper. For a long chain of one-item lists, `pending` holds one value at
  // a time.
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    ValueWalk::take_nested_slots(v, pending);
  }
}

Value Value::make_int128(int128_t v) {
  // The conversion to unsigned is modulo 2^128, so the bits can be split by shifting: -2 gives a
  // high word of all ones and a low word ending in E.
  const auto u = static_cast<uint128_t>(v);
  return Value(ValueKind::Int128,
               Bits128{static_cast<uint64_t>(u), static_cast<uint64_t>(u >> 64)});
}

Value Value::make_uint128(uint128_t v) {
  return Value(ValueKind::UInt128,
               Bits128{static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64)});
}

Value Value::make_json(json::JsonDoc doc) {
  return Value(ValueKind::Json, std::make_unique<json::JsonDoc>(std::move(doc)));
}

Value Value::make_union(std::string tag, Value value) {
  return Value(ValueKind::Union,
               std::make_unique<UnionValue>(UnionValue{std::move(tag), std::move(value)}));
}

Value Value::make_list(std::vector<Value> items) {
  return Value(ValueKind::List, std::move(items));
}

// Entries keep the order given, and keys are not checked for duplicates; a lookup by key scans
// from the front and finds the first.
Value Value::make_map(std::vector<MapEntry> entries) {
  return Value(ValueKind::Map, std::move(entries));
}

Value Value::make_struct(std::vector<StructField> fields) {
  return Value(ValueKind::Struct, std::move(fields));
}

bool Value::eq_slow(const Value& other) const { return ValueWalk::eq(*this, other); }

void Value::hash(ByteSink& sink) const {
  ByteSinkAdapter a{sink};
  ValueWalk::hash(*this, a);
}

void Value::hash(SipHasher13& hasher) const {
  SipAdapter a{hasher};
  ValueWalk::hash(*this, a);
}

uint64_t Value::hash64() const {
  SipHasher13 h;
  // One-word kinds, the common keys of joins and grouping, skip the walk.
  switch (kind_) {
    // Listed are kinds that hash_leaf writes as one unchanged 64-bit word. UInt32 is not among
    // them because it writes four bytes, nor Double because its zero has to be normalised first.
    case ValueKind::Int64:
    case ValueKind::Timestamp:
    case ValueKind::TimestampTz:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec:
      h.update_u64(static_cast<uint64_t>(as_int64()));
      break;
    case ValueKind::UInt64:
    case ValueKind::UInt16:
    case ValueKind::UInt8:
      h.update_u64(as_uint64());
      break;
    default:
      hash(h);
      break;
  }
  return h.finish();
}

uint64_t hash_values(std::span<const Value> values) {
  SipHasher13 h;
  // One hasher runs through the whole span, so the order of the values matters, as it does for the
  // columns of a composite key.
  for (const Value& v : values) v.hash(h);
  return h.finish();
}

// Scans from the front and returns a copy of the first match. A missing key gives Null, as does
// any kind other than Map and Struct, so the caller cannot tell absence from a stored Null. Map
// keys that are not strings are passed over.
Value Value::get_by_key(std::string_view key) const {
  if (kind_ == ValueKind::Map) {
    for (const MapEntry& e : as_map()) {
      if (e.key.kind_ == ValueKind::String && e.key.as_string() == key) return e.value;
    }
  } else if (kind_ == ValueKind::Struct) {
    for (const StructField& f : as_struct()) {
      if (f.name == key) return f.value;
    }
  }
  return Value();
}

// The hint is only a position to try first: the key found there is compared, and a mismatch or a
// hint past the end falls back to the scan. With duplicate keys, a hint at a later one returns
// that one rather than the first.
Value Value::get_by_key(std::string_view key, size_t hint) const {
  if (kind_ == ValueKind::Map && hint < as_map().size()) {
    const MapEntry& e = as_map()[hint];
    if (e.key.kind_ == ValueKind::String && e.key.as_string() == key) return e.value;
  } else if (kind_ == ValueKind::Struct && hint < as_struct().size()) {
    const StructField& f = as_struct()[hint];
    if (f.name == key) return f.value;
  }
  return get_by_key(key);
}

// Plain kinds are shown without their kind's name, and a string without quotes. This holds for the
// outermost value only: Int64 7 shows as 7, but a list holding it falls to the default case and
// shows as List([Int64(7)]).
void Value::append_display(std::string& out) const {
  switch (kind_) {
    case ValueKind::Null:
      out.append("null");
      break;
    case ValueKind::Bool:
      out.append(as_bool() ? "true" : "false");
      break;
    case ValueKind::Int64:
    case ValueKind::Int32:
    case ValueKind::Int16:
    case ValueKind::Int8:
      out.append(std::to_string(as_int64()));
      break;
    case ValueKind::UInt64:
    case ValueKind::UInt32:
    case ValueKind::UInt16:
    case ValueKind::UInt8:
      out.append(std::to_string(as_uint64()));
      break;
    case ValueKind::Double:
      append_f64_display(out, as_double());
      break;
    case ValueKind::Float:
      append_f32_display(out, as_float());
      break;
    case ValueKind::String:
      out.append(as_string());
      break;
    case ValueKind::Date:
      out.append("Date(");
      out.append(std::to_string(as_int64()));
      out.push_back(')');
      break;
    case ValueKind::Timestamp:
      out.append("Timestamp(");
      out.append(std::to_string(as_int64()));
      out.push_back(')');
      break;
    default:
      ValueWalk::debug(*this, out);
      break;
  }
}

std::string Value::to_display_string() const {
  std::string s;
  append_display(s);
  return s;
}

void Value::fmt_debug(std::string& out) const { ValueWalk::debug(*this, out); }

std::string Value::to_debug_string() const {
  std::string s;
  fmt_debug(s);
  return s;
}

// Returns the first item it cannot convert, or nullptr when all went in; items before the refused
// one are already in `out`. The pointer leads into this value's own list. Only four kinds are
// accepted, so Null and the other integer widths are refused. An Int64 beyond 2^53 may be rounded:
// 9007199254740993 becomes 9007199254740992.
const Value* Value::append_f64s(std::vector<double>& out) const {
  for (const Value& item : as_list()) {
    switch (item.kind_) {
      case ValueKind::Int64:
        out.push_back(static_cast<double>(item.as_int64()));
        break;
      case ValueKind::Int32:
        out.push_back(static_cast<double>(item.as_int32()));
        break;
      case ValueKind::Float:
        out.push_back(static_cast<double>(item.as_float()));
        break;
      case ValueKind::Double:
        out.push_back(item.as_double());
        break;
      default:
        return &item;
    }
  }
  return nullptr;
}

namespace {

// A refused value in words: "NULL" or "a value of type Int64".
std::string given_kind(const Value& v) {
  if (v.is_null()) return "NULL";
  return "a value of type " + std::string(value_kind_name(v.kind()));
}

}  // namespace

// Builds a new vector and explains a refusal in words; a partly filled vector is dropped with the
// error.
Result<std::vector<double>, std::string> Value::to_f64_vec() const {
  if (kind_ != ValueKind::List) {
    return make_unexpected("Expected List value for vector, got " + given_kind(*this));
  }
  std::vector<double> out;
  out.reserve(as_list().size());
  if (const Value* item = append_f64s(out)) {
    return make_unexpected("Expected numeric value in vector list, got " + given_kind(*item));
  }
  return out;
}

// Fills a vector the caller can reuse, as clear() keeps its capacity, and reports failure without
// building a message. A value that is not a list leaves `out` untouched, whereas a refused item
// leaves the numbers before it in `out`.
bool Value::read_f64_vec(std::vector<double>& out) const {
  if (kind_ != ValueKind::List) return false;
  out.clear();
  out.reserve(as_list().size());
  return append_f64s(out) == nullptr;
}

std::ostream& operator<<(std::ostream& os, const Value& v) { return os << v.to_debug_string(); }

void append_uint128(std::string& out, uint128_t v) {
  // The largest value, 2^128 - 1, has 39 digits, so 40 places are enough. Digits come out lowest
  // first and are appended in reverse: 120 is stored as 0, 2, 1. The do-while makes zero print as
  // one digit.
  char buf[40];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  while (n > 0) out.push_back(buf[--n]);
}

void append_int128(std::string& out, int128_t v) {
  if (v < 0) {
    out.push_back('-');
    // Negating as unsigned also covers the minimum, -2^127, whose magnitude does not fit int128_t.
    // For -5 the cast gives 2^128 - 5, and subtracting that from zero gives 5.
    append_uint128(out, uint128_t{0} - static_cast<uint128_t>(v));
  } else {
    append_uint128(out, static_cast<uint128_t>(v));
  }
}

std::string int128_to_string(int128_t v) {
  std::string s;
  append_int128(s, v);
  return s;
}

std::string uint128_to_string(uint128_t v) {
  std::string s;
  append_uint128(s, v);
  return s;
}

}  // namespace ruvo
