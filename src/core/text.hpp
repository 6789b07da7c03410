// Conversion between Python text and UTF-8 std::string.
//
// File names reach us from the file system as Python str; names that are not
// valid UTF-8 carry lone surrogates (surrogateescape). Every conversion goes
// through surrogateescape in both directions so such names survive a round
// trip through C++ unchanged instead of failing with an encoding error.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace mp {
namespace py = pybind11;

// UTF-8 bytes of a Python str (surrogateescape).
std::string utf8(py::handle str);

// Python str from UTF-8 bytes (surrogateescape).
py::str pystr(const std::string &text);

// The default string form of any object, as str(obj) gives it.
std::string text_of(py::handle obj);

// Python's repr(obj).
std::string repr_of(py::handle obj);

// A run flag (HierarchyFlag, IOTFlag) is set only when it is exactly the text
// "True"; "true", a boolean True or anything else leaves it unset.
bool flag_is_set(py::handle flag);

} // namespace mp
