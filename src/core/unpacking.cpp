/*
 * Reproduces Python's unpacking ValueError wording and its truth test for C++ callers; a failing
 * __bool__ or __len__ leaves PyObject_IsTrue at -1, raised as the pending error.
 */
#include "unpacking.hpp"

#include <string>

namespace mp {

std::vector<py::object> unpack(py::handle values, size_t count) {
  std::vector<py::object> items;
  for (py::handle item : values) {
    // Checked before each append, so an endless iterator stops at its first extra item.
    if (items.size() == count)
      throw py::value_error("too many values to unpack (expected " + std::to_string(count) + ")");
    items.push_back(py::reinterpret_borrow<py::object>(item));
  }
  if (items.size() < count)
    throw py::value_error("not enough values to unpack (expected " + std::to_string(count) +
                          ", got " + std::to_string(items.size()) + ")");
  return items;
}

bool truthy(py::handle value) {
  int result = PyObject_IsTrue(value.ptr());
  if (result < 0)
    throw py::error_already_set();
  return result != 0;
}

} // namespace mp
