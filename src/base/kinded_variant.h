#pragma once

// KindedVariant: a value of one of several kinds whose fixed numbers are the
// indexes of the payloads in the variant (statements, bound statements and
// bound clauses). Two kinds may share a payload type; they are told apart by
// the index alone.

#include <cstddef>
#include <utility>
#include <variant>

namespace ruvo {

template <typename Kind, typename Variant>
class KindedVariant {
 public:
  using Payload = Variant;
  template <Kind K>
  using PayloadOf = std::variant_alternative_t<static_cast<size_t>(K), Variant>;

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const Variant& payload() const { return payload_; }
  Variant& payload() { return payload_; }
  template <Kind K>
  const PayloadOf<K>& as() const {
    return std::get<static_cast<size_t>(K)>(payload_);
  }
  template <Kind K>
  PayloadOf<K>& as() {
    return std::get<static_cast<size_t>(K)>(payload_);
  }

  bool operator==(const KindedVariant&) const = default;

 protected:
  explicit KindedVariant(Variant payload) : payload_(std::move(payload)) {}

 private:
  Variant payload_;
};

}  // namespace ruvo
