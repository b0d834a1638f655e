#pragma once

// EnumTable: the one description of an enumeration's members, their names
// and their codes (the underlying values), from which every listing, name,
// parse and print of the enumeration is derived.
//
//   enum class Color : uint8_t { Red = 0, Green = 3 };
//   inline constexpr EnumTable kColors = make_enum_table<Color>({
//       {Color::Red, "Red"}, {Color::Green, "Green"}});
//   constexpr const auto& enum_table(Color) { return kColors; }
//
// The enum_table() overload, found by argument-dependent lookup, also makes
// `os << Color::Green` print "Green" (operator<< below). Members are listed
// in the order the table gives them; names and codes are unique.

#include <array>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string_view>
#include <type_traits>

namespace ruvo {

template <typename E>
struct EnumName {
  E value;
  std::string_view name;
};

template <typename E, size_t N>
class EnumTable {
 public:
  static_assert(std::is_enum_v<E>);
  using Code = std::underlying_type_t<E>;

  constexpr explicit EnumTable(const std::array<EnumName<E>, N>& entries) {
    for (size_t i = 0; i < N; ++i) {
      values_[i] = entries[i].value;
      names_[i] = entries[i].name;
    }
  }

  static constexpr size_t size() { return N; }
  // Every member, in table order.
  constexpr const std::array<E, N>& values() const { return values_; }
  // Their names, in the same order.
  constexpr const std::array<std::string_view, N>& names() const { return names_; }

  // The position of a member in the table; none for a value that is not one.
  constexpr std::optional<size_t> index_of(E value) const {
    for (size_t i = 0; i < N; ++i) {
      if (values_[i] == value) return i;
    }
    return std::nullopt;
  }
  // The member's name; empty for a value that is not a member.
  constexpr std::string_view name(E value) const {
    const auto i = index_of(value);
    return i ? names_[*i] : std::string_view();
  }
  // The member of that exact (case-sensitive) name.
  constexpr std::optional<E> from_name(std::string_view name) const {
    for (size_t i = 0; i < N; ++i) {
      if (names_[i] == name) return values_[i];
    }
    return std::nullopt;
  }
  // The member with that code.
  constexpr std::optional<E> from_code(Code code) const {
    const auto value = static_cast<E>(code);
    if (index_of(value)) return value;
    return std::nullopt;
  }
  static constexpr Code code(E value) { return static_cast<Code>(value); }
  // Whether the member at each position i has code i: then the table also
  // describes a variant whose alternative i holds the payload of kind i.
  constexpr bool codes_are_positions() const {
    for (size_t i = 0; i < N; ++i) {
      if (static_cast<size_t>(code(values_[i])) != i) return false;
    }
    return true;
  }

 private:
  std::array<E, N> values_{};
  std::array<std::string_view, N> names_{};
};

template <typename E, size_t N>
constexpr EnumTable<E, N> make_enum_table(const EnumName<E> (&entries)[N]) {
  std::array<EnumName<E>, N> a{};
  for (size_t i = 0; i < N; ++i) a[i] = entries[i];
  return EnumTable<E, N>(a);
}

// An enumeration described by an EnumTable (see above).
template <typename E>
concept TabledEnum = std::is_enum_v<E> && requires(E e) { enum_table(e).name(e); };

// Prints the member's name.
template <TabledEnum E>
std::ostream& operator<<(std::ostream& os, E value) {
  return os << enum_table(value).name(value);
}

}  // namespace ruvo
