// Diagnostic lines on Python's sys.stdout.
//
// A line is built like Python's print builds it: each item in its default
// string form (lists and dictionaries in their Python form), items joined by
// one blank, a line feed at the end. The whole line is handed to
// sys.stdout.write in one call, so notebooks and test capture see every line
// whole and in order, and an unbuffered stdout costs one write per line.
//
// Lines come in two kinds. Detail lines (print) report each step as it
// works; a run in brief progress switches them off for as long as it lasts
// (DetailLinesOff), which also spares the work of formatting them. Lines
// that must appear in every mode (a caught error, a brief run's own lines)
// use print_always. The switch is one context variable shared by every
// module of the package, so a collaborator's lines follow the run that
// called it, and runs on other threads keep their own setting.
#pragma once

#include "repr.hpp"
#include "run_context.hpp"
#include "text.hpp"

#include <concepts>
#include <string>
#include <type_traits>

namespace mp {

// Each item as the Python text print would show. Items stay Python text all
// the way to the write: a large list's printed form is made once and never
// converted to UTF-8 and back.
inline py::str print_item(const std::string &s) {
  return pystr(s);
}
inline py::str print_item(const char *s) {
  return pystr(s);
}
inline py::str print_item(bool b) {
  return py::str(b ? "True" : "False");
}
template <std::integral I>
requires(!std::same_as<I, bool>) py::str print_item(I i) {
  return py::str(py::int_(i));
}
template <typename T>
requires std::is_base_of_v<py::detail::pyobject_tag, T> py::str print_item(const T &obj) {
  if constexpr (std::is_base_of_v<py::handle, T>)
    return printed_text(obj);
  else
    return printed_text(py::object(obj));
}

// A list's printed form given as its elements' printed forms: printed as
// "[e1, e2, ...]", without the list's whole text being made first. A list
// printed again after every element it gains (a growing detail list) then
// costs one copy of its text per line, not several.
struct ElementTexts {
  const py::list &texts; // each element's printed form (str)
};
inline py::list print_item(const ElementTexts &list) {
  return list.texts;
}

// Joins the items with one blank, adds the line feed and writes the line to
// sys.stdout in one call; does nothing when sys.stdout is None, as print.
// An item is a str, or a list of element texts (ElementTexts). The line is
// made in one piece: its length is counted first.
void write_items(const py::list &items);

// Whether detail lines are printed here and now.
bool detail_lines_on();

// Switches detail lines off in the current context until destroyed.
class DetailLinesOff {
public:
  DetailLinesOff();

private:
  ContextSetting setting_;
};

// Both take their items by forwarding reference on purpose: an unqualified
// print(obj) inside namespace mp also finds pybind11's print for a Python
// object (argument-dependent lookup), which would print in every progress
// mode. With the same parameter form the call is ambiguous and does not
// compile; call mp::print.
template <typename... Items> void print_always(Items &&...items) {
  py::list texts;
  (texts.append(print_item(items)), ...);
  write_items(texts);
}

// A detail line.
template <typename... Items> void print(Items &&...items) {
  if (detail_lines_on())
    mp::print_always(items...);
}

} // namespace mp
