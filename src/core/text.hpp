// Text: conversion between Python text and UTF-8 std::string, and the few
// operations on such text that the modules share.
//
// File names reach us from the file system as Python str; names that are not
// valid UTF-8 carry lone surrogates (surrogateescape). Every conversion goes
// through surrogateescape in both directions so such names survive a round
// trip through C++ unchanged instead of failing with an encoding error.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace mp {
namespace py = pybind11;

// A name looked up on a hot path (a method called per statement or per
// file), as an interned Python str made once: pybind11's obj.attr("name")
// makes, and hashes, a new str at every call, and misses the interpreter's
// attribute cache, which knows names by identity. Use: obj.attr(name<"x">()).
template <size_t N> struct NameText {
  char text[N];
  constexpr NameText(const char (&given)[N]) {
    for (size_t i = 0; i < N; ++i)
      text[i] = given[i];
  }
};
template <NameText text> py::handle name() {
  static PyObject *const made = [] {
    PyObject *interned = PyUnicode_InternFromString(text.text);
    if (interned == nullptr)
      throw py::error_already_set();
    return interned;
  }();
  return made;
}

// The digits of lower-case hex, as Python's escapes (\xNN, \uNNNN) write them.
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// UTF-8 bytes of a Python str (surrogateescape).
std::string utf8(py::handle str);

// Python str from UTF-8 bytes (surrogateescape).
py::str pystr(const std::string &text);

// str(obj) as Python text.
py::str str_of(py::handle obj);

// The default string form of any object, as str(obj) gives it.
std::string text_of(py::handle obj);

// Python's repr(obj).
std::string repr_of(py::handle obj);

// A run flag (HierarchyFlag, IOTFlag) is set only when it is exactly the text
// "True"; "true", a boolean True or anything else leaves it unset.
bool flag_is_set(py::handle flag);

// Whether the text is one or more of the digits 0 to 9 and nothing else.
bool all_digits(std::string_view text);

// Every occurrence of `from` in `text` replaced by `to`.
std::string replace_all(std::string text, const std::string &from, const std::string &to);

// ---- names in messages -----------------------------------------------------

// Whether the text is valid UTF-8. A name read from the file system that is
// not carries the raw bytes (kept by surrogateescape); such a name cannot be
// stored by the database or printed as text.
bool is_valid_utf8(const std::string &text);

// The text with each byte that is not part of valid UTF-8 written as \xNN
// (as Python's backslashreplace does): valid text for a message or a printed
// line that still shows which name was meant.
std::string readable_text(const std::string &text);

// str(value) made readable as readable_text does: for messages and printed lines
// that name a value (a path, a template id, a Python repr).
std::string readable(py::handle value);

// The same as Python text, for lines built from Python text.
py::str readable_str(py::handle value);

} // namespace mp
