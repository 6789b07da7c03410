// The printed form of plain Python data, made natively.
//
// A full-progress run prints the lists and records of its batches, tens of
// megabytes of Python reprs per thousand files. Their texts are made here, as
// Python makes them, without a Python call per element: for lists, tuples
// and dicts of str, int, float, bool and None (the repr of a string outside
// ASCII, a large int or a float is Python's own). Anything else (another
// type, a subclass, a nesting too deep to be anything but a list holding
// itself) leaves the whole value to Python's repr, so the text is always
// exactly the one print would show.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace mp {
namespace py = pybind11;

// str(obj), as print shows it.
py::str printed_text(py::handle obj);

// repr(obj).
py::str repr_text(py::handle obj);

// Appends repr(number) of an exact int or float (JSON writes its numbers
// the same way, but for NaN and the infinities).
void append_number_repr(std::string &out, PyObject *number);

} // namespace mp
