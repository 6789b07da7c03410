// JSON text of Python values, as the standard library's json.dumps writes it
// at its defaults: ", " and ": " separators, keys in insertion order,
// non-ASCII characters and control characters escaped (\uXXXX, lower-case
// hex), NaN and Infinity as Python writes them. The procedures take their
// file lists and attribute rows as such text, a few thousand values a batch.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace mp {
namespace py = pybind11;

// The text json.dumps(value) gives. Values made of None, bool, int, float,
// str, list, tuple and dicts with str keys are written here; anything else
// (another key type, a subclass, a nesting too deep to be anything but a
// cycle) is handed whole to json.dumps, which gives its text or raises its
// own error.
std::string json_dumps(py::handle value);

} // namespace mp
