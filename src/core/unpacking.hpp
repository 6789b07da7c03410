// Python's own rules for values a caller passed: tuple unpacking, for C++
// that takes a fixed number of values from an iterable, and truth.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace mp {
namespace py = pybind11;

// The items of an iterable that must hold exactly `count` values, as Python's
// tuple unpacking demands (ValueError otherwise).
std::vector<py::object> unpack(py::handle values, size_t count);

// Whether the value is true as Python's `if value:` judges it (its __bool__
// or __len__); what those raise propagates.
bool truthy(py::handle value);

} // namespace mp
