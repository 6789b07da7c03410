// Python's tuple unpacking, for C++ that takes a fixed number of values from
// an iterable a caller passed.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace mp {
namespace py = pybind11;

// The items of an iterable that must hold exactly `count` values, as Python's
// tuple unpacking demands (ValueError otherwise).
std::vector<py::object> unpack(py::handle values, size_t count);

} // namespace mp
