// Diagnostic lines on Python's sys.stdout.
//
// A line is built like Python's print builds it: each item in its default
// string form (lists and dictionaries in their Python form), items joined by
// one blank, a line feed at the end. The whole line is handed to
// sys.stdout.write in one call, so notebooks and test capture see every line
// whole and in order, and an unbuffered stdout costs one write per line.
#pragma once

#include "text.hpp"

#include <concepts>
#include <string>
#include <type_traits>

namespace mp {

inline std::string print_item(const std::string &s) {
  return s;
}
inline std::string print_item(const char *s) {
  return s;
}
inline std::string print_item(bool b) {
  return b ? "True" : "False";
}
template <std::integral I>
requires(!std::same_as<I, bool>) std::string print_item(I i) {
  return std::to_string(i);
}
template <typename T>
requires std::is_base_of_v<py::detail::pyobject_tag, T> std::string print_item(const T &obj) {
  if constexpr (std::is_base_of_v<py::handle, T>)
    return text_of(obj);
  else
    return text_of(py::object(obj));
}

// Writes one finished line (without its line feed) to sys.stdout.
void write_line(const std::string &line);

template <typename... Items> void print(const Items &...items) {
  std::string line;
  bool first = true;
  ((line += (first ? "" : " "), line += print_item(items), first = false), ...);
  write_line(line);
}

// JSON text of a Python value by the standard library encoder at its
// defaults (", " and ": " separators, keys in insertion order, non-ASCII
// characters escaped).
std::string json_dumps(py::handle value);

} // namespace mp
