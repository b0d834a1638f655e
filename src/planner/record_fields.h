#pragma once

// RUVO_FIELDS(a, b, c): the one list of a record's fields, in printed order.
// Written once inside the record, it gives the record
//
//   kFieldNames    the names as written ("a", "b", "c"),
//   fields()       a tuple of references to the members, const and not,
//
// from which printing, children and the other walks over records are
// derived. The order in memory is free; the printed order is the list's.

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

namespace ruvo::planner::detail {

constexpr size_t count_field_names(std::string_view list) {
  size_t n = 1;
  for (char c : list) n += c == ',' ? 1 : 0;
  return n;
}

constexpr bool is_field_space(char c) { return c == ' ' || c == '\n' || c == '\t'; }

template <size_t N>
constexpr std::array<std::string_view, N> split_field_names(std::string_view list) {
  std::array<std::string_view, N> names{};
  size_t i = 0;
  for (size_t k = 0; k < N; ++k) {
    while (i < list.size() && is_field_space(list[i])) ++i;
    size_t end = i;
    while (end < list.size() && list[end] != ',') ++end;
    size_t last = end;
    while (last > i && is_field_space(list[last - 1])) --last;
    names[k] = list.substr(i, last - i);
    i = end + 1;
  }
  return names;
}

}  // namespace ruvo::planner::detail

#define RUVO_FIELDS(...)                                                                     \
  static constexpr auto kFieldNames =                                                        \
      ::ruvo::planner::detail::split_field_names<::ruvo::planner::detail::count_field_names( \
          #__VA_ARGS__)>(#__VA_ARGS__);                                                      \
  auto fields() const { return std::tie(__VA_ARGS__); }                                      \
  auto fields() { return std::tie(__VA_ARGS__); }
